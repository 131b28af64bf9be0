#pragma once

#include "model/OrderInformation.h"
#include "pages/IssuingState.h"

class QPushButton;

// Tells that the issuance failed, and what failed, and runs it again, with a
// new key pair and the key file in the Downloads folder; offers the help
// centre and the support chat.
class CertificateInstallFailedScreen : public IssuingState {
    Q_OBJECT
public:
    // cause: what failed, one line in the user's words; none when empty.
    CertificateInstallFailedScreen(const ScreenKey& key, QString password, QString tutContent,
                                   OrderInformation order, const QString& cause = QString(),
                                   QWidget* parent = nullptr);

    void onNextClick() override;
    void onPrevClick() override;

    QPushButton* retryButton() const { return retry_; }

protected:
    void onFirstFrame() override;

private:
    QString password_;
    QString tutContent_;
    OrderInformation order_;
    QPushButton* retry_;
};
