/*
 * Carries a certificate order through the backend: order lookup, terms fetch, issuance, terms
 * signature and the final certificate update. Each public call creates its own HTTP client and
 * goes through post, which builds the URL from the backend host and retries once with a new bearer
 * token after a 401. Failure handling differs by call: the order lookup turns a 406 into
 * ProtocolResponseException, while issuance and signature throw StatusException carrying what the
 * backend said. finishCertificate only logs a non-201 answer and still completes with true.
 */
#include "repository/IssueRepository.h"

#include "exception/AppException.h"
#include "exception/NetworkException.h"
#include "exception/ProtocolResponseException.h"
#include "repository/HttpClientFactory.h"
#include "utils/DeploymentSettings.h"
#include "utils/LogUtils.h"

#include <QDebug>

namespace {

const QString orderPath = QStringLiteral("/zeq/quillon-bff/v1/ordered");
const QString tutPath = QStringLiteral("/zeq/quillon-bff/v1/tut");
const QString issuePath = QStringLiteral("/zeq/quillon-bff/v1/certificate/issueance");
const QString tutSignaturePath = QStringLiteral("/zeq/quillon-bff/v1/tut/signature");
const QString certificatePath = QStringLiteral("/zeq/quillon-bff/v1/certificate");

QString statusText(const HttpResponse& response)
{
    return QString::number(response.status) + QStringLiteral(" - ") + response.reasonPhrase;
}

// Like statusText, but with the answer's body instead of the reason phrase, for example "500 -
// {...}". text() can throw DecodingException for a body it cannot read.
QString bodyText(const HttpResponse& response)
{
    return QString::number(response.status) + QStringLiteral(" - ") + response.text();
}

// What the backend said of a status failure, for the user: the answer's
// "message", else the reason phrase.
QString saidOf(const HttpResponse& response)
{
    QString said;
    // Any exception is caught here, whether from a body that is not a JSON object or from an
    // unreadable message, so a status failure never becomes a decoding error.
    try {
        said = json_fields::optionalString(json_fields::parseObject(response.text()), "message").value_or(QString());
    } catch (const std::exception&) {
        // Not a JSON object with a text message: the reason phrase will do.
    }
    // A blank message such as "  " also falls back to the reason phrase.
    if (said.trimmed().isEmpty())
        said = response.reasonPhrase;
    return said;
}

// A status failure of a backend call: logged, and thrown with the call's text.
[[noreturn]] void failWithStatus(const QString& failure, const HttpResponse& response)
{
    LogUtils::instance().log(failure);
    // The long failure text goes to the log and the exception, while the status and the
    // user-facing text from saidOf travel alongside the backend host.
    throw StatusException(failure, DeploymentSettings::current().backendHost, response.status, saidOf(response));
}

// The refusal's message. An answer that names no charset was already read
// as UTF-8 when its bytes are UTF-8, so accented letters arrive intact.
QString refusalMessage(const HttpResponse& response)
{
    // Unlike saidOf, this does not swallow errors: a 406 body that cannot be parsed throws from
    // here, and getOrderInformation logs it and rethrows.
    const auto refusal = ProtocolErrorResponse::fromJson(json_fields::parseObject(response.text()));
    return refusal.message.value_or(QStringLiteral("Erro ao buscar pedido"));
}

} // namespace

IssueRepository& IssueRepository::instance()
{
    static IssueRepository* const repository = new IssueRepository;
    return *repository;
}

IssueRepository::IssueRepository()
{
    qDebug().noquote() << QStringLiteral("IssueRepository");
}

QCoro::Task<HttpResponse> IssueRepository::post(HttpClient& client, QString path, QByteArray body)
{
    // The host is read on every call; when it is missing, required throws before any token is
    // requested.
    const QUrl url(QStringLiteral("https://")
                   + DeploymentSettings::required(DeploymentSettings::current().backendHost, QStringLiteral("backend/host"))
                   + path);
    HttpResponse response;
    // A token the backend refuses (revoked, or expired before the time it
    // was given with) is dropped and the call made once more with a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The headers are rebuilt on each attempt, so the second post carries the token obtained
        // after the drop.
        HttpHeaders headers = co_await HttpClientFactory::defaultHeaders();
        for (auto& [name, value] : headers) {
            if (name == "Content-Type")
                value += "; charset=utf-8"; // a body is sent
        }
        response = co_await client.post(url, headers, body, DeploymentSettings::current().backendTimeout);
        if (response.status != 401)
            break;
        // The token to drop is read from these exact headers, so the source is told which token
        // the backend refused.
        HttpClientFactory::refuseToken(headers);
    }
    co_return response;
}

QCoro::Task<std::optional<HttpResponse>> IssueRepository::postNotingTransport(HttpClient& client, QString path,
                                                                             QByteArray body, QString transportPrefix)
{
    try {
        // Transport failures are logged with the caller's prefix and rethrown unchanged, so a
        // completed task always holds a response.
        co_return co_await post(client, path, body);
    } catch (const NetworkException& error) {
        LogUtils::instance().log(transportPrefix + error.message());
        throw;
    }
}

