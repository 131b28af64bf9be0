#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/TextConversion.h"
#include "repository/FileRepository.h"
#include "services/InstallA1Service.h"
#include "support/CapturedStdout.h"
#include "support/NssTools.h"
#include "support/ScopedEnvironment.h"
#include "support/SystemStoreFixture.h"

extern char** environ;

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

    pid_t start(const Holder& holder, const fs::path& keyFile, const fs::path& database) const
    {
        std::vector<std::string> variables{"VARENTIS_STORE_ROOT=" + database.string()};
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (std::strncmp(*variable, "VARENTIS_STORE_ROOT=", 20) != 0)
                variables.emplace_back(*variable);
        }
        std::vector<char*> environment;
        for (std::string& variable : variables)
            environment.push_back(variable.data());
        environment.push_back(nullptr);
        const std::string key = keyFile.string(), certificate = holder.certificate.string(),
                          ca = caFile.string(), rootCa = rootFile.string();
        const pid_t child = fork();
        if (child == 0) {
            freopen("/dev/null", "w", stdout);
            freopen((keyFile.string() + ".errors").c_str(), "w", stderr);
            execle(VARENTIS_STORE_INSTALLER_PATH, "store_installer", key.c_str(), password.c_str(), certificate.c_str(),
                   ca.c_str(), ca.c_str(), rootCa.c_str(), nullptr, environment.data());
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

    void installHere(const Holder& holder, const fs::path& keyFile, const fs::path& database) const
    {
        const testsupport::ScopedEnvironment storeRoot("VARENTIS_STORE_ROOT", database.string());
        const testsupport::CapturedStdout quiet;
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

TEST_F(StoreProcessTest, KilledAnywhereTheDatabaseOpensAndARerunCompletesTheInstallation)
{
    const Holder holder = makeHolder("Titular Interrompido");
    // How long a whole run takes here, so that the kills fall all over it.
    const auto began = std::chrono::steady_clock::now();
    const fs::path whole = work / "whole";
    ASSERT_EQ(finish(start(holder, freshKeyFile(holder, whole), whole / "nssdb")), 0);
    const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    ASSERT_EQ(listedTrust(whole / "nssdb"), installed({holder.name}));

    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delay(0, duration.count());
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + " of seed " + std::to_string(seed));
        const fs::path folder = work / ("run" + std::to_string(run));
        const fs::path keyFile = freshKeyFile(holder, folder);
        const fs::path database = folder / "nssdb";
        const pid_t child = start(holder, keyFile, database);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        kill(child, SIGKILL);
        finish(child);

        // Whatever the kill cut, the database is whole: SQLite finds both files sound (rolling back
        // the write that was cut, as any program opening the database for writing does), certutil
        // opens it, and the holder's certificate is never there without its key.
        if (fs::exists(database / "cert9.db")) {
            for (const char* file : {"cert9.db", "key4.db"}) {
                const testsupport::CommandResult checked =
                    testsupport::runTool("sqlite3 '" + (database / file).string() + "' 'PRAGMA integrity_check'");
                EXPECT_EQ(checked.output, "ok\n") << file;
            }
            const testsupport::CommandResult listed = testsupport::runTool("certutil -L -d sql:" + database.string());
            EXPECT_EQ(listed.status, 0) << listed.output;
            const std::map<std::string, std::string> trust = listedTrust(database);
            if (const auto entry = trust.find(holder.name); entry != trust.end())
                EXPECT_EQ(entry->second, "u,u,u");
        }
        installHere(holder, keyFile, database);
        EXPECT_EQ(listedTrust(database), installed({holder.name}));
        EXPECT_EQ(listedKeys(database).size(), 1U);
        // Nothing half-made is left beside the database or the key file.
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
}

TEST_F(StoreProcessTest, TwoInstallationsAtOnceBothSucceed)
{
    const Holder first = makeHolder("Primeira Titular");
    const Holder second = makeHolder("Segundo Titular");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path folder = work / ("round" + std::to_string(round));
        const fs::path database = folder / "nssdb";
        const pid_t one = start(first, freshKeyFile(first, folder / "1"), database);
        const pid_t other = start(second, freshKeyFile(second, folder / "2"), database);
        EXPECT_EQ(finish(one), 0) << readFile(folder / "1" / (first.keyFile.filename().string() + ".errors"));
        EXPECT_EQ(finish(other), 0) << readFile(folder / "2" / (second.keyFile.filename().string() + ".errors"));
        EXPECT_EQ(listedTrust(database), installed({first.name, second.name}));
        EXPECT_EQ(listedKeys(database).size(), 2U);
    }
}

} // namespace
