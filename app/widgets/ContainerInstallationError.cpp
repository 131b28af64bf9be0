/*
 * Fills the frame with the failure notice through ScreenStyle::fillNotice: an info icon in error
 * red, a red heading, the fixed "Problema ocorrido." line, the cause, and advice to try again or
 * get help.
 */
#include "widgets/ContainerInstallationError.h"

#include "widgets/ScreenStyle.h"
#include "widgets/ScreenText.h"
#include "widgets/StatusIcons.h"

#include <QLabel>

ContainerInstallationError::ContainerInstallationError(const QString& cause, QWidget* parent)
    : QFrame(parent)
{
    auto* heading = ScreenStyle::strong(QStringLiteral("Erro na instalação"));
    // Appends to the strong label's own style, so the red replaces its colour while size and
    // weight stay.
    heading->setStyleSheet(heading->styleSheet() + QStringLiteral("color: %1;").arg(QLatin1String(ScreenStyle::errorRed)));
    QLabel* causeLine = ScreenText::body(cause);
    causeLine->setObjectName(QStringLiteral("failureCause"));
    // An empty cause keeps its label in the column but hidden, so no blank line shows.
    if (cause.isEmpty())
        causeLine->hide();
    ScreenStyle::fillNotice(
        this, QStringLiteral("installationError"),
        QStringLiteral("background: #FDECEF; border: 1px solid %1; border-radius: 6px;").arg(QLatin1String(ScreenStyle::errorRed)),
        StatusIcons::info(QColor(ScreenStyle::errorRed)), 24,
        {heading, ScreenStyle::strong(QStringLiteral("Problema ocorrido.")), causeLine,
         ScreenText::body(QStringLiteral("Tente novamente, se o erro persistir instale este certificado manualmente "
                                              "ou entre em contato com o nosso atendimento"))});
}
