#pragma once

#include "model/BackendRecords.h"
#include "model/IssueRequest.h"
#include "model/OrderInformation.h"
#include "utils/HttpClient.h"

#include <QCoroTask>
#include <optional>

// Builds and sends the issuance backend's five calls. Success is HTTP 201;
// the final update alone takes any answer as done.
class IssueRepository
{
public:
    static IssueRepository& instance();

    // Throws ProtocolResponseException on 406, AppException "Failed to get
    // order information - ..." on another status, and any other error
    // (token, NetworkException, DecodingException) unchanged.
    QCoro::Task<OrderInformation> getOrderInformation(QString protocolNumber, QString passwordBase64);

    // Throws AppException "Failed to get Digital Certificate - ..." on a
    // status other than 201; other errors unchanged.
    QCoro::Task<TutResponse> getTut(QString id);

    // Throws AppException "Falha ao emitir certificado, not 201 - ..." on
    // another status, NetworkException "Falha ao emitir certificado - ..."
    // when no answer came; other errors unchanged.
    QCoro::Task<IssueResponse> issueCertificate(IssueRequest request);

    // Throws AppException "Failed to get Digital Certificate, not 201 - ..."
    // on another status; other errors unchanged.
    QCoro::Task<TutSignedResponse> updateTutSign(TutSignedRequest request);

    // True for any answer; throws only when none came (token, network).
    QCoro::Task<bool> finishCertificate(CertificateUpdateRequest request);

    IssueRepository(const IssueRepository&) = delete;
    IssueRepository& operator=(const IssueRepository&) = delete;

private:
    IssueRepository();

    // POSTs the record as compact UTF-8 JSON with the default headers; a
    // missing backend host throws SettingsException before anything else. An
    // answer 401 drops the token that was sent and the call is made once
    // more with a new login; a second 401 is the answer.
    static QCoro::Task<HttpResponse> post(HttpClient& client, QString path, QByteArray body);
    // The same; a request that gets no answer is logged after the prefix
    // and its error passed on unchanged.
    static QCoro::Task<std::optional<HttpResponse>> postNotingTransport(HttpClient& client, QString path, QByteArray body,
                                                                        QString transportPrefix);
};
