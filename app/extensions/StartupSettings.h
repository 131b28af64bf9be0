#pragma once

class QString;
class QWidget;

// Reads the deployment settings at start. When they cannot be read, logs why
// and opens a warning box over window that says so; the window stays usable,
// and every request then names the setting it lacks.
void loadStartupSettings(QWidget& window, const QString& path);
