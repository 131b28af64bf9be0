/*
 * Lays out NSS databases and profile folders below a temporary HOME by running certutil and
 * pk12util, and makes the certificates a user already had. UserHome declares its TempDir before
 * the environment members, so HOME can name the folder, and on destruction the variables are
 * restored before the folder goes. Each tool call gets its password through a PasswordFile of its
 * own and throws with the tool's output when it exits non-zero. userEntries builds keys and
 * certificates once per process, and addUserEntries and importWithKey copy them into a database.
 */
#include "support/UserHome.h"

#include <ctime>
#include <stdexcept>

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "support/NssTools.h"
#include "support/TestPki.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

void mustRun(const std::string& command)
{
    const CommandResult result = runTool(command);
    if (result.status != 0)
        throw std::runtime_error(command + " failed: " + result.output);
}

// A password file for the NSS tools, in a folder of its own that goes with it.
class PasswordFile {
public:
    // folder_ exists before this body runs, so the file can be written into it; the file is
    // removed with the folder, and an empty password gives an empty file.
    explicit PasswordFile(const std::string& password) { writeFile(path(), password); }
    fs::path path() const { return folder_ / "password"; }
    std::string argument() const { return shellQuoted(path().string()); }

private:
    TempDir folder_;
};

std::string databaseArgument(const fs::path& database)
{
    // The "sql:" prefix makes the NSS tools open the cert9.db form of the database.
    return shellQuoted("sql:" + database.string());
}

// UTCTime text of now plus `days`.
std::string utcTime(long days)
{
    // A day is 86400 seconds, so -730 lands about two years before now; the 13 characters of
    // yymmddHHMMSSZ plus their NUL fit in 16.
    const std::time_t when = std::time(nullptr) + days * 86400;
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%y%m%d%H%M%SZ", &parts);
    return text;
}

CertificateOptions caOptions(const std::string& commonName, const std::string& serialHex)
{
    return {.subject = {{"C", "BR"}, {"O", "Usuario"}, {"CN", commonName}},
            .serialHex = serialHex,
            .basicConstraints = "critical,CA:TRUE",
            .keyUsage = "critical,keyCertSign,cRLSign"};
}

} // namespace

void makeDatabase(const fs::path& folder, const std::string& password)
{
    // certutil -N on a database asks for its password on a terminal, forever when there is none.
    if (fs::exists(folder / "cert9.db"))
        throw std::logic_error("a database is already in " + folder.string());
    fs::create_directories(folder);
    // The folder becomes owner-only (0700), and the replace option drops whatever permissions it
    // had before.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const PasswordFile file(password);
    mustRun("certutil -N -d " + databaseArgument(folder) +
            (password.empty() ? std::string(" --empty-password") : " -f " + file.argument()));
}

// HOME can name the temporary folder here because folder_ is declared, and so constructed, before
// home_.
UserHome::UserHome() : home_("HOME", folder_.path().string()) {}

fs::path UserHome::makeSharedDatabase() const
{
    const fs::path folder = path() / ".local/share/pki/nssdb";
    makeDatabase(folder);
    return folder;
}

fs::path UserHome::addProfile(const std::string& place, const std::string& name, const ProfileOptions& options) const
{
    const fs::path placeFolder = path() / place;
    // An absoluteFolder replaces placeFolder/name, but placeFolder is still created because
    // profiles.ini lives there.
    const fs::path folder = options.absoluteFolder.empty() ? placeFolder / name : options.absoluteFolder;
    fs::create_directories(placeFolder);
    fs::create_directories(folder);
    if (options.database)
        makeDatabase(folder, options.primaryPassword);

    const fs::path ini = placeFolder / "profiles.ini";
    std::string text = fs::exists(ini) ? readFile(ini) : "[General]\nStartWithLastProfile=1\nVersion=2\n";
    // The new section's number is the count of "[Profile" headers already present: with [Profile0]
    // and [Profile1] in the file it writes [Profile2].
    size_t profiles = 0;
    for (size_t at = text.find("[Profile"); at != std::string::npos; at = text.find("[Profile", at + 1))
        ++profiles;
    // Only the first profile of a place gets Default=1; a relative profile's Path is its name, and
    // an absolute one's Path is the full folder.
    text += "\n[Profile" + std::to_string(profiles) + "]\nName=" + name + "\nIsRelative=" +
            (options.absoluteFolder.empty() ? "1\nPath=" + name : "0\nPath=" + folder.string()) + "\n" +
            (profiles == 0 ? "Default=1\n" : "");
    writeFile(ini, text);
    return folder;
}

