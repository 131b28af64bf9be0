#include "support/ConsoleCapture.h"
#include "utils/LogUtils.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(LogUtilsTest, AppendsPrefixedLinesToTheDayFileInTheApplicationSupportFolder)
{
    LogUtils& logger = LogUtils::instance();
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/')
        + QDate::currentDate().toString(QStringLiteral("dd_MM_yyyy")) + QStringLiteral(".log");
    ASSERT_EQ(logger.logFile(), expected);
    EXPECT_TRUE(expected.contains(QLatin1String("varentisco/quillon_desktop/")));

    // What an earlier run of the same day left stays in front.
    const QByteArray before = readAll(expected);
    ConsoleCapture console;
    logger.log(QStringLiteral("first line\nsecond line"));
    logger.log(QStringLiteral("ação concluída"));

    EXPECT_EQ(readAll(expected), before + "*****: first line\nsecond line\n*****: ação concluída\n");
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
    EXPECT_EQ(readAll(logger.logFile()), QByteArray("*****: back in the file\n"));
}
