/*
 * Exercises a file-backed key store through its states: empty, key only, key with certificate, and
 * saved as PKCS#12. The suite builds one root and one intermediate, each signed with shared RSA
 * key 1 and each holding shared keys 1 and 2 respectively. Each test gets a new store with a
 * freshly generated 1024-bit key and an end-entity certificate for that key under the
 * intermediate. The tests drive installation, kind-filtered enumeration, chain building, lookups,
 * signing and decryption. They check exception messages through failureText and inspect internal
 * state through impl().
 */
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include "core/Digest.h"
#include "core/KeyPairInfo.h"
#include "core/SignExceptions.h"
#include "support/CapturedOutput.h"
#include "support/FailureText.h"
#include "repository/FileRepository.h"
#include "support/TestPki.h"

namespace {

using namespace talvor::sign;
using testsupport::duplicate;

// Builds a DigitalCertificate from duplicate(certificate) instead of the fixture's own pointer,
// because the suite frees root and intermediate itself in TearDownTestSuite.
DigitalCertificate certificateOf(X509* certificate)
{
    return DigitalCertificate(duplicate(certificate));
}

using testsupport::failureText;

// A root, an intermediate under it, and a store whose key got an end-entity certificate.
class FileRepositoryTest : public ::testing::Test {
protected:
    // The root is self-signed with shared key 1, and the intermediate holds key 2 and is signed by
    // key 1. release() turns the owning pointers into raw statics that only TearDownTestSuite
    // frees.
    static void SetUpTestSuite()
    {
        root = testsupport::makeRoot(testsupport::sharedRsaKey(1)).release();
        intermediate = testsupport::makeIntermediate(testsupport::sharedRsaKey(2), root, testsupport::sharedRsaKey(1))
                           .release();
    }
    // Mirrors the release() calls in SetUpTestSuite. Freeing here is the only cleanup these two
    // certificates get.
    static void TearDownTestSuite()
    {
        X509_free(root);
        X509_free(intermediate);
    }

    // The key has to be generated first, because the end-entity certificate is issued for
    // impl()->key. That certificate is signed with key 2, the intermediate's key, so it chains to
    // the intermediate.
    void SetUp() override
    {
        keyPair = store.generateKeyPair(u"rotulo", 1024);
        own = testsupport::makeEndEntity(store.impl()->key.get(), intermediate, testsupport::sharedRsaKey(2));
    }

