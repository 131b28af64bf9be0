#pragma once

#include <QLineEdit>

class QAbstractButton;

// A password input: hides its text behind "•" (copy and cut are then off,
// paste and select all stay) until the eye button at its right end shows it.
// The eye button is the next stop of Tab after the field and is pressed by
// Space or Enter.
class PasswordField : public QLineEdit {
    Q_OBJECT
public:
    explicit PasswordField(QWidget* parent = nullptr);

    bool isTextVisible() const { return echoMode() == QLineEdit::Normal; }
    void setTextVisible(bool visible);

    QAbstractButton* visibilityButton() const { return toggle_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QAbstractButton* toggle_;
};
