/*
 * Loads the deployment settings once at start. A failure to read them becomes a log line and a
 * warning box over the window, and start-up is not blocked.
 */
#include "extensions/StartupSettings.h"

#include "exception/AppException.h"
#include "utils/DeploymentSettings.h"
#include "utils/LogUtils.h"

#include <QLabel>
#include <QMessageBox>

void loadStartupSettings(QWidget& window, const QString& path)
{
    try {
        DeploymentSettings::load(path);
    } catch (const AppException& error) {
        // Without them every request fails; the window says why first.
        LogUtils::instance().log(error.message());
        auto* message = new QMessageBox(QMessageBox::Warning, window.windowTitle(),
                                        QStringLiteral("Não foi possível ler as configurações da instalação. "
                                                       "A aplicação não conseguirá se conectar aos serviços."),
                                        QMessageBox::Ok, &window);
        // The cause names paths and values from the file: shown as written.
        message->setTextFormat(Qt::PlainText);
        message->setInformativeText(error.message());
        // The informative text sits in a label of its own, found by Qt's internal object name. If
        // no label has that name, the text keeps its default format.
        if (auto* detail = message->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            detail->setTextFormat(Qt::PlainText);
        message->setAttribute(Qt::WA_DeleteOnClose);
        // open() shows the box window-modal and returns at once, so start-up goes on.
        // WA_DeleteOnClose frees the box when it is dismissed.
        message->open();
    }
}
