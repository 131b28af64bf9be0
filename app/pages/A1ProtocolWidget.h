#pragma once

#include "states/CallbackState.h"

#include <QCoroTask>

class QLabel;
class QLineEdit;
class QVBoxLayout;
class PasswordField;
class WarningContainerProtocolWidget;

// The first screen: the order's protocol number and the service-desk password,
// looked up at the backend; a found order opens the order summary above it.
class A1ProtocolWidget : public CallbackState {
    Q_OBJECT
public:
    static constexpr int protocolMaxLength = 100;

    explicit A1ProtocolWidget(const ScreenKey& key, QWidget* parent = nullptr);

    void onNextClick() override;
    void onPrevClick() override;
    QWidget* firstInput() const override;

    QLineEdit* protocolField() const { return protocolField_; }
    PasswordField* passwordField() const { return passwordField_; }
    // The warning box, or nullptr while none is shown.
    WarningContainerProtocolWidget* warning() const { return warning_; }
    bool nextEnabled() const { return nextEnabled_; }

protected:
    void onFirstFrame() override;

private:
    static QCoro::Task<void> lookUp(QPointer<A1ProtocolWidget> self, QString protocolNumber, QString password);

    void _checkButtonState();
    void _prepareUIStateForRequest();
    void _treatRestError(const std::exception* error);
    void showWarning(const QString& message);
    void removeWarning();
    bool fieldsFilled() const;

    QLineEdit* protocolField_;
    PasswordField* passwordField_;
    QVBoxLayout* column_;
    WarningContainerProtocolWidget* warning_ = nullptr;
    bool nextEnabled_ = false;
};
