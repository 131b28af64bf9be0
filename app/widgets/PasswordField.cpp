#include "widgets/PasswordField.h"

#include "widgets/AppIcons.h"

#include <QAction>
#include <QKeyEvent>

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
    toggle_->setText(visible ? QStringLiteral("Ocultar senha") : QStringLiteral("Mostrar senha"));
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
