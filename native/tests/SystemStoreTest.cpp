/*
 * Tests the Windows-style certificate store calls that this platform layer serves from one NSS
 * database. The fixture supplies a temporary folder, a test root, an intermediate and spare keys.
 * Each test adds certificates through the store calls and then checks both the store views and the
 * database itself, the latter through certutil and `listedTrust`. The cases are
 * `CERT_STORE_ADD_NEWER` replacement, store names in any letter case, trust flags, unknown store
 * names, a password-protected database, and a host process that holds an NSS context of its own.
 */
#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <nss.h>

#include "core/SignExceptions.h"
#include "support/CapturedStdout.h"
#include "support/FailureText.h"
#include "support/NssTools.h"
#include "support/ScopedEnvironment.h"
#include "support/SystemStoreFixture.h"
#include "windows/SystemRepositoryImpl.h"

namespace {

using namespace talvor::platform;
using testsupport::SystemStoreTest;
using testsupport::X509Ptr;

class CertificateStoresTest : public SystemStoreTest {
protected:
    // Adds the certificate to "CA" and gives the add's result and last error.
    static std::pair<bool, uint32_t> addToCa(X509* certificate)
    {
        // The add call takes encoded bytes, so the certificate goes in as DER.
        const talvor::sign::Bytes der = testsupport::toDer(certificate);
        const CertStoreHandle store = CertOpenSystemStoreW(0, u"CA");
        // The last error is cleared first so that a successful add yields exactly `{true, 0}`.
        // Otherwise an error code left by an earlier call would show.
        SetLastError(0);
        const bool added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                            static_cast<uint32_t>(der.size()), CERT_STORE_ADD_NEWER, nullptr);
        const uint32_t error = GetLastError();
        CertCloseStore(store, 0);
        return {added, error};
    }

    // Gives the raw notBefore text of the first certificate enumerated in the store, e.g.
    // "20250101000000Z". The tests call it only on a store that holds one certificate.
    static std::string notBeforeIn(const char16_t* storeName)
    {
        const CertStoreHandle store = CertOpenSystemStoreW(0, storeName);
        const CertContext* context = CertEnumCertificatesInStore(store, nullptr);
        const talvor::sign::DigitalCertificate certificate(context->encoded.data(),
                                                           static_cast<int32_t>(context->encoded.size()));
        const ASN1_TIME* time = X509_get0_notBefore(certificate.x509());
        CertFreeCertificateContext(context);
        CertCloseStore(store, 0);
        // The ASN.1 string is copied by its length rather than read up to a terminator.
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)), ASN1_STRING_length(time));
    }
};

TEST_F(CertificateStoresTest, AddNewerKeepsTheExistingCopyUnlessTheNewOneIsNewer)
{
    // Two issues of one certificate (same issuer and serial number) that differ in notBefore.
    const auto issue = [](const char* notBefore) {
        testsupport::CertificateOptions options;
        options.subject = {{"CN", "AC Reemitida"}};
        // The same serial number under the same issuer makes both issues one certificate to the
        // store; only notBefore differs.
        options.serialHex = "2A";
        options.basicConstraints = "critical,CA:TRUE,pathlen:0";
        options.notBefore = notBefore;
        options.notAfter = "20400101000000Z";
        return testsupport::issueCertificate(options, otherKey, root, rootKey);
    };
    const testsupport::X509Ptr older = issue("20240101000000Z");
    const testsupport::X509Ptr newer = issue("20250101000000Z");

    // The first add succeeds, and a repeat of it reports `CRYPT_E_EXISTS`. The newer issue then
    // replaces it, and the older one is refused again because it is not newer.
    EXPECT_EQ(addToCa(older.get()), std::make_pair(true, 0U));
    EXPECT_EQ(addToCa(older.get()), std::make_pair(false, CRYPT_E_EXISTS));
    EXPECT_EQ(addToCa(newer.get()), std::make_pair(true, 0U));
    EXPECT_EQ(addToCa(older.get()), std::make_pair(false, CRYPT_E_EXISTS));
    EXPECT_EQ(namesIn(u"CA").size(), 1U);
    // The kept copy is the 2025 issue, not a second entry.
    EXPECT_EQ(notBeforeIn(u"CA"), "20250101000000Z");
}

