#pragma once

// Keys and certificates made in code for the tests: a self-signed root, an
// intermediate CA with path length 0 and end-entity certificates, each with
// the extensions, subject entries and validity a test asks for.

#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include "core/Bytes.h"
#include "core/OpenSsl.h"

namespace testsupport {

using talvor::sign::EvpPkeyPtr;
using talvor::sign::X509Ptr;

// A new RSA key (public exponent 65537).
EvpPkeyPtr makeRsaKey(int bits = 2048);

// One number of an RSA key, big-endian: OSSL_PKEY_PARAM_RSA_N, _E, _D.
talvor::sign::Bytes rsaNumber(EVP_PKEY* key, const char* name);

// A 2048-bit RSA key made once per process for each slot, so that a suite
// pays for key generation only once. The key lives until the process ends.
EVP_PKEY* sharedRsaKey(int slot = 0);

struct NameField {
    std::string field;        // short name or dotted number: "CN", "O", "2.5.4.11"
    std::string value;
    int type = MBSTRING_UTF8; // MBSTRING_* lets OpenSSL choose; V_ASN1_* stores the bytes as given
};

struct OtherNameField {
    std::string oid;
    std::string value;
    int type = V_ASN1_OCTET_STRING; // or V_ASN1_PRINTABLESTRING, V_ASN1_UTF8STRING, ...
};

struct CertificateOptions {
    std::vector<NameField> subject{{"CN", "Teste"}};
    std::string serialHex = "01";  // BN_hex2bn form; "-05" gives a negative serial
    bool version1 = false;         // no version field and no extensions
    long versionField = -1;        // a version field of this value instead (2 is version 3)
    std::string notBefore;         // ASN.1 time text: 15 characters GeneralizedTime, 13 UTCTime;
    std::string notAfter;          // empty: a day ago and a year from now
    // Extension values in OpenSSL's configuration syntax; empty leaves the extension out.
    std::string basicConstraints;   // "critical,CA:TRUE,pathlen:0"
    std::string keyUsage;           // "critical,digitalSignature,keyEncipherment"
    std::string extendedKeyUsage;   // "clientAuth,emailProtection"
    std::vector<std::string> certificatePolicies; // policy identifiers, dotted
    // subjectAltName: otherNames first, then e-mail addresses, DNS names and IP addresses.
    std::vector<OtherNameField> otherNames;
    std::vector<std::string> emails;
    std::vector<std::string> dnsNames;
    std::vector<std::string> ipAddresses; // "127.0.0.1"
    // An extension of this kind whose value is not DER, added last.
    int undecodableExtension = NID_undef;
};

// A certificate for `key` signed with SHA-256 by `issuerKey` under the
// subject name of `issuer`; with no issuer it is self-issued and signed by `key`.
X509Ptr issueCertificate(const CertificateOptions& options, EVP_PKEY* key, X509* issuer = nullptr,
                         EVP_PKEY* issuerKey = nullptr);

// A self-signed root CA (basicConstraints CA, keyCertSign and cRLSign).
X509Ptr makeRoot(EVP_PKEY* key, const std::string& commonName = "Raiz de Teste");

// A CA with path length 0 under `issuer`.
X509Ptr makeIntermediate(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                         const std::string& commonName = "AC Intermediaria de Teste");

// An end-entity certificate under `issuer`: the given options, with
// basicConstraints CA:FALSE and digitalSignature, keyEncipherment where the
// options leave them empty.
X509Ptr makeEndEntity(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, CertificateOptions options = {});

std::string toPem(X509* certificate);
talvor::sign::Bytes toDer(X509* certificate);
std::string toBase64(X509* certificate); // DER in Base64 on one line, the issued certificate's form

// The certificate's own copy, for APIs that take ownership.
X509Ptr duplicate(X509* certificate);

// An older edition of the certificate: the same names, serial number, key and
// extensions, valid from `notBefore` (ASN.1 time text), signed again by `issuerKey`.
X509Ptr olderEdition(X509* certificate, EVP_PKEY* issuerKey, const std::string& notBefore = "20200101000000Z");

} // namespace testsupport
