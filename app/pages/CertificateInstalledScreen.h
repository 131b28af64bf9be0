#pragma once

#include "states/CallbackState.h"

#include <functional>
#include <optional>

// The last screen: the installed certificate in brief and the help links;
// "Fechar" ends the application. A certificate that was issued and saved but
// could not be installed is shown the same, and the screen says so.
class CertificateInstalledScreen : public CallbackState {
    Q_OBJECT
public:
    // What the screen shows of a certificate; empty texts when the PEM text
    // holds none.
    struct CertificateInfo {
        QString serialNumber; // lower-case hexadecimal, no leading zeros
        QString validFrom;    // "dd-MM-yyy HH:mm", UTC less three hours
        QString validUntil;
    };
    static CertificateInfo readCertificate(const QString& certificatePem);

    // An issued certificate that is not in the computer's certificate stores.
    struct NotInstalled {
        QString pkcs12Path; // where its PKCS#12 file is
        QString cause;      // why, in the library's words; empty when it gave none
    };

    // How "Fechar" ends the process; tests put their own.
    static void setExit(std::function<void(int)> exit);

    CertificateInstalledScreen(const ScreenKey& key, const QString& certificatePem, const QString& holderName,
                               const std::optional<NotInstalled>& notInstalled = std::nullopt,
                               QWidget* parent = nullptr);

    void onNextClick() override;
    void onPrevClick() override;

protected:
    void onFirstFrame() override;
};
