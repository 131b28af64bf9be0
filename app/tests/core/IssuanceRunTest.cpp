#include "exception/AppException.h"
#include "repository/CspRepository.h"
#include "services/CspService.h"
#include "support/Await.h"
#include "support/IssuanceFixture.h"
#include "support/RecordedProgress.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using test_support::await;
using test_support::roadMessages;

namespace {

IssuanceOutcome issue(const OrderInformation& order, const QString& terms, IssuanceProgress& progress)
{
    return await(CspService::instance().issueCertificateA1(QStringLiteral("Reinst#2026"),
                                                           order.data->protocolNumber.value_or(QString()), progress,
                                                           terms, order));
}

using IssuanceRunTest = IssuanceFixture;

} // namespace

// A timer on this (the UI) thread counts its ticks. Just before each native
// call, on the thread that makes it, the observer waits until the timer has
// ticked twice more: that can only happen while this thread is free to handle
// its events as the call is under way.
TEST_F(IssuanceRunTest, TheLibraryIsCalledOnOneWorkerWhileTheUiThreadHandlesItsEvents)
{
    installLibrary();
    const OrderInformation order = lookUp(QStringLiteral("1000001"));
    const QString terms = termsOf(order);

    std::atomic<int> ticks{0};
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();

    struct Call {
        std::string name;
        QThread* thread;
        int ticksMeanwhile;
    };
    std::vector<Call> calls;
    QThread* const uiThread = QThread::currentThread();
    CspRepository::instance().setCallObserver([&](const char* name) {
        Call call{name, QThread::currentThread(), 0};
        if (call.thread != uiThread) {
            const int before = ticks;
            const QDeadlineTimer deadline(60000);
            while (ticks < before + 2 && !deadline.hasExpired())
                QThread::msleep(1);
            call.ticksMeanwhile = ticks - before;
        }
        calls.push_back(call);
    });
    const auto unobserve = qScopeGuard([] { CspRepository::instance().setCallObserver({}); });

    // Whether the run counted as under way at each step: up to the final
    // report, after which nothing is lost any more.
    struct StepsAndState : RecordedProgress {
        void showStep(const QString& message) override
        {
            underWay << CspService::instance().isIssuing();
            RecordedProgress::showStep(message);
        }
        QList<bool> underWay;
    } progress;
    const IssuanceOutcome outcome = issue(order, terms, progress);
    const std::optional<QString>& certificate = outcome.certificatePem;

    ASSERT_TRUE(certificate.has_value());
    EXPECT_TRUE(outcome.installed);
    EXPECT_TRUE(certificate->startsWith(QLatin1String("-----BEGIN CERTIFICATE-----")));
    EXPECT_EQ(progress.steps.join(QLatin1Char('|')).toStdString(),
              roadMessages.join(QLatin1Char('|')).toStdString());
    EXPECT_FALSE(progress.showing);
    EXPECT_EQ(progress.underWay, (QList<bool>{true, true, true, true, true, false}));
    EXPECT_FALSE(CspService::instance().isIssuing());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "generate_csr_a1");
    EXPECT_EQ(calls[1].name, "install_certificate_a1_with_chain");
    for (const Call& call : calls) {
        EXPECT_NE(call.thread, uiThread) << call.name;
        EXPECT_GE(call.ticksMeanwhile, 2) << call.name;
    }
    EXPECT_EQ(calls[0].thread, calls[1].thread);
}

// However a run ends, with nothing or with an error, its progress is hidden
// and it no longer counts as under way.
TEST_F(IssuanceRunTest, EveryRunThatFailsHidesItsProgress)
{
    const struct {
        const char* name;
        const char* protocol;
        bool withLibrary;
        bool unknownOrder; // one the backend refuses to issue
        bool throws;
        int steps; // the road's messages shown before the failure
        IssuanceOutcome::Step failed;
    } cases[] = {
        {"library missing", "1000003", false, false, true, 1, IssuanceOutcome::Step::None},
        {"issuance refused", "1000001", true, true, false, 2, IssuanceOutcome::Step::Issuance},
        {"terms signature refused", "1000008", true, false, false, 3, IssuanceOutcome::Step::TermsSignature},
        {"installation failed, key file still text", "1000005", true, false, false, 4,
         IssuanceOutcome::Step::Installation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The binding fixes its library at its first call: this run starts as in
        // a new process, from a folder with or without the library.
        const QTemporaryDir start;
        ASSERT_TRUE(start.isValid());
        QDir::setCurrent(start.path());
        CspRepository::instance().forgetLibrary();
        const auto forget = qScopeGuard([] { CspRepository::instance().forgetLibrary(); });
        if (c.withLibrary)
            installLibrary(start.path());
        OrderInformation order = lookUp(QString::fromLatin1(c.protocol));
        const QString terms = termsOf(order);
        if (c.unknownOrder) {
            order.data->protocolNumber = QStringLiteral("7000001");
            order.data->id = QStringLiteral("ord-unknown-7000001");
        }

        RecordedProgress progress;
        bool threw = false;
        try {
            const IssuanceOutcome outcome = issue(order, terms, progress);
            EXPECT_EQ(outcome.certificatePem, std::nullopt);
            EXPECT_EQ(outcome.failedStep, c.failed);
        } catch (const AppException&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws);
        EXPECT_EQ(progress.steps.join(QLatin1Char('|')).toStdString(),
                  roadMessages.mid(0, c.steps).join(QLatin1Char('|')).toStdString());
        EXPECT_FALSE(progress.showing);
        EXPECT_FALSE(CspService::instance().isIssuing());
    }
    QDir::setCurrent(workFolder());
}
