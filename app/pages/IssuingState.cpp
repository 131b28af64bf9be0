/*
 * Runs one certificate issuance as a coroutine started by an IssuingState screen. When the run
 * ends, it pushes the installed screen if a certificate came back, else the failure screen.
 * Progress goes to the starting page's overlay through PageOverlay, and the screen is held by
 * QPointer, so a screen destroyed during the run ends it without navigation.
 */
#include "pages/IssuingState.h"

#include "exception/AppException.h"
#include "notifiers/MainPageNotifier.h"
#include "pages/CertificateInstallFailedScreen.h"
#include "pages/CertificateInstalledScreen.h"
#include "pages/DefaultPage.h"
#include "pages/IssuanceFailure.h"
#include "services/CspService.h"
#include "services/IssuanceProgress.h"
#include "utils/LogUtils.h"
#include "widgets/CloseConfirmation.h"

#include <QDebug>
#include <QPointer>

namespace {

// The overlay of the window the run started in; once that window is gone
// the run goes on unseen.
class PageOverlay : public IssuanceProgress {
public:
    explicit PageOverlay(MainPageNotifier& notifier)
        : notifier_(&notifier)
    {
    }
    void showStep(const QString& message) override
    {
        if (notifier_)
            notifier_->setShowProgressIndicator(true, message);
    }
    void hide() override
    {
        if (notifier_)
            notifier_->setShowProgressIndicator(false, QString());
    }

private:
    // Cleared by Qt when the notifier is destroyed, which turns showStep and hide into no-ops.
    QPointer<MainPageNotifier> notifier_;
};

} // namespace

// Lets the run reach the protected page operations of the screen that started it.
struct IssuingRun {
    static QCoro::Task<void> run(QPointer<IssuingState> screen, QString password, QString tutContent,
                                 OrderInformation order, std::optional<QString> workFolder)
    {
        // The screen is dereferenced before the first suspension, so it must exist when the run
        // starts, as it does when called from startIssuance.
        PageOverlay overlay(screen->pageNotifier());
        IssuanceOutcome outcome;
        QString failure;
        const QString protocolNumber = order.data ? order.data->protocolNumber.value_or(QString()) : QString();
        try {
            auto issuance = CspService::instance().issueCertificateA1(password, protocolNumber, overlay, tutContent,
                                                                      order, workFolder);
            outcome = co_await std::move(issuance);
            // An outcome without a PEM is a failure the service reported itself; its text comes
            // from the failed step and cause.
            if (!outcome.certificatePem)
                failure = issuanceFailureLine(outcome);
        } catch (const std::exception& error) {
            LogUtils::instance().log(QStringLiteral("Falha inesperada na emissão do certificado: ") + errorText(error));
            // A thrown error leaves outcome default, so the failure screen is chosen below with
            // this interrupted-run text.
            failure = interruptedIssuanceLine(&error);
        } catch (...) {
            LogUtils::instance().log(QStringLiteral("Falha inesperada na emissão do certificado"));
            failure = interruptedIssuanceLine(nullptr);
        }
        qDebug().noquote() << QStringLiteral("Result: ") + outcome.certificatePem.value_or(QStringLiteral("null"));
        if (!screen)
            co_return;
        // One key is shared by the new page and its screen, as the DefaultPage constructor
        // expects.
        const ScreenKey key = ScreenKey::create();
        if (outcome.certificatePem) {
            const QString holder = order.data ? order.data->clientName.value_or(QString()) : QString();
            std::optional<CertificateInstalledScreen::NotInstalled> notInstalled;
            // A certificate that was issued but not installed still leads to the success screen,
            // given the PKCS#12 path and the library's cause.
            if (!outcome.installed)
                notInstalled = CertificateInstalledScreen::NotInstalled{outcome.pkcs12Path, outcome.libraryCause};
            screen->pushPage(new DefaultPage(
                new CertificateInstalledScreen(key, *outcome.certificatePem, holder, notInstalled), key));
        } else {
            // The failure screen gets the password, terms and order again so it can restart the
            // run.
            screen->pushPage(new DefaultPage(
                new CertificateInstallFailedScreen(key, password, tutContent, order, failure), key));
        }
    }
};

void IssuingState::startIssuance(const QString& password, const QString& tutContent, const OrderInformation& order,
                                 const std::optional<QString>& workFolder)
{
    // Closing the window from now on asks first while the run is under way.
    CloseConfirmation::watch(window());
    // The returned task is not awaited; the coroutine goes on by itself after this returns.
    IssuingRun::run(this, password, tutContent, order, workFolder);
}
