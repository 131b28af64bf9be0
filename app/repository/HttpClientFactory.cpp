/*
 * Builds HTTP clients from the proxy preferences and the backend's default headers from a token
 * source stored in a file-level pointer. refuseToken hands a refused bearer token back to that
 * same source. setAccessTokenSource must run before the first defaultHeaders call, or that call
 * throws AppException.
 */
#include "repository/HttpClientFactory.h"

#include "exception/AppException.h"
#include "repository/AccessTokenSource.h"
#include "repository/PreferenceRepository.h"

namespace {

// Null until setAccessTokenSource runs, and never cleared after that.
AccessTokenSource* tokenSource = nullptr;

} // namespace

QCoro::Task<std::unique_ptr<HttpClient>> HttpClientFactory::create()
{
    auto& preferences = PreferenceRepository::instance();
    const QString host = (co_await preferences.getPreferenceString(QStringLiteral("PROXY_HOST"))).value_or(QString());
    const QString port = (co_await preferences.getPreferenceString(QStringLiteral("PROXY_PORT"))).value_or(QString());
    // If either value is missing or empty, the client connects directly; for example, a host with
    // an empty port uses no proxy.
    if (host.isEmpty() || port.isEmpty())
        co_return std::make_unique<HttpClient>(std::nullopt);

    bool isNumber = false;
    const uint portNumber = port.toUInt(&isNumber);
    // toUInt rejects text such as "80a". The values 0 and 65536 parse as numbers but are refused
    // here, which keeps the quint16 cast below from wrapping.
    if (!isNumber || portNumber == 0 || portNumber > 65535)
        throw SettingsException(QStringLiteral("Porta do proxy inválida nas configurações: %1 (deve ser de 1 a 65535)")
                                    .arg(port));
    co_return std::make_unique<HttpClient>(
        QNetworkProxy(QNetworkProxy::HttpProxy, host, static_cast<quint16>(portNumber)));
}

QCoro::Task<HttpHeaders> HttpClientFactory::defaultHeaders()
{
    if (!tokenSource)
        throw AppException(QStringLiteral("No source of access tokens for the backend"));
    const QString token = co_await tokenSource->getAccessToken();
    co_return HttpHeaders{
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
        {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()},
    };
}

void HttpClientFactory::refuseToken(const HttpHeaders& headers)
{
    static const QByteArray bearer = QByteArrayLiteral("Bearer ");
    // Only an Authorization header whose value starts with "Bearer " names a token. When no source
    // is set, nothing is dropped.
    for (const auto& [name, value] : headers) {
        if (tokenSource && name == "Authorization" && value.startsWith(bearer))
            tokenSource->dropToken(QString::fromUtf8(value.mid(bearer.size())));
    }
}

void HttpClientFactory::setAccessTokenSource(AccessTokenSource& source)
{
    tokenSource = &source;
}
