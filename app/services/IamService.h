#pragma once

#include "repository/AccessTokenSource.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

// Holds the bearer token in memory for the run and logs in again once it
// has expired. Nothing is persisted.
class IamService : public AccessTokenSource
{
public:
    static IamService& instance();

    // The token to put after "Bearer " (empty when the service sent none).
    // Throws when a new token was needed and the login failed, and
    // FormatException when the held expiry is not a number.
    QCoro::Task<QString> getAccessToken() override;

    // True while the held token may be reused: set, and its expiry strictly
    // after now. A missing expiry or one that is not a number counts as
    // expired.
    bool isTokenValid();

    // Drops the held token, so that the next request logs in (a new
    // deployment, tests). A login still running hands its token to its own
    // caller only: it was asked for under what is being dropped.
    void clear();

    // Drops the held token when it is the one given, which a service has
    // just refused; a token that a newer login brought in the meantime
    // stays.
    void dropToken(const QString& refused) override;

    // Replaces the clock the expiry is compared against (tests).
    void setClock(std::function<QDateTime()> now);

    // The held expiry, milliseconds since 1970-01-01 UTC as text.
    std::optional<QString> heldExpiry() const { return m_expiry; }

    IamService(const IamService&) = delete;
    IamService& operator=(const IamService&) = delete;

private:
    IamService();

    std::optional<QString> m_token;
    std::optional<QString> m_expiry;
    std::function<QDateTime()> m_now;
    // Counts the calls to clear(), so that a login that began before one
    // does not hold its token.
    quint64 m_clears = 0;
};
