#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nss.h>

#include "core/TextConversion.h"
#include "repository/FileRepository.h"
#include "services/InstallA1Service.h"
#include "support/CapturedOutput.h"
#include "support/NssTools.h"
#include "support/ScopedEnvironment.h"
#include "support/SystemStoreFixture.h"
#include "support/UserHome.h"

namespace {

namespace fs = std::filesystem;
using namespace talvor::sign;
using testsupport::listedKeys;
using testsupport::listedTrust;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::X509Ptr;
using testsupport::writeFile;

const std::string password = "senha1234";

// Installations in processes of their own: killed at any point, or two at once.
class StoreProcessTest : public testsupport::SystemStoreTest {
protected:
    // A key file as the request export writes it, and the certificate issued for its key.
    struct Holder {
        std::string name;
        fs::path keyFile;
        fs::path certificate;
    };

    Holder makeHolder(const std::string& name)
    {
        FileRepository store;
        store.generateKeyPair(u"chave", 1024);
        Holder holder{name, work / (name + ".key"), work / (name + ".cer")};
        std::ofstream out(holder.keyFile, std::ios::binary);
        store.savePem(widen(password), out);
        out.close();
        writeFile(holder.certificate, testsupport::toBase64(endEntity(store.impl()->key.get(), name).get()));
        return holder;
    }

    // A copy of the holder's key file in a folder of its own, as each run needs a fresh one.
    static fs::path freshKeyFile(const Holder& holder, const fs::path& folder)
    {
        fs::create_directories(folder);
        const fs::path copy = folder / holder.keyFile.filename();
        fs::copy_file(holder.keyFile, copy, fs::copy_options::overwrite_existing);
        return copy;
    }

    // The installation of the holder in a process of its own, in this process's environment.
    pid_t start(const Holder& holder, const fs::path& keyFile) const
    {
        const std::string key = keyFile.string(), certificate = holder.certificate.string(),
                          ca = caFile.string(), rootCa = rootFile.string(), errors = key + ".errors";
        const pid_t child = fork();
        if (child == 0) {
            // Only calls that are safe between fork and exec: no stdio, no allocation.
            const int quiet = open("/dev/null", O_WRONLY);
            const int errorFile = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (quiet < 0 || errorFile < 0 || dup2(quiet, STDOUT_FILENO) < 0 || dup2(errorFile, STDERR_FILENO) < 0)
                _exit(126);
            execl(VARENTIS_STORE_INSTALLER_PATH, "store_installer", key.c_str(), password.c_str(), certificate.c_str(),
                  ca.c_str(), ca.c_str(), rootCa.c_str(), nullptr);
            _exit(127);
        }
        return child;
    }

