#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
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

} // namespace