    // Shared by every test in the suite, and null until SetUpTestSuite runs.
    static X509* root;
    static X509* intermediate;
    // gtest builds a new fixture for each test, so every test starts from its own store that has
    // just generated a key.
    FileRepository store;
    KeyPairInfo keyPair;
    X509Ptr own;
};

X509* FileRepositoryTest::root = nullptr;
X509* FileRepositoryTest::intermediate = nullptr;

// A store that never generated a key accepts any login. Every other operation fails with its own
// message.
TEST_F(FileRepositoryTest, FreshStoreHoldsNothing)
{
    FileRepository fresh;
    EXPECT_EQ(fresh.impl()->state, FileStoreState::Empty);
    EXPECT_NO_THROW(fresh.login(u"qualquer"));
    // 0xFF sets all eight kind bits tested in KindFilter, so the failure comes from the empty
    // state and not from the filter.
    EXPECT_EQ(failureText<SearchCertificateException>([&] { fresh.enumerate(0xFF, {}); }),
              "Error - Searching certificates - PKCS#12's Content is empty or user was not logged in");
    EXPECT_EQ(failureText<SignException>([&] { fresh.getPrivateKey(certificateOf(root)); }),
              "Error - Signing - There isn't any private key");
    EXPECT_EQ(failureText<CertificateAddException>([&] { fresh.installCertificate(certificateOf(root)); }),
              "Error - Adding certificate - Cannot extract public key. It lacks a public key.");
}

// Walks one store from KeyOnly through KeyAndCertificate to Saved, then back to KeyOnly.
TEST_F(FileRepositoryTest, StatesFollowGenerationInstallationAndSaving)
{
    EXPECT_EQ(store.impl()->state, FileStoreState::KeyOnly);
    EXPECT_EQ(store.impl()->keyLabel, u"rotulo");
    // A 1024-bit key gives a 128-byte modulus. The exponent 65537 is 0x010001, which is three
    // big-endian bytes.
    EXPECT_EQ(keyPair.modulus.size(), 128U);
    EXPECT_EQ(keyPair.publicExponent, (Bytes{0x01, 0x00, 0x01}));
    EXPECT_TRUE(keyPair.keyId.empty());
    // Even the store's own certificate is refused until it has been installed.
    EXPECT_EQ(failureText<SignException>([&] { store.getPrivateKey(certificateOf(own.get())); }),
              "Error - Signing - DigitalCertificate not present");

    // A CA certificate joins the store without changing its state; an unrelated one is refused.
    EXPECT_TRUE(store.installCertificate(certificateOf(intermediate)));
    EXPECT_EQ(store.impl()->state, FileStoreState::KeyOnly);
    const X509Ptr unrelated = testsupport::makeEndEntity(testsupport::sharedRsaKey(3), intermediate,
                                                         testsupport::sharedRsaKey(2));
    // The end-entity certificate for shared key 3 matches neither the store's key nor a CA, so it
    // is rejected and certificate stays null.
    EXPECT_FALSE(store.installCertificate(certificateOf(unrelated.get())));
    EXPECT_EQ(store.impl()->certificate, nullptr);

    EXPECT_TRUE(store.installCertificate(certificateOf(own.get())));
    EXPECT_EQ(store.impl()->state, FileStoreState::KeyAndCertificate);
    std::ostringstream out;
    store.savePkcs12(u"senha", out);
    EXPECT_EQ(store.impl()->state, FileStoreState::Saved);
    EXPECT_NE(store.impl()->pkcs12, nullptr);
    // Saving again under another password stays in Saved.
    store.savePkcs12(u"outra", out);
    EXPECT_EQ(store.impl()->state, FileStoreState::Saved);

    // A clone shares the implementation; a new key discards everything held.
    const std::unique_ptr<RootRepository> clone = store.clone();
    // Generating through the clone resets the original store's fields, which shows the two share
    // one implementation.
    static_cast<FileRepository&>(*clone).generateKeyPair(u"nova", 1024);
    EXPECT_EQ(store.impl()->state, FileStoreState::KeyOnly);
    EXPECT_EQ(store.impl()->certificate, nullptr);
    EXPECT_EQ(store.impl()->caCertificates, nullptr);
    EXPECT_EQ(store.impl()->pkcs12, nullptr);
    EXPECT_EQ(store.impl()->keyLabel, u"nova");
}

// A 100-bit request fails inside generation. The error is printed on stderr and the thrown message
// is about the modulus. Afterwards the store falls back to Empty with no key.
TEST_F(FileRepositoryTest, FailedGenerationLeavesNoKey)
{
    testsupport::CapturedOutput errors(stderr);
    EXPECT_EQ(failureText<SignBaseException>([&] { store.generateKeyPair(u"x", 100); }), "Cannot extract modulus");
    EXPECT_EQ(errors.text(), "Failed to generate RSA key\n");
    EXPECT_EQ(store.impl()->state, FileStoreState::Empty);
    EXPECT_EQ(store.impl()->key, nullptr);
}

// Installs the store's own certificate, then the intermediate, then the root. Enumeration yields
// them in that order.
TEST_F(FileRepositoryTest, EnumerationYieldsOwnCertificateThenCasInOrder)
{
    store.installCertificate(certificateOf(own.get()));
    store.installCertificate(certificateOf(intermediate));
    store.installCertificate(certificateOf(root));
    // When stopAtFirst is set, the callback returns Stop after every certificate it sees.
    auto names = [&](uint32_t kinds, bool stopAtFirst) {
        std::vector<std::string> seen;
        store.enumerate(kinds, [&](const DigitalCertificate& c) {
            seen.push_back(c.commonName());
            return stopAtFirst ? RootRepository::Then::Stop : RootRepository::Then::Continue;
        });
        return seen;
    };
    const std::string ownName = certificateOf(own.get()).commonName();
    EXPECT_EQ(names(0xFF, false), (std::vector<std::string>{ownName, "AC Intermediaria de Teste", "Raiz de Teste"}));
    // Stop for the own certificate does not end the enumeration; for a CA it does.
    EXPECT_EQ(names(0xFF, true), (std::vector<std::string>{ownName, "AC Intermediaria de Teste"}));
    // 0xF0 keeps only the CA bits and drops the own certificate, which matches only 0x01 to 0x08.
    EXPECT_EQ(names(0xF0, false), (std::vector<std::string>{"AC Intermediaria de Teste", "Raiz de Teste"}));
    EXPECT_EQ(names(0x40, false), (std::vector<std::string>{"Raiz de Teste"}));
    EXPECT_EQ(names(0x10, false), (std::vector<std::string>{"AC Intermediaria de Teste"}));
    EXPECT_EQ(names(0x00, false), (std::vector<std::string>{}));
}

// Maps each certificate to the single kind bits it matches. The end entity matches the four low
// bits, the intermediate matches 0x10, a CA under the root with no path length limit matches 0x20,
// and the self-signed root matches 0x40. No certificate matches 0x80.
TEST_F(FileRepositoryTest, KindFilter)
{
    const X509Ptr openCa = testsupport::issueCertificate(
        {.subject = {{"CN", "AC Aberta"}}, .basicConstraints = "critical,CA:TRUE", .keyUsage = "keyCertSign"},
        testsupport::sharedRsaKey(3), root, testsupport::sharedRsaKey(1));
    const struct {
        X509* certificate;
        std::vector<uint32_t> matching;
    } cases[] = {
        {own.get(), {0x01, 0x02, 0x04, 0x08}},
        {intermediate, {0x10}},
        {openCa.get(), {0x20}},
        {root, {0x40}},
    };
    for (const auto& c : cases) {
        const DigitalCertificate certificate = certificateOf(c.certificate);
        SCOPED_TRACE(certificate.commonName());
        std::vector<uint32_t> matching;
        // The loop tests 0x01 through 0x80. Shifting past 0x80 gives 0x100, which ends it.
        for (uint32_t bit = 0x01; bit <= 0x80; bit <<= 1)
            if (matchesKind(certificate, bit))
                matching.push_back(bit);
        EXPECT_EQ(matching, c.matching);
        // A kind of zero matches nothing, whatever the certificate.
        EXPECT_FALSE(matchesKind(certificate, 0));
    }
}

TEST_F(FileRepositoryTest, IssuerChainAndLookups)
{
    store.installCertificate(certificateOf(own.get()));
    const DigitalCertificate ownCertificate = certificateOf(own.get());
    const std::string fingerprint = ownCertificate.sha1Fingerprint();

    // With only the own certificate installed, the chain holds that one certificate and status 1
    // marks it incomplete.
    CertificateChain partial = store.getChain(ownCertificate);
    EXPECT_EQ(partial.status, 1);
    EXPECT_EQ(partial.certificates.size(), 1U);

    // A candidate with the issuer's name but another key is passed over.
    const X509Ptr impostor = testsupport::issueCertificate(
        {.subject = {{"C", "BR"}, {"O", "PKI de Teste"}, {"CN", "AC Intermediaria de Teste"}},
         .basicConstraints = "critical,CA:TRUE,pathlen:0"},
        testsupport::sharedRsaKey(3), root, testsupport::sharedRsaKey(1));
    // The impostor is installed before the real intermediate. getIssuer must therefore check the
    // issuer's key and not stop at the first certificate whose name matches.
    store.installCertificate(certificateOf(impostor.get()));
    store.installCertificate(certificateOf(intermediate));
    store.installCertificate(certificateOf(root));
    EXPECT_EQ(X509_cmp(store.getIssuer(ownCertificate).x509(), intermediate), 0);

    const CertificateChain chain = store.getChain(ownCertificate);
    // With the intermediate and root present, status 0 means complete, and the root comes last at
    // index 2.
    EXPECT_EQ(chain.status, 0);
    ASSERT_EQ(chain.certificates.size(), 3U);
    EXPECT_EQ(X509_cmp(chain.certificates[2].x509(), root), 0);
    EXPECT_EQ(failureText<DigitalCertiNotFoundException>([&] { store.getIssuer(certificateOf(root)); }),
              "Error - Digital Certificate not found - This DigitalCertificate is self-signed");

    EXPECT_EQ(store.findByFingerprint(fingerprint).sha1Fingerprint(), fingerprint);
    std::string upper = fingerprint;
    // The shown fingerprint must contain lowercase letters, since the uppercased copy is expected
    // to differ and the lookup is case-sensitive.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(failureText<DigitalCertiNotFoundException>([&] { store.findByFingerprint(upper); }),
              "Error - Digital Certificate not found - FingerprintOfCertificate: " + upper);
    EXPECT_EQ(store.findByIssuerAndSerial(ownCertificate.issuerName(), ownCertificate.serialNumber())
                  .sha1Fingerprint(),
              fingerprint);
    // The issuer matches but serial "ff" does not. The message renders the issuer in
    // slash-separated form.
    EXPECT_EQ(failureText<DigitalCertiNotFoundException>(
                  [&] { store.findByIssuerAndSerial(ownCertificate.issuerName(), "ff"); }),
              "Error - Digital Certificate not found - Issuer: /C=BR/O=PKI de Teste/CN=AC Intermediaria de Teste, "
              "Serial Number: ff");
}

