/*
 * A SnackBar is a styled frame with a wrapped message and, once setAction is called, a flat button
 * under it. A single-shot timer that start() arms deletes the bar, and clicking the button also
 * hides and deletes it. createSnack builds one without a parent, using SnackColors' defaults when
 * no colours are given.
 */
#include "widgets/SnackUtils.h"

#include "widgets/FocusRing.h"
#include "widgets/WrappedLabel.h"

#include <QVBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

SnackBar::SnackBar(const QString& message, const QColor& backgroundColor, const QColor& textColor,
                   QWidget* parent)
    : QFrame(parent)
    , background_(backgroundColor)
    , text_(textColor)
    , label_(new WrappedLabel(message))
    , timer_(new QTimer(this))
{
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_StyledBackground);
    // HexArgb keeps the alpha channel, so a translucent background colour carries into the style
    // sheet.
    setStyleSheet(QStringLiteral("#snackBar { background-color: %1; border-radius: 4px; }")
                      .arg(background_.name(QColor::HexArgb)));
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label_->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(text_.name(QColor::HexArgb)));

    // The page gives snack bars a narrow place, so the action goes under the text.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(4);
    layout->addWidget(label_);

    timer_->setSingleShot(true);
    // Until start() is called the timer never fires, so the bar stays until the action or its
    // owner deletes it.
    connect(timer_, &QTimer::timeout, this, &QObject::deleteLater);
}

QString SnackBar::message() const
{
    return label_->text();
}

void SnackBar::setAction(const QString& label, std::function<void()> action)
{
    if (!actionButton_) {
        actionButton_ = new FocusRinged<QPushButton>(FocusRing::On::Light, this);
        actionButton_->setFlat(true);
        actionButton_->setCursor(Qt::PointingHandCursor);
        actionButton_->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; font-weight: bold; border: none; padding: 4px 8px; }")
                .arg(text_.name(QColor::HexArgb)));
        // The cast holds because the constructor installed a QVBoxLayout; the button is created
        // only on the first call and reused after that.
        static_cast<QVBoxLayout*>(layout())->addWidget(actionButton_, 0, Qt::AlignRight);
    }
    actionButton_->setText(label);
    // Drops the clicked connections made by earlier calls, so a click runs only the latest action.
    actionButton_->disconnect(this);
    connect(actionButton_, &QPushButton::clicked, this, [this, action = std::move(action)] {
        if (action)
            action();
        hide();
        deleteLater();
    });
}

void SnackBar::start()
{
    timer_->start(durationMs);
}

SnackBar* SnackUtils::createSnack(const QString& message, const SnackColors& colors)
{
    return new SnackBar(message, colors.backgroundColor, colors.textColor);
}
