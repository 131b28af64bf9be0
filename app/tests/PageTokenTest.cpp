/*
 * Tests that each DefaultPage asks the iam service for an access token, reuses a token already
 * held, and on a failed login logs the failure and shows a snack bar only on a page still open.
 * SnackWatcher watches the whole application and records every SnackBar at the moment it gets a
 * parent, keeping its message, colours and owning page. PageTokenTest adds that watcher to
 * SandboxFixture, whose requestCount counts login requests and whose outFolder receives changed
 * deployment settings through loadChanged. Each test calls loadChanged before building its window.
 * Log checks compare against a count read beforehand, because a login left running by an earlier
 * test in the same process may still write to the shared log.
 */
#include "pages/DefaultPage.h"

#include "services/IamService.h"
#include "support/Await.h"
#include "support/ChangedDeployment.h"
#include "support/FileText.h"
#include "support/FrameTestSupport.h"
#include "support/SandboxFixture.h"
#include "utils/LogUtils.h"
#include "widgets/SnackUtils.h"

#include <QFile>
#include <QPushButton>

#include <gtest/gtest.h>

using test_support::logText;

namespace {

const QString loginPath = QStringLiteral("/security/iam/v1/client-identities/login");
const QString failureLine = QStringLiteral("Não foi possível se autenticar no iam. ");
const QString failureSnack = QStringLiteral(
    "Não foi possível realizar a autenticação da aplicação. Por favor tente mais tarde ou verifique a sua "
    "conexão de rede.");

// Records every snack bar put on a page, visible or not, with that page.
class SnackWatcher : public QObject {
public:
    // The filter sits on the application object, so snack bars in any window pass through it. The
    // destructor removes it so no later event reaches a destroyed watcher.
    SnackWatcher() { qApp->installEventFilter(this); }
    ~SnackWatcher() override { qApp->removeEventFilter(this); }

    struct Seen {
        QString message;
        QColor background;
        QColor text;
        // A QPointer turns null once the page is destroyed, so a snack from a closed page compares
        // as null instead of dangling.
        QPointer<DefaultPage> page;
    };
    QList<Seen> seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The record is taken when the snack bar is given a parent, before it is shown, so a snack
        // that never becomes visible is still counted.
        if (event->type() == QEvent::ParentChange) {
            if (auto* snack = qobject_cast<SnackBar*>(watched))
                seen.append({snack->message(), snack->backgroundColor(), snack->textColor(), DefaultPage::of(snack)});
        }
        // Returning false lets every event go on to its target; the watcher only observes.
        return false;
    }
};

class PageTokenTest : public SandboxFixture {
protected:
    void loadChanged(const QString& key, const QString& value)
    {
        loadChangedDeployment(outFolder(), key, value);
    }

    SnackWatcher watcher;
};

} // namespace

TEST_F(PageTokenTest, EveryPageAsksForTheTokenAndShowsNothingWhenItArrives)
{
    FrameWindow window;
    // The window's first page leads to exactly one login request; the 10000 ms timeout allows for
    // a slow reply.
    QTRY_COMPARE_WITH_TIMEOUT(requestCount(loginPath), 1, 10000);
    // The token is held now: the next page reuses it.
    QTRY_VERIFY_WITH_TIMEOUT(IamService::instance().isTokenValid(), 10000);
    // Counted only now: a login that an earlier test in this process left
    // running may still log its failure while this one starts.
    const QString log = logText();
    const qsizetype failuresBefore = log.count(failureLine);
    const qsizetype reusesBefore = log.count(QStringLiteral(">get local iam token"));
    const ScreenKey key = ScreenKey::create();
    window.firstScreen->pushPage(new DefaultPage(new CountingScreen(key), key));
    // Reuse is seen as the log line count rising above the count taken before the page was pushed.
    QTRY_VERIFY(logText().count(QStringLiteral(">get local iam token")) > reusesBefore);

    const QString token = test_support::await(IamService::instance().getAccessToken());
    ASSERT_FALSE(token.isEmpty());
    // The token's own text must never be written to the log.
    EXPECT_FALSE(logText().contains(token));
    EXPECT_EQ(logText().count(failureLine), failuresBefore);
    EXPECT_TRUE(watcher.seen.isEmpty());
    // Still one request: the second page took the held token and sent no login of its own.
    EXPECT_EQ(requestCount(loginPath), 1);
}

