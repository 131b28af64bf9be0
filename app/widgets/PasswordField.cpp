#include "widgets/PasswordField.h"

#include "widgets/AppIcons.h"
#include "widgets/FocusRing.h"

#include <QKeyEvent>
#include <QPushButton>

namespace {

// The eye button fills the field's height inside its border, up to this
// size; its icon leaves room for the focus ring.
constexpr int largestButton = 30;
constexpr int largestIcon = 20;

} // namespace

PasswordField::PasswordField(QWidget* parent)
    : QLineEdit(parent)
{
    // The mask character is the style's choice unless set.
    setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    auto* toggle = new FocusRinged<QPushButton>(FocusRing::On::Light, this);
    toggle->setObjectName(QStringLiteral("visibilityButton"));
    // Reached by Tab, not taken by a click, which leaves the focus in the field.
    toggle->setFocusPolicy(Qt::TabFocus);
    // Enter presses it, as Space does.
    toggle->setAutoDefault(true);
    toggle->setCursor(Qt::ArrowCursor);
    toggle->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; }"));
    toggle_ = toggle;
    connect(toggle_, &QAbstractButton::clicked, this, [this] { setTextVisible(!isTextVisible()); });
    setTextVisible(false);
}

void PasswordField::setTextVisible(bool visible)
{
    setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    const QColor grey(0x75, 0x75, 0x75);
    toggle_->setIcon(visible ? AppIcons::eye(grey) : AppIcons::eyeOff(grey));
    const QString name = visible ? QStringLiteral("Ocultar senha") : QStringLiteral("Mostrar senha");
    toggle_->setAccessibleName(name);
    toggle_->setToolTip(name);
}

void PasswordField::keyPressEvent(QKeyEvent* event)
{
    // Qt's line edit deletes the selection on "cut" while the text is hidden,
    // though it copies nothing: hidden text is neither copied nor cut.
    if (!isTextVisible() && (event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Copy))) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void PasswordField::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    // A square at the right end, as far from the right edge as from the
    // top; the text stops before it.
    const int side = qMin(height() - 2, largestButton);
    const int margin = (height() - side) / 2;
    toggle_->setGeometry(width() - margin - side, margin, side, side);
    const int icon = qMin(side - 6, largestIcon);
    toggle_->setIconSize(QSize(icon, icon));
    if (textMargins().right() != side + margin)
        setTextMargins(0, 0, side + margin, 0);
}
