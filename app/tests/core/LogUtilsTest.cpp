/*
 * Tests LogUtils: each message goes to the console and is appended, with the prefix "*****: " once
 * per message, to a file named by the day in the application's data folder. A file that cannot be
 * written loses the line there while the console still gets it. File and folder modes are
 * owner-only, checked in this process and, when the application binary is known, in a started
 * application that finds an older run's logs readable by everyone. modeOf and writeWithMode read
 * and set those modes through stat and chmod.
 */
#include "support/ConsoleCapture.h"
#include "support/FileText.h"
#include "utils/LogUtils.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>

using test_support::fileBytes;

TEST(LogUtilsTest, AppendsPrefixedLinesToTheDayFileInTheApplicationSupportFolder)
{
    LogUtils& logger = LogUtils::instance();
    // The file is named by the day the logger was made: today, or yesterday
    // when this run crossed midnight.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/');
    const auto dayFile = [&folder](QDate day) {
        // The day file's name: dd_MM_yyyy.log.
        return folder + day.toString(QStringLiteral("dd_MM_yyyy")) + QStringLiteral(".log");
    };
    const QDate today = QDate::currentDate();
    const QString expected = logger.logFile();
    ASSERT_TRUE(expected == dayFile(today) || expected == dayFile(today.addDays(-1))) << expected.toStdString();
    EXPECT_TRUE(expected.contains(QLatin1String("varentisco/quillon_desktop/")));

    // What an earlier run of the same day left stays in front.
    const QByteArray before = fileBytes(expected);
    ConsoleCapture console;
    logger.log(QStringLiteral("first line\nsecond line"));
    logger.log(QStringLiteral("ação concluída"));

    // A two-line message is prefixed once; the accented text is stored as UTF-8.
    EXPECT_EQ(fileBytes(expected), before + "*****: first line\nsecond line\n*****: ação concluída\n");
    EXPECT_TRUE(console.lines().contains(QStringLiteral("first line\nsecond line")));
    EXPECT_TRUE(console.lines().contains(QStringLiteral("ação concluída")));
}

TEST(LogUtilsTest, AFileThatCannotBeWrittenCostsTheLineOnlyInTheFile)
{
    LogUtils& logger = LogUtils::instance();
    QFile::remove(logger.logFile());
    // A folder where the file should be: every append fails.
    ASSERT_TRUE(QDir().mkpath(logger.logFile()));
    ConsoleCapture console;
    logger.log(QStringLiteral("still on the console"));
    EXPECT_TRUE(console.lines().contains(QStringLiteral("still on the console")));
    ASSERT_TRUE(QDir(logger.logFile()).removeRecursively());

    logger.log(QStringLiteral("back in the file"));
    // The folder is gone, so the file starts anew and holds only this line.
    EXPECT_EQ(fileBytes(logger.logFile()), QByteArray("*****: back in the file\n"));
}

namespace {

int modeOf(const QString& path)
{
    struct stat status {};
    // The mask keeps the permission bits, including setuid, setgid and sticky, and drops the file
    // type; -1 when stat fails.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

void writeWithMode(const QString& path, const QByteArray& content, int mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // chmod after writing sets the mode exactly, not reduced by the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

} // namespace

TEST(LogUtilsTest, TheLogsAreTheUsersAloneAlsoThoseAnOlderRunLeftReadable)
{
    LogUtils& logger = LogUtils::instance();
    logger.log(QStringLiteral("a line"));
    EXPECT_EQ(modeOf(logger.logFile()), 0600);
    EXPECT_EQ(modeOf(QFileInfo(logger.logFile()).path()), 0700);

#ifdef QUILLON_DESKTOP
    // The application starting over a folder and logs an older run made
    // readable by everyone.
    QTemporaryDir home;
    // Matches the data folder the application derives from the XDG_DATA_HOME set below.
    const QString folder = home.filePath(QStringLiteral("data/varentisco/quillon_desktop"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    const QString older = folder + QStringLiteral("/01_03_2026.log");
    const QString today = folder + QLatin1Char('/') + QDate::currentDate().toString(QStringLiteral("dd_MM_yyyy"))
        + QStringLiteral(".log");
    writeWithMode(older, "*****: Nome, CPF\n", 0644);
    writeWithMode(today, "*****: earlier today\n", 0644);

    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No settings: the first line it logs says so.
    environment.insert(QStringLiteral("QUILLON_DEPLOYMENT_FILE"), home.filePath(QStringLiteral("none.ini")));
    application.setProcessEnvironment(environment);
    application.setWorkingDirectory(home.path());
    // Standard error is passed through for diagnosis; standard output is dropped.
    application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    application.setStandardOutputFile(QProcess::nullDevice());
    application.start(QStringLiteral(QUILLON_DESKTOP), {});
    ASSERT_TRUE(application.waitForStarted(30000));
    // Polls for up to 60 seconds until today's file has the missing-settings line, which shows the
    // application reached its logging.
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(today).contains("Problema no arquivo de configurações da instalação"), 60000);
    application.kill();
    application.waitForFinished(30000);

    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(older), 0600);
    EXPECT_EQ(modeOf(today), 0600);
    // Tightening the mode kept the earlier content at the front.
    EXPECT_TRUE(fileBytes(today).startsWith("*****: earlier today\n"));
#endif
}
