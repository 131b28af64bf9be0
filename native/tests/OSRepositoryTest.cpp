#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "core/SignExceptions.h"
#include "support/CapturedOutput.h"
#include "support/FailureText.h"
#include "support/ScopedEnvironment.h"
#include "support/NssTools.h"
#include "repository/FileRepository.h"
#include "support/SystemStoreFixture.h"
#include "support/UserHome.h"
#include "windows/OSRepository.h"

namespace {

using namespace talvor::sign;
using testsupport::SystemStoreTest;

using testsupport::failureText;

std::vector<std::string> delivered(OSRepository& repository, uint32_t kinds)
{
    std::vector<std::string> names;
    repository.forEachCertificate(kinds, [&](const DigitalCertificate& c) { names.push_back(c.commonName()); });
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

class OSRepositoryTest : public SystemStoreTest {
protected:
    // A file store holding the end-entity key and certificate with the two CA certificates.
    FileRepository fileStoreWithChain()
    {
        FileRepository store;
        auto& impl = *store.impl();
        EVP_PKEY_up_ref(ownKey);
        impl.key = sharePkey(EvpPkeyPtr(ownKey));
        impl.state = FileStoreState::KeyOnly;
        EXPECT_TRUE(store.installCertificate(certificateOf(own)));
        EXPECT_TRUE(store.installCertificate(certificateOf(intermediate)));
        EXPECT_TRUE(store.installCertificate(certificateOf(root)));
        return store;
    }

    // The name the database lists the certificate by.
    static std::string nicknameOf(X509* certificate)
    {
        const std::optional<talvor::platform::StoredCertificate> stored =
            database().find(testsupport::toDer(certificate));
        return stored ? stored->nickname() : "(absent)";
    }

    OSRepository repository;
};

TEST_F(OSRepositoryTest, EnumerationChoosesStoresByFlagsAndDeliversRootsOnce)
{
    const X509Ptr other = endEntity(otherKey, "Outra Pessoa");
    addWithKey(own, ownKey);
    addTo(u"AddressBook", other.get());
    addTo(u"CA", intermediate);
    addTo(u"CA", root);
    addTo(u"ROOT", root);

    const struct {
        uint32_t flags;
        std::vector<std::string> names;
    } cases[] = {
        {0x00, {}},
        {0x01, {"Titular"}},
        {0x02, {"Outra Pessoa"}},
        {0x10, {"AC Intermediaria de Teste"}},
        {0x40, {"Raiz de Teste"}},
        {0xF0, {"AC Intermediaria de Teste", "Raiz de Teste"}},
        {0xFF, {"AC Intermediaria de Teste", "Outra Pessoa", "Raiz de Teste", "Titular"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sorted(delivered(repository, c.flags)), c.names) << "flags " << c.flags;

    // "MY" comes first, so a Stop on its first certificate ends everything.
    int calls = 0;
    repository.enumerate(0xFF, [&](const DigitalCertificate&) {
        ++calls;
        return RootRepository::Then::Stop;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(repository.impl()->cursor.current.certificate);

    // A failing callback passes through unchanged and leaves no current entry.
    EXPECT_EQ(failureText<std::runtime_error>([&] {
                  repository.enumerate(0xFF, [](const DigitalCertificate&) -> RootRepository::Then {
                      throw std::runtime_error("parou");
                  });
              }),
              "parou");
    EXPECT_FALSE(repository.impl()->cursor.current.certificate);
}

TEST_F(OSRepositoryTest, FindByFingerprintSearchesTheStoresAndCachesTheLastOne)
{
    addTo(u"CA", root);
    addTo(u"ROOT", root);
    const std::string fingerprint = certificateOf(root).sha1Fingerprint();

    EXPECT_EQ(repository.findByFingerprint(fingerprint).sha1Fingerprint(), fingerprint);
    EXPECT_EQ(repository.impl()->cursor.found.fingerprint, fingerprint);

    // The clone shares the cache: the same text is answered without opening the
    // database, even one that can no longer be opened; another text is looked up there.
    std::string upper = fingerprint;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const std::unique_ptr<RootRepository> clone = repository.clone();
    {
        const testsupport::ScopedEnvironment gone("VARENTIS_STORE_ROOT", (folder / "not-a-folder").string());
        testsupport::writeFile(folder / "not-a-folder", "x");
        EXPECT_EQ(clone->findByFingerprint(fingerprint).sha1Fingerprint(), fingerprint);
        testsupport::CapturedOutput output(stdout);
        EXPECT_EQ(failureText<SearchCertificateException>([&] { clone->findByFingerprint(upper); }),
                  "Error - Searching certificates - The certificate database's place is not a folder: " +
                      (folder / "not-a-folder").string() + " (CertOpenSystemStore)");
        EXPECT_EQ(output.text(), "lastErrorCode: 5\n");
    }
    // The text names the hash: in upper case it finds the same certificate.
    EXPECT_EQ(repository.findByFingerprint(upper).sha1Fingerprint(), fingerprint);

    const std::string missing = certificateOf(own).sha1Fingerprint();
    EXPECT_EQ(failureText<DigitalCertiNotFoundException>([&] { repository.findByFingerprint(missing); }),
              "Error - Digital Certificate not found - FingerprintOfCertificate: " + missing);
    EXPECT_EQ(failureText<DigitalCertiNotFoundException>([&] { repository.findByFingerprint(""); }),
              "Error - Digital Certificate not found - FingerprintOfCertificate: ");
}

// Lookups read the database there is; only an installation makes one.
TEST_F(OSRepositoryTest, LookupsMakeNoDatabase)
{
    const testsupport::UserHome user;
    testsupport::CapturedOutput output(stdout);
    size_t seen = 0;
    OSRepository lookup;
    lookup.enumerate(0xFF, [&](const DigitalCertificate&) {
        ++seen;
        return RootRepository::Then::Continue;
    });
    EXPECT_EQ(seen, 0U);
    const std::string fingerprint = certificateOf(root).sha1Fingerprint();
    EXPECT_EQ(failureText<DigitalCertiNotFoundException>([&] { lookup.findByFingerprint(fingerprint); }),
              "Error - Digital Certificate not found - FingerprintOfCertificate: " + fingerprint);
    EXPECT_EQ(failureText<DigitalCertiNotFoundException>([&] { lookup.getChain(certificateOf(root)); }),
              "Error - Digital Certificate not found - FingerprintOfCertificate: " + fingerprint);
    EXPECT_TRUE(std::filesystem::is_empty(user.path()));
}

TEST_F(OSRepositoryTest, ChainStatusFollowsWhatTheStoresHold)
{
    const X509Ptr expired = endEntity(otherKey, "Vencido", "20200101000000Z", "20210101000000Z");
    // Signed by a certificate that is no CA (and has no key usage that would say so).
    const X509Ptr signer = testsupport::issueCertificate(
        {.subject = {{"CN", "Signatario"}}, .serialHex = "77", .basicConstraints = "CA:FALSE"}, otherKey, intermediate,
        intermediateKey);
    const X509Ptr underLeaf = testsupport::issueCertificate({.subject = {{"CN", "Abaixo do Signatario"}}}, ownKey,
                                                            signer.get(), otherKey);
    const struct {
        const char* name;
        std::vector<std::pair<const char16_t*, X509*>> contents;
        X509* leaf;
        int32_t status;
        size_t length;
    } cases[] = {
        {"complete", {{u"MY", own}, {u"CA", intermediate}, {u"ROOT", root}}, own, 0, 3},
        {"issuer missing", {{u"MY", own}, {u"CA", intermediate}}, own, 1, 2},
        {"root not trusted", {{u"MY", own}, {u"CA", intermediate}, {u"CA", root}}, own, 999, 3},
        {"expired", {{u"MY", expired.get()}, {u"CA", intermediate}, {u"ROOT", root}}, expired.get(), 2, 3},
        {"issuer not a CA",
         {{u"AddressBook", underLeaf.get()}, {u"AddressBook", signer.get()}, {u"CA", intermediate}, {u"ROOT", root}},
         underLeaf.get(), 999, 2},
    };
    for (const auto& c : cases) {
        testsupport::TempDir stores;
        setenv("VARENTIS_STORE_ROOT", stores.path().c_str(), 1);
        for (const auto& [store, certificate] : c.contents)
            addTo(store, certificate);
        OSRepository fresh;
        const CertificateChain chain = fresh.getChain(certificateOf(c.leaf));
        EXPECT_EQ(chain.status, c.status) << c.name;
        ASSERT_EQ(chain.certificates.size(), c.length) << c.name;
        EXPECT_EQ(chain.certificates.front().sha1Fingerprint(), certificateOf(c.leaf).sha1Fingerprint()) << c.name;
    }
}

TEST_F(OSRepositoryTest, FailuresArePrintedAndRaisedWithTheSystemText)
{
    testsupport::CapturedOutput output(stdout);
    EXPECT_NO_THROW(checkLastError(systemError::exists, {systemError::exists}, "CertAddCertificateContextToStore"));
    EXPECT_EQ(failureText<CapiException>(
                  [] { checkLastError(systemError::exists, {}, "CertAddCertificateContextToStore"); }),
              "The object or property already exists. (CertAddCertificateContextToStore)");
    EXPECT_NO_THROW(checkLastError(0, {}, "nada"));
    EXPECT_EQ(output.text(), "lastErrorCode: 2148081669\nlastErrorCode: 2148081669\n");
}

TEST_F(OSRepositoryTest, ImportPutsEachCertificateIntoItsStoreWithTheKeyInMy)
{
    FileRepository fileStore = fileStoreWithChain();
    testsupport::CapturedOutput console(stdout);
    repository.importFileRepository(fileStore);
    const std::string output = console.text();

    EXPECT_EQ(namesIn(u"MY"), std::vector<std::string>{"Titular"});
    EXPECT_EQ(namesIn(u"CA"), std::vector<std::string>{"AC Intermediaria de Teste"});
    EXPECT_EQ(namesIn(u"ROOT"), std::vector<std::string>{"Raiz de Teste"});
    EXPECT_TRUE(namesIn(u"AddressBook").empty());
    const auto lines = [](X509* certificate, const char* store) {
        return "CommonName:" + certificateOf(certificate).commonName() + " \n" + store + "\nfingerprint: " +
               certificateOf(certificate).sha1Fingerprint() + "\n";
    };
    // The CA certificates come first and the key's certificate last; the walk
    // ends with the "not found" code, which is only printed.
    EXPECT_EQ(output, lines(intermediate, "CA") + lines(root, "Root") + lines(own, "My") +
                          "lastErrorCode: 2148081668\n");

    // Each certificate is listed by its display name.
    EXPECT_EQ(nicknameOf(own), "Titular");
    EXPECT_EQ(nicknameOf(intermediate), "AC Intermediaria de Teste");
    EXPECT_EQ(nicknameOf(root), "Raiz de Teste");

    // The key came along into the database, once; it signs for the certificate.
    OSRepository later;
    const DigitalCertificate mine = later.findByFingerprint(certificateOf(own).sha1Fingerprint());
    const Bytes data{'t', 'e', 'r', 'm', 'o'};
    const Bytes signature = later.sign(data, mine, "SHA256");
    const EvpPkeyCtxPtr verify(EVP_PKEY_CTX_new(ownKey, nullptr));
    const Bytes hashed = [&] {
        Bytes out(32);
        SHA256(data.data(), data.size(), out.data());
        return out;
    }();
    ASSERT_EQ(EVP_PKEY_verify_init(verify.get()), 1);
    EVP_PKEY_CTX_set_signature_md(verify.get(), EVP_sha256());
    EXPECT_EQ(EVP_PKEY_verify(verify.get(), signature.data(), signature.size(), hashed.data(), hashed.size()), 1);
    EXPECT_EQ(testsupport::listedKeys(folder.path()).count("Titular"), 1U);
}

TEST_F(OSRepositoryTest, SecondImportKeepsTheCopiesAndSucceeds)
{
    FileRepository fileStore = fileStoreWithChain();
    {
        const testsupport::CapturedOutput quiet(stdout);
        repository.importFileRepository(fileStore);
    }

    OSRepository again;
    testsupport::CapturedOutput console(stdout);
    EXPECT_NO_THROW(again.importFileRepository(fileStore));
    const std::string output = console.text();
    size_t refusals = 0;
    for (size_t at = 0; (at = output.find("success falselastErrorCode: 2148081669\n", at)) != std::string::npos; ++at)
        ++refusals;
    EXPECT_EQ(refusals, 3U);
    EXPECT_EQ(testsupport::listedKeys(folder.path()).size(), 1U);
    EXPECT_EQ(namesIn(u"MY").size(), 1U);
    EXPECT_EQ(namesIn(u"CA").size(), 1U);
    EXPECT_EQ(namesIn(u"ROOT").size(), 1U);
}

TEST_F(OSRepositoryTest, ImportFailuresNameTheCall)
{
    FileRepository fileStore = fileStoreWithChain();
    std::stringstream pkcs12;
    fileStore.savePkcs12(u"certa", pkcs12);
    testsupport::CapturedOutput output(stdout);
    EXPECT_EQ(failureText<CapiException>([&] { repository.impl()->importPfx(pkcs12, u"errada"); }),
              "The password is not correct. (PFXImportCertStore)");
    EXPECT_EQ(output.text(), "lastErrorCode: 86\n");
    EXPECT_TRUE(namesIn(u"MY").empty());

    // A store without its certificate cannot be written as PKCS#12: that failure passes unchanged.
    FileRepository keyOnly;
    keyOnly.generateKeyPair(u"x", 1024);
    EXPECT_EQ(failureText<SerializeException>([&] { repository.importFileRepository(keyOnly); }),
              "Error - Serializing - Cannot save. It lacks either certificate, private key or CA.");
}

TEST_F(OSRepositoryTest, InstalledCertificateGoesToAddressBookUnlessAKeyWaitsForIt)
{
    const X509Ptr other = endEntity(otherKey, "Outra Pessoa");
    EXPECT_TRUE(repository.installCertificate(certificateOf(other.get())));
    testsupport::CapturedOutput output(stdout);
    EXPECT_FALSE(repository.installCertificate(certificateOf(other.get())));
    EXPECT_EQ(output.text(), "lastErrorCode: 2148081669\n");
    EXPECT_TRUE(repository.installCertificate(certificateOf(intermediate)));
    EXPECT_TRUE(repository.installCertificate(certificateOf(root)));
    EXPECT_EQ(namesIn(u"AddressBook"), std::vector<std::string>{"Outra Pessoa"});
    EXPECT_EQ(namesIn(u"CA"), std::vector<std::string>{"AC Intermediaria de Teste"});
    EXPECT_EQ(namesIn(u"ROOT"), std::vector<std::string>{"Raiz de Teste"});
}

} // namespace
