#include "widgets/ContainerInstallationError.h"

#include "widgets/ScreenText.h"
#include "widgets/StatusIcons.h"

ContainerInstallationError::ContainerInstallationError(QWidget* parent)
    : QFrame(parent)
{
    auto* heading = ScreenText::strong(QStringLiteral("Erro na instalação"));
    heading->setStyleSheet(heading->styleSheet() + QStringLiteral("color: %1;").arg(QLatin1String(ScreenText::errorRed)));
    ScreenText::fillNotice(
        this, QStringLiteral("installationError"),
        QStringLiteral("background: #FDECEF; border: 1px solid %1; border-radius: 6px;").arg(QLatin1String(ScreenText::errorRed)),
        StatusIcons::info(QColor(ScreenText::errorRed)), 24,
        {heading, ScreenText::strong(QStringLiteral("Problema ocorrido.")),
         ScreenText::paragraph(QStringLiteral("Tente novamente, se o erro persistir instale este certificado manualmente "
                                              "ou entre em contato com o nosso atendimento"))});
}
