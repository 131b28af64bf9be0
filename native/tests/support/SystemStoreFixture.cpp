/*
 * Defines the suite-wide keys and certificates, created once before the suite and freed after it.
 * It also provides helpers that add certificates to the store named by VARENTIS_STORE_ROOT and
 * read a store back through SystemRepositoryImpl. The variable is set per test by SetUp, so
 * database() and the add and read helpers work only inside a test.
 */
#include "support/SystemStoreFixture.h"

#include <openssl/x509.h>

#include "certificate/CertificateDetails.h"
#include "windows/SystemRepositoryImpl.h"

namespace testsupport {

EVP_PKEY* SystemStoreTest::rootKey = nullptr;
EVP_PKEY* SystemStoreTest::intermediateKey = nullptr;
EVP_PKEY* SystemStoreTest::ownKey = nullptr;
EVP_PKEY* SystemStoreTest::otherKey = nullptr;
X509* SystemStoreTest::root = nullptr;
X509* SystemStoreTest::intermediate = nullptr;
X509* SystemStoreTest::own = nullptr;

using namespace talvor;

void SystemStoreTest::SetUpTestSuite()
{
    // Short keys keep the suite fast.
    rootKey = makeRsaKey(1024).release();
    // The order matters: the intermediate is signed with the root, and endEntity signs with
    // intermediate and intermediateKey, so both must already exist.
    intermediateKey = makeRsaKey(1024).release();
    ownKey = makeRsaKey(1024).release();
    otherKey = makeRsaKey(1024).release();
    root = makeRoot(rootKey).release();
    intermediate = makeIntermediate(intermediateKey, root, rootKey).release();
    own = endEntity(ownKey, "Titular").release();
}

void SystemStoreTest::TearDownTestSuite()
{
    X509_free(root);
    X509_free(intermediate);
    X509_free(own);
    // otherKey has no certificate here but is freed with the others.
    for (EVP_PKEY* key : {rootKey, intermediateKey, ownKey, otherKey})
        EVP_PKEY_free(key);
}

X509Ptr SystemStoreTest::endEntity(EVP_PKEY* key, const std::string& commonName, const std::string& notBefore,
                                   const std::string& notAfter)
{
    // The counter gives serials "11001", "11002" and so on, one per call within the process, so no
    // two end-entity certificates share issuer and serial.
    static int issued = 0;
    CertificateOptions options;
    options.subject = {{"CN", commonName}};
    options.serialHex = "1" + std::to_string(1000 + ++issued);
    options.notBefore = notBefore;
    options.notAfter = notAfter;
    return makeEndEntity(key, intermediate, intermediateKey, options);
}

platform::CertificateStore SystemStoreTest::database()
{
    // Reads VARENTIS_STORE_ROOT, which exists only between SetUp and TearDown.
    return platform::CertificateStore::open(std::getenv("VARENTIS_STORE_ROOT"));
}

platform::SecretBytes pkcs8Of(EVP_PKEY* key)
{
    // The PKCS#8 DER is copied into SecretBytes, then the OpenSSL buffer is cleared before it is
    // freed.
    const sign::OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(EVP_PKEY2PKCS8(key));
    unsigned char* der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
    platform::SecretBytes secret(platform::Bytes(der, der + length));
    OPENSSL_clear_free(der, static_cast<size_t>(length));
    return secret;
}

namespace {

std::string nameOf(X509* certificate)
{
    return sign::displayNameUtf8(X509_get_subject_name(certificate));
}

} // namespace

void SystemStoreTest::addWithKey(X509* certificate, EVP_PKEY* key)
{
    const platform::SecretBytes pkcs8 = pkcs8Of(key);
    // The entry holds a pointer to the local pkcs8, which lives until add returns.
    EXPECT_EQ(database().add(platform::StoreKind::My, {toDer(certificate), nameOf(certificate), &pkcs8}),
              platform::AddResult::Added);
}

void SystemStoreTest::addTo(const char16_t* store, X509* certificate)
{
    const std::u16string name = store;
    // Any name other than "ROOT" or "CA" maps to AddressBook.
    const platform::StoreKind kind = name == u"ROOT" ? platform::StoreKind::Root
                                     : name == u"CA" ? platform::StoreKind::Ca
                                                     : platform::StoreKind::AddressBook;
    EXPECT_EQ(database().add(kind, {toDer(certificate), nameOf(certificate)}), platform::AddResult::Added);
}

std::vector<std::string> SystemStoreTest::namesIn(const char16_t* store)
{
    std::vector<std::string> names;
    // Names are read through SystemRepositoryImpl rather than database(), so the result shows what
    // that implementation sees.
    for (const sign::StoreEntry& entry : sign::SystemRepositoryImpl().openSystemStore(store))
        names.push_back(entry.certificate.commonName());
    return names;
}

} // namespace testsupport
