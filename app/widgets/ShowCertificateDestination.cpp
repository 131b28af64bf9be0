/*
 * Builds a tinted notice frame with a download icon, a bold heading and a rich-text sentence whose
 * closing phrase is shown in the accent colour; ScreenStyle::fillNotice lays these out inside the
 * frame.
 */
#include "widgets/ShowCertificateDestination.h"

#include "widgets/ScreenStyle.h"
#include "widgets/StatusIcons.h"

ShowCertificateDestination::ShowCertificateDestination(QWidget* parent)
    : QFrame(parent)
{
    // The phrase is HTML-escaped before it is substituted because the label renders rich text, so
    // none of its characters can be read as markup.
    auto* sentence = new QLabel(QStringLiteral("Uma cópia do certificado será <span style=\"color: %1;\">%2</span>")
                                    .arg(QLatin1String(ScreenStyle::accent),
                                         QStringLiteral("salva na pasta de download.").toHtmlEscaped()));
    sentence->setObjectName(QStringLiteral("destinationSentence"));
    sentence->setTextFormat(Qt::RichText);
    sentence->setStyleSheet(QStringLiteral("color: #424242; font-size: 14px;"));
    ScreenStyle::fillNotice(this, QStringLiteral("certificateDestination"),
                           QStringLiteral("background: #EEF3FA; border-radius: 6px;"),
                           StatusIcons::download(QColor(ScreenStyle::blue)), 22,
                           {ScreenStyle::strong(QStringLiteral("Atenção!")), sentence});
}
