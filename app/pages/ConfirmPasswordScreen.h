#pragma once

#include "model/OrderInformation.h"
#include "states/IssuingState.h"

#include <optional>

class QAction;
class QLabel;
class QLineEdit;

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

    QLineEdit* passwordField() const { return password_; }
    QLineEdit* confirmationField() const { return confirmation_; }
    QAction* passwordToggle() const { return passwordToggle_; }
    QAction* confirmationToggle() const { return confirmationToggle_; }
    // Empty while the field has no error.
    QString passwordError() const;
    QString confirmationError() const;
    bool nextEnabled() const { return nextEnabled_; }

protected:
    void onFirstFrame() override;

private:
    void validate();
    void setShown(QLineEdit* field, QAction* toggle, bool shown);

    QString tutContent_;
    OrderInformation order_;
    QLineEdit* password_;
    QLineEdit* confirmation_;
    QAction* passwordToggle_;
    QAction* confirmationToggle_;
    QLabel* passwordError_;
    QLabel* confirmationError_;
    bool passwordShown_ = false;
    bool confirmationShown_ = false;
    bool nextEnabled_ = false;
};
