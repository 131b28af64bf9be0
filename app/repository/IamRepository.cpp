/*
 * Obtains the application's identity token by posting an empty body to the identity service's
 * login path, authenticated with the client id and secret from the deployment settings. Each call
 * reads the settings and creates a fresh client through HttpClientFactory, so changed proxy
 * preferences apply at once. The singleton holds no state of its own.
 */
#include "repository/IamRepository.h"

#include "exception/AppException.h"
#include "repository/HttpClientFactory.h"
#include "utils/DeploymentSettings.h"
#include "utils/LogUtils.h"

#include <QDebug>

IamRepository& IamRepository::instance()
{
    // Created on first use and never deleted.
    static IamRepository* const repository = new IamRepository;
    return *repository;
}

IamRepository::IamRepository()
{
    qDebug().noquote() << QStringLiteral("IamRepository");
}

QCoro::Task<IamToken> IamRepository::getIamTokenWithSecret()
{
    auto& logger = LogUtils::instance();
    logger.log(QStringLiteral(">getIamTokenWithSecret"));

    const DeploymentSettings& settings = DeploymentSettings::current();
    // Each required setting is checked here, so a missing one throws before any request is built
    // or sent.
    const QString& host = DeploymentSettings::required(settings.identityHost, QStringLiteral("identity/host"));
    const QString& clientId = DeploymentSettings::required(settings.clientId, QStringLiteral("identity/clientId"));
    const QString& clientSecret =
        DeploymentSettings::required(settings.clientSecret, QStringLiteral("identity/clientSecret"));
    // The Basic credentials are "id:secret" as UTF-8, then Base64; for example, "a:b" becomes
    // "YTpi".
    const QByteArray credentials = (clientId + QLatin1Char(':') + clientSecret).toUtf8().toBase64();
    const QUrl url(QStringLiteral("https://") + host + QStringLiteral("/security/iam/v1/client-identities/login"));
    const HttpHeaders headers{
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
        {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Basic ") + credentials},
    };

    const std::unique_ptr<HttpClient> client = co_await HttpClientFactory::create();
    const HttpResponse response = co_await client->post(url, headers, QByteArray(), settings.identityTimeout);
    // The client is closed as soon as the answer is in, before the status is checked, so a failed
    // status also leaves it closed.
    client->close();

    // Only 201 counts as success, not any other 2xx status.
    if (response.status != 201) {
        const QString failure = QStringLiteral("Failed to get Token - %1 - %2").arg(response.status).arg(response.reasonPhrase);
        logger.log(failure);
        throw StatusException(failure, host, response.status, response.reasonPhrase);
    }
    co_return IamToken::fromJson(json_fields::parseObject(response.text()));
}
