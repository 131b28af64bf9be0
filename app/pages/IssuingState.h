#pragma once

#include "model/OrderInformation.h"
#include "states/CallbackState.h"

#include <optional>

// A screen that starts the issuance and leads on by its result: the success
// screen with the certificate, or a failure screen that can try again.
class IssuingState : public CallbackState {
    Q_OBJECT
public:
    using CallbackState::CallbackState;

protected:
    friend struct IssuingRun;

    // Starts the run and returns at once. workFolder: where the key file is
    // written, the application-support folder when absent.
    void startIssuance(const QString& password, const QString& tutContent, const OrderInformation& order,
                       const std::optional<QString>& workFolder);
};
