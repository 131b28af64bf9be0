#include "exception/AppException.h"
#include "extensions/QtTranslations.h"
#include "pages/A1ProtocolWidget.h"
#include "pages/DefaultPage.h"
#include "pages/PageNavigator.h"
#include "utils/DeploymentSettings.h"
#include "utils/LogUtils.h"

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Names the per-user folders of the preferences and the day log.
    QCoreApplication::setOrganizationName(QStringLiteral("varentisco"));
    QCoreApplication::setApplicationName(QStringLiteral("quillon_desktop"));
    QApplication::setFont(QFont(QStringLiteral("Roboto")));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (!installQtTranslations())
        LogUtils::instance().log(QStringLiteral("Qt translations (qtbase_pt_BR) not found; Qt's dialogs stay in English"));

    QString settingsFailure;
    try {
        DeploymentSettings::load(DeploymentSettings::defaultFilePath());
    } catch (const AppException& error) {
        // Without them every request fails; the window opens all the same
        // and says why first.
        settingsFailure = error.message();
        LogUtils::instance().log(settingsFailure);
    }

    const ScreenKey key = ScreenKey::create();
    auto* firstPage = new DefaultPage(new A1ProtocolWidget(key), key);

    PageNavigator window;
    // The product's name as the screens and the logo show it.
    window.setWindowTitle(QStringLiteral("Talvor Varentis"));
    window.setFixedSize(DefaultPage::bannerWidth + DefaultPage::contentWidth, DefaultPage::pageHeight);
    window.setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    window.push(firstPage);

    // Shown once the event loop runs, so the first frame is laid out complete.
    QTimer::singleShot(0, &window, [&window, settingsFailure] {
        window.show();
        window.raise();
        window.activateWindow();
        if (settingsFailure.isEmpty())
            return;
        auto* message = new QMessageBox(QMessageBox::Warning, window.windowTitle(),
                                        QStringLiteral("Não foi possível ler as configurações da instalação. "
                                                       "A aplicação não conseguirá se conectar aos serviços."),
                                        QMessageBox::Ok, &window);
        message->setInformativeText(settingsFailure);
        message->setAttribute(Qt::WA_DeleteOnClose);
        message->open();
    });
    return application.exec();
}
