#include "widgets/ContainerInstallationError.h"

#include "widgets/ScreenText.h"
#include "widgets/StatusIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ContainerInstallationError::ContainerInstallationError(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("installationError"));
    setStyleSheet(QStringLiteral("#installationError { background: #FDECEF; border: 1px solid %1; border-radius: 6px; }")
                      .arg(QLatin1String(ScreenText::errorRed)));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    auto* icon = new QLabel;
    icon->setPixmap(StatusIcons::info(QColor(ScreenText::errorRed)).pixmap(24, 24));
    layout->addWidget(icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = ScreenText::strong(QStringLiteral("Erro na instalação"));
    heading->setStyleSheet(heading->styleSheet() + QStringLiteral("color: %1;").arg(QLatin1String(ScreenText::errorRed)));
    texts->addWidget(heading);
    texts->addWidget(ScreenText::strong(QStringLiteral("Problema ocorrido.")));
    texts->addWidget(ScreenText::paragraph(QStringLiteral(
        "Tente novamente, se o erro persistir instale este certificado manualmente ou entre em contato com o nosso "
        "atendimento")));
    layout->addLayout(texts, 1);
}
