#pragma once

#include "model/OrderInformation.h"
#include "pages/IssuingState.h"
#include "widgets/PasswordField.h"

#include <optional>

class QLabel;

// Asks for the reinstallation password, typed twice, that protects the PKCS#12
// file, and starts the issuance on "Instalar".
class ConfirmPasswordScreen : public IssuingState {
    Q_OBJECT
public:
    static constexpr int minLength = 4;
    static constexpr int maxLength = 16;

    // tutContent: the terms of use exactly as the backend delivered them.
    ConfirmPasswordScreen(const ScreenKey& key, QString tutContent, OrderInformation order,
                          QWidget* parent = nullptr);

    void onNextClick() override;
    void onPrevClick() override;
    QWidget* firstInput() const override;

    PasswordField* passwordField() const { return password_; }
    PasswordField* confirmationField() const { return confirmation_; }
    QAbstractButton* passwordToggle() const { return password_->visibilityButton(); }
    QAbstractButton* confirmationToggle() const { return confirmation_->visibilityButton(); }
    // Empty while the field has no error.
    QString passwordError() const;
    QString confirmationError() const;
    bool nextEnabled() const { return nextEnabled_; }

protected:
    void onFirstFrame() override;

private:
    void validate();

    QString tutContent_;
    OrderInformation order_;
    PasswordField* password_;
    PasswordField* confirmation_;
    QLabel* passwordError_;
    QLabel* confirmationError_;
    bool nextEnabled_ = false;
};