TEST_F(CertificateStoresTest, StoresAreViewsOfOneNssDatabase)
{
    // A missing database folder is made, owner-only, and the database created in it.
    const std::filesystem::path database = folder / "pki" / "nssdb";
    // The store root points at a path that does not exist yet, so the first add has to create
    // pki/nssdb.
    const testsupport::ScopedEnvironment storeRoot("VARENTIS_STORE_ROOT", database.string());
    const X509Ptr other = endEntity(otherKey, "Outra Pessoa");
    // "Ca" and "ca" reach the same store as "CA", so store names are matched regardless of case.
    addTo(u"Ca", intermediate);
    addTo(u"AddressBook", other.get());
    addTo(u"ca", root);
    addTo(u"ROOT", root); // the same certificate, now trusted: it leaves "CA"
    EXPECT_TRUE(std::filesystem::exists(database / "cert9.db"));
    EXPECT_TRUE(std::filesystem::exists(database / "key4.db"));
    // Masking with `perms::all` leaves only owner read, write and execute, i.e. mode 0700.
    EXPECT_EQ(std::filesystem::status(database).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(namesIn(u"CA"), std::vector<std::string>{"AC Intermediaria de Teste"});
    EXPECT_EQ(namesIn(u"ROOT"), std::vector<std::string>{"Raiz de Teste"});
    EXPECT_EQ(namesIn(u"AddressBook"), std::vector<std::string>{"Outra Pessoa"});

    // Trust is never taken away by an add, and a root is trusted for e-mail and signing, never for TLS.
    EXPECT_EQ(addToCa(root), std::make_pair(false, CRYPT_E_EXISTS));
    const std::map<std::string, std::string> trust = testsupport::listedTrust(database);
    ASSERT_EQ(trust.size(), 3U) << testsupport::runTool("certutil -L -d sql:" + database.string()).output;
    for (const auto& [nickname, flags] : trust)
        EXPECT_TRUE(flags == ",,"  || flags == ",C,C") << nickname << " " << flags;
    // Of the three entries (intermediate, other, root), only the root carries trust.
    EXPECT_EQ(std::count_if(trust.begin(), trust.end(), [](const auto& entry) { return entry.second == ",C,C"; }), 1);

    // Other names are no store; the end of a walk is reported as "not found".
    EXPECT_EQ(CertOpenSystemStoreW(0, u"Disallowed"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    const CertStoreHandle handle = CertOpenSystemStoreW(0, u"MY");
    // The empty "MY" store returns no certificate on the first step of a walk.
    EXPECT_EQ(CertEnumCertificatesInStore(handle, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    CertCloseStore(handle, 0);
}

TEST_F(CertificateStoresTest, DatabaseWithAPasswordFailsClearlyAndStaysUnchanged)
{
    testsupport::writeFile(folder / "password", "segredo\n");
    // certutil -N makes a new database in the test folder, protected by the password in the file
    // given with -f.
    const std::string created = testsupport::runTool("certutil -N -d sql:" + folder.path().string() + " -f " +
                                                        (folder / "password").string()).output;
    ASSERT_TRUE(std::filesystem::exists(folder / "key4.db")) << created;

    // Opening that database fails with the library's own `databaseLocked` code instead of
    // prompting for the password.
    EXPECT_EQ(CertOpenSystemStoreW(0, u"CA"), nullptr);
    EXPECT_EQ(GetLastError(), errors::databaseLocked);
    {
        // Keeps whatever the library prints during the throwing call off the test output.
        const testsupport::CapturedStdout quiet;
        EXPECT_EQ(testsupport::failureText<talvor::sign::CapiException>([] { talvor::sign::openSystemStore(u"ROOT"); }),
                  "The certificate database is protected by a password the library does not have. (CertOpenSystemStore)");
    }
    const testsupport::CommandResult listed = testsupport::runTool(
        "certutil -L -d sql:" + folder.path().string() + " -f " + (folder / "password").string());
    EXPECT_EQ(listed.status, 0);
    // Listing with the password still works and shows no test root, so the failed opens wrote
    // nothing.
    EXPECT_EQ(listed.output.find("Raiz"), std::string::npos);
}

// A host process with a database of its own open: ours opens beside it and
// the host's gets nothing.
TEST_F(CertificateStoresTest, HostWithItsOwnNssDatabaseKeepsIt)
{
    const testsupport::TempDir hostFolder;
    const std::string configuration = "sql:" + hostFolder.path().string();
    // `NSS_INIT_NOROOTINIT` opens the host's database without loading the built-in root module.
    NSSInitContext* host = NSS_InitContext(configuration.c_str(), "", "", "", nullptr, NSS_INIT_NOROOTINIT);
    ASSERT_NE(host, nullptr);
    addTo(u"ROOT", root);
    EXPECT_EQ(namesIn(u"ROOT"), std::vector<std::string>{"Raiz de Teste"});
    ASSERT_EQ(NSS_ShutdownContext(host), SECSuccess);
    // After the host context shuts down, its database holds no trust entries, while ours holds
    // only the trusted root.
    EXPECT_EQ(testsupport::listedTrust(hostFolder.path()).size(), 0U);
    EXPECT_EQ(testsupport::listedTrust(folder.path()), (std::map<std::string, std::string>{{"Raiz de Teste", ",C,C"}}));
}

} // namespace