    static int finish(pid_t child)
    {
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void installHere(const Holder& holder, const fs::path& keyFile) const
    {
        const testsupport::CapturedOutput quiet(stdout);
        EXPECT_NO_THROW(InstallA1WithChainService().install(readFile(holder.certificate), readFile(caFile),
                                                            readFile(caFile), readFile(rootFile), keyFile.string(),
                                                            password));
    }

    // The database as a complete installation of these holders leaves it.
    static std::map<std::string, std::string> installed(const std::vector<std::string>& holders)
    {
        std::map<std::string, std::string> trust{{"AC Intermediaria de Teste", ",,"}, {"Raiz de Teste", ",C,C"}};
        for (const std::string& holder : holders)
            trust[holder] = "u,u,u";
        return trust;
    }

    // A user's home for one run, which HOME names for this process and the
    // installations it starts: the shared database not made yet, and a Firefox
    // profile that has a database.
    struct RunHome {
        testsupport::UserHome user;
        fs::path shared = user / ".local/share/pki/nssdb";
        fs::path profile = user.addProfile(testsupport::firefoxProfiles, "k1ll3d00.default-esr");
    };

    // A home whose shared database and the databases of a profile in each of
    // `profilePlaces` (such as testsupport::firefoxProfiles) hold older
    // editions of the chain's root and CA, under nicknames and with trust the
    // user gave them. Made once, copied for each run.
    class EditionsModel {
    public:
        explicit EditionsModel(const std::vector<std::string>& profilePlaces)
        {
            databases_ = {home_.makeSharedDatabase()};
            for (const std::string& place : profilePlaces)
                databases_.push_back(home_.addProfile(place, "e1d2.default-" + std::to_string(databases_.size())));
            const std::pair<X509Ptr, std::string> olders[] = {
                {testsupport::olderEdition(root, rootKey), "-n 'Minha Raiz Antiga' -t 'CT,C,C'"},
                {testsupport::olderEdition(intermediate, rootKey), "-n 'Minha AC Antiga' -t 'c,,'"},
            };
            for (const auto& [certificate, entry] : olders) {
                writeFile(pem_ / "older.pem", testsupport::toPem(certificate.get()));
                for (const fs::path& database : databases_) {
                    const testsupport::CommandResult added = testsupport::runTool(
                        "certutil -A " + entry + " -i '" + (pem_ / "older.pem").string() + "' -d 'sql:" +
                        database.string() + "'");
                    EXPECT_EQ(added.status, 0) << added.output;
                }
            }
        }
        // A copy in a new home, which HOME names while it lives; its databases, the shared one first.
        struct Home {
            testsupport::UserHome user;
            std::vector<fs::path> databases;
        };
        std::unique_ptr<Home> copy() const
        {
            auto made = std::make_unique<Home>();
            fs::copy(home_.path(), made->user.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            for (const fs::path& database : databases_)
                made->databases.push_back(made->user.path() / database.lexically_relative(home_.path()));
            return made;
        }

    private:
        testsupport::UserHome home_;
        TempDir pem_;
        std::vector<fs::path> databases_;
    };

    // A database after complete installations of these holders over the
    // older editions: the newer editions under the user's nicknames with the
    // user's trust, and no journal or half-made file beside them.
    static void expectNewerEditionsUnderTheUsersNames(const fs::path& database, const std::vector<std::string>& holders)
    {
        for (const fs::directory_entry& entry : fs::directory_iterator(database)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.ends_with(".db") || name == "pkcs11.txt") << entry.path();
        }
        std::map<std::string, std::string> trust{{"Minha AC Antiga", "c,,"}, {"Minha Raiz Antiga", "CT,C,C"}};
        for (const std::string& holder : holders)
            trust[holder] = "u,u,u";
        EXPECT_EQ(listedTrust(database), trust) << database;
        for (const auto& [nickname, certificate] : {std::pair{"Minha Raiz Antiga", root}, {"Minha AC Antiga", intermediate}}) {
            std::string pem = testsupport::runTool("certutil -L -a -n '" + std::string(nickname) + "' -d 'sql:" +
                                                   database.string() + "'").output;
            std::erase(pem, '\r');
            EXPECT_EQ(pem, testsupport::toPem(certificate)) << database << " " << nickname;
        }
        EXPECT_EQ(listedKeys(database).size(), holders.size()) << database;
    }

    // The installation of the holder, run by `runner` (a command that takes
    // the installer's command after it): the command's status and output.
    testsupport::CommandResult runInstaller(const std::string& runner, const Holder& holder,
                                            const fs::path& keyFile) const
    {
        return testsupport::runTool(runner + " " VARENTIS_STORE_INSTALLER_PATH " " +
                                    testsupport::shellQuoted(keyFile.string()) + " " + password + " " +
                                    testsupport::shellQuoted(holder.certificate.string()) + " " +
                                    testsupport::shellQuoted(caFile.string()) + " " +
                                    testsupport::shellQuoted(caFile.string()) + " " +
                                    testsupport::shellQuoted(rootFile.string()));
    }

    // The same under strace with these options. LeakSanitizer cannot run under a tracer.
    testsupport::CommandResult underStrace(const std::string& options, const Holder& holder,
                                           const fs::path& keyFile) const
    {
        return runInstaller("ASAN_OPTIONS=detect_leaks=0 strace -f -qq " + options, holder, keyFile);
    }

    // What befalls the installation at the `n`th call of a kind.
    enum class Mishap {
        Kill,      // killed there
        FullDisk,  // that call and every later one fail as on a full disk
        FailsOnce, // that call alone fails so
    };

    // The installation with `mishap` at the `n`th call of `call`.
    testsupport::CommandResult traced(const Holder& holder, const fs::path& keyFile, const std::string& call, int n,
                                      Mishap mishap = Mishap::Kill) const
    {
        const std::string when = "when=" + std::to_string(n);
        const std::string injection = mishap == Mishap::Kill       ? "signal=KILL:" + when
                                      : mishap == Mishap::FullDisk ? "error=ENOSPC:" + when + "+"
                                                                   : "error=ENOSPC:" + when;
        return underStrace("-o /dev/null -e trace=" + call + " -e inject=" + call + ":" + injection, holder, keyFile);
    }

    // How many writes (pwrite64) a whole installation over the model's databases makes.
    int writesOf(const Holder& holder, const EditionsModel& model) const
    {
        const auto home = model.copy();
        const testsupport::CommandResult counted =
            underStrace("-c -e trace=pwrite64", holder, freshKeyFile(holder, work / "counted"));
        std::istringstream lines(counted.output);
        // "% time  seconds  usecs/call  calls  syscall"
        int writes = 0;
        for (std::string line; std::getline(lines, line);) {
            double share = 0, seconds = 0, perCall = 0;
            if (line.ends_with(" pwrite64"))
                std::istringstream(line) >> share >> seconds >> perCall >> writes;
        }
        return writes;
    }

    void SetUp() override
    {
        SystemStoreTest::SetUp();
        writeFile(caFile, testsupport::toPem(intermediate));
        writeFile(rootFile, testsupport::toPem(root));
    }

    TempDir work;
    fs::path caFile = work / "ca.pem";
    fs::path rootFile = work / "root.pem";
};

TEST_F(StoreProcessTest, KilledAnywhereEveryDatabaseOpensAndARerunCompletesTheInstallation)
{
    const Holder holder = makeHolder("Titular Interrompido");
    // How long a whole run takes here, so that the kills fall all over it.
    std::chrono::microseconds duration{};
    {
        const RunHome home;
        const auto began = std::chrono::steady_clock::now();
        ASSERT_EQ(finish(start(holder, freshKeyFile(holder, work / "whole"))), 0);
        duration = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
        for (const fs::path& database : {home.shared, home.profile})
            ASSERT_EQ(listedTrust(database), installed({holder.name})) << database;
    }

    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delay(0, duration.count());
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + " of seed " + std::to_string(seed));
        const RunHome home;
        const fs::path folder = work / ("run" + std::to_string(run));
        const fs::path keyFile = freshKeyFile(holder, folder);
        const pid_t child = start(holder, keyFile);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        kill(child, SIGKILL);
        finish(child);

