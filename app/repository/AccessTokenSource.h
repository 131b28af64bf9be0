#pragma once

#include <QCoroTask>
#include <QString>

// Where backend calls get the bearer token they send. The identity service
// is the one the application uses; the backend client knows it only by this.
class AccessTokenSource
{
public:
    // The token to put after "Bearer "; throws when none can be obtained.
    virtual QCoro::Task<QString> getAccessToken() = 0;

protected:
    ~AccessTokenSource() = default;
};
