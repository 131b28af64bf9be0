#pragma once

// The current user's certificate stores, as views of the user's NSS database
// (NssDatabase.h):
//   "MY"          certificates whose private key is in the database,
//   "ROOT"        certificates trusted as issuers for e-mail and code signing
//                 (never for TLS servers),
//   "CA"          other CA certificates, kept without trust for chains,
//   "AddressBook" every other certificate.
// A certificate is in exactly one of them. The stores an import makes live in
// memory. This system has no machine-wide stores: those open empty.
// Failures set the calling thread's last error.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KeyContainers.h"

namespace talvor::platform {

struct CertStore;
using CertStoreHandle = CertStore*;

// One certificate of a store, as a store hands it out; release it with
// CertFreeCertificateContext (or by passing it back to the enumeration).
// It holds the encoding, not the database's object, so it stays valid after
// its store is closed.
struct CertContext {
    std::vector<unsigned char> encoded; // DER
    std::shared_ptr<struct StoreData> store;
    std::string id; // lower-case hexadecimal SHA-1 of `encoded`
    size_t position = 0;
};

struct DataBlob {
    uint32_t size = 0;
    const unsigned char* data = nullptr;
};

constexpr uint32_t X509_ASN_ENCODING = 0x1;
constexpr uint32_t PKCS_7_ASN_ENCODING = 0x10000;
constexpr uintptr_t CERT_STORE_PROV_SYSTEM_W = 10;
constexpr uint32_t CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x20000;
constexpr uint32_t CERT_STORE_READONLY_FLAG = 0x8000;
constexpr uint32_t CERT_FIND_SHA1_HASH = 0x10000;
constexpr uint32_t CERT_STORE_ADD_NEWER = 6;
constexpr uint32_t CERT_KEY_CONTAINER_PROP_ID = 2; // the key's name, as UTF-16 with its NUL (read only)
constexpr uint32_t CERT_FRIENDLY_NAME_PROP_ID = 11; // the NSS nickname, as UTF-16 with its NUL
constexpr uint32_t CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG = 0x40000;
constexpr uint32_t CERT_NCRYPT_KEY_SPEC = 0xFFFFFFFF;

// The current user's store of that name (names compare without case); the
// database is created when missing. Other names fail with ERROR_FILE_NOT_FOUND.
CertStoreHandle CertOpenSystemStoreW(uintptr_t provider, const char16_t* name);
// Only CERT_STORE_PROV_SYSTEM_W with CERT_SYSTEM_STORE_LOCAL_MACHINE, read-only: an empty store.
CertStoreHandle CertOpenStore(uintptr_t storeProvider, uint32_t encoding, uintptr_t provider, uint32_t flags,
                              const void* name);
// Contexts handed out stay valid after their store is closed.
bool CertCloseStore(CertStoreHandle store, uint32_t flags);

// The certificate after `previous` (which is released), or none with the
// last error CRYPT_E_NOT_FOUND at the end.
const CertContext* CertEnumCertificatesInStore(CertStoreHandle store, const CertContext* previous);
// CERT_FIND_SHA1_HASH with a 20-byte DataBlob.
const CertContext* CertFindCertificateInStore(CertStoreHandle store, uint32_t encoding, uint32_t flags,
                                              uint32_t findType, const void* findParameter,
                                              const CertContext* previous);
bool CertFreeCertificateContext(const CertContext* context);

// CERT_STORE_ADD_NEWER: a certificate with the same issuer and serial number
// already in the database stays unless the new one has a later notBefore; then
// the add fails with CRYPT_E_EXISTS. The same certificate added to "ROOT" gets
// the trust, and added to "MY" with a key gets its missing key; otherwise it
// is refused the same way. The context's friendly name becomes the nickname,
// and a key it carries goes into the database with it.
bool CertAddCertificateContextToStore(CertStoreHandle store, const CertContext* context, uint32_t disposition,
                                      const CertContext** added);
bool CertAddEncodedCertificateToStore(CertStoreHandle store, uint32_t encoding, const unsigned char* encoded,
                                      uint32_t length, uint32_t disposition, const CertContext** added);

// `data` points to a DataBlob.
bool CertSetCertificateContextProperty(const CertContext* context, uint32_t propertyId, uint32_t flags,
                                       const void* data);
bool CertGetCertificateContextProperty(const CertContext* context, uint32_t propertyId, void* data,
                                       uint32_t* length);

// A temporary store in memory with the PKCS#12's certificates; its key stays
// in memory with its certificate and enters the database (exportable with
// CRYPT_EXPORTABLE) when that certificate is added to "MY". The database is
// opened here, so a locked one fails before anything is written.
CertStoreHandle PFXImportCertStore(const DataBlob* pfx, const char16_t* password, uint32_t flags);

// The private key in the database of the certificate: with
// CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG a key-storage handle, else a provider handle.
bool CryptAcquireCertificatePrivateKey(const CertContext* context, uint32_t flags, void* reserved, uintptr_t* key,
                                       uint32_t* keySpec, int32_t* callerFree);

constexpr uint32_t CERT_TRUST_IS_NOT_TIME_VALID = 0x1;
constexpr uint32_t CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x8;
constexpr uint32_t CERT_TRUST_IS_UNTRUSTED_ROOT = 0x20;
constexpr uint32_t CERT_TRUST_IS_CYCLIC = 0x80;
constexpr uint32_t CERT_TRUST_INVALID_BASIC_CONSTRAINTS = 0x400;
constexpr uint32_t CERT_TRUST_IS_PARTIAL_CHAIN = 0x10000;

struct CertChainParameters {
    uint32_t size = 0;
};

struct CertChainContext {
    uint32_t errorStatus = 0;
    std::vector<const CertContext*> elements; // the certificate itself first
};

// Builds the chain from the certificates of the database and of the
// certificate's own store; only a certificate of "ROOT" ends it trusted, and
// only a CA certificate issues (else CERT_TRUST_INVALID_BASIC_CONSTRAINTS).
bool CertGetCertificateChain(void* engine, const CertContext* context, const void* time, CertStoreHandle additional,
                             const CertChainParameters* parameters, uint32_t flags, void* reserved,
                             const CertChainContext** chain);
void CertFreeCertificateChain(const CertChainContext* chain);

} // namespace talvor::platform