        // Whatever the kill cut, each database is whole: SQLite finds both files sound (rolling
        // back the write that was cut, as any program opening the database for writing does),
        // certutil opens it, and the holder's certificate is never there without its key.
        for (const fs::path& database : {home.shared, home.profile}) {
            SCOPED_TRACE(database.string());
            if (!fs::exists(database / "cert9.db"))
                continue;
            for (const char* file : {"cert9.db", "key4.db"}) {
                const testsupport::CommandResult checked =
                    testsupport::runTool("sqlite3 '" + (database / file).string() + "' 'PRAGMA integrity_check'");
                EXPECT_EQ(checked.output, "ok\n") << file;
            }
            const testsupport::CommandResult listed = testsupport::runTool("certutil -L -d sql:" + database.string());
            EXPECT_EQ(listed.status, 0) << listed.output;
            const std::map<std::string, std::string> trust = listedTrust(database);
            if (const auto entry = trust.find(holder.name); entry != trust.end()) {
                EXPECT_EQ(entry->second, "u,u,u");
            }
        }
        installHere(holder, keyFile);
        for (const fs::path& database : {home.shared, home.profile}) {
            EXPECT_EQ(listedTrust(database), installed({holder.name})) << database;
            EXPECT_EQ(listedKeys(database).size(), 1U) << database;
        }
        // Nothing half-made is left beside the shared database or the key file.
        for (const fs::path& place : {home.shared.parent_path(), folder})
            for (const fs::directory_entry& entry : fs::directory_iterator(place))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
}

// Two installations at once, while a third process (as a running Firefox
// does) has the profile's database open.
TEST_F(StoreProcessTest, TwoInstallationsAtOnceBothSucceed)
{
    const Holder first = makeHolder("Primeira Titular");
    const Holder second = makeHolder("Segundo Titular");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const RunHome home;
        const std::string profile = "sql:" + home.profile.string();
        NSSInitContext* browser = NSS_InitContext(profile.c_str(), "", "", "", nullptr, NSS_INIT_NOROOTINIT);
        ASSERT_NE(browser, nullptr);
        const fs::path folder = work / ("round" + std::to_string(round));
        const pid_t one = start(first, freshKeyFile(first, folder / "1"));
        const pid_t other = start(second, freshKeyFile(second, folder / "2"));
        EXPECT_EQ(finish(one), 0) << readFile(folder / "1" / (first.keyFile.filename().string() + ".errors"));
        EXPECT_EQ(finish(other), 0) << readFile(folder / "2" / (second.keyFile.filename().string() + ".errors"));
        ASSERT_EQ(NSS_ShutdownContext(browser), SECSuccess);
        for (const fs::path& database : {home.shared, home.profile}) {
            EXPECT_EQ(listedTrust(database), installed({first.name, second.name})) << database;
            EXPECT_EQ(listedKeys(database).size(), 2U) << database;
        }
    }
}

