/*
 * Builds the inline warning box: a pale red frame with an icon, a bold title and the message
 * label, the message cut to at most maxLines lines whenever the frame is resized. The full text
 * stays in message_, while the label holds only the cut version, which shownMessage reads back.
 * cutToLines lays the text out with QTextLayout at the label's current width and elides the last
 * allowed line when text remains beyond it.
 */
#include "pages/WarningContainerProtocolWidget.h"

#include "widgets/AppIcons.h"
#include "widgets/WrappedLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTextLayout>
#include <QVBoxLayout>

namespace {

const QColor warningRed(0xC6, 0x28, 0x28);

// The first `lines` lines of the text wrapped at `width`; the last one ends
// in an ellipsis when the text goes on.
QString cutToLines(const QString& text, const QFont& font, int width, int lines)
{
    // A label that has not been laid out yet has no positive width, so the whole text is returned
    // until a resize gives a real width.
    if (width <= 0)
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QString shown;
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const QString part = text.mid(line.textStart(), line.textLength());
        if (i == lines - 1 && line.textStart() + line.textLength() < text.size()) {
            const QFontMetrics metrics(font);
            shown += metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        shown += part;
    }
    layout.endLayout();
    return shown;
}

} // namespace

WarningContainerProtocolWidget::WarningContainerProtocolWidget(const QString& message, QWidget* parent)
    : QFrame(parent)
    , message_(message)
    , messageLabel_(new WrappedLabel)
{
    setObjectName(QStringLiteral("warningContainer"));
    // Both rules take the same red through %1. The QLabel rule clears the background and border so
    // the labels inside do not draw a box of their own.
    setStyleSheet(QStringLiteral("#warningContainer { background: #FDECEA; border: 1px solid %1; border-radius: 8px; }"
                                 "#warningContainer QLabel { color: %1; background: transparent; border: none; }")
                      .arg(warningRed.name()));
    // A Maximum vertical policy keeps the frame from being stretched taller than its size hint.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    auto* icon = new QLabel;
    icon->setPixmap(AppIcons::warning(warningRed).pixmap(24, 24));
    icon->setAlignment(Qt::AlignTop);

    auto* title = new QLabel(QStringLiteral("Não foi possível encontrar certificado"));
    title->setObjectName(QStringLiteral("warningTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);

    messageLabel_->setObjectName(QStringLiteral("warningMessage"));
    messageLabel_->setText(message_);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(title);
    texts->addWidget(messageLabel_);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
}

QString WarningContainerProtocolWidget::shownMessage() const
{
    return messageLabel_->text();
}

void WarningContainerProtocolWidget::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    elide();
}

void WarningContainerProtocolWidget::elide()
{
    // The cut always starts from message_, not from the label's current text, so widening the
    // frame brings back lines cut earlier. The label is only touched when the cut actually
    // changes.
    const QString cut = cutToLines(message_, messageLabel_->font(), messageLabel_->width(), maxLines);
    if (cut != messageLabel_->text())
        messageLabel_->setText(cut);
}
