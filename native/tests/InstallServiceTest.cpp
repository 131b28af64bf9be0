#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include "EditionJournal.h"
#include "certificate/DigitalCertificate.h"
#include "core/OpenSsl.h"
#include "support/CapturedOutput.h"
#include "support/LoadedLibrary.h"
#include "support/NssTools.h"
#include "support/PemMarkers.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "support/SystemStoreFixture.h"
#include "support/TestPki.h"
#include "support/UserHome.h"
#include "varentisrepository.h"
#include "windows/OSRepository.h"

using namespace talvor::sign;
using testsupport::LoadedLibrary;
using testsupport::readFile;
using testsupport::ScopedEnvironment;
using testsupport::TempDir;

namespace {

using Names = std::vector<std::string>;

// A key file made by the request export in a folder named "João" (escaped on
// the way in), the stores' small PKI with a second CA, and the library loaded
// over the stores' temporary folder.
class InstallExport : public testsupport::SystemStoreTest {
protected:
    static void SetUpTestSuite()
    {
        SystemStoreTest::SetUpTestSuite();
        secondCaKey = testsupport::makeRsaKey(1024).release();
        // Another serial number: the stores take a certificate with the issuer
        // and serial number of one they hold for a copy of it.
        secondCa = testsupport::issueCertificate({.subject = {{"C", "BR"}, {"CN", "AC Dois"}},
                                                  .serialHex = "03",
                                                  .basicConstraints = "critical,CA:TRUE,pathlen:0",
                                                  .keyUsage = "critical,keyCertSign,cRLSign"},
                                                 secondCaKey, root, rootKey)
                       .release();
    }
    static void TearDownTestSuite()
    {
        X509_free(secondCa);
        EVP_PKEY_free(secondCaKey);
        SystemStoreTest::TearDownTestSuite();
    }

    TempDir roaming;
    TempDir home;
    ScopedEnvironment roamingFolder{"XDG_DATA_HOME", roaming.path().string()};
    std::filesystem::path keyFile = home / "Jo\xC3\xA3o" / "certificado_7.pfx";
    std::string escapedKeyFile = (home.path() / "Jo;u00E3o" / "certificado_7.pfx").string();
    std::string password = "senha1234";
    std::optional<LoadedLibrary> library;
    testsupport::X509Ptr issued;

    void SetUp() override
    {
        SystemStoreTest::SetUp();
        std::filesystem::create_directories(keyFile.parent_path());
        library.emplace();
        issued = issueForKeyFile();
    }

    // Runs the request export and issues a certificate under the intermediate CA for its key.
    testsupport::X509Ptr issueForKeyFile()
    {
        const auto generate = library->get<decltype(generate_csr_a1)>("generate_csr_a1");
        const auto release = library->get<decltype(free_string)>("free_string");
        const CsrStruct answer = generate("dGVybW9z", password.c_str(), escapedKeyFile.c_str(), 1024,
                                          "certificadotalvor", "BR", "SP", "location", "Talvor", "ou", "cn");
        const BioPtr pem(BIO_new_mem_buf(answer.csr, -1));
        const X509ReqPtr request(PEM_read_bio_X509_REQ(pem.get(), nullptr, refusePassphrase, nullptr));
        release(answer.csr);
        release(answer.tutSign);
        if (!request)
            throw std::runtime_error("no request");
        return endEntity(X509_REQ_get0_pubkey(request.get()), "Fulano de Tal");
    }

    bool installWithChain(const std::string& certificate, const std::string& first, const std::string& second,
                          const std::string& rootCa, const std::string& keyPassword) const
    {
        return library->get<decltype(install_certificate_a1_with_chain)>("install_certificate_a1_with_chain")(
            certificate.c_str(), first.c_str(), second.c_str(), rootCa.c_str(), keyPassword.c_str(),
            escapedKeyFile.c_str());
    }

    // As the application calls it: the issued certificate as Base64, the chain as PEM.
    bool installWithChain() const
    {
        return installWithChain(testsupport::toBase64(issued.get()), testsupport::toPem(intermediate),
                                testsupport::toPem(secondCa), testsupport::toPem(root), password);
    }

    // The common names a store holds, sorted: a store keeps no order of its own.
    static Names sortedNamesIn(const char16_t* store)
    {
        Names names = namesIn(store);
        std::sort(names.begin(), names.end());
        return names;
    }