TEST_F(PageTokenTest, AFailedLoginIsLoggedAndShownOnThePage)
{
    struct Case {
        const char* name;
        QString key;
        QString value;
        QString logged;
    };
    // A wrong client secret is answered with a 401 and logs the status, while port 1 on the local
    // host has nothing listening and logs only the general failure line.
    const Case cases[] = {
        {"refused credentials", QStringLiteral("identity/clientSecret"), QStringLiteral("000000000000000000000000"),
         failureLine + QStringLiteral("Failed to get Token - 401 - ")},
        {"nothing listening", QStringLiteral("identity/host"), QStringLiteral("127.0.0.1:1"), failureLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadChanged(c.key, c.value);
        // Cleared for each case so the first recorded snack belongs to this case's window.
        watcher.seen.clear();
        const qsizetype loggedBefore = logText().count(c.logged);

        FrameWindow window;
        QTRY_COMPARE_WITH_TIMEOUT(watcher.seen.size(), 1, 10000);
        const SnackWatcher::Seen& snack = watcher.seen.first();
        EXPECT_EQ(snack.message, failureSnack);
        EXPECT_EQ(snack.background, QColor::fromRgba(0xFFE4002B));
        EXPECT_EQ(snack.text, QColor(Qt::black));
        // The snack is attached to the page on top of this window's navigator, not to some other
        // page.
        EXPECT_EQ(snack.page, window.navigator->topPage());
        // At least: a login that an earlier test left running may log its own failure.
        EXPECT_GE(logText().count(c.logged), loggedBefore + 1);

        // The page stays usable.
        window.navigator->topPage()->findChild<QPushButton*>(QStringLiteral("nextButton"))->click();
        // The click still reaches the first screen exactly once after the failure.
        EXPECT_EQ(window.firstScreen->nextClicks, 1);
    }
}

TEST_F(PageTokenTest, AFailureAfterThePageWasClosedIsOnlyLogged)
{
    // Every login in this test is refused with a 401.
    loadChanged(QStringLiteral("identity/clientSecret"), QStringLiteral("000000000000000000000000"));
    // At least: a login that an earlier test left running may log its own failure.
    const QString refused = failureLine + QStringLiteral("Failed to get Token - 401");
    const qsizetype failuresBefore = logText().count(refused);
    FrameWindow window;
    // First the window's own first page fails, before the page under test exists.
    QTRY_VERIFY_WITH_TIMEOUT(logText().count(refused) >= failuresBefore + 1, 10000);

    const ScreenKey key = ScreenKey::create();
    auto* screen = new CountingScreen(key);
    window.firstScreen->pushPage(new DefaultPage(screen, key));
    // Closed before its login can have been answered.
    screen->closePage();

    // The closed page's login still runs and fails, which makes the second refusal.
    QTRY_VERIFY_WITH_TIMEOUT(logText().count(refused) >= failuresBefore + 2, 10000);
    // One more pass lets any snack queued by that failure be created before the snacks are
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(requestCount(loginPath), 2);
    // A snack for the closed page would carry a null page and fail here; only the top page may
    // receive one.
    for (const SnackWatcher::Seen& snack : watcher.seen)
        EXPECT_EQ(snack.page, window.navigator->topPage()) << snack.message.toStdString();
}

TEST_F(PageTokenTest, TheFirstPageAsksOnlyAfterTheWindowsFirstFrameAndAfterTheWorkQueuedBefore)
{
    // Token requests are measured by the number of ">getAccessToken" lines in the log.
    const auto asked = [] { return logText().count(QStringLiteral(">getAccessToken")); };
    const qsizetype before = asked();
    PageNavigator navigator;
    navigator.setFixedSize(DefaultPage::fullSize);
    // As the deployment settings are read at start: queued before the first page.
    qsizetype askedWhenTheQueuedWorkRan = -1;
    // Queued before the page is pushed, as the deployment settings are at start-up.
    navigator.afterFirstFrame([&] { askedWhenTheQueuedWorkRan = asked(); });
    const ScreenKey key = ScreenKey::create();
    navigator.push(new DefaultPage(new CountingScreen(key), key));
    // Without show no frame is drawn, so neither the page's request nor the queued work has run
    // yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(asked(), before);
    EXPECT_EQ(askedWhenTheQueuedWorkRan, -1);

    navigator.show();
    QTRY_VERIFY(asked() > before);
    EXPECT_TRUE(navigator.firstFrameDrawn());
    // The queued work ran before the page asked, so it saw the count from before: work queued
    // first runs first.
    EXPECT_EQ(askedWhenTheQueuedWorkRan, before);
    QTRY_COMPARE_WITH_TIMEOUT(requestCount(loginPath), 1, 10000);
}
