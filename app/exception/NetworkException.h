#pragma once

#include "exception/AppException.h"

#include <QNetworkReply>

// A request that got no HTTP answer: no connection, proxy or TLS failure.
class NetworkException : public AppException
{
public:
    NetworkException(QString message, QNetworkReply::NetworkError error);

    QNetworkReply::NetworkError error() const noexcept { return m_error; }

    // True when the server (or the proxy) could not be reached at all, as
    // opposed to a TLS failure or an aborted exchange; screens word the two
    // differently.
    bool isConnectionFailure() const noexcept;

private:
    QNetworkReply::NetworkError m_error;
};
