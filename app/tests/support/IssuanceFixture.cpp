/*
 * Prepares whole issuances on top of the sandbox fixture. The working directory moves to the
 * process's work folder, and the sandbox's CA chain is copied into the application's assets before
 * any test runs. TearDown puts the working directory back.
 */
#include "support/IssuanceFixture.h"

#include "services/CspService.h"
#include "services/IssueService.h"
#include "support/Await.h"
#include "support/WorkFolder.h"

#include <chrono>

void IssuanceFixture::SetUp()
{
    SandboxFixture::SetUp();
    ASSERT_FALSE(workFolder().isEmpty());
    QDir::setCurrent(workFolder());
    const QString failure = test_support::installCaAssets(outFolder());
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    CspService::instance().setSuccessPause(std::chrono::milliseconds(20));
}

void IssuanceFixture::TearDown()
{
    QDir::setCurrent(m_previous);
    SandboxFixture::TearDown();
}

QString IssuanceFixture::workFolder()
{
    return test_support::workFolder();
}

void IssuanceFixture::installLibrary(const QString& folder)
{
    const QString failure = test_support::installNativeLibrary(folder);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
}

OrderInformation IssuanceFixture::lookUp(const QString& protocolNumber)
{
    // Both helpers await the service's task on the spot.
    return test_support::await(IssueService::instance().getOrderInformation(protocolNumber, QStringLiteral("senha123")));
}

QString IssuanceFixture::termsOf(const OrderInformation& order)
{
    // termsOf needs order.data and its id filled in, as value() is called on them.
    return test_support::await(IssueService::instance().getTut(order.data->id.value())).data->tutContent.value();
}