    void expectStoresEmpty() const
    {
        for (const char16_t* store : {u"MY", u"CA", u"ROOT"})
            EXPECT_EQ(sortedNamesIn(store), Names{});
    }

    // The key file read by the openssl command with the password: the subjects
    // of the certificate bags in file order, and whether a key came out.
    struct Pkcs12Content {
        bool opened = false;
        Names subjects;
        bool hasKey = false;
        Names friendlyNames;
    };
    Pkcs12Content readPkcs12() const
    {
        const ScopedEnvironment secret("VARENTIS_TEST_PKCS12_PASSWORD", password);
        const std::string command = "openssl pkcs12 -legacy -nodes -passin env:VARENTIS_TEST_PKCS12_PASSWORD -in '" +
                                    keyFile.string() + "' 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char chunk[4096];
        for (size_t read; (read = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            output.append(chunk, read);
        Pkcs12Content content;
        content.opened = pclose(pipe) == 0;
        content.hasKey = output.find(testsupport::pem::privateKeyBegin) != std::string::npos;
        for (size_t at = 0; (at = output.find('\n', at)) != std::string::npos;) {
            const size_t end = output.find('\n', ++at);
            const std::string line = output.substr(at, end - at);
            if (const size_t cn = line.find("CN = "); line.starts_with("subject=") && cn != std::string::npos)
                content.subjects.push_back(line.substr(cn + 5));
            if (line.starts_with("    friendlyName: "))
                content.friendlyNames.push_back(line.substr(18));
        }
        return content;
    }

    // The friendly name of the certificate in the key file's PKCS#12, as UTF-8.
    std::string friendlyNameInKeyFile() const
    {
        const std::string file = readFile(keyFile);
        const auto* cursor = reinterpret_cast<const unsigned char*>(file.data());
        const Pkcs12Ptr pkcs12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(file.size())));
        EVP_PKEY* key = nullptr;
        X509* certificate = nullptr;
        if (!pkcs12 || !parsePkcs12(pkcs12.get(), password.c_str(), &key, &certificate, nullptr))
            return "(not read)";
        const EvpPkeyPtr ownedKey(key);
        const X509Ptr ownedCertificate(certificate);
        const unsigned char* alias = X509_alias_get0(certificate, nullptr);
        return alias != nullptr ? reinterpret_cast<const char*>(alias) : "(none)";
    }

