#pragma once

#include "model/IamToken.h"

#include <QCoroTask>

// Logs the application in at the identity service with its client
// credentials (HTTP Basic).
class IamRepository
{
public:
    static IamRepository& instance();

    // Completes with the service's token on 201; throws AppException
    // "Failed to get Token - <status> - <reason>" on any other status, the
    // NetworkException unchanged when no answer came, DecodingException for
    // an unreadable answer, SettingsException when the identity
    // host is not set, before anything is sent.
    QCoro::Task<IamToken> getIamTokenWithSecret();

    IamRepository(const IamRepository&) = delete;
    IamRepository& operator=(const IamRepository&) = delete;

private:
    IamRepository();
};
