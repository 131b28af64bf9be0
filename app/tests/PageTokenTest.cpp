#include "pages/DefaultPage.h"

#include "support/FrameTestSupport.h"
#include "utils/DeploymentSettings.h"
#include "utils/LogUtils.h"
#include "widgets/SnackUtils.h"

#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString failureLine = QStringLiteral("Não foi possível se autenticar no iam. ");
const QString failureSnack = QStringLiteral(
    "Não foi possível realizar a autenticação da aplicação. Por favor tente mais tarde ou verifique a sua "
    "conexão de rede.");

// Records every snack bar shown anywhere, with the page it was shown on.
class SnackWatcher : public QObject {
public:
    SnackWatcher() { qApp->installEventFilter(this); }
    ~SnackWatcher() override { qApp->removeEventFilter(this); }

    struct Seen {
        QString message;
        QColor background;
        QColor text;
        QPointer<DefaultPage> page;
    };
    QList<Seen> seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* snack = qobject_cast<SnackBar*>(watched))
                seen.append({snack->message(), snack->backgroundColor(), snack->textColor(), DefaultPage::of(snack)});
        }
        return false;
    }
};

int failureLinesLogged()
{
    QFile file(LogUtils::instance().logFile());
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromUtf8(file.readAll()).count(failureLine);
}

// Login attempts go to a port where nothing listens, so each fails at once.
class PageTokenTest : public testing::Test {
protected:
    void SetUp() override
    {
        const QString path = folder.filePath(QStringLiteral("deployment.ini"));
        QSettings file(path, QSettings::IniFormat);
        file.setValue(QStringLiteral("identity/host"), QStringLiteral("127.0.0.1:1"));
        file.setValue(QStringLiteral("identity/clientId"), QStringLiteral("0123456789abcdef01234567"));
        file.setValue(QStringLiteral("identity/clientSecret"), QStringLiteral("fedcba9876543210fedcba98"));
        file.sync();
        DeploymentSettings::load(path);
    }

    QTemporaryDir folder;
    SnackWatcher watcher;
};

} // namespace

TEST_F(PageTokenTest, AFailedLoginIsLoggedAndShownOnThePage)
{
    const int loggedBefore = failureLinesLogged();
    FrameWindow window;
    QTRY_COMPARE_WITH_TIMEOUT(watcher.seen.size(), 1, 10000);
    const SnackWatcher::Seen& snack = watcher.seen.first();
    EXPECT_EQ(snack.message, failureSnack);
    EXPECT_EQ(snack.background, QColor::fromRgba(0xFFE4002B));
    EXPECT_EQ(snack.text, QColor(Qt::black));
    EXPECT_EQ(snack.page, window.navigator->topPage());
    EXPECT_EQ(failureLinesLogged(), loggedBefore + 1);

    // The page stays usable.
    window.navigator->topPage()->findChild<QPushButton*>(QStringLiteral("nextButton"))->click();
    EXPECT_EQ(window.firstScreen->nextClicks, 1);
}

TEST_F(PageTokenTest, NoSnackBarOnceThePageIsClosed)
{
    const int loggedBefore = failureLinesLogged();
    FrameWindow window;
    QTRY_COMPARE_WITH_TIMEOUT(failureLinesLogged(), loggedBefore + 1, 10000);

    const ScreenKey key = ScreenKey::create();
    window.firstScreen->pushPage(new DefaultPage(new CountingScreen(key), key));
    DefaultPage* pushed = window.navigator->topPage();
    // Closed before its login can have failed.
    static_cast<CountingScreen*>(pushed->screen())->closePage();

    QTRY_COMPARE_WITH_TIMEOUT(failureLinesLogged(), loggedBefore + 2, 10000);
    QCoreApplication::processEvents();
    for (const SnackWatcher::Seen& snack : watcher.seen)
        EXPECT_EQ(snack.page, window.navigator->topPage()) << snack.message.toStdString();
}