    static EVP_PKEY* secondCaKey;
    static X509* secondCa;
};

EVP_PKEY* InstallExport::secondCaKey = nullptr;
X509* InstallExport::secondCa = nullptr;

TEST_F(InstallExport, WithChainTurnsTheKeyFileIntoAPkcs12AndFillsTheStores)
{
    ASSERT_TRUE(installWithChain());

    const Pkcs12Content content = readPkcs12();
    EXPECT_TRUE(content.opened);
    EXPECT_TRUE(content.hasKey);
    EXPECT_EQ(content.subjects, (Names{"Fulano de Tal", "AC Intermediaria de Teste", "AC Dois", "Raiz de Teste"}));
    EXPECT_EQ(content.friendlyNames, (Names{"Fulano de Tal", "Fulano de Tal"})); // certificate and key bags
    struct stat status {};
    ASSERT_EQ(stat(keyFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    EXPECT_EQ(sortedNamesIn(u"MY"), Names{"Fulano de Tal"});
    EXPECT_EQ(sortedNamesIn(u"CA"), (Names{"AC Dois", "AC Intermediaria de Teste"}));
    EXPECT_EQ(sortedNamesIn(u"ROOT"), Names{"Raiz de Teste"});

    // The issued certificate arrives with its key.
    const std::optional<talvor::platform::StoredCertificate> mine = database().find(testsupport::toDer(issued.get()));
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine->hasKey());
}

// OpenSSL 3 takes a certificate with any undecodable extension for no CA at
// all; such CA certificates must still reach the PKCS#12 and the stores.
TEST_F(InstallExport, CaCertificatesWithAnUndecodableExtensionAreKept)
{
    EVP_PKEY* oldRootKey = testsupport::sharedRsaKey(3);
    const testsupport::X509Ptr oldRoot = testsupport::issueCertificate(
        {.subject = {{"C", "BR"}, {"CN", "Raiz Antiga"}},
         .basicConstraints = "critical,CA:TRUE",
         .keyUsage = "critical,keyCertSign,cRLSign",
         .undecodableExtension = NID_crl_distribution_points},
        oldRootKey);
    const testsupport::X509Ptr thirdCa = testsupport::issueCertificate(
        {.subject = {{"C", "BR"}, {"CN", "AC Tres"}},
         .serialHex = "04",
         .basicConstraints = "critical,CA:TRUE,pathlen:0",
         .keyUsage = "critical,keyCertSign,cRLSign",
         .undecodableExtension = NID_crl_distribution_points},
        secondCaKey, root, rootKey);

    ASSERT_TRUE(installWithChain(testsupport::toBase64(issued.get()), testsupport::toPem(intermediate),
                                 testsupport::toPem(thirdCa.get()), testsupport::toPem(oldRoot.get()), password));
    EXPECT_EQ(readPkcs12().subjects, (Names{"Fulano de Tal", "AC Intermediaria de Teste", "AC Tres", "Raiz Antiga"}));
    EXPECT_EQ(sortedNamesIn(u"CA"), (Names{"AC Intermediaria de Teste", "AC Tres"}));
    EXPECT_EQ(sortedNamesIn(u"ROOT"), Names{"Raiz Antiga"});
}

TEST_F(InstallExport, WithoutChainInstallsTheOneCertificate)
{
    const auto install = library->get<decltype(install_certificate_a1)>("install_certificate_a1");
    ASSERT_TRUE(install(testsupport::toPem(issued.get()).c_str(), password.c_str(), escapedKeyFile.c_str()));

    const Pkcs12Content content = readPkcs12();
    EXPECT_TRUE(content.opened);
    EXPECT_TRUE(content.hasKey);
    EXPECT_EQ(content.subjects, Names{"Fulano de Tal"});
    EXPECT_EQ(sortedNamesIn(u"MY"), Names{"Fulano de Tal"});
    EXPECT_EQ(sortedNamesIn(u"CA"), Names{});
    EXPECT_EQ(sortedNamesIn(u"ROOT"), Names{});
}

// A failed installation returns false and leaves the key file as the request
// export wrote it, whether it fails before or after the file has been read.
TEST_F(InstallExport, FailuresKeepTheKeyFile)
{
    const auto unrelated =
        endEntity(otherKey, "Outro Titular");
    const std::string first = testsupport::toPem(intermediate);
    const std::string second = testsupport::toPem(secondCa);
    const std::string rootPem = testsupport::toPem(root);
    const std::string own = testsupport::toBase64(issued.get());
    const std::string refused = "Installation failed: Error - Login repository - the key file " + keyFile.string() +
                                " does not hold this certificate's key under this password (";
    const struct {
        const char* name;
        std::string certificate, first, password;
        std::string said; // how the one failure line on the console starts
    } cases[] = {
        {"a certificate of another key", testsupport::toBase64(unrelated.get()), first, password,
         "Installation failed: Error - Serializing - Cannot save. It lacks either certificate, private key or CA."},
        {"an empty first CA", own, "", password, "Installation failed: Base64 passado []"},
        {"a first CA that is not a certificate", own, "not a certificate", password,
         "Installation failed: Base64 passado [not a certificate]"},
        // The failure quotes its input: the line says where it was cut.
        {"a first CA of 100 kB that is not a certificate", own, std::string(100000, 'x'), password,
         "Installation failed: Base64 passado [" + std::string(900, 'x')},
        {"a wrong password", own, first, "outrasenha", refused + "Error - Serializing - "},
        {"a password with a UTF-8 c-cedilla", own, first, "senha\xC3\xA7", refused + "bad conversion)"},
    };
    const std::string keyFileBefore = readFile(keyFile);
    ASSERT_TRUE(keyFileBefore.starts_with("-----BEGIN PUBLIC KEY-----\n"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::CapturedOutput console(stdout);
        EXPECT_FALSE(installWithChain(c.certificate, c.first, second, rootPem, c.password));
        const std::string output = console.text();
        const std::size_t said = output.find("Installation failed: ");
        EXPECT_EQ(said, output.rfind("Installation failed: ")) << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
        if (said != std::string::npos) {
            const std::string line = output.substr(said, output.find('\n', said) - said);
            EXPECT_LE(line.size(), 1100u);
            EXPECT_EQ(line.ends_with(" [...]"), c.first.size() > 1000) << line;
        }
        EXPECT_EQ(readFile(keyFile), keyFileBefore);
    }
    expectStoresEmpty();
}

// The application counts on this: once the stores fail, the key file already
// holds the whole PKCS#12, although the export reports failure.
TEST_F(InstallExport, StoresThatFailLeaveTheCompletePkcs12)
{
    const std::filesystem::path notAFolder = folder / "not-a-folder";
    testsupport::writeFile(notAFolder, "x");
    const ScopedEnvironment brokenStores("VARENTIS_STORE_ROOT", notAFolder.string());
    EXPECT_FALSE(installWithChain());
    const Pkcs12Content content = readPkcs12();
    EXPECT_TRUE(content.opened);
    EXPECT_TRUE(content.hasKey);
    EXPECT_EQ(content.subjects, (Names{"Fulano de Tal", "AC Intermediaria de Teste", "AC Dois", "Raiz de Teste"}));
}

// What the NSS tools, not ours, find in the database after an installation.
TEST_F(InstallExport, DatabaseIsJudgedByTheNssTools)
{
    ASSERT_TRUE(installWithChain());
    const std::filesystem::path database = folder.path();
    const std::map<std::string, std::string> trust = testsupport::listedTrust(database);
    const std::map<std::string, std::string> expected{{"Fulano de Tal", "u,u,u"},
                                                      {"AC Intermediaria de Teste", ",,"},
                                                      {"AC Dois", ",,"},
                                                      {"Raiz de Teste", ",C,C"}};
    EXPECT_EQ(trust, expected);
    const std::multimap<std::string, std::string> keys = testsupport::listedKeys(database);
    ASSERT_EQ(keys.size(), 1U);
    EXPECT_EQ(keys.begin()->first, "Fulano de Tal");

    // pk12util exports certificate and key; openssl reads the export with its password.
    const std::filesystem::path exported = home / "exportado.p12";
    testsupport::writeFile(home / "export-password", "exporta123\n");
    const testsupport::CommandResult exporting = testsupport::runTool(
        "pk12util -o '" + exported.string() + "' -n 'Fulano de Tal' -d 'sql:" + database.string() + "' -w '" +
        (home / "export-password").string() + "'");
    ASSERT_EQ(exporting.status, 0) << exporting.output;
    const testsupport::CommandResult read = testsupport::runTool(
        "openssl pkcs12 -in '" + exported.string() + "' -passin pass:exporta123 -nodes");
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_NE(read.output.find(testsupport::pem::privateKeyBegin), std::string::npos);
    EXPECT_NE(read.output.find("CN = Fulano de Tal"), std::string::npos);

    // The stored key signs, and openssl verifies the signature against the certificate.
    talvor::sign::OSRepository stores;
    const DigitalCertificate mine = stores.findByFingerprint(DigitalCertificate(testsupport::duplicate(issued.get())).sha1Fingerprint());
    const Bytes data{'t', 'e', 'r', 'm', 'o'};
    const Bytes signature = stores.sign(data, mine, "SHA256");
    testsupport::writeFile(home / "data", std::string(data.begin(), data.end()));
    testsupport::writeFile(home / "signature", std::string(signature.begin(), signature.end()));
    testsupport::writeFile(home / "certificate.pem", testsupport::toPem(issued.get()));
    const testsupport::CommandResult verified = testsupport::runTool(
        "openssl x509 -in '" + (home / "certificate.pem").string() + "' -pubkey -noout > '" +
        (home / "public.pem").string() + "' && openssl dgst -sha256 -verify '" + (home / "public.pem").string() +
        "' -signature '" + (home / "signature").string() + "' '" + (home / "data").string() + "'");
    EXPECT_EQ(verified.status, 0) << verified.output;
}

// The holder's nickname reads as the common name does, whatever the name's
// string type, with ":" shown as " - " so that NSS programs find it by the
// name they list; the PKCS#12 keeps the common name as it is.
TEST_F(InstallExport, NicknameIsTheHoldersNameInUnicode)
{
    const std::string jose = "JOS\xC3\x89 DA CONCEI\xC3\x87\xC3\x83O";
    const struct {
        const char* type;
        testsupport::NameField commonName;
        std::string nickname;
    } cases[] = {
        {"UTF8String", {"CN", jose + ":12345678909"}, jose + " - 12345678909"},
        {"TeletexString with ISO-8859-1 letters", {"CN", "JOS\xC9 DA CONCEI\xC7\xC3O", V_ASN1_T61STRING}, jose},
        {"BMPString", {"CN", std::string("\0J\0O\0S\0\xC9\0:\0" "1", 12), V_ASN1_BMPSTRING}, "JOS\xC3\x89 - 1"},
        {"UniversalString", {"CN", std::string("\0\0\0J\0\0\0\xC9", 8), V_ASN1_UNIVERSALSTRING}, "J\xC3\x89"},
    };
    int serial = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const testsupport::X509Ptr forNewKey = issueForKeyFile(); // a new key file, and a certificate for its key
        issued = testsupport::makeEndEntity(X509_get0_pubkey(forNewKey.get()), intermediate, intermediateKey,
                                            {.subject = {c.commonName}, .serialHex = std::to_string(++serial)});
        ASSERT_TRUE(installWithChain());
        EXPECT_EQ(testsupport::listedTrust(folder.path())[c.nickname], "u,u,u");
        EXPECT_EQ(testsupport::listedKeys(folder.path()).count(c.nickname), 1U);
        const testsupport::CommandResult found = testsupport::runTool(
            "certutil -L -d 'sql:" + folder.path().string() + "' -n " + testsupport::shellQuoted(c.nickname));
        EXPECT_EQ(found.status, 0) << found.output;
        EXPECT_EQ(friendlyNameInKeyFile(), DigitalCertificate(testsupport::duplicate(issued.get())).commonNameUtf8());
    }
}

// Entries the installation does not expect are left as they are and do not stop it.
TEST_F(InstallExport, UnexpectedEntriesDoNotBlockTheInstallation)
{
    // Another subject already named like the holder, and an older issue of the intermediate.
    const auto namesake = testsupport::issueCertificate(
        {.subject = {{"O", "Outra Empresa"}, {"CN", "Fulano de Tal"}}, .serialHex = "99"}, otherKey, intermediate,
        intermediateKey);
    addTo(u"AddressBook", namesake.get());
    const auto olderIntermediate = testsupport::issueCertificate(
        {.subject = {{"CN", "AC Intermediaria de Teste"}}, .serialHex = "02", .notBefore = "20200101000000Z",
         .notAfter = "20400101000000Z", .basicConstraints = "critical,CA:TRUE,pathlen:0"},
        intermediateKey, root, rootKey);
    addTo(u"CA", olderIntermediate.get());

    ASSERT_TRUE(installWithChain());
    const std::map<std::string, std::string> trust = testsupport::listedTrust(folder.path());
    EXPECT_EQ(trust.at("Fulano de Tal"), ",,");
    EXPECT_EQ(trust.at("Fulano de Tal (2)"), "u,u,u");
    EXPECT_EQ(sortedNamesIn(u"CA"), (Names{"AC Dois", "AC Intermediaria de Teste"}));
    EXPECT_EQ(sortedNamesIn(u"AddressBook"), Names{"Fulano de Tal"});
}

// A run cut short after the key file became the PKCS#12 (here: the database
// could not be opened) is completed by running the installation again.
TEST_F(InstallExport, RerunOnThePkcs12CompletesTheInstallation)
{
    {
        const std::filesystem::path notAFolder = folder / "not-a-folder";
        testsupport::writeFile(notAFolder, "x");
        const ScopedEnvironment brokenStores("VARENTIS_STORE_ROOT", notAFolder.string());
        ASSERT_FALSE(installWithChain());
    }
    const std::string pkcs12 = readFile(keyFile);
    ASSERT_FALSE(pkcs12.starts_with("-----BEGIN"));

    // Another certificate, or the wrong password, does not open it: nothing changes.
    const auto other = endEntity(otherKey, "Outro Titular");
    EXPECT_FALSE(installWithChain(testsupport::toBase64(other.get()), testsupport::toPem(intermediate),
                                  testsupport::toPem(secondCa), testsupport::toPem(root), password));
    EXPECT_FALSE(installWithChain(testsupport::toBase64(issued.get()), testsupport::toPem(intermediate),
                                  testsupport::toPem(secondCa), testsupport::toPem(root), "outrasenha"));
    expectStoresEmpty();

    ASSERT_TRUE(installWithChain());
    EXPECT_EQ(readFile(keyFile), pkcs12);
    EXPECT_EQ(sortedNamesIn(u"MY"), Names{"Fulano de Tal"});
    EXPECT_EQ(sortedNamesIn(u"CA"), (Names{"AC Dois", "AC Intermediaria de Teste"}));
    EXPECT_EQ(sortedNamesIn(u"ROOT"), Names{"Raiz de Teste"});

    // Once more: still one key, and the file is left alone.
    ASSERT_TRUE(installWithChain());
    EXPECT_EQ(testsupport::listedKeys(folder.path()).size(), 1U);
    EXPECT_EQ(readFile(keyFile), pkcs12);
}

// Without VARENTIS_STORE_ROOT the certificate goes into the shared database
// the user's browser reads: ~/.pki/nssdb when it exists, else the XDG one,
// made there; the other place is left alone.
TEST_F(InstallExport, WithoutStoreRootReachesTheDatabaseTheBrowserReads)
{
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "~/.pki/nssdb exists" : "no database yet");
        const testsupport::UserHome user;
        if (legacy)
            testsupport::makeDatabase(user / ".pki/nssdb");
        ASSERT_TRUE(installWithChain());
        const auto used = user / (legacy ? ".pki/nssdb" : ".local/share/pki/nssdb");
        EXPECT_EQ(testsupport::listedKeys(used).size(), 1U);
        EXPECT_EQ(testsupport::listedTrust(used)["Fulano de Tal"], "u,u,u");
        EXPECT_FALSE(std::filesystem::exists(user / (legacy ? ".local/share/pki" : ".pki")));
    }
}

