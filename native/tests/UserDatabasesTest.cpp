/*
 * Tests for locating the user's certificate databases: the single shared database folder
 * (`sharedDatabaseFolder` and `certificateStoreRoot`) and the per-profile databases of Firefox and
 * Thunderbird (`profileDatabases`). Most tests walk a table of cases. Each case builds a fresh
 * `UserHome`, may point an XDG variable into it through a `ScopedEnvironment`, snapshots the
 * folder tree, calls the lookup, then checks both the result and that the tree is unchanged. The
 * last test runs `firefox-esr` headless and checks that the lookup finds the profile the browser
 * really creates.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "UserDatabases.h"
#include "core/Settings.h"
#include "support/NssTools.h"
#include "support/ScopedEnvironment.h"
#include "support/UserHome.h"

namespace talvor::platform {

// Found by argument-dependent lookup, so googletest prints a failing `UserDatabase` as its folder
// and owner rather than as raw bytes.
void PrintTo(const UserDatabase& database, std::ostream* out)
{
    // Indexed by the owner's integer value, so this order has to follow the enumerators of
    // `DatabaseOwner`.
    static const char* const owners[] = {"shared", "Firefox", "Thunderbird"};
    *out << database.folder << " (" << owners[static_cast<int>(database.owner)] << ")";
}

} // namespace talvor::platform

namespace fs = std::filesystem;
using talvor::platform::DatabaseOwner;
using talvor::platform::UserDatabase;
using testsupport::ProfileOptions;
using testsupport::ScopedEnvironment;
using testsupport::UserHome;

namespace {

// Every path below the folder: looking for databases must create nothing.
std::set<fs::path> treeOf(const fs::path& folder)
{
    // A set, so comparing two snapshots ignores the iteration order and catches any added or
    // removed entry.
    std::set<fs::path> tree;
    // By default the iterator does not descend into symlinked folders, so a link counts as one
    // entry and its target's contents are left out.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        tree.insert(entry.path());
    return tree;
}

TEST(SharedDatabase, IsTheOneChromiumReadsAndNothingIsCreatedToFindIt)
{
    // One home layout, plus the shared folder the lookup must report for it.
    struct Case {
        const char* layout;
        std::function<void(const UserHome&)> make;
        const char* dataHome; // XDG_DATA_HOME below HOME; null: unset
        const char* expected; // below HOME
    };
    // Traced from these cases: an existing `~/.pki/nssdb` folder, even an empty one or a link to a
    // folder, wins over the XDG place, and over `XDG_DATA_HOME` too. A dangling link or a plain
    // file there does not count, and the XDG place is reported even when it does not exist.
    const Case cases[] = {
        {"neither database", [](const UserHome&) {}, nullptr, ".local/share/pki/nssdb"},
        {"XDG_DATA_HOME elsewhere", [](const UserHome&) {}, "data", "data/pki/nssdb"},
        {"the XDG one", [](const UserHome& home) { home.makeSharedDatabase(); }, nullptr, ".local/share/pki/nssdb"},
        {"both",
         [](const UserHome& home) {
             // Only the XDG database exists here, so the default XDG place is expected.
             home.makeSharedDatabase();
             testsupport::makeDatabase(home / ".pki/nssdb");
         },
         nullptr, ".pki/nssdb"},
        {"an empty ~/.pki/nssdb", [](const UserHome& home) { fs::create_directories(home / ".pki/nssdb"); },
         "data", ".pki/nssdb"},
        {"~/.pki/nssdb linked to a folder",
         [](const UserHome& home) {
             fs::create_directories(home / "elsewhere");
             fs::create_directories(home / ".pki");
             fs::create_directory_symlink(home / "elsewhere", home / ".pki/nssdb");
         },
         nullptr, ".pki/nssdb"},
        {"~/.pki/nssdb a dangling link",
         [](const UserHome& home) {
             fs::create_directories(home / ".pki");
             fs::create_directory_symlink(home / "nowhere", home / ".pki/nssdb");
         },
         nullptr, ".local/share/pki/nssdb"},
        {"~/.pki/nssdb a file",
         [](const UserHome& home) {
             fs::create_directories(home / ".pki");
             // A regular file named like the folder, which must not be taken as the legacy
             // database.
             testsupport::writeFile(home / ".pki/nssdb", "");
         },
         nullptr, ".local/share/pki/nssdb"},
    };
    for (const Case& c : cases) {
        // Labels every failure below with the layout, because all cases share one test.
        SCOPED_TRACE(c.layout);
        const UserHome home;
        c.make(home);
        // Held in an optional so the variable is set only for cases that name it, and only until
        // this iteration ends.
        std::optional<ScopedEnvironment> dataHome;
        if (c.dataHome != nullptr)
            dataHome.emplace("XDG_DATA_HOME", (home / c.dataHome).string());
        // Taken before the lookup, so a folder created while searching shows up as a difference at
        // the last check.
        const std::set<fs::path> before = treeOf(home.path());
        EXPECT_EQ(talvor::platform::sharedDatabaseFolder(), home / c.expected);
        // The store root is expected to be the same folder as a string when no override is set.
        EXPECT_EQ(talvor::sign::settings::certificateStoreRoot(), (home / c.expected).string());
        EXPECT_EQ(treeOf(home.path()), before);
    }
}

TEST(SharedDatabase, UnusualEnvironments)
{
    const UserHome home;
    {
        // A relative XDG_DATA_HOME would name a folder that depends on the working folder.
        const ScopedEnvironment relative("XDG_DATA_HOME", "data");
        // The relative value is ignored and the default under HOME is used.
        EXPECT_EQ(talvor::platform::sharedDatabaseFolder(), home / ".local/share/pki/nssdb");
    }
    {
        // This variable overrides the store root outright; the expected folder need not exist.
        const ScopedEnvironment storeRoot("VARENTIS_STORE_ROOT", (home / "store").string());
        EXPECT_EQ(talvor::sign::settings::certificateStoreRoot(), (home / "store").string());
    }
    {
        // Without HOME, the home folder of the user's account.
        const ScopedEnvironment noHome("HOME", std::nullopt);
        const passwd* user = getpwuid(getuid());
        ASSERT_NE(user, nullptr);
        const fs::path legacy = fs::path(user->pw_dir) / ".pki/nssdb";
        // Mirrors the legacy-first rule against the real account's home, whose contents depend on
        // the machine.
        EXPECT_EQ(talvor::platform::sharedDatabaseFolder(),
                  fs::is_directory(legacy) ? legacy : fs::path(user->pw_dir) / ".local/share/pki/nssdb");
    }
}

// One database the lookup must report, with its folder given relative to HOME.
struct Expected {
    const char* folder; // below HOME
    DatabaseOwner owner;
};

// One home layout for the profile search and everything it should yield.
struct Layout {
    const char* name;
    std::function<void(const UserHome&)> make;
    std::vector<Expected> expected;
    const char* configHome = nullptr; // XDG_CONFIG_HOME below HOME; null: unset
    // Compared in the order given, against paths joined to HOME but not made canonical.
    std::vector<fs::path> oversized = {}; // the profiles.ini files named as too large, below HOME
};

// A profiles.ini written as is, for the files no program of the user would write.
void writeIni(const UserHome& home, const std::string& place, const std::string& text)
{
    fs::create_directories(home / place);
    testsupport::writeFile(home / place / "profiles.ini", text);
}

const std::string firefoxSnap = "snap/firefox/common/.mozilla/firefox";
const std::string firefoxFlatpak = ".var/app/org.mozilla.firefox/.mozilla/firefox";
const std::string firefoxFlatpakXdg = ".var/app/org.mozilla.firefox/config/mozilla/firefox";

// Taken together, the expected lists show that XDG Firefox places come before the legacy one,
// Firefox before snap and flatpak, and all Firefox entries before Thunderbird's, whatever order
// the profiles were made in.
const Layout layouts[] = {
    {"XDG only",
     [](const UserHome& home) { home.addProfile(testsupport::firefoxProfiles, "a1b2.default-esr"); },
     {{".config/mozilla/firefox/a1b2.default-esr", DatabaseOwner::Firefox}}},
    {"legacy only",
     [](const UserHome& home) { home.addProfile(testsupport::legacyFirefoxProfiles, "c3d4.default"); },
     {{".mozilla/firefox/c3d4.default", DatabaseOwner::Firefox}}},
    {"both, several profiles, spaces in a name",
     [](const UserHome& home) {
         home.addProfile(testsupport::legacyFirefoxProfiles, "c3d4.default");
         home.addProfile(testsupport::firefoxProfiles, "a1b2.default-esr");
         home.addProfile(testsupport::legacyFirefoxProfiles, "e5f6.meu perfil");
     },
     {{".config/mozilla/firefox/a1b2.default-esr", DatabaseOwner::Firefox},
      {".mozilla/firefox/c3d4.default", DatabaseOwner::Firefox},
      {".mozilla/firefox/e5f6.meu perfil", DatabaseOwner::Firefox}}},
    {"XDG_CONFIG_HOME moves the XDG places",
     [](const UserHome& home) {
         home.addProfile("cfg/mozilla/firefox", "moved.default-esr");
         home.addProfile("cfg/thunderbird", "moved.default");
         // With `XDG_CONFIG_HOME` set to cfg, this profile in the default XDG place is expected to
         // be skipped.
         home.addProfile(testsupport::firefoxProfiles, "unread.default-esr");
     },
     {{"cfg/mozilla/firefox/moved.default-esr", DatabaseOwner::Firefox},
      {"cfg/thunderbird/moved.default", DatabaseOwner::Thunderbird}},
     "cfg"},
    {"snap and flatpak",
     [](const UserHome& home) {
         home.addProfile(firefoxSnap, "s.default");
         home.addProfile(firefoxFlatpak, "f.default");
         home.addProfile(firefoxFlatpakXdg, "x.default-release");
     },
     {{"snap/firefox/common/.mozilla/firefox/s.default", DatabaseOwner::Firefox},
      {".var/app/org.mozilla.firefox/.mozilla/firefox/f.default", DatabaseOwner::Firefox},
      {".var/app/org.mozilla.firefox/config/mozilla/firefox/x.default-release", DatabaseOwner::Firefox}}},
    {"Thunderbird in its four places",
     [](const UserHome& home) {
         home.addProfile(testsupport::thunderbirdProfiles, "t.default-esr");
         home.addProfile(".config/thunderbird", "x.default");
         home.addProfile("snap/thunderbird/common/.thunderbird", "s.default");
         home.addProfile(".var/app/org.mozilla.Thunderbird/.thunderbird", "f.default");
         home.addProfile(testsupport::firefoxProfiles, "a1b2.default-esr");
     },
     {{".config/mozilla/firefox/a1b2.default-esr", DatabaseOwner::Firefox},
      {".thunderbird/t.default-esr", DatabaseOwner::Thunderbird},
      {".config/thunderbird/x.default", DatabaseOwner::Thunderbird},
      {"snap/thunderbird/common/.thunderbird/s.default", DatabaseOwner::Thunderbird},
      {".var/app/org.mozilla.Thunderbird/.thunderbird/f.default", DatabaseOwner::Thunderbird}}},
    {"the usual home of the tests",
     [](const UserHome& home) { home.addUsualDatabases(); },
     {{".config/mozilla/firefox/k7w1x2q9.default-esr", DatabaseOwner::Firefox},
      {".config/mozilla/firefox/m3n4p5r6.trancado", DatabaseOwner::Firefox},
      {".mozilla/firefox/b2c3d4e5.default", DatabaseOwner::Firefox},
      {".thunderbird/t1u2v3w4.default-esr", DatabaseOwner::Thunderbird}}},
    {"an absolute Path",
     [](const UserHome& home) {
         // A profile whose `profiles.ini` entry points outside the profiles folder by an absolute
         // path.
         home.addProfile(testsupport::legacyFirefoxProfiles, "away", {.absoluteFolder = home / "outros/perfil"});
     },
     {{"outros/perfil", DatabaseOwner::Firefox}}},
    {"a profile without cert9.db, one with a primary password",
     [](const UserHome& home) {
         // Without cert9.db the profile is left out, while a primary password does not keep one
         // out.
         home.addProfile(testsupport::firefoxProfiles, "new.default-esr", {.database = false});
         home.addProfile(testsupport::firefoxProfiles, "locked.default", {.primaryPassword = "segredo"});
         fs::create_directories(home / ".thunderbird/empty.default");
         // A key4.db on its own is not enough to list the Thunderbird profile.
         testsupport::writeFile(home / ".thunderbird/empty.default/key4.db", "");
         writeIni(home, ".thunderbird", "[Profile0]\nIsRelative=1\nPath=empty.default\n");
     },
     {{".config/mozilla/firefox/locked.default", DatabaseOwner::Firefox}}},
    {"the same folder reached twice",
     [](const UserHome& home) {
         // One folder is then reached through a symlink, a symlinked parent place, an absolute
         // path, an unnormalised relative path and a Thunderbird entry. It must appear once, owned
         // by Firefox.
         const fs::path profile = home.addProfile(testsupport::firefoxProfiles, "a1b2.default-esr");
         fs::create_directory_symlink(profile, home / testsupport::firefoxProfiles / "link");
         fs::create_directories(home / ".mozilla");
         fs::create_directory_symlink(home / testsupport::firefoxProfiles, home / testsupport::legacyFirefoxProfiles);
         std::string ini = testsupport::readFile(home / testsupport::firefoxProfiles / "profiles.ini");
         // Sections are out of order, and an Install section is mixed in; only Profile sections
         // count as entries.
         ini += "\n[Profile1]\nIsRelative=0\nPath=" + profile.string() + "\n\n[Profile0]\nIsRelative=1\nPath=link\n" +
                "\n[Install4F96D1932A9F858E]\nDefault=a1b2.default-esr\nLocked=1\n" +
                "\n[Profile2]\nIsRelative=1\nPath=./../firefox//a1b2.default-esr/\n";
         testsupport::writeFile(home / testsupport::firefoxProfiles / "profiles.ini", ini);
         // Thunderbird naming the same folder does not make it a second database.
         writeIni(home, ".thunderbird", "[Profile0]\nIsRelative=0\nPath=" + profile.string() + "\n");
     },
     {{".config/mozilla/firefox/a1b2.default-esr", DatabaseOwner::Firefox}}},
    {"a profile in the shared database's folder",
     [](const UserHome& home) {
         testsupport::makeDatabase(home / ".pki/nssdb");
         // `database` is false because `makeDatabase` already put a database there; a profile that
         // is the shared database is left out.
         home.addProfile(testsupport::legacyFirefoxProfiles, "nssdb",
                         {.database = false, .absoluteFolder = home / ".pki/nssdb"});
         home.addProfile(testsupport::legacyFirefoxProfiles, "c3d4.default");
     },
     {{".mozilla/firefox/c3d4.default", DatabaseOwner::Firefox}}},
    {"an odd profiles.ini: BOM, CR LF, stray lines, missing keys",
     [](const UserHome& home) {
         // Each folder gets a database, so only the ini parsing decides which ones are found.
         for (const char* name : {"good.default", "unflagged.default", "flagged.wrong", "not.a.profile"})
             testsupport::makeDatabase(home / testsupport::legacyFirefoxProfiles / name);
         // Traced: Profile0 has no Path and Profile1 names a missing folder. Profile2 has spaces
         // trimmed around key and value, with IsRelative after Path. Profile3 has IsRelative=0 on
         // a relative path and is left out. [Other] is not a profile section. Profile4 has no
         // IsRelative and no final newline, and is read as relative.
         writeIni(home, testsupport::legacyFirefoxProfiles,
                  "\xEF\xBB\xBF[General]\r\nStartWithLastProfile=1\r\n"
                  "a line without its sign\r\n=\r\n[Profile0]\r\nName=no path\r\n"
                  "[Profile1]\r\nIsRelative=1\r\nPath=missing.default\r\n"
                  "[Profile2]\r\n  Path = good.default \r\nIsRelative=1\r\n"
                  "[Profile3]\r\nIsRelative=0\r\nPath=flagged.wrong\r\n"
                  "[Other]\r\nPath=not.a.profile\r\n"
                  "[Profile4]\r\nPath=unflagged.default");
     },
     {{".mozilla/firefox/good.default", DatabaseOwner::Firefox},
      {".mozilla/firefox/unflagged.default", DatabaseOwner::Firefox}}},
    {"a profiles.ini that is a FIFO, a folder or too large",
     [](const UserHome& home) {
         // The path is computed first because `addProfile` writes this file before it is swapped
         // for a FIFO.
         const fs::path fifoIni = home / testsupport::legacyFirefoxProfiles / "profiles.ini";
         home.addProfile(testsupport::legacyFirefoxProfiles, "behind.fifo");
         fs::remove(fifoIni);
         // Reading a FIFO would wait for a writer, so the profile behind it is expected to be
         // passed over. A failing ASSERT here returns only from this lambda.
         ASSERT_EQ(mkfifo(fifoIni.c_str(), 0600), 0);
         home.addProfile(testsupport::firefoxProfiles, "behind.folder");
         fs::remove(home / testsupport::firefoxProfiles / "profiles.ini");
         fs::create_directories(home / testsupport::firefoxProfiles / "profiles.ini");
         home.addProfile(testsupport::thunderbirdProfiles, "behind.padding");
         const fs::path large = home / testsupport::thunderbirdProfiles / "profiles.ini";
         // 70 * 1024 = 71680 newlines are appended, and this file is expected to be the only one
         // reported in `oversized`.
         testsupport::writeFile(large, testsupport::readFile(large) + std::string(70 * 1024, '\n'));
         // The snap profile proves the search goes on past the three unreadable files.
         home.addProfile(firefoxSnap, "s.default");
     },
     {{"snap/firefox/common/.mozilla/firefox/s.default", DatabaseOwner::Firefox}},
     nullptr,
     {fs::path(testsupport::thunderbirdProfiles) / "profiles.ini"}},
};

TEST(ProfileDatabases, FindsEachProfileWithADatabaseOnceAndCreatesNothing)
{
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const UserHome home;
        std::optional<ScopedEnvironment> configHome;
        // Set before `make` runs, and kept until the iteration ends.
        if (layout.configHome != nullptr)
            configHome.emplace("XDG_CONFIG_HOME", (home / layout.configHome).string());
        layout.make(home);
        std::vector<UserDatabase> expected;
        for (const Expected& e : layout.expected)
            expected.push_back({fs::canonical(home / e.folder), e.owner});
        std::vector<fs::path> oversized;
        for (const fs::path& file : layout.oversized)
            oversized.push_back(home / file);
        const std::set<fs::path> before = treeOf(home.path());
        const talvor::platform::ProfileDatabases found = talvor::platform::profileDatabases();
        // Vector equality, so the order of the databases is checked as well as their set.
        EXPECT_EQ(found.databases, expected);
        EXPECT_EQ(found.oversized, oversized);
        EXPECT_EQ(treeOf(home.path()), before);
    }
}

// The judge is Firefox ESR itself: where it makes its profile in a new home,
// and in a home that already has the older place.
TEST(ProfileDatabases, FindsTheProfileFirefoxMakes)
{
    // Firefox is run once in an empty home and once in a home that already has the legacy place.
    for (const bool legacyPlace : {false, true}) {
        SCOPED_TRACE(legacyPlace ? "home with ~/.mozilla/firefox" : "new home");
        const UserHome home;
        if (legacyPlace)
            home.addProfile(testsupport::legacyFirefoxProfiles, "old.default", {.database = false});
        const testsupport::CommandResult firefox = testsupport::runTool(
            "timeout 120 firefox-esr --headless --screenshot " + testsupport::shellQuoted((home / "shot.png").string()) +
            " about:blank");
        ASSERT_EQ(firefox.status, 0) << firefox.output;

        std::vector<UserDatabase> made;
        for (const auto& entry : fs::recursive_directory_iterator(home.path()))
            if (entry.path().filename() == "cert9.db")
                made.push_back({fs::canonical(entry.path().parent_path()), DatabaseOwner::Firefox});
        // Exactly one profile with a database is expected, since the home starts without any.
        ASSERT_EQ(made.size(), 1U);
        // The new profile's parent must be the legacy place when it already exists, and the XDG
        // place otherwise.
        EXPECT_EQ(made.front().folder.parent_path(),
                  fs::canonical(home / (legacyPlace ? testsupport::legacyFirefoxProfiles : testsupport::firefoxProfiles)));
        // The lookup must report just the folder Firefox made.
        EXPECT_EQ(talvor::platform::profileDatabases().databases, made);
    }
}

} // namespace
