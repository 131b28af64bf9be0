#pragma once

#include "utils/HttpClient.h"

#include <QCoroTask>
#include <memory>

class AccessTokenSource;

// Makes the HTTP client of every request to the identity service and the
// backend. Holds no state: the proxy preferences are read afresh each time.
class HttpClientFactory
{
public:
    // With both "PROXY_HOST" and "PROXY_PORT" non-empty, every request of
    // the client goes through that HTTP proxy, with no direct fallback;
    // otherwise no proxy is used. A port that is not a number 1-65535 throws
    // SettingsException rather than connecting directly.
    static QCoro::Task<std::unique_ptr<HttpClient>> create();

    // The headers of every backend call, with the bearer token from the
    // token source; may log in first. Throws when the token cannot be
    // obtained, AppException when no source was set.
    static QCoro::Task<HttpHeaders> defaultHeaders();

    // The backend refused the bearer token of these headers (made by
    // defaultHeaders()): the token source drops it.
    static void refuseToken(const HttpHeaders& headers);

    // The source of the bearer token; it must outlive every backend call.
    static void setAccessTokenSource(AccessTokenSource& source);
};
