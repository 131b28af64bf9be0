/*
 * Holds one IAM access token and its expiry, and reuses it while the injectable clock says it is
 * still valid. Otherwise it fetches a new token from IamRepository. Each clear bumps a counter, so
 * a fetch already in flight does not keep a token that was invalidated in the meantime.
 */
#include "services/IamService.h"

#include "exception/AppException.h"
#include "repository/IamRepository.h"
#include "repository/PreferenceRepository.h"
#include "utils/LogUtils.h"

#include <QDebug>

IamService& IamService::instance()
{
    static IamService* const service = new IamService;
    return *service;
}

IamService::IamService()
    : m_now([] { return QDateTime::currentDateTime(); })
{
    qDebug().noquote() << QStringLiteral("IamService");
    PreferenceRepository::instance();
    IamRepository::instance();
}

void IamService::clear()
{
    m_token.reset();
    m_expiry.reset();
    ++m_clears;
}

void IamService::dropToken(const QString& refused)
{
    // Only the token the server refused is dropped; if a newer token is already held, it stays.
    if (m_token == refused)
        clear();
}

void IamService::setClock(std::function<QDateTime()> now)
{
    m_now = std::move(now);
}

QCoro::Task<QString> IamService::getAccessToken()
{
    auto& logger = LogUtils::instance();
    logger.log(QStringLiteral(">getAccessToken"));
    if (isTokenValid()) {
        logger.log(QStringLiteral(">get local iam token"));
        // A copy: QCoro moves from any non-const lvalue given to co_return.
        const QString held = *m_token;
        co_return held;
    }
    logger.log(QStringLiteral(">get a new IamToken from service"));
    const quint64 clearsBefore = m_clears;
    const IamToken token = co_await IamRepository::instance().getIamTokenWithSecret();
    const QString received = token.accessToken.value_or(QString());
    // If clear ran during the await, the new token still goes back to this caller but is not kept.
    if (m_clears == clearsBefore) {
        m_token = received;
        // expiresIn is in seconds; the held expiry is kept in milliseconds.
        m_expiry = token.expiresIn.value_or(QString()) + QStringLiteral("000");
    }
    co_return received;
}

bool IamService::isTokenValid()
{
    if (!m_token || m_token->isEmpty() || !m_expiry || m_expiry->isEmpty())
        return false;
    bool isNumber = false;
    const qint64 expiryMs = m_expiry->toLongLong(&isNumber, 10);
    if (!isNumber) {
        // An expiry we cannot read must not block every later call: log in again.
        LogUtils::instance().log(QStringLiteral("Invalid token expiry, logging in again: ") + *m_expiry);
        return false;
    }
    const QDateTime expiry = QDateTime::fromMSecsSinceEpoch(expiryMs, Qt::LocalTime);
    LogUtils::instance().log(QStringLiteral("expInDateTime: ") + expiry.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    // The token is valid only while its expiry is strictly later than the clock set by setClock,
    // so an equal instant counts as expired.
    return expiryMs > m_now().toMSecsSinceEpoch();
}
