#pragma once

// The current user's certificate database in a temporary folder, and a small
// PKI for it: a root, an intermediate CA under it and an end-entity
// certificate under that, each with its own key.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CertificateStore.h"
#include "certificate/DigitalCertificate.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace testsupport {

class SystemStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    void SetUp() override { setenv("VARENTIS_STORE_ROOT", folder.path().c_str(), 1); }
    void TearDown() override { unsetenv("VARENTIS_STORE_ROOT"); }

    // An end-entity certificate under the intermediate CA, with a serial
    // number of its own: the database holds one certificate per issuer and serial.
    static X509Ptr endEntity(EVP_PKEY* key, const std::string& commonName, const std::string& notBefore = {},
                             const std::string& notAfter = {});

    // The database VARENTIS_STORE_ROOT names.
    static talvor::platform::CertificateStore database();

    // Puts the certificate with its key into "MY", as an import does.
    static void addWithKey(X509* certificate, EVP_PKEY* key);
    // Puts the certificate (without key) into "AddressBook", "CA" or "ROOT".
    static void addTo(const char16_t* store, X509* certificate);
    // The common names the named store holds, in the store's order.
    static std::vector<std::string> namesIn(const char16_t* store);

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

// The key as the database takes it: PKCS#8, wiped when it goes.
talvor::platform::SecretBytes pkcs8Of(EVP_PKEY* key);

} // namespace testsupport
