#include "support/LeakSuppressions.h"
#include "support/WorkFolder.h"

#ifdef QUILLON_TESTS_WITH_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "services/IamService.h"
#include "utils/DeploymentSettings.h"
#include "utils/LogUtils.h"

namespace {

// ctest runs each test in a process of its own; run whole, one process
// serves them all, so each starts from what a fresh process would have:
// no preferences, no deployment settings, no bearer token (a login that an
// earlier test left running keeps its token to itself), the real clock and
// an empty day log.
class FreshProcessState : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo&) override
    {
        QSettings().clear();
        DeploymentSettings::reset();
        IamService::instance().clear();
        IamService::instance().setClock([] { return QDateTime::currentDateTime(); });
        const QString log = LogUtils::instance().logFile();
        if (!log.isEmpty())
            QFile(log).resize(0);
    }
};

} // namespace

// The tests run real network replies (and, with the GUI, real widgets), so
// they need an application object and its event loop.
int main(int argc, char** argv)
{
    // Each test runs in its own process, several at once: give each its own
    // home, so preferences, logs and the certificate database never cross between tests.
    QTemporaryDir home;
    if (home.isValid()) {
        const QByteArray path = home.path().toUtf8();
        qputenv("HOME", path);
        qputenv("XDG_DATA_HOME", path + "/data");
        qputenv("XDG_CONFIG_HOME", path + "/config");
        // The library installs into this certificate database, never the user's.
        qputenv("VARENTIS_STORE_ROOT", path + "/.pki/nssdb");
    }
    TestApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("varentisco"));
    QCoreApplication::setApplicationName(QStringLiteral("quillon_desktop"));
    QDir::setCurrent(test_support::workFolder());
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshProcessState);
    return RUN_ALL_TESTS();
}
