/*
 * Routes the backend calls made by the screens and the issuance to IssueRepository, writing a
 * marker line to the log before each one. The constructor prepares the identity and preference
 * repositories and hands IamService to HttpClientFactory before any call can run. The tasks return
 * the repository's results and failures unchanged, apart from the password, which is
 * Base64-encoded first.
 */
#include "services/IssueService.h"

#include "repository/HttpClientFactory.h"
#include "repository/IamRepository.h"
#include "repository/IssueRepository.h"
#include "repository/PreferenceRepository.h"
#include "services/IamService.h"
#include "utils/LogUtils.h"

#include <QDebug>

IssueService& IssueService::instance()
{
    // Allocated on first use and never deleted, so the reference stays valid for the rest of the
    // process.
    static IssueService* const service = new IssueService;
    return *service;
}

IssueService::IssueService()
{
    qDebug().noquote() << QStringLiteral("IssueService");
    // Called only so that these singletons exist before the first request goes out.
    IamRepository::instance();
    PreferenceRepository::instance();
    // Every backend call carries the identity service's token.
    HttpClientFactory::setAccessTokenSource(IamService::instance());
}

QCoro::Task<OrderInformation> IssueService::getOrderInformation(QString protocolNumber, QString password)
{
    LogUtils::instance().log(QStringLiteral("> getOrderInformation"));
    // The UTF-8 bytes are encoded, so accented letters travel as multi-byte sequences; for example
    // "abc" becomes "YWJj". Base64 output is plain ASCII, so reading it as Latin-1 loses nothing.
    const QString encoded = QString::fromLatin1(password.toUtf8().toBase64());
    co_return co_await IssueRepository::instance().getOrderInformation(protocolNumber, encoded);
}

QCoro::Task<TutResponse> IssueService::getTut(QString id)
{
    LogUtils::instance().log(QStringLiteral(">getTut"));
    co_return co_await IssueRepository::instance().getTut(id);
}

QCoro::Task<IssueResponse> IssueService::issueCertificate(IssueRequest request)
{
    LogUtils::instance().log(QStringLiteral(">issueCertificate"));
    co_return co_await IssueRepository::instance().issueCertificate(request);
}

QCoro::Task<TutSignedResponse> IssueService::updateTutSign(QString id, QString tutSignature)
{
    LogUtils::instance().log(QStringLiteral("> issueService - updateTutSign"));
    // The request lists the signature before the id, the reverse of this method's parameters.
    const TutSignedRequest request{tutSignature, id};
    co_return co_await IssueRepository::instance().updateTutSign(request);
}

QCoro::Task<bool> IssueService::finishCertificate(QString id, QString protocolNumber, QString csrBase64,
                                                  QString certificateBase64)
{
    LogUtils::instance().log(QStringLiteral("> issueService - finishCertificate"));
    // The request lists the two Base64 payloads first and then id and protocol number, unlike the
    // parameter order.
    const CertificateUpdateRequest request{csrBase64, certificateBase64, id, protocolNumber};
    co_return co_await IssueRepository::instance().finishCertificate(request);
}
