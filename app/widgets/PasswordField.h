#pragma once

#include <QLineEdit>

class QAction;

// A password input: hides its text behind "•" (copy and cut are then off,
// paste and select all stay) until the eye button at its right end shows it.
class PasswordField : public QLineEdit {
    Q_OBJECT
public:
    explicit PasswordField(QWidget* parent = nullptr);

    bool isTextVisible() const { return echoMode() == QLineEdit::Normal; }
    void setTextVisible(bool visible);

    QAction* visibilityAction() const { return toggle_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QAction* toggle_;
};
