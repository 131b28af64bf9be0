/*
 * Loads Qt's own pt_BR catalogue from Qt's translations folder and installs it. If either step
 * fails, the unique_ptr deletes the translator.
 */
#include "extensions/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

QTranslator* installQtTranslations()
{
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_pt_BR"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return nullptr;
    if (!QCoreApplication::installTranslator(translator.get()))
        return nullptr;
    // From here the application object, its parent, owns it.
    return translator.release();
}