// Without VARENTIS_STORE_ROOT the installation also reaches the database of
// every Firefox and Thunderbird profile, with the entries the shared database
// gets, and leaves the user's own entries as they were. A profile with a
// primary password is left untouched and said, as is one that fails and a
// profiles.ini too large to read; none fails the installation, and a profile
// without a database gets none.
TEST_F(InstallExport, EveryProfileDatabaseReceivesTheSameEntries)
{
    // A day log to read: the library logs into its folder from its next load on.
    std::filesystem::create_directories(roaming / "varentisco" / "quillon_desktop");
    library.reset();
    library.emplace();
    const testsupport::UserHome user;
    const testsupport::UsualDatabases databases = user.addUsualDatabases();
    const std::filesystem::path readOnly = user.addProfile(testsupport::legacyFirefoxProfiles, "r0r1r2r3.fixo");
    const std::filesystem::path oversized = user / ".config/thunderbird/profiles.ini";
    std::filesystem::create_directories(oversized.parent_path());
    testsupport::writeFile(oversized, "[Profile0]\nIsRelative=1\nPath=x\n" + std::string(65 * 1024, '#'));
    const std::vector<std::filesystem::path> reached{databases.shared, databases.firefox, databases.legacyFirefox,
                                                     databases.thunderbird};
    std::map<std::filesystem::path, testsupport::DatabaseSnapshot> before;
    for (const std::filesystem::path& database : reached) {
        testsupport::addUserEntries(database);
        before[database] = testsupport::snapshotOf(database);
    }
    testsupport::addUserEntries(databases.lockedFirefox, testsupport::lockedProfilePassword);
    const auto files = [](const std::filesystem::path& folder) {
        std::map<std::string, std::string> content;
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder))
            content[entry.path().filename().string()] = readFile(entry.path());
        return content;
    };
    const std::map<std::string, std::string> lockedBefore = files(databases.lockedFirefox);
    const std::map<std::string, std::string> readOnlyBefore = files(readOnly);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);

    testsupport::CapturedOutput console(stdout);
    ASSERT_TRUE(installWithChain());
    const std::string output = console.text();

    const std::map<std::string, std::string> installed{{"Fulano de Tal", "u,u,u"},
                                                       {"AC Intermediaria de Teste", ",,"},
                                                       {"AC Dois", ",,"},
                                                       {"Raiz de Teste", ",C,C"}};
    for (const std::filesystem::path& database : reached) {
        SCOPED_TRACE(database.string());
        const testsupport::DatabaseSnapshot after = testsupport::snapshotOf(database);
        EXPECT_EQ(testsupport::changesTo(before[database], after), std::vector<std::string>{});
        std::map<std::string, std::string> added;
        for (const testsupport::CertificateEntry& entry : testsupport::additions(before[database], after))
            added[entry.nickname] = testsupport::listedTrust(database).at(entry.nickname);
        EXPECT_EQ(added, installed);
        EXPECT_EQ(after.keys.count("Fulano de Tal"), 1U);
    }
    EXPECT_EQ(files(databases.lockedFirefox), lockedBefore);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
    EXPECT_EQ(files(readOnly), readOnlyBefore);
    EXPECT_FALSE(std::filesystem::exists(databases.firefoxWithoutDatabase / "cert9.db"));

    const std::string lines = "Profiles file " + oversized.string() + ": passed over, it is larger than 65536 bytes\n" +
                              "Firefox profile " + databases.lockedFirefox.string() +
                              ": left untouched, its certificate database is protected by a primary password\n" +
                              "Firefox profile " + readOnly.string() +
                              ": the certificate was not installed: The certificate database's place is read-only: " +
                              readOnly.string() + "\n";
    EXPECT_TRUE(output.ends_with(lines)) << output;
    std::string log;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(roaming / "varentisco" / "quillon_desktop"))
        log += readFile(entry.path());
    std::string crlf;
    for (const char c : lines)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(log, crlf);
}

