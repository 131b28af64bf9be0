#pragma once

#include <QLabel>

// The title and the body text at the top of the flow screens.
namespace ScreenText {

QLabel* title(const QString& text);
QLabel* body(const QString& text);

} // namespace ScreenText