// B is signed by a throwaway self-signed A, and a second A is then signed by B, so each names the
// other as issuer. getChain from A stops after A and B with status 1 instead of looping.
TEST_F(FileRepositoryTest, ChainOfCertificatesNamingEachOtherEnds)
{
    EVP_PKEY* keyA = testsupport::sharedRsaKey(1);
    EVP_PKEY* keyB = testsupport::sharedRsaKey(2);
    const testsupport::CertificateOptions a{.subject = {{"CN", "A"}}, .basicConstraints = "critical,CA:TRUE"};
    const testsupport::CertificateOptions b{.subject = {{"CN", "B"}}, .basicConstraints = "critical,CA:TRUE"};
    const X509Ptr firstA = testsupport::issueCertificate(a, keyA);
    const X509Ptr certificateB = testsupport::issueCertificate(b, keyB, firstA.get(), keyA);
    const X509Ptr certificateA = testsupport::issueCertificate(a, keyA, certificateB.get(), keyB);
    store.installCertificate(certificateOf(certificateA.get()));
    store.installCertificate(certificateOf(certificateB.get()));

    const CertificateChain chain = store.getChain(certificateOf(certificateA.get()));
    EXPECT_EQ(chain.status, 1);
    ASSERT_EQ(chain.certificates.size(), 2U);
    EXPECT_EQ(chain.certificates[1].commonName(), "B");
}