QCoro::Task<OrderInformation> IssueRepository::getOrderInformation(QString protocolNumber, QString passwordBase64)
{
    auto& logger = LogUtils::instance();
    // The whole lookup sits inside the try, so any failure, including those thrown just below, is
    // logged again with the function's name before it propagates.
    try {
        const std::unique_ptr<HttpClient> client = co_await HttpClientFactory::create();
        json_fields::Json body = json_fields::Json::object();
        body["protocolNumber"] = protocolNumber.toStdString();
        body["password"] = passwordBase64.toStdString();
        const HttpResponse response = co_await post(*client, orderPath, json_fields::compact(body));
        logger.log(QStringLiteral("response code: ") + QString::number(response.status));

        if (response.status == 201)
            co_return OrderInformation::fromJson(json_fields::parseObject(response.text()));
        // A 406 is a refusal the user should read: its JSON message, or a fixed fallback, becomes
        // a ProtocolResponseException.
        if (response.status == 406) {
            const QString message = refusalMessage(response);
            logger.log(message);
            throw ProtocolResponseException(message);
        }
        logger.log(QStringLiteral("Failed to getorder information - ") + statusText(response));
        // Any other status, for example 500, becomes a plain AppException.
        throw AppException(QStringLiteral("Failed to get order information - ") + statusText(response));
    } catch (const std::exception& error) {
        logger.log(QStringLiteral("Failed to get order information - ") + errorText(error) + QStringLiteral(" - ")
                   + QStringLiteral("at ") + QLatin1String(Q_FUNC_INFO));
        throw;
    }
}

QCoro::Task<TutResponse> IssueRepository::getTut(QString id)
{
    auto& logger = LogUtils::instance();
    logger.log(QStringLiteral(" > getTut - id> ") + id);
    const std::unique_ptr<HttpClient> client = co_await HttpClientFactory::create();
    json_fields::Json body = json_fields::Json::object();
    body["id"] = id.toStdString();
    const HttpResponse response = co_await post(*client, tutPath, json_fields::compact(body));
    // Unlike the order lookup, this call has no catch: transport and decoding errors reach the
    // caller unchanged and without an extra log line.
    if (response.status != 201) {
        const QString failure = QStringLiteral("Failed to get Digital Certificate - ") + statusText(response);
        logger.log(failure);
        throw AppException(failure);
    }
    co_return TutResponse::fromJson(json_fields::parseObject(response.text()));
}

QCoro::Task<IssueResponse> IssueRepository::issueCertificate(IssueRequest request)
{
    auto& logger = LogUtils::instance();
    logger.log(QStringLiteral(" > issueCertificate - csr> ") + request.toString());
    const std::unique_ptr<HttpClient> client = co_await HttpClientFactory::create();
    // The response is held in an optional because it is assigned inside the try; past the catch it
    // is always set.
    std::optional<HttpResponse> answered;
    try {
        answered = co_await post(*client, issuePath, json_fields::compact(request.toJson()));
    } catch (const NetworkException& error) {
        const QString failure = QStringLiteral("Falha ao emitir certificado - ") + error.message();
        logger.log(failure);
        // A transport failure is rethrown as a new NetworkException built from the issuance
        // failure text and the caught error.
        throw NetworkException(failure, error);
    }
    if (answered->status != 201)
        failWithStatus(QStringLiteral("Falha ao emitir certificado, not 201 - ") + bodyText(*answered), *answered);
    co_return IssueResponse::fromJson(json_fields::parseObject(answered->text()));
}

QCoro::Task<TutSignedResponse> IssueRepository::updateTutSign(TutSignedRequest request)
{
    auto& logger = LogUtils::instance();
    logger.log(QStringLiteral("updateTutSign - tutSignedRequest: ") + request.toString());
    const std::unique_ptr<HttpClient> client = co_await HttpClientFactory::create();
    // postNotingTransport logs a transport failure with this prefix and rethrows it unchanged.
    const std::optional<HttpResponse> answered = co_await postNotingTransport(
        *client, tutSignaturePath, json_fields::compact(request.toJson()), QStringLiteral("Falha ao atualizar a assinatura do tut - "));
    if (answered->status != 201)
        failWithStatus(QStringLiteral("Failed to get Digital Certificate, not 201 - ") + bodyText(*answered), *answered);
    co_return TutSignedResponse::fromJson(json_fields::parseObject(answered->text()));
}

QCoro::Task<bool> IssueRepository::finishCertificate(CertificateUpdateRequest request)
{
    auto& logger = LogUtils::instance();
    logger.log(QStringLiteral("finishCertificate - certificateUpdateRequest: ") + request.toString());
    const std::unique_ptr<HttpClient> client = co_await HttpClientFactory::create();
    const std::optional<HttpResponse> answered = co_await postNotingTransport(
        *client, certificatePath, json_fields::compact(request.toJson()), QStringLiteral("Falha ao atualizar o certificado - "));
    // A non-201 answer is only logged here.
    if (answered->status != 201) {
        // Any answer counts as done; an unreadable body must not undo that.
        QString body;
        try {
            body = answered->text();
        } catch (const DecodingException&) {
            // Latin-1 maps each byte to one character, so this fallback decoding cannot fail.
            body = QString::fromLatin1(answered->body);
        }
        logger.log(QStringLiteral("Falha ao atualizar o certificado, resposta diferente de 201 - ")
                   + QString::number(answered->status) + QStringLiteral(" - ") + body);
    }
    // The call completes with true even after a non-201 answer; only a thrown error reports a
    // failure.
    co_return true;
}