UsualDatabases UserHome::addUsualDatabases() const
{
    // Designated initializers run in order, so the three profiles under firefoxProfiles become
    // [Profile0] (the default), [Profile1] and [Profile2].
    return {.shared = makeSharedDatabase(),
            .firefox = addProfile(firefoxProfiles, "k7w1x2q9.default-esr"),
            .lockedFirefox = addProfile(firefoxProfiles, "m3n4p5r6.trancado", {.primaryPassword = lockedProfilePassword}),
            .firefoxWithoutDatabase = addProfile(firefoxProfiles, "z8y7v6u5.novo", {.database = false}),
            .legacyFirefox = addProfile(legacyFirefoxProfiles, "b2c3d4e5.default"),
            .thunderbird = addProfile(thunderbirdProfiles, "t1u2v3w4.default-esr")};
}

const UserEntries& userEntries()
{
    // The lambda runs only on the first call, and every later call returns the same entries.
    static const UserEntries entries = [] {
        UserEntries made;
        made.distrustedRootKey = makeRsaKey();
        made.ownRootKey = makeRsaKey();
        made.ownCaKey = makeRsaKey();
        made.personalKey = makeRsaKey();
        made.editionKey = makeRsaKey();
        made.distrustedRoot = issueCertificate(caOptions("Raiz Recusada", "71"), made.distrustedRootKey.get());
        made.ownRoot = issueCertificate(caOptions("Raiz Pessoal", "72"), made.ownRootKey.get());
        made.ownCa = issueCertificate(caOptions("AC Pessoal", "73"), made.ownCaKey.get(), made.ownRoot.get(),
                                      made.ownRootKey.get());
        made.personal = makeEndEntity(made.personalKey.get(), made.ownCa.get(), made.ownCaKey.get(),
                                      {.subject = {{"C", "BR"}, {"CN", "Certificado Pessoal"}},
                                       .serialHex = "74",
                                       .extendedKeyUsage = "clientAuth,emailProtection"});
        // Both editions are self-issued with the same subject, serial "75" and key. The older one
        // spans 730 days back to 365 ahead, the newer one a day back to 730 ahead.
        CertificateOptions older = caOptions("Raiz Antiga", "75");
        older.notBefore = utcTime(-730);
        older.notAfter = utcTime(365);
        made.olderEdition = issueCertificate(older, made.editionKey.get());
        CertificateOptions newer = caOptions("Raiz Antiga", "75");
        newer.notBefore = utcTime(-1);
        newer.notAfter = utcTime(730);
        made.newerEdition = issueCertificate(newer, made.editionKey.get());
        return made;
    }();
    return entries;
}

void addUserEntries(const fs::path& database, const std::string& password)
{
    const UserEntries& entries = userEntries();
    const PasswordFile databasePassword(password);
    const TempDir files;
    const std::pair<X509*, std::string> trusted[] = {{entries.distrustedRoot.get(), "p,p,p"},
                                                     {entries.ownRoot.get(), "T,,"},
                                                     {entries.ownCa.get(), "CT,C,C"},
                                                     {entries.olderEdition.get(), "CT,C,C"}};
    // Every certificate passes through the same PEM file, which is overwritten each round, and
    // takes its common name as nickname; each trust string holds certutil's SSL, e-mail and
    // object-signing fields.
    for (const auto& [certificate, trust] : trusted) {
        char nickname[256] = {};
        // The buffer starts zeroed, so the nickname stays an empty string if the subject has no
        // common name.
        X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, nickname, sizeof nickname);
        writeFile(files / "certificate.pem", toPem(certificate));
        mustRun("certutil -A -d " + databaseArgument(database) + " -n " + shellQuoted(nickname) + " -t " +
                shellQuoted(trust) + " -i " + shellQuoted((files / "certificate.pem").string()) + " -f " +
                databasePassword.argument());
    }

    // The personal certificate goes in last, with its key; newerEdition is never imported.
    importWithKey(database, entries.personal.get(), entries.personalKey.get(), "Certificado Pessoal", password);
}

void importWithKey(const fs::path& database, X509* certificate, EVP_PKEY* key, const std::string& name,
                   const std::string& password)
{
    const PasswordFile databasePassword(password);
    const TempDir files;
    // The PKCS#12 is protected by "transfer", which pk12util gets back through -W; the zeros
    // select OpenSSL's default algorithms and iteration counts.
    const talvor::sign::Pkcs12Ptr pkcs12(PKCS12_create("transfer", name.c_str(), key, certificate, nullptr, 0, 0, 0, 0, 0));
    unsigned char* der = nullptr;
    // i2d_PKCS12 allocates der itself; a failed PKCS12_create skips it and reaches the throw with
    // length -1.
    const int length = pkcs12 ? i2d_PKCS12(pkcs12.get(), &der) : -1;
    if (length <= 0)
        throw std::runtime_error("PKCS#12 of " + name);
    writeFile(files / "key.p12", std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length)));
    OPENSSL_free(der);
    mustRun("pk12util -i " + shellQuoted((files / "key.p12").string()) + " -d " + databaseArgument(database) +
            " -W transfer -k " + databasePassword.argument());
}

} // namespace testsupport
