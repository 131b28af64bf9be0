#include "extensions/FontConfigPreload.h"
#include "extensions/QtTranslations.h"
#include "extensions/StartupSettings.h"
#include "pages/A1ProtocolWidget.h"
#include "pages/DefaultPage.h"
#include "pages/PageNavigator.h"
#include "repository/CspRepository.h"
#include "utils/DeploymentSettings.h"
#include "utils/LogUtils.h"

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QTimer>

int main(int argc, char** argv)
{
    // Read while the application connects to the window system; every page
    // lays text out before the window can show.
    FontConfigPreload fonts;
    QApplication application(argc, argv);
    fonts.wait();
    // Names the per-user folders of the preferences and the day log.
    QCoreApplication::setOrganizationName(QStringLiteral("varentisco"));
    QCoreApplication::setApplicationName(QStringLiteral("quillon_desktop"));
    QApplication::setFont(QFont(QStringLiteral("Roboto")));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (!installQtTranslations())
        LogUtils::instance().log(QStringLiteral("Qt translations (qtbase_pt_BR) not found; Qt's dialogs stay in English"));

    const ScreenKey key = ScreenKey::create();
    auto* firstPage = new DefaultPage(new A1ProtocolWidget(key), key);

    PageNavigator window;
    // The product's name as the screens and the logo show it.
    window.setWindowTitle(QStringLiteral("Talvor Varentis"));
    window.setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    // Reading an extra CA loads TLS, which the first frame need not wait for;
    // the first page asks for its token after this. The native library is
    // loaded then too, on the worker, long before "Instalar" can be pressed.
    window.afterFirstFrame([&window] {
        loadStartupSettings(window, DeploymentSettings::defaultFilePath());
        CspRepository::instance().preload();
    });
    window.push(firstPage);
    window.fitToScreen();

    // Shown once the event loop runs, so the first frame is laid out complete.
    QTimer::singleShot(0, &window, [&window] {
        window.show();
        window.raise();
        window.activateWindow();
    });
    return application.exec();
}