// Killed at each moment a database or the journal commits (an unlink ends
// each SQLite commit, fsync and rename make the journal durable), a rerun
// leaves every database with the newer editions under the user's nicknames
// and trust, also with another state folder and through a link to the home:
// the journal belongs to the database, however it is reached.
TEST_F(StoreProcessTest, KilledAtEveryCommitOverOlderEditionsTheRerunKeepsTheUsersNamesAndTrust)
{
    const Holder holder = makeHolder("Titular das Edicoes");
    const EditionsModel model({testsupport::firefoxProfiles});
    int kills = 0;
    for (const std::string call : {"unlink", "fsync", "rename"}) {
        for (int n = 1; n < 400; ++n) {
            SCOPED_TRACE("killed at " + call + " " + std::to_string(n));
            const auto home = model.copy();
            const fs::path keyFile = freshKeyFile(holder, work / (call + std::to_string(n)));
            testsupport::CommandResult killed;
            {
                const testsupport::ScopedEnvironment state("XDG_STATE_HOME", (work / "killed-state").string());
                killed = traced(holder, keyFile, call, n);
            }
            if (killed.status == 0)
                break; // the whole installation made fewer such calls
            ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
            ++kills;
            const fs::path link = work / ("home-" + call + std::to_string(n));
            fs::create_symlink(home->user.path(), link);
            {
                const testsupport::ScopedEnvironment linkedHome("HOME", link.string());
                const testsupport::ScopedEnvironment state("XDG_STATE_HOME", (work / "rerun-state").string());
                installHere(holder, keyFile);
            }
            for (const fs::path& database : home->databases)
                expectNewerEditionsUnderTheUsersNames(database, {holder.name});
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(kills, 20);
}

// Nothing but the databases' own folders decides whether an installation
// over older editions into four databases works: not the library's state
// folder, whatever its state, nor a file system without locks, which is said
// once for each database.
TEST_F(StoreProcessTest, OnlyTheDatabasesFoldersDecideTheInstallation)
{
    const Holder holder = makeHolder("Titular Sem Estado");
    const EditionsModel model(
        {testsupport::firefoxProfiles, testsupport::legacyFirefoxProfiles, testsupport::thunderbirdProfiles});
    // The user of the run that is not root, for a state folder root made.
    const std::string otherUser = "4321";
    fs::permissions(work.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const struct {
        const char* name;
        std::function<void(const fs::path& home, const fs::path& keyFolder)> prepare;
        std::optional<std::string> stateHome;
        std::string runner;
        bool saysUnlocked;
    } cases[] = {
        {"~/.local/state is a file",
         [](const fs::path& home, const fs::path&) { writeFile(home / ".local" / "state", "x"); },
         std::nullopt, "", false},
        {"~/.local/state belongs to root and the user is another",
         [&](const fs::path& home, const fs::path& keyFolder) {
             for (const fs::path& mine : {home, keyFolder}) {
                 ASSERT_EQ(testsupport::runTool("chown -R " + otherUser + ":" + otherUser + " " +
                                                testsupport::shellQuoted(mine.string())).status, 0);
             }
             fs::create_directories(home / ".local" / "state");
             ASSERT_EQ(::chown((home / ".local" / "state").c_str(), 0, 0), 0);
         },
         std::nullopt, "setpriv --reuid=" + otherUser + " --regid=" + otherUser + " --clear-groups", false},
        {"XDG_STATE_HOME cannot be made", [](const fs::path&, const fs::path&) {}, "/proc/varentis-state", "", false},
        {"the databases' folders cannot be locked", [](const fs::path&, const fs::path&) {}, std::nullopt,
         "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=flock -e inject=flock:error=ENOLCK", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto home = model.copy();
        const fs::path keyFile = freshKeyFile(holder, work / c.name);
        c.prepare(home->user.path(), keyFile.parent_path());
        const testsupport::ScopedEnvironment state("XDG_STATE_HOME", std::nullopt);
        if (c.stateHome)
            setenv("XDG_STATE_HOME", c.stateHome->c_str(), 1);
        const testsupport::CommandResult run = runInstaller(c.runner, holder, keyFile);
        ASSERT_EQ(run.status, 0) << run.output;
        for (const fs::path& database : home->databases) {
            expectNewerEditionsUnderTheUsersNames(database, {holder.name});
            const std::string unlocked = "The certificate database " + database.string() +
                                         " cannot be locked (No locks available): it is written without taking "
                                         "turns with other installers\n";
            size_t said = 0;
            for (size_t at = run.output.find(unlocked); at != std::string::npos; at = run.output.find(unlocked, at + 1))
                ++said;
            EXPECT_EQ(said, c.saysUnlocked ? 1U : 0U) << run.output;
        }
    }
}

// A disk that fills up at some moment of the installation: the run that
// fails says so, and the rerun leaves every database as a whole installation does.
TEST_F(StoreProcessTest, AFullDiskIsSaidAndTheRerunKeepsTheUsersNamesAndTrust)
{
    const Holder holder = makeHolder("Titular do Disco Cheio");
    const EditionsModel model({testsupport::firefoxProfiles, testsupport::thunderbirdProfiles});
    const int writes = writesOf(holder, model);
    ASSERT_GT(writes, 20);
    for (int n = 1; n < writes; n += writes / 12) {
        SCOPED_TRACE("disk full from write " + std::to_string(n) + " of " + std::to_string(writes));
        const auto home = model.copy();
        const fs::path keyFile = freshKeyFile(holder, work / ("full" + std::to_string(n)));
        const testsupport::CommandResult failed = traced(holder, keyFile, "pwrite64", n, Mishap::FullDisk);
        for (size_t i = 0; i < home->databases.size(); ++i) {
            const fs::path& database = home->databases[i];
            const std::map<std::string, std::string> trust = listedTrust(database);
            const bool whole = trust.size() == 3 && trust.count(holder.name) == 1 &&
                               trust.at("Minha Raiz Antiga") == "CT,C,C" && trust.at("Minha AC Antiga") == "c,,";
            // A profile is passed over with a word; the shared database fails the installation.
            const bool said = failed.status != 0 || (i > 0 && failed.output.find("profile " + database.string() +
                                                                                  ": the certificate was not installed") !=
                                                                   std::string::npos);
            EXPECT_TRUE(whole || said) << database << " was left incomplete without a word:\n" << failed.output;
        }
        installHere(holder, keyFile);
        for (const fs::path& database : home->databases)
            expectNewerEditionsUnderTheUsersNames(database, {holder.name});
        if (HasFailure())
            return;
    }
}

// A write that fails once (a disk full for a moment, a database another
// program holds) in the middle of a replacement, in database folders that
// their group may write, where no journal is ever taken from the disk: the
// installer mends what it began from what it knows, and the user's names and
// trust stay.
TEST_F(StoreProcessTest, AWriteThatFailsOnceInFoldersTheGroupMayWriteKeepsTheUsersNamesAndTrust)
{
    const Holder holder = makeHolder("Titular do Grupo");
    const EditionsModel model({testsupport::firefoxProfiles});
    const int writes = writesOf(holder, model);
    ASSERT_GT(writes, 20);
    for (int n = 1; n < writes; n += writes / 24) {
        SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes) + " fails");
        const auto home = model.copy();
        for (const fs::path& database : home->databases)
            fs::permissions(database, fs::perms::group_write, fs::perm_options::add);
        const fs::path keyFile = freshKeyFile(holder, work / ("once" + std::to_string(n)));
        const testsupport::CommandResult failed = traced(holder, keyFile, "pwrite64", n, Mishap::FailsOnce);
        if (failed.status != 0)
            installHere(holder, keyFile);
        for (const fs::path& database : home->databases)
            expectNewerEditionsUnderTheUsersNames(database, {holder.name});
        if (HasFailure())
            return;
    }
}

// Installations of different holders at once over older editions, each
// with a state folder of its own and half of them through a link to the
// home: none loses a nickname or trust the user set.
TEST_F(StoreProcessTest, InstallationsAtOnceOverOlderEditionsKeepTheUsersNamesAndTrust)
{
    std::vector<Holder> holders;
    for (int i = 0; i < 8; ++i)
        holders.push_back(makeHolder("Titular Paralelo " + std::to_string(i)));
    const EditionsModel model({testsupport::firefoxProfiles, testsupport::thunderbirdProfiles});
    for (const size_t atOnce : {2U, 2U, 2U, 8U, 8U}) {
        SCOPED_TRACE(std::to_string(atOnce) + " at once");
        const auto home = model.copy();
        const fs::path folder = work / ("together" + std::to_string(atOnce));
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::create_symlink(home->user.path(), folder / "home");
        std::vector<pid_t> running;
        std::vector<std::string> names;
        for (size_t i = 0; i < atOnce; ++i) {
            const testsupport::ScopedEnvironment state("XDG_STATE_HOME", (folder / ("state" + std::to_string(i))).string());
            const testsupport::ScopedEnvironment linkedHome("HOME", i % 2 == 0 ? home->user.path().string()
                                                                             : (folder / "home").string());
            running.push_back(start(holders[i], freshKeyFile(holders[i], folder / std::to_string(i))));
            names.push_back(holders[i].name);
        }
        for (size_t i = 0; i < atOnce; ++i)
            EXPECT_EQ(finish(running[i]), 0)
                << readFile(folder / std::to_string(i) / (holders[i].keyFile.filename().string() + ".errors"));
        for (const fs::path& database : home->databases)
            expectNewerEditionsUnderTheUsersNames(database, names);
    }
}

} // namespace
