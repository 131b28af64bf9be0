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

    // The backend refused this token: forget it, unless a newer one has
    // replaced it already, so that the next call obtains another.
    virtual void dropToken(const QString& refused) = 0;

protected:
    ~AccessTokenSource() = default;
};
