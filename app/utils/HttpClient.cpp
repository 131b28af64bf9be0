#include "utils/HttpClient.h"

#include "exception/AppException.h"
#include "exception/NetworkException.h"
#include "utils/AnswerText.h"
#include "utils/DeploymentSettings.h"
#include "utils/RouteProbe.h"

#include <QCoroNetworkReply>
#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <memory>

QString HttpResponse::text() const
{
    return answer_text::decode(contentType, body);
}

HttpClient::HttpClient(std::optional<QNetworkProxy> proxy)
    : m_proxy(std::move(proxy))
{
    renewManager();
}

void HttpClient::renewManager()
{
    close();
    m_manager = new QNetworkAccessManager;
    // No direct fallback: with a proxy set, every address goes through it.
    m_manager->setProxy(m_proxy ? *m_proxy : QNetworkProxy(QNetworkProxy::NoProxy));
    // A POST that is redirected is an answer like any other, not followed.
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient()
{
    close();
}

void HttpClient::close()
{
    if (m_manager) {
        m_manager->deleteLater();
        m_manager = nullptr;
    }
}

namespace {

// Where the root of a server's certificate chain is looked for.
enum class Trust {
    // The system's roots, which OpenSSL looks up one at a time in the
    // system's certificate folders, as the handshake needs them.
    System,
    // The deployment's extra CAs alone: once CAs are added to a
    // configuration, Qt turns that lookup off, and reading the whole system
    // store in its place would cost every start and every request.
    ExtraCas,
};

// Which trust each server ("host:port") was last reached with, valid for the
// extra CAs it was learnt under, so that later requests make one handshake.
class TrustMemory
{
public:
    Trust recall(const QString& server, const QList<QSslCertificate>& extraCas)
    {
        const QMutexLocker lock(&m_mutex);
        if (extraCas != m_extraCas) {
            m_extraCas = extraCas;
            m_trusts.clear();
        }
        return m_trusts.value(server, Trust::System);
    }

    void remember(const QString& server, const QList<QSslCertificate>& extraCas, Trust trust)
    {
        const QMutexLocker lock(&m_mutex);
        // Settings loaded since the request began make what it learnt stale.
        if (extraCas == m_extraCas)
            m_trusts.insert(server, trust);
    }

private:
    QMutex m_mutex;
    QList<QSslCertificate> m_extraCas;
    // One entry per server of the deployment settings.
    QHash<QString, Trust> m_trusts;
};

TrustMemory& trustMemory()
{
    static TrustMemory memory;
    return memory;
}

// Whether the handshake found no trusted root for the server's chain, which
// the other trust may have. Any other fault it reported comes back from the
// other trust's handshake too, so it is never passed over.
bool lacksTrustedRoot(const QList<QSslError>& errors)
{
    return std::any_of(errors.begin(), errors.end(), [](const QSslError& error) {
        switch (error.error()) {
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
            return true;
        default:
            return false;
        }
    });
}

// The last stretch of a call's time, over which a call that has secured
// nothing by then probes its way: half its time, at most a few seconds, in
// which a connection that is taken at all is made.
std::chrono::milliseconds lastStretchOf(qint64 leftMs)
{
    return std::chrono::milliseconds(std::min<qint64>(leftMs / 2, 5000));
}

// How a call that ran out of time before anything was secured failed, by
// what a probe of its way found (nothing, without one).
NetworkException unsecuredTimeout(const RouteFinding& found, NetworkException::Circumstances circumstances,
                                  const QString& target)
{
    using Failure = NetworkException::Failure;
    const QString server = circumstances.server;
    const QString proxy = circumstances.proxy;
    circumstances.handshakeUnfinished = true;
    circumstances.proxyAnswer = found.refusal;
    if (proxy.isEmpty() && !found.reached)
        return NetworkException(QStringLiteral("No connection to %1 in time").arg(server), Failure::Connection,
                                std::move(circumstances));
    if (!found.reached)
        return NetworkException(QStringLiteral("No connection to the proxy %1 in time").arg(proxy), Failure::Proxy,
                                std::move(circumstances));
    if (!proxy.isEmpty() && !found.answered)
        return NetworkException(QStringLiteral("The proxy %1 did not answer the tunnel request to %2 in time")
                                    .arg(proxy, target),
                                Failure::ProxySilent, std::move(circumstances));
    if (!proxy.isEmpty() && !found.refusal.isEmpty())
        return NetworkException(QStringLiteral("The proxy %1 refused the tunnel to %2 (%3)").arg(proxy, target, found.refusal),
                                Failure::ProxyRefused, std::move(circumstances));
    return NetworkException(QStringLiteral("No secure connection to %1 in time").arg(server), Failure::SecureConnection,
                            std::move(circumstances));
}

} // namespace

QCoro::Task<HttpResponse> HttpClient::post(QUrl url, HttpHeaders headers, QByteArray body,
                                           std::chrono::milliseconds timeout)
{
    if (!m_manager)
        throw AppException(QStringLiteral("HTTP client already closed"));

    const QDeadlineTimer budget(timeout);
    const QString server = url.adjusted(QUrl::RemoveUserInfo).authority();
    // "host:port", as a tunnel through a proxy names it.
    const QString target = url.port() < 0 ? server + QStringLiteral(":443") : server;
    // A copy: settings loaded during the request do not change its trust.
    const QList<QSslCertificate> extraCas = DeploymentSettings::current().extraCaCertificates;
    Trust trust = extraCas.isEmpty() ? Trust::System : trustMemory().recall(target, extraCas);

    // When the server's chain has no root under the trust tried first, the
    // request goes once more under the other: a handshake that failed sent
    // no byte of it.
    for (bool retried = false;; retried = true) {
        QNetworkRequest request(url);
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        if (trust == Trust::ExtraCas) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.addCaCertificates(extraCas);
            request.setSslConfiguration(tls);
        }

        // The reply is the manager's child: guarded, in case the client is
        // closed first.
        QPointer<QNetworkReply> reply = m_manager->post(request, body);
        struct ReleaseReply
        {
            QPointer<QNetworkReply>& reply;
            ~ReleaseReply()
            {
                if (reply)
                    reply->deleteLater();
            }
        } release{reply};
        QNetworkReply* const pending = reply.data();
        const auto tlsErrors = std::make_shared<QList<QSslError>>();
        QObject::connect(pending, &QNetworkReply::sslErrors, pending,
                         [tlsErrors](const QList<QSslError>& errors) { *tlsErrors = errors; });
        // Whether the server got as far as a secure connection tells a server
        // that is slow to answer from one that never completes the handshake.
        const auto secured = std::make_shared<bool>(false);
        QObject::connect(pending, &QNetworkReply::encrypted, pending, [secured] { *secured = true; });

        // A server that accepts and never answers, or answers without end, must
        // not hold the caller forever. Both watchers belong to the reply, which
        // is only released later, so aborting from inside them is safe.
        enum class Cut { None, Timeout, TooLarge };
        const auto cut = std::make_shared<Cut>(Cut::None);
        auto* deadline = new QTimer(pending);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, pending, [pending, cut] {
            *cut = Cut::Timeout;
            pending->abort();
        });
        const qint64 leftMs = std::max<qint64>(0, budget.remainingTime());
        deadline->start(std::chrono::milliseconds(leftMs));
        // Qt tells neither whether a connection was taken nor whether a proxy
        // answered the tunnel request: a call that has secured nothing when
        // its last stretch begins finds out on a connection of its own.
        const auto probe = std::make_shared<std::shared_ptr<RouteProbe>>();
        const std::chrono::milliseconds lastStretch = lastStretchOf(leftMs);
        auto* probeStart = new QTimer(pending);
        probeStart->setSingleShot(true);
        QObject::connect(probeStart, &QTimer::timeout, pending,
                         [pending, probe, secured, proxy = m_proxy, target, lastStretch] {
                             if (!*secured)
                                 *probe = RouteProbe::start(pending, proxy, target, lastStretch);
                         });
        probeStart->start(std::chrono::milliseconds(leftMs) - lastStretch);
        QObject::connect(pending, &QNetworkReply::downloadProgress, pending, [pending, cut](qint64 received, qint64 total) {
            if (*cut == Cut::None && (received > maxAnswerBytes || total > maxAnswerBytes)) {
                *cut = Cut::TooLarge;
                pending->abort();
            }
        });

        co_await pending;
        if (!reply)
            throw NetworkException(QStringLiteral("HTTP client closed during the request"),
                                   NetworkException::Failure::Other, {.server = server});
        deadline->stop();
        probeStart->stop();
        const QNetworkReply::NetworkError error = reply->error();
        if (!extraCas.isEmpty()) {
            if (*secured)
                trustMemory().remember(target, extraCas, trust);
            else if (!retried && m_manager && *cut == Cut::None && error == QNetworkReply::SslHandshakeFailedError
                     && lacksTrustedRoot(*tlsErrors)) {
                trust = trust == Trust::System ? Trust::ExtraCas : Trust::System;
                // A manager keeps the TLS configuration of its first request
                // to a server for every later one.
                renewManager();
                continue;
            }
        }

        NetworkException::Circumstances circumstances{.server = server};
        if (m_proxy)
            circumstances.proxy = QStringLiteral("%1:%2").arg(m_proxy->hostName()).arg(m_proxy->port());
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Out of time, its own or Qt's for making the connection.
        const bool outOfTime = *cut == Cut::Timeout || error == QNetworkReply::TimeoutError;
        if (outOfTime && (status.isValid() || *secured))
            throw NetworkException(QStringLiteral("No answer from %1 within %2 ms").arg(server).arg(timeout.count()),
                                   NetworkException::Failure::NoAnswerInTime, std::move(circumstances));
        if (outOfTime) {
            std::shared_ptr<RouteProbe> started = *probe;
            const qint64 stillLeftMs = std::max<qint64>(0, budget.remainingTime());
            if (!started && stillLeftMs > 0)
                started = RouteProbe::start(pending, m_proxy, target, lastStretchOf(stillLeftMs));
            RouteFinding found;
            if (started) {
                RouteProbe::Over over{started.get()};
                co_await over;
                found = started->finding();
            }
            throw unsecuredTimeout(found, std::move(circumstances), target);
        }
        if (*cut == Cut::TooLarge)
            throw DecodingException(
                QStringLiteral("The answer of %1 is larger than %2 bytes").arg(server).arg(maxAnswerBytes));

        // Errors from 1 to 199 are the connection's and the proxy's; above them
        // Qt reports HTTP statuses, which are answers like any other. A status
        // with a connection error is an answer that broke off (fewer bytes than
        // its Content-Length, then the connection closed).
        if (!status.isValid() || (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)) {
            const QString errorString = reply->errorString();
            circumstances.tlsErrors = *tlsErrors;
            circumstances.handshakeUnfinished = error != QNetworkReply::SslHandshakeFailedError;
            auto failure = NetworkException::failureOf(error, m_proxy.has_value(), status.isValid(), *secured);
            if (failure == NetworkException::Failure::ProxyRefused) {
                const auto left = std::chrono::milliseconds(std::max<qint64>(0, budget.remainingTime()));
                const RouteFinding found = co_await askProxyForTunnel(*m_proxy, target, left);
                if (!found.reached)
                    failure = NetworkException::Failure::Proxy;
                circumstances.proxyAnswer = found.refusal;
            }
            const QString failed = NetworkException::isProxyFailure(failure) ? circumstances.proxy : server;
            throw NetworkException(QStringLiteral("%1: %2").arg(failed, errorString), failure, std::move(circumstances));
        }

        HttpResponse response;
        response.status = status.toInt();
        response.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        response.contentType = reply->rawHeader("Content-Type");
        response.body = reply->readAll();
        co_return response;
    }
}
