#pragma once

#include "model/CsrResult.h"
#include "model/OrderInformation.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

class IssuanceProgress;

// Runs one issuance on this computer: key pair, request and terms signature in
// the native library, issuance and terms signature at the backend, installation
// with the CA chain, a copy of the PKCS#12 file in the Downloads folder and the
// final report. The progress given tells each step.
class CspService
{
public:
    static CspService& instance();

    // The issued certificate as PEM, or nothing when the issuance failed in a
    // way a retry may mend; the progress is hidden either way. Throws when the
    // run cannot go on at all (no folders, no native library, an order the
    // request cannot be built from, an unreadable key file, a protocol number
    // that cannot name a file), with the progress still showing the step
    // that failed. Missing key-file and copy folders are made owner-only.
    // tempDirPath: where the key file is written; the application-support
    // folder when absent.
    QCoro::Task<std::optional<QString>> issueCertificateA1(QString password, QString protocolNumber,
                                                           IssuanceProgress& progress, QString tutContent,
                                                           OrderInformation order,
                                                           std::optional<QString> tempDirPath = std::nullopt);

    // The native request answer; a failed generation's diagnostic text gets
    // the system name and the key path appended.
    QCoro::Task<CsrResult> generateCsrA1(QString tutContent, QString password, QString escapedPath);
    // Installs the certificate with the product's CA chain from the assets.
    QCoro::Task<bool> installCertificateA1(QString password, QString certificateB64, QString escapedPath,
                                           QString productCode);
    // Whether the file reads as UTF-8 text, i.e. is still the key file and not
    // yet the PKCS#12 file.
    QCoro::Task<bool> isPfxString(QString file);

    // How long the success message stays before the run completes.
    void setSuccessPause(std::chrono::milliseconds pause) { m_successPause = pause; }

    CspService(const CspService&) = delete;
    CspService& operator=(const CspService&) = delete;

private:
    CspService();

    std::chrono::milliseconds m_successPause{1000};
};
