#pragma once

class QTranslator;

// Installs Qt's own Brazilian Portuguese texts (standard buttons, the file
// dialog), so that the dialogs Qt draws speak the screens' language. Returns
// the translator, owned by the application and removed when deleted, or
// nullptr when the translation file cannot be loaded.
QTranslator* installQtTranslations();
