#pragma once

#include "model/BackendRecords.h"
#include "model/IssueRequest.h"
#include "model/OrderInformation.h"

#include <QCoroTask>

// What the screens and the issuance call on the backend; the failures are
// those of IssueRepository.
class IssueService
{
public:
    static IssueService& instance();

    // The password is sent Base64-encoded.
    QCoro::Task<OrderInformation> getOrderInformation(QString protocolNumber, QString password);
    QCoro::Task<TutResponse> getTut(QString id);
    QCoro::Task<IssueResponse> issueCertificate(IssueRequest request);
    QCoro::Task<TutSignedResponse> updateTutSign(QString id, QString tutSignature);
    QCoro::Task<bool> finishCertificate(QString id, QString protocolNumber, QString csrBase64, QString certificateBase64);

    IssueService(const IssueService&) = delete;
    IssueService& operator=(const IssueService&) = delete;

private:
    IssueService();
};