TEST_F(FileRepositoryTest, SigningAndDecryptionWithTheStoredKey)
{
    store.installCertificate(certificateOf(own.get()));
    const DigitalCertificate certificate = certificateOf(own.get());
    // The public key is rebuilt from the generated modulus and exponent. The third field is left
    // empty.
    const RsaPublicKeyBytes publicKey{keyPair.modulus, keyPair.publicExponent, {}};
    const Bytes data = {'t', 'e', 'r', 'm', 'o', 's'};
    const Bytes hash = digest(data.data(), data.size(), "SHA256");

    // sign hashes the data itself, while signDigest takes the SHA-256 hash directly. Both must
    // verify against the same hash.
    EXPECT_TRUE(verifyRsaSignature(publicKey, store.sign(data, certificate, "SHA256"), "SHA256", hash));
    EXPECT_TRUE(verifyRsaSignature(publicKey, store.signDigest(hash, certificate, "SHA256"), "SHA256", hash));
    // Without a hash name the bytes themselves are signed.
    const Bytes raw = store.signWithKey(data, store.getPrivateKey(certificate), "");
    // A raw signature is as long as the modulus, 128 bytes.
    EXPECT_EQ(raw.size(), 128U);
    EXPECT_TRUE(verifyRsaSignature(publicKey, raw, "", data));
    // "nada" names no hash algorithm, so signing fails before the key is used.
    EXPECT_EQ(failureText<SignException>([&] { store.signDigestWithKey("nada", hash, keyPair.privateKey); }),
              "Error - Signing - Hash algorithm not found");
    // The root's key is not the store's key, so signing with the root fails.
    EXPECT_EQ(failureText<SignException>([&] { store.sign(data, certificateOf(root), "SHA256"); }),
              "Error - Signing - DigitalCertificate not match in this archive");

    // A block encrypted to the public key with PKCS#1 v1.5 padding.
    const EvpPkeyPtr encryptionKey = toPublicKey(publicKey);
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(encryptionKey.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_encrypt_init(context.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING), 1);
    // A 128-byte buffer is the ciphertext size for a 1024-bit key. EVP_PKEY_encrypt writes the
    // real length into length.
    Bytes block(128);
    size_t length = block.size();
    ASSERT_EQ(EVP_PKEY_encrypt(context.get(), block.data(), &length, data.data(), data.size()), 1);
    EXPECT_EQ(store.decrypt(block, certificate), data);
    // Five zero bytes are not a valid ciphertext. The message ends with the name of the OpenSSL
    // call that failed.
    const std::string text = failureText<DecryptException>([&] { store.decryptWithKey(Bytes(5), keyPair.privateKey); });
    EXPECT_TRUE(text.starts_with("Error - Decrypt - ") && text.ends_with("(EVP_PKEY_decrypt)")) << text;
}

} // namespace
