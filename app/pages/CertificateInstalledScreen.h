#pragma once

#include "states/CallbackState.h"

#include <functional>

// The last screen: the installed certificate in brief and the help links;
// "Fechar" ends the application.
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

    // How "Fechar" ends the process; tests put their own.
    static void setExit(std::function<void(int)> exit);

    CertificateInstalledScreen(const ScreenKey& key, const QString& certificatePem, const QString& holderName,
                               QWidget* parent = nullptr);

    void onNextClick() override;
    void onPrevClick() override;

protected:
    void onFirstFrame() override;
};