// A journal left beside the database is named on the console and in the day
// log, once: one that can never be settled fails the installation that finds
// it, and the next one succeeds; one that is not the user's own is set aside
// and the installation goes on.
TEST_F(InstallExport, JournalsAreSaidOnTheConsoleAndInTheDayLog)
{
    const std::filesystem::path logFolder = roaming / "varentisco" / "quillon_desktop";
    std::filesystem::create_directories(logFolder);
    library.reset();
    library.emplace();
    // The intermediate's replacement cut short, and a journal that would give it the root's nickname.
    testsupport::writeFile(home / "ca.pem", testsupport::toPem(intermediate));
    testsupport::writeFile(home / "root.pem", testsupport::toPem(root));
    for (const auto& [name, file] : {std::pair{"AC Intermediaria de Teste", "ca.pem"}, {"Raiz de Teste", "root.pem"}}) {
        const testsupport::CommandResult added = testsupport::runTool(
            "certutil -A -n '" + std::string(name) + "' -t ',,' -i '" + (home / file).string() + "' -d 'sql:" +
            folder.path().string() + "'");
        ASSERT_EQ(added.status, 0) << added.output;
    }
    const testsupport::X509Ptr olderCa = testsupport::olderEdition(intermediate, rootKey);
    talvor::platform::EditionJournal journal(folder.path());
    journal.write({testsupport::toDer(olderCa.get()), "AC Intermediaria de Teste", std::nullopt,
                   testsupport::toDer(intermediate), "Raiz de Teste", std::nullopt});
    const auto asideIn = [&] {
        std::vector<std::string> found;
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().filename().string().starts_with("varentis-replacement.journal.set-aside-"))
                found.push_back(entry.path().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    const auto linesOf = [](const std::string& output, const std::string& start) {
        std::vector<std::string> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            if (const size_t at = line.find(start); at != std::string::npos)
                lines.push_back(line.substr(at));
        return lines;
    };

    testsupport::CapturedOutput console(stdout);
    EXPECT_FALSE(installWithChain());
    const std::vector<std::string> aside = asideIn();
    ASSERT_EQ(aside.size(), 1U);
    const std::string failed =
        "Installation failed: Error - Adding certificate - An interrupted replacement of a certificate in the "
        "certificate database " + folder.path().string() + " can never be completed or undone (The certificate "
        "database cannot change the entry: the database answered 0x00000013); its journal was moved to " + aside.front() +
        ", and later installations go on without it (PFXImportCertStore)";
    EXPECT_TRUE(installWithChain());
    EXPECT_EQ(testsupport::listedTrust(folder.path())["Fulano de Tal"], "u,u,u");

    journal.write({testsupport::toDer(olderCa.get()), "AC Intermediaria de Teste", std::nullopt,
                   testsupport::toDer(intermediate), "Raiz de Teste", std::nullopt});
    ASSERT_EQ(::chown(journal.path().c_str(), 4321, 4321), 0);
    EXPECT_TRUE(installWithChain());
    std::vector<std::string> both = asideIn();
    ASSERT_EQ(both.size(), 2U);
    both.erase(std::find(both.begin(), both.end(), aside.front()));
    const std::string foreign = "The journal " + journal.path().string() +
                                " is not the user's own: it was not applied to the certificate database " +
                                folder.path().string() + " and was moved to " + both.front();
    const std::string output = console.text();
    EXPECT_EQ(linesOf(output, "Installation failed: "), std::vector<std::string>{failed});
    EXPECT_EQ(linesOf(output, "The journal "), std::vector<std::string>{foreign});
    std::string log;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(logFolder))
        log += readFile(entry.path());
    EXPECT_EQ(log, failed + "\r\n" + foreign + "\r\n");
}

} // namespace
