#pragma once

#include "model/BackendRecords.h"
#include "model/CsrResult.h"
#include "model/OrderInformation.h"
#include "repository/CspRepository.h"
#include "services/IssuanceOutcome.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>

class IssuanceProgress;

// A step's result, or the error it failed with.
template <typename T>
struct Attempted
{
    std::optional<T> value;
    std::exception_ptr error;
};

// Runs one issuance on this computer: key pair, request and terms signature in
// the native library, issuance and terms signature at the backend, installation
// with the CA chain, a copy of the PKCS#12 file in the Downloads folder and the
// final report. The progress given tells each step.
class CspService
{
public:
    static CspService& instance();

    // The issued certificate as PEM, or nothing when the issuance failed in a
    // way a retry may mend, with the step that failed and why; a certificate
    // whose installation failed after its PKCS#12 file was written comes
    // back too, not installed. Throws when the run cannot go on at all (no
    // folders, no native library, an order the request cannot be built from,
    // an unreadable key file, a protocol number that cannot name a file).
    // The progress is hidden when the run ends, whichever way. The library
    // and the files are worked on the worker thread (utils/WorkerThread);
    // the caller's thread stays free meanwhile. Missing key-file and copy
    // folders are made owner-only.
    // tempDirPath: where the key file is written; the application-support
    // folder when absent.
    QCoro::Task<IssuanceOutcome> issueCertificateA1(QString password, QString protocolNumber,
                                                    IssuanceProgress& progress, QString tutContent,
                                                    OrderInformation order,
                                                    std::optional<QString> tempDirPath = std::nullopt);

    // The native request answer; a failed generation's diagnostic text gets
    // the system name and the key path appended, and is also kept, as the
    // library gave it, in `diagnostic` (left empty when a request was made).
    QCoro::Task<CsrResult> generateCsrA1(QString tutContent, QString password, QString escapedPath,
                                         QString& diagnostic);
    // Installs the certificate with the product's CA chain from the assets.
    QCoro::Task<InstallationAnswer> installCertificateA1(QString password, QString certificateB64, QString escapedPath,
                                           QString productCode);
    // Whether the file reads as UTF-8 text, i.e. is still the key file and not
    // yet the PKCS#12 file.
    QCoro::Task<bool> isPfxString(QString file);

    // How long the success message stays before the run completes.
    void setSuccessPause(std::chrono::milliseconds pause) { m_successPause = pause; }

    // True while a run is under way, from key generation up to the final
    // report: what is being issued would be lost if the process ended now.
    bool isIssuing() const { return m_runsUnderWay > 0; }

    CspService(const CspService&) = delete;
    CspService& operator=(const CspService&) = delete;

private:
    CspService();

    // The steps of a run after the request; each logs its own failure.
    // The issuance answer, or the backend call's error; throws when the order
    // cannot make a request.
    QCoro::Task<Attempted<IssueResponse>> requestIssuance(OrderInformation order, QString csr);
    // The upload's answer, or its error.
    QCoro::Task<Attempted<TutSignedResponse>> uploadTermsSignature(QString orderId, QString tutSign);
    // Whether the run goes on: installed, or the key file already rewritten
    // as PKCS#12. Notes in the outcome whether it was installed, what the
    // library said, and the failed step when the run ends here.
    QCoro::Task<bool> installOrFindInstalled(QString password, QString certificateB64, QString escapedPath,
                                             QString workPath, QString productCode, IssuanceOutcome& outcome);
    // Whether the copy is in place.
    QCoro::Task<bool> copyKeyFile(QString workPath, QString copyPath);
    QCoro::Task<void> reportInstalled(QString orderId, QString protocolNumber, QString csrB64,
                                      QString certificateB64);

    std::chrono::milliseconds m_successPause{1000};
    int m_runsUnderWay = 0;
};
