#include "widgets/ShowCertificateDestination.h"

#include "widgets/ScreenText.h"
#include "widgets/StatusIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ShowCertificateDestination::ShowCertificateDestination(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("certificateDestination"));
    setStyleSheet(QStringLiteral("#certificateDestination { background: #EEF3FA; border-radius: 6px; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    auto* icon = new QLabel;
    icon->setPixmap(StatusIcons::download(QColor(ScreenText::blue)).pixmap(22, 22));
    layout->addWidget(icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(ScreenText::strong(QStringLiteral("Atenção!")));
    auto* sentence = new QLabel(QStringLiteral("Uma cópia do certificado será <span style=\"color: %1;\">%2</span>")
                                    .arg(QLatin1String(ScreenText::accent),
                                         QStringLiteral("salva na pasta de download.").toHtmlEscaped()));
    sentence->setObjectName(QStringLiteral("destinationSentence"));
    sentence->setTextFormat(Qt::RichText);
    sentence->setStyleSheet(QStringLiteral("color: #424242; font-size: 14px;"));
    texts->addWidget(sentence);
    layout->addLayout(texts, 1);
}
