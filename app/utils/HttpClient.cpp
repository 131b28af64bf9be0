#include "utils/HttpClient.h"

#include "exception/AppException.h"
#include "exception/NetworkException.h"
#include "utils/DeploymentSettings.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringDecoder>

QByteArray HttpResponse::charset() const
{
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.toLower();
    }
    return {};
}

QString HttpResponse::text() const
{
    const QByteArray name = charset();
    if (name.isEmpty())
        return QString::fromLatin1(body);
    QStringDecoder decoder(name.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        throw DecodingException(QStringLiteral("Unsupported charset: ") + QString::fromLatin1(name));
    QString decoded = decoder.decode(body);
    if (decoder.hasError())
        throw DecodingException(QStringLiteral("Invalid ") + QString::fromLatin1(name)
                                + QStringLiteral(" data in the answer"));
    return decoded;
}

HttpClient::HttpClient(std::optional<QNetworkProxy> proxy)
    : m_proxy(std::move(proxy))
    , m_manager(new QNetworkAccessManager)
{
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

QCoro::Task<HttpResponse> HttpClient::post(QUrl url, HttpHeaders headers, QByteArray body)
{
    if (!m_manager)
        throw AppException(QStringLiteral("HTTP client already closed"));

    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    const auto& extraCas = DeploymentSettings::current().extraCaCertificates;
    if (!extraCas.isEmpty()) {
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
    co_await pending;
    if (!reply)
        throw NetworkException(QStringLiteral("HTTP client closed during the request"),
                               QNetworkReply::OperationCanceledError);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw NetworkException(reply->errorString(), reply->error());

    HttpResponse response;
    response.status = status.toInt();
    response.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    response.contentType = reply->rawHeader("Content-Type");
    response.body = reply->readAll();
    co_return response;
}
