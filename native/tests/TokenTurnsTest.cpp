// Token calls of several processes take one turn per user, whatever module
// path or environment each has; a turn is bounded per holder; and where the
// user's lock cannot be had, calls still run and that is said once. The
// processes run the token installer program, some of them as users of their
// own, so that their lock place is theirs alone and can be spoilt at will.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "core/Settings.h"
#include "support/BackgroundProcess.h"
#include "support/ScopedEnvironment.h"
#include "support/SoftHsmToken.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BackgroundProcess;
using testsupport::SoftHsmToken;
using testsupport::TempDir;

// A moment shortly ahead, as the installer takes it: all programs started
// for it are up by then and begin their calls together.
std::string startMoment(std::chrono::milliseconds ahead = std::chrono::milliseconds(1500))
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                              (std::chrono::system_clock::now() + ahead).time_since_epoch())
                              .count());
}

// A user of this test process's own: no other test process has it, so its
// lock place is this test's to spoil.
uid_t testUser(int which)
{
    return static_cast<uid_t>(100000 + 4 * ::getpid() + which);
}

// The token installer with `actions`, as `user` (this process's own when it
// is root's), with `unset` taken out of the environment and `environment`
// laid over it.
std::unique_ptr<BackgroundProcess> startCalls(uid_t user, const std::vector<std::string>& actions,
                                              const std::map<std::string, std::string>& environment,
                                              const std::vector<std::string>& unset, const std::string& startAt,
                                              const fs::path& output)
{
    std::vector<std::string> arguments;
    if (user != ::geteuid())
        arguments = {"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                     "--clear-groups"};
    arguments.push_back("env");
    for (const std::string& name : unset)
        arguments.insert(arguments.end(), {"-u", name});
    arguments.insert(arguments.end(), {VARENTIS_TOKEN_INSTALLER_PATH, SoftHsmToken::userPin, startAt});
    arguments.insert(arguments.end(), actions.begin(), actions.end());
    return std::make_unique<BackgroundProcess>(arguments, output, environment);
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

void giveTo(const fs::path& path, uid_t user)
{
    ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path;
}

// A day log folder that `user` can write in, below `root`; what the log holds.
struct DayLogOf {
    fs::path data;
    DayLogOf(const fs::path& root, uid_t user) : data(root / "data")
    {
        fs::create_directories(data / "varentisco" / "quillon_desktop");
        for (const fs::path& folder : {data, data / "varentisco", data / "varentisco" / "quillon_desktop"})
            giveTo(folder, user);
    }
    std::string text() const
    {
        for (const auto& entry : fs::directory_iterator(data / "varentisco" / "quillon_desktop"))
            return testsupport::readFile(entry.path());
        return {};
    }
};

// The places a test user's lock may take, removed before and after the test.
struct PlacesOf {
    uid_t user;
    fs::path runtime = "/run/user/" + std::to_string(user);
    fs::path shared = "/tmp/varentisco-" + std::to_string(user);

    explicit PlacesOf(uid_t u) : user(u) { clear(); }
    ~PlacesOf() { clear(); }
    void clear() const
    {
        std::error_code ignored;
        for (const fs::path& place : {runtime, shared}) {
            fs::permissions(place, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow,
                            ignored);
            fs::remove_all(place, ignored);
        }
    }
};

// Certificates for the keys on the token, written as files for the installer.
class Issuer {
public:
    explicit Issuer(const fs::path& folder) : folder_(folder) {}

    // A key written to the token under identifier `id`, and a certificate for it.
    fs::path keyOnTokenWithCertificate(const SoftHsmToken& token, const std::string& id)
    {
        const talvor::sign::EvpPkeyPtr key = testsupport::makeRsaKey(1024);
        for (const auto& [type, encode] : {std::pair{"pubkey", &i2d_PUBKEY}, std::pair{"privkey", &i2d_PrivateKey}}) {
            unsigned char* der = nullptr;
            const int length = encode(key.get(), &der);
            testsupport::writeFile(folder_ / "key.der", std::string(reinterpret_cast<char*>(der), size_t(length)));
            OPENSSL_free(der);
            token.pkcs11Tool("--write-object " + (folder_ / "key.der").string() + " --type " + type +
                             " --label chave" + id + " --id " + id);
        }
        testsupport::CertificateOptions options;
        options.subject = {{"CN", "TITULAR " + id}};
        const talvor::sign::X509Ptr issued = testsupport::makeEndEntity(key.get(), root_.get(), caKey_.get(), options);
        const fs::path file = folder_ / (id + ".pem");
        testsupport::writeFile(file, testsupport::toPem(issued.get()));
        der_[id] = testsupport::toDer(issued.get());
        return file;
    }

    const talvor::sign::Bytes& der(const std::string& id) const { return der_.at(id); }

private:
    fs::path folder_;
    talvor::sign::EvpPkeyPtr caKey_ = testsupport::makeRsaKey(1024);
    talvor::sign::X509Ptr root_ = testsupport::makeRoot(caKey_.get());
    std::map<std::string, talvor::sign::Bytes> der_;
};

// Eight processes at once, through p11-kit's proxy, the module, a link to it
// and the machine's own copy, with and without XDG_RUNTIME_DIR and HOME,
// two of them installing each certificate and two also asking for new key
// pairs, round after round: every call succeeds, and the token holds every
// certificate once, whole, under its key's identifier.
TEST(TokenTurns, EveryPathAndEnvironmentTakesTheUsersOneTurn)
{
    const SoftHsmToken token;
    const TempDir folder;
    std::string proxy;
    {
        const testsupport::ScopedEnvironment unset("VARENTIS_PKCS11_MODULE", std::nullopt);
        proxy = talvor::sign::settings::pkcs11ModulePath();
    }
    fs::create_symlink(token.modulePath(), folder / "link.so");
    const std::string paths[] = {proxy, token.modulePath(), (folder / "link.so").string(),
                                 SoftHsmToken::installedModule};
    fs::create_directories(folder / "run1");
    fs::create_directories(folder / "run2");
    const struct {
        std::map<std::string, std::string> set;
        std::vector<std::string> unset;
    } environments[] = {
        {{{"XDG_RUNTIME_DIR", (folder / "run1").string()}}, {}},
        {{{"XDG_RUNTIME_DIR", (folder / "run2").string()}}, {}},
        {{}, {"XDG_RUNTIME_DIR"}},
        {{}, {"XDG_RUNTIME_DIR", "HOME"}},
    };

    Issuer issuer(folder.path());
    int keysMade = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<fs::path> certificates;
        for (int k = 0; k < 4; ++k)
            certificates.push_back(issuer.keyOnTokenWithCertificate(token, "0" + std::to_string(round) + "0" +
                                                                                std::to_string(k)));
        const std::string startAt = startMoment();
        std::vector<std::unique_ptr<BackgroundProcess>> processes;
        for (int i = 0; i < 8; ++i) {
            const auto& environment = environments[i < 4 ? i : 7 - i];
            std::map<std::string, std::string> set = environment.set;
            set["VARENTIS_PKCS11_MODULE"] = paths[i % 4];
            std::vector<std::string> actions{certificates[static_cast<size_t>(i / 2)].string()};
            if (i == 0 || i == 5)
                actions.push_back("request");
            processes.push_back(startCalls(::geteuid(), actions, set, environment.unset, startAt,
                                           folder / ("out" + std::to_string(i))));
        }
        keysMade += 4 + 2;
        for (size_t i = 0; i < processes.size(); ++i)
            EXPECT_EQ(processes[i]->waitForExit(std::chrono::seconds(120)), 0)
                << "process " << i << ":\n" << processes[i]->output();

        std::multiset<std::string> certificateIds;
        std::map<std::string, int> kinds;
        for (const testsupport::ListedObject& object : token.listObjects()) {
            ++kinds[object.kind];
            EXPECT_FALSE(object.label.empty()) << object.kind << " " << object.id;
            EXPECT_FALSE(object.id.empty()) << object.kind << " " << object.label;
            if (object.kind == "Certificate")
                certificateIds.insert(object.id);
        }
        EXPECT_EQ(kinds["Private Key"], keysMade);
        EXPECT_EQ(kinds["Public Key"], keysMade);
        std::multiset<std::string> expected;
        for (int r = 0; r <= round; ++r)
            for (int k = 0; k < 4; ++k)
                expected.insert("0" + std::to_string(r) + "0" + std::to_string(k));
        EXPECT_EQ(certificateIds, expected);
        for (int k = 0; k < 4; ++k) {
            const std::string id = "0" + std::to_string(round) + "0" + std::to_string(k);
            token.pkcs11Tool("--read-object --type cert --id " + id + " --output-file " +
                             (folder / "read.der").string());
            const talvor::sign::Bytes& der = issuer.der(id);
            EXPECT_EQ(testsupport::readFile(folder / "read.der"), std::string(der.begin(), der.end())) << id;
        }
    }
}

// How long after `start` each process ended, in the order they ended.
std::vector<std::chrono::steady_clock::duration> endings(
    std::vector<std::unique_ptr<BackgroundProcess>>& processes, std::chrono::steady_clock::time_point start,
    std::chrono::seconds limit)
{
    std::vector<std::chrono::steady_clock::duration> ended;
    std::vector<bool> done(processes.size(), false);
    while (ended.size() < processes.size() && std::chrono::steady_clock::now() - start < limit) {
        for (size_t i = 0; i < processes.size(); ++i) {
            if (!done[i] && processes[i]->waitForExit(std::chrono::seconds(0))) {
                done[i] = true;
                ended.push_back(std::chrono::steady_clock::now() - start);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ended;
}

// Waits are bounded per holder, not in all. Four processes each generating a
// key for 21 s take turns: the last one waits three holders, past 60 s, and
// still gets its turn. Meanwhile, as another user, a key generation of 65 s
// keeps the turn too long: a thread of its own process and another process
// give up after 60 s, each saying who keeps the turn, on the console and in
// the day log. None of these processes has HOME or XDG_RUNTIME_DIR.
TEST(TokenTurns, WaitIsBoundedPerHolder)
{
    const TempDir folder;
    const SoftHsmToken patientToken;
    const SoftHsmToken stuckToken;
    const uid_t patient = testUser(0);
    const uid_t stuck = testUser(1);
    const PlacesOf patientPlaces(patient);
    const PlacesOf stuckPlaces(stuck);
    patientToken.handTo(patient);
    stuckToken.handTo(stuck);
    fs::permissions(folder.path(), fs::perms::others_exec, fs::perm_options::add);
    const auto environment = [&](const SoftHsmToken& token, const char* seconds, const fs::path& data) {
        return std::map<std::string, std::string>{
            {"VARENTIS_PKCS11_MODULE", VARENTIS_WRAPPED_MODULE_PATH},
            {"VARENTIS_WRAPPED_MODULE", token.modulePath()},
            {"VARENTIS_WRAPPED_KEYGEN_SECONDS", seconds},
            {"SOFTHSM2_CONF", token.configurationFile().string()},
            {"XDG_DATA_HOME", data.string()}};
    };
    const std::vector<std::string> unset{"HOME", "XDG_RUNTIME_DIR"};

    const std::string startAt = startMoment();
    const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    std::vector<std::unique_ptr<BackgroundProcess>> patientOnes;
    for (int i = 0; i < 4; ++i)
        patientOnes.push_back(startCalls(patient, {"request"},
                                         environment(patientToken, "21", folder / "nowhere"), unset, startAt,
                                         folder / ("patient" + std::to_string(i))));
    std::vector<DayLogOf> logs;
    std::vector<std::unique_ptr<BackgroundProcess>> stuckOnes;
    for (int i = 0; i < 2; ++i) {
        fs::create_directory(folder / ("stuck" + std::to_string(i)));
        logs.emplace_back(folder / ("stuck" + std::to_string(i)), stuck);
        stuckOnes.push_back(startCalls(stuck, i == 0 ? std::vector<std::string>{"request", "request"}
                                                     : std::vector<std::string>{"request"},
                                       environment(stuckToken, "65", logs.back().data), unset, startAt,
                                       folder / ("stuck" + std::to_string(i) + ".out")));
    }

    const auto ended = endings(patientOnes, start, std::chrono::seconds(150));
    ASSERT_EQ(ended.size(), 4u);
    for (const auto& process : patientOnes) {
        EXPECT_EQ(process->waitForExit(std::chrono::seconds(0)), 0) << process->output();
        EXPECT_EQ(occurrences(process->output(), "\ncsr:"), 1u) << process->output();
    }
    // The last one's turn came when the third one ended.
    EXPECT_GT(ended[2], std::chrono::seconds(60));

    std::string said;
    int requests = 0;
    for (size_t i = 0; i < stuckOnes.size(); ++i) {
        EXPECT_TRUE(stuckOnes[i]->waitForExit(std::chrono::seconds(60)).has_value());
        const std::string output = stuckOnes[i]->output();
        requests += static_cast<int>(occurrences(output, "\ncsr:"));
        const size_t failures = occurrences(output, "Request failed: The token is kept by process ");
        EXPECT_EQ(occurrences(logs[i].text(), "Request failed: The token is kept by process "), failures);
        said += output;
    }
    EXPECT_EQ(requests, 1) << said;
    EXPECT_EQ(occurrences(said, "Request failed: "), 2u) << said;
    EXPECT_EQ(occurrences(said, " (token_installer)"), 2u) << said;
    EXPECT_EQ(occurrences(said, " for 60 s and more; stopped waiting for the turn\n"), 2u) << said;
}

// The user's lock lies where the user id says, whatever the environment: in
// /run/user/<uid> when that is a real folder of the user's closed to others,
// else in /tmp/varentisco-<uid>. A place that is not the user's own, or that
// cannot be used, is left as it is: the calls still run, two at once taking
// turns within their process, and that is said once, on the console and in
// the day log. Token calls never make the day log's folder.
TEST(TokenTurns, TheUsersLockPlace)
{
    const uid_t user = testUser(2);
    const SoftHsmToken token;
    token.handTo(user);
    const PlacesOf places(user);
    const fs::path runtime = places.runtime;
    const fs::path shared = places.shared;
    const std::string within = "Token calls take turns within this process only: ";
    const auto ownFolder = [&](const fs::path& path, fs::perms mode) {
        fs::create_directory(path);
        giveTo(path, user);
        fs::permissions(path, mode);
    };
    const fs::perms closed = fs::perms::owner_all;
    const struct {
        std::string name;
        std::function<void(const fs::path& aside)> prepare;
        std::optional<fs::path> lockFile; // none: the calls take turns within their process
        std::string said;                 // what is said then, after `within`
    } cases[] = {
        {"nothing there", [](const fs::path&) {}, shared / "token.lock", ""},
        {"the session's folder", [&](const fs::path&) { ownFolder(runtime, closed); },
         runtime / "varentisco" / "token.lock", ""},
        {"a session's folder others may read",
         [&](const fs::path&) { ownFolder(runtime, closed | fs::perms::group_read | fs::perms::group_exec); },
         shared / "token.lock", ""},
        {"a link in the session folder's place",
         [&](const fs::path& aside) {
             ownFolder(aside / "elsewhere", closed);
             fs::create_directory_symlink(aside / "elsewhere", runtime);
         },
         shared / "token.lock", ""},
        {"a file in the folder's place", [&](const fs::path&) { testsupport::writeFile(shared, "mine"); },
         std::nullopt, shared.string() + " is not a folder"},
        {"a link in the folder's place",
         [&](const fs::path& aside) {
             ownFolder(aside / "elsewhere", closed);
             fs::create_directory_symlink(aside / "elsewhere", shared);
         },
         std::nullopt, shared.string() + " is a symbolic link"},
        {"a folder others may enter",
         [&](const fs::path&) { ownFolder(shared, closed | fs::perms::others_read | fs::perms::others_exec); },
         std::nullopt, shared.string() + " is open to other users"},
        {"another user's folder",
         [&](const fs::path&) {
             fs::create_directory(shared);
             fs::permissions(shared, closed | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
         },
         std::nullopt, shared.string() + " belongs to another user"},
        {"another user's closed folder",
         [&](const fs::path&) {
             fs::create_directory(shared);
             fs::permissions(shared, closed);
         },
         std::nullopt, shared.string() + " belongs to another user"},
        {"a folder the user cannot write in",
         [&](const fs::path&) { ownFolder(shared, fs::perms::owner_read | fs::perms::owner_exec); },
         std::nullopt, "Cannot open " + shared.string() + "/token.lock: Permission denied"},
        {"a link in the lock file's place",
         [&](const fs::path& aside) {
             ownFolder(shared, closed);
             testsupport::writeFile(aside / "target", "");
             fs::create_symlink(aside / "target", shared / "token.lock");
         },
         std::nullopt, shared.string() + "/token.lock is a symbolic link"},
        {"a file in the place of the session's lock folder",
         [&](const fs::path&) {
             ownFolder(runtime, closed);
             testsupport::writeFile(runtime / "varentisco", "mine");
         },
         std::nullopt, runtime.string() + "/varentisco is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        places.clear();
        const TempDir folder;
        giveTo(folder.path(), user);
        const fs::path aside = folder / "aside";
        fs::create_directory(aside);
        giveTo(aside, user);
        c.prepare(aside);
        // What a spoilt place holds, to see that it is left as it was.
        const auto listing = [&] {
            std::string text;
            for (const fs::path& place : {runtime, shared}) {
                std::error_code missing;
                const fs::file_status status = fs::symlink_status(place, missing);
                text += place.string() + " " + std::to_string(static_cast<int>(status.type())) + " " +
                        std::to_string(static_cast<int>(status.permissions())) + "\n";
                if (fs::is_directory(status))
                    for (const auto& entry : fs::directory_iterator(place))
                        text += entry.path().string() + "\n";
            }
            for (const auto& entry : fs::recursive_directory_iterator(aside))
                text += entry.path().string() + "\n";
            return text;
        };
        const std::string before = listing();

        const std::optional<DayLogOf> log =
            c.lockFile ? std::nullopt : std::optional<DayLogOf>(std::in_place, folder.path(), user);
        const fs::path data = log ? log->data : folder / "data";
        const std::vector<std::string> actions =
            c.lockFile ? std::vector<std::string>{"request"} : std::vector<std::string>{"request", "request"};
        const auto calls = startCalls(user, actions,
                                      {{"VARENTIS_PKCS11_MODULE", token.modulePath()},
                                       {"SOFTHSM2_CONF", token.configurationFile().string()},
                                       {"XDG_DATA_HOME", data.string()}},
                                      {"HOME", "XDG_RUNTIME_DIR"}, startMoment(std::chrono::milliseconds(0)),
                                      folder / "out");
        EXPECT_EQ(calls->waitForExit(std::chrono::seconds(60)), 0) << calls->output();
        const std::string output = calls->output();
        EXPECT_EQ(occurrences(output, "\ncsr:"), actions.size()) << output;
        if (c.lockFile) {
            struct stat status {};
            ASSERT_EQ(::lstat(c.lockFile->c_str(), &status), 0);
            EXPECT_TRUE(S_ISREG(status.st_mode));
            EXPECT_EQ(status.st_uid, user);
            EXPECT_EQ(status.st_mode & 07777, 0600u);
            ASSERT_EQ(::lstat(c.lockFile->parent_path().c_str(), &status), 0);
            EXPECT_EQ(status.st_uid, user);
            EXPECT_EQ(status.st_mode & 07777, 0700u);
            EXPECT_EQ(output.find(within), std::string::npos) << output;
            if (c.lockFile->parent_path() != shared) {
                EXPECT_FALSE(fs::exists(shared));
            }
            // The day log's folder stays missing.
            EXPECT_FALSE(fs::exists(data)) << data;
        } else {
            EXPECT_EQ(occurrences(output, within), 1u) << output;
            EXPECT_NE(output.find(within + c.said + "\n"), std::string::npos) << output;
            EXPECT_EQ(log->text(), within + c.said + "\r\n");
            EXPECT_EQ(listing(), before);
        }
    }
}

} // namespace
