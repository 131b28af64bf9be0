#include "widgets/PasswordField.h"

#include "widgets/AppIcons.h"

#include <QAction>

PasswordField::PasswordField(QWidget* parent)
    : QLineEdit(parent)
    , toggle_(new QAction(this))
{
    // The mask character is the style's choice unless set.
    setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    addAction(toggle_, QLineEdit::TrailingPosition);
    connect(toggle_, &QAction::triggered, this, [this] { setTextVisible(!isTextVisible()); });
    setTextVisible(false);
}

void PasswordField::setTextVisible(bool visible)
{
    setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    const QColor grey(0x75, 0x75, 0x75);
    toggle_->setIcon(visible ? AppIcons::eye(grey) : AppIcons::eyeOff(grey));
}
