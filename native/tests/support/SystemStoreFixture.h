#pragma once

// The current user's certificate database in a temporary folder, and a small
// PKI for it: a root, an intermediate CA under it and an end-entity
// certificate under that, each with its own key.

#include <cstdlib>
#include <string>
#include <vector>

#include <openssl/pkcs12.h>

#include <gtest/gtest.h>

#include "CertStores.h"
#include "LastError.h"
#include "certificate/DigitalCertificate.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace testsupport {

class SystemStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Short keys keep the suite fast.
        rootKey = makeRsaKey(1024).release();
        intermediateKey = makeRsaKey(1024).release();
        ownKey = makeRsaKey(1024).release();
        otherKey = makeRsaKey(1024).release();
        root = makeRoot(rootKey).release();
        intermediate = makeIntermediate(intermediateKey, root, rootKey).release();
        own = endEntity(ownKey, "Titular").release();
    }
    static void TearDownTestSuite()
    {
        X509_free(root);
        X509_free(intermediate);
        X509_free(own);
        for (EVP_PKEY* key : {rootKey, intermediateKey, ownKey, otherKey})
            EVP_PKEY_free(key);
    }

    void SetUp() override
    {
        setenv("VARENTIS_STORE_ROOT", folder.path().c_str(), 1);
        talvor::platform::SetLastError(0);
    }
    void TearDown() override { unsetenv("VARENTIS_STORE_ROOT"); }

    // An end-entity certificate under the intermediate CA, with a serial
    // number of its own: the database holds one certificate per issuer and serial.
    static X509Ptr endEntity(EVP_PKEY* key, const std::string& commonName, const std::string& notBefore = {},
                             const std::string& notAfter = {})
    {
        static int issued = 0;
        CertificateOptions options;
        options.subject = {{"CN", commonName}};
        options.serialHex = "1" + std::to_string(1000 + ++issued);
        options.notBefore = notBefore;
        options.notAfter = notAfter;
        return makeEndEntity(key, intermediate, intermediateKey, options);
    }

    // Puts the certificate with its key into "MY", as an import of a PKCS#12 does.
    static void addWithKey(X509* certificate, EVP_PKEY* key)
    {
        using namespace talvor::platform;
        const std::unique_ptr<PKCS12, decltype(&PKCS12_free)> pkcs12(
            PKCS12_create("transfer", "Titular", key, certificate, nullptr, 0, 0, 0, 0, 0), &PKCS12_free);
        ASSERT_TRUE(pkcs12);
        unsigned char* der = nullptr;
        const int length = i2d_PKCS12(pkcs12.get(), &der);
        const DataBlob blob{static_cast<uint32_t>(length), der};
        const CertStoreHandle imported = PFXImportCertStore(&blob, u"transfer", CRYPT_EXPORTABLE);
        OPENSSL_free(der);
        ASSERT_NE(imported, nullptr) << GetLastError();
        const CertContext* context = CertEnumCertificatesInStore(imported, nullptr);
        const CertStoreHandle my = CertOpenSystemStoreW(0, u"MY");
        EXPECT_TRUE(CertAddCertificateContextToStore(my, context, CERT_STORE_ADD_NEWER, nullptr)) << GetLastError();
        CertFreeCertificateContext(context);
        CertCloseStore(my, 0);
        CertCloseStore(imported, 0);
        SetLastError(0);
    }

    // Puts the certificate (without key) straight into the named store of the current user.
    static void addTo(const char16_t* store, X509* certificate)
    {
        using namespace talvor::platform;
        const talvor::sign::Bytes der = toDer(certificate);
        const CertStoreHandle handle = CertOpenSystemStoreW(0, store);
        ASSERT_NE(handle, nullptr) << talvor::platform::GetLastError();
        EXPECT_TRUE(CertAddEncodedCertificateToStore(handle, X509_ASN_ENCODING, der.data(),
                                                     static_cast<uint32_t>(der.size()), CERT_STORE_ADD_NEWER, nullptr));
        CertCloseStore(handle, 0);
    }

    // The common names held by the named store, in the store's order.
    static std::vector<std::string> namesIn(const char16_t* store)
    {
        using namespace talvor::platform;
        std::vector<std::string> names;
        const CertStoreHandle handle = CertOpenSystemStoreW(0, store);
        const CertContext* context = nullptr;
        while ((context = CertEnumCertificatesInStore(handle, context)) != nullptr)
            names.push_back(talvor::sign::DigitalCertificate(context->encoded.data(),
                                                             static_cast<int32_t>(context->encoded.size()))
                                .commonName());
        CertCloseStore(handle, 0);
        SetLastError(0);
        return names;
    }

    static talvor::sign::DigitalCertificate certificateOf(X509* certificate)
    {
        return talvor::sign::DigitalCertificate(duplicate(certificate));
    }

    static EVP_PKEY* rootKey;
    static EVP_PKEY* intermediateKey;
    static EVP_PKEY* ownKey;
    static EVP_PKEY* otherKey; // for certificates of other people
    static X509* root;
    static X509* intermediate;
    static X509* own;
    TempDir folder;
};

} // namespace testsupport
