/*
 * Tests the day log: DayLog opened on a chosen path, and the day file the loaded library opens
 * under the folder XDG_DATA_HOME names. Opening creates or truncates the file with mode 0600 and
 * does not create a missing folder; a log that could not open drops its writes, and each written
 * LF becomes CR LF. RoamingFolder swaps the variable for one scope and restores it when destroyed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "core/DayLog.h"
#include "support/LoadedLibrary.h"
#include "support/TempDir.h"

using namespace talvor::sign;
using testsupport::TempDir;

namespace {

// Points the roaming data folder at `folder` while it lives.
class RoamingFolder {
public:
    explicit RoamingFolder(const std::filesystem::path& folder) : previous_(std::getenv("XDG_DATA_HOME"))
    {
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~RoamingFolder()
    {
        // An empty saved value counts as unset, so the variable is removed rather than left set to
        // an empty string.
        if (previous_.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", previous_.c_str(), 1);
    }

private:
    std::string previous_;
};

TEST(DayLog, PathNamesTheLoadDate)
{
    const TempDir roaming;
    const RoamingFolder folder(roaming.path());
    const std::string path = buildLogPath();
    char today[16];
    const std::time_t now = std::time(nullptr);
    // %Y%m%d gives eight digits, which with the terminator fit the 16-byte buffer; local time is
    // used, matching the digits the regex above only checks by shape.
    std::strftime(today, sizeof today, "%Y%m%d", std::localtime(&now));
    // The folder is fixed at first use; only the file name is checked here.
    EXPECT_TRUE(std::regex_search(path, std::regex("/varentisco/quillon_desktop/[0-9]{8}_varentis_log\\.txt$")));
    EXPECT_NE(path.find(std::string(today) + "_varentis_log.txt"), std::string::npos);
}

TEST(DayLog, WritesLineFeedsAsCarriageReturnLineFeed)
{
    const TempDir dir;
    DayLog log((dir / "log.txt").string());
    ASSERT_TRUE(log.isOpen());
    log.write("Antes de login\n");
    log.write("Ap\xF3s csr: a\nb\n");
    EXPECT_EQ(testsupport::readFile(dir / "log.txt"), "Antes de login\r\nAp\xF3s csr: a\r\nb\r\n");
}

TEST(DayLog, TheFileIsTheOwnersAloneAlsoWhenAnEarlierLoadLeftItReadable)
{
    const TempDir dir;
    const auto earlier = dir / "earlier.txt";
    testsupport::writeFile(earlier, "earlier load\r\n");
    // Widening the earlier file to 0644 first shows that opening narrows the mode to 0600 instead
    // of keeping it.
    std::filesystem::permissions(earlier, std::filesystem::perms(0644));
    for (const auto& path : {dir / "new.txt", earlier}) {
        const DayLog log(path.string());
        ASSERT_TRUE(log.isOpen()) << path;
        EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600)) << path;
    }
    EXPECT_EQ(testsupport::readFile(earlier), "");
}

TEST(DayLog, MissingFolderLeavesTheLogClosed)
{
    const TempDir dir;
    DayLog log((dir / "missing" / "log.txt").string());
    EXPECT_FALSE(log.isOpen());
    log.write("dropped\n");
    // Writing to the closed log does nothing visible, and the missing folder is still not created.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(DayLog, EachLoadTruncatesTheDayFileAndAMissingFolderIsHarmless)
{
    const TempDir roaming;
    const RoamingFolder folder(roaming.path());
    {
        const testsupport::LoadedLibrary library;
        EXPECT_TRUE(library.get<bool()>("test_cert")());
    }
    // Without the folder the library still loads and answers, and creates no folder of its own.
    EXPECT_FALSE(std::filesystem::exists(roaming / "varentisco"));

    const auto logFolder = roaming / "varentisco" / "quillon_desktop";
    std::filesystem::create_directories(logFolder);
    {
        const testsupport::LoadedLibrary library;
    }
    // One load with the folder present leaves exactly one entry, the day file, which the next
    // lines overwrite.
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(logFolder), {}), 1);
    const auto logFile = std::filesystem::directory_iterator(logFolder)->path();
    testsupport::writeFile(logFile, "earlier load\r\n");
    {
        const testsupport::LoadedLibrary library;
        EXPECT_EQ(testsupport::readFile(logFile), "");
    }
}

} // namespace
