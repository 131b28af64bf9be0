#include <filesystem>

#include <gtest/gtest.h>

#include "support/SystemStoreFixture.h"

namespace {

using namespace talvor::platform;
using testsupport::SystemStoreTest;

class CertificateStoresTest : public SystemStoreTest {
protected:
    // Adds the certificate to "CA" and gives the add's result and last error.
    static std::pair<bool, uint32_t> addToCa(X509* certificate)
    {
        const talvor::sign::Bytes der = testsupport::toDer(certificate);
        const CertStoreHandle store = CertOpenSystemStoreW(0, u"CA");
        SetLastError(0);
        const bool added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                            static_cast<uint32_t>(der.size()), CERT_STORE_ADD_NEWER, nullptr);
        const uint32_t error = GetLastError();
        CertCloseStore(store, 0);
        return {added, error};
    }

    static std::string notBeforeIn(const char16_t* storeName)
    {
        const CertStoreHandle store = CertOpenSystemStoreW(0, storeName);
        const CertContext* context = CertEnumCertificatesInStore(store, nullptr);
        const talvor::sign::DigitalCertificate certificate(context->encoded.data(),
                                                           static_cast<int32_t>(context->encoded.size()));
        const ASN1_TIME* time = X509_get0_notBefore(certificate.x509());
        CertFreeCertificateContext(context);
        CertCloseStore(store, 0);
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)), ASN1_STRING_length(time));
    }
};

TEST_F(CertificateStoresTest, AddNewerKeepsTheExistingCopyUnlessTheNewOneIsNewer)
{
    // Two issues of one certificate (same issuer and serial number) that differ in notBefore.
    const auto issue = [](const char* notBefore) {
        testsupport::CertificateOptions options;
        options.subject = {{"CN", "AC Reemitida"}};
        options.serialHex = "2A";
        options.basicConstraints = "critical,CA:TRUE,pathlen:0";
        options.notBefore = notBefore;
        options.notAfter = "20400101000000Z";
        return testsupport::issueCertificate(options, otherKey, root, rootKey);
    };
    const testsupport::X509Ptr older = issue("20240101000000Z");
    const testsupport::X509Ptr newer = issue("20250101000000Z");

    EXPECT_EQ(addToCa(older.get()), std::make_pair(true, 0U));
    EXPECT_EQ(addToCa(older.get()), std::make_pair(false, CRYPT_E_EXISTS));
    EXPECT_EQ(addToCa(newer.get()), std::make_pair(true, 0U));
    EXPECT_EQ(addToCa(older.get()), std::make_pair(false, CRYPT_E_EXISTS));
    EXPECT_EQ(namesIn(u"CA").size(), 1U);
    EXPECT_EQ(notBeforeIn(u"CA"), "20250101000000Z");
}

TEST_F(CertificateStoresTest, StoresAreFoldersOfDerFilesAndNamesIgnoreCase)
{
    addTo(u"My", own);
    namespace fs = std::filesystem;
    const fs::path store = folder.path() / "MY";
    ASSERT_TRUE(fs::is_directory(store));
    std::string id = talvor::sign::DigitalCertificate(testsupport::duplicate(own)).sha1Fingerprint();
    std::erase(id, ' ');
    const talvor::sign::Bytes der = testsupport::toDer(own);
    EXPECT_EQ(testsupport::readFile(store / (id + ".cer")), std::string(der.begin(), der.end()));
    EXPECT_EQ(namesIn(u"MY"), std::vector<std::string>{"Titular"});

    // The end of a walk is reported as "not found".
    const CertStoreHandle handle = CertOpenSystemStoreW(0, u"ROOT");
    EXPECT_EQ(CertEnumCertificatesInStore(handle, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    CertCloseStore(handle, 0);
}

} // namespace
