/*
 * Draws a white layer at 80 % opacity with a centred 96-pixel progress picture and a wrapped
 * message. When shown, it remembers the widget that had the focus and takes the focus itself. When
 * hidden, it gives the focus back to that widget, or to the one handed to passFocusTo meanwhile.
 * While visible, event() swallows mouse, wheel and key events and focusNextPrevChild blocks Tab,
 * so nothing beneath it reacts.
 */
#include "widgets/ProgressWidget.h"

#include "utils/AssetPaths.h"
#include "widgets/AssetImage.h"
#include "widgets/WrappedLabel.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

ProgressWidget::ProgressWidget(const QString& message, QWidget* parent)
    : QWidget(parent)
    , message_(new WrappedLabel(message))
{
    setObjectName(QStringLiteral("progressOverlay"));
    // Keeps mouse events on the overlay from passing up to its parent.
    setAttribute(Qt::WA_NoMousePropagation);
    // The overlay can hold the focus, so it is the one to receive, and swallow, the keys.
    setFocusPolicy(Qt::StrongFocus);

    auto* picture = new AssetImage(assetFile(QStringLiteral("assets/images/progress_indicator.png")),
                                   AssetImage::Fit::Contain);
    picture->setFixedSize(96, 96);

    message_->setAlignment(Qt::AlignCenter);
    message_->setStyleSheet(QStringLiteral("color: #1D4F91; font-size: 16px;"));

    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    layout->addWidget(message_);
    layout->addStretch();

    // The effect fades everything the widget renders, fill, picture and text alike, so the page
    // shows through.
    auto* opacity = new QGraphicsOpacityEffect(this);
    opacity->setOpacity(0.8);
    setGraphicsEffect(opacity);
}

QString ProgressWidget::message() const
{
    return message_->text();
}

void ProgressWidget::setMessage(const QString& message)
{
    message_->setText(message);
}

void ProgressWidget::passFocusTo(QWidget* widget)
{
    // While shown, the widget replaces the remembered one and gets the focus in hideEvent; when
    // hidden, it gets the focus at once.
    if (isVisible())
        focusBefore_ = widget;
    else
        widget->setFocus(Qt::OtherFocusReason);
}

void ProgressWidget::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Qt::white);
}

void ProgressWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QWidget* focused = QApplication::focusWidget();
    // If the overlay already holds the focus, the remembered widget is kept instead of becoming
    // the overlay itself.
    if (focused != this)
        focusBefore_ = focused;
    setFocus(Qt::OtherFocusReason);
}

void ProgressWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The remembered widget may have been deleted (null QPointer), hidden or disabled meanwhile;
    // then the focus is left where Qt puts it.
    if (focusBefore_ && focusBefore_->isVisible() && focusBefore_->isEnabled())
        focusBefore_->setFocus(Qt::OtherFocusReason);
    // Cleared so that the next showing remembers afresh.
    focusBefore_ = nullptr;
}

bool ProgressWidget::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    // Accepting ShortcutOverride has the key delivered as a plain key press, which is swallowed
    // here, so no shortcut of the page fires.
    case QEvent::ShortcutOverride:
        event->accept();
        return true;
    default:
        // Every other event, such as paint, show and focus, gets the usual handling.
        return QWidget::event(event);
    }
}

bool ProgressWidget::focusNextPrevChild(bool)
{
    return true; // Tab must not move the focus to a button below
}
