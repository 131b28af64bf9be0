#pragma once

// Named RSA key containers of the current user and the two ways to use their
// keys: provider handles (hash, sign, export) and key-storage handles (sign
// a digest, decrypt). A container is a private key in the user's NSS database
// (NssDatabase.h) whose nickname is the container's name; a handle keeps the
// database open until it is released.

#include <cstdint>
#include <string>
#include <vector>

#include "NssDatabase.h"

namespace talvor::platform {

using CryptProvHandle = uintptr_t;
using CryptKeyHandle = uintptr_t;
using CryptHashHandle = uintptr_t;
using NCryptKeyHandle = uintptr_t;

// The RSA provider with SHA-2 hashes and AES that the key containers belong to.
extern const char16_t RSA_AES_PROVIDER[];
constexpr uint32_t PROV_RSA_AES = 24;

constexpr uint32_t CRYPT_NEWKEYSET = 0x8;
constexpr uint32_t AT_KEYEXCHANGE = 1;
constexpr uint32_t AT_SIGNATURE = 2;
constexpr uint32_t CRYPT_EXPORTABLE = 0x1;
constexpr uint32_t CRYPT_USER_PROTECTED = 0x2;
constexpr uint32_t CRYPT_FORCE_KEY_PROTECTION_HIGH = 0x8000;
constexpr uint32_t PUBLICKEYBLOB = 6;
constexpr uint32_t PRIVATEKEYBLOB = 7;
constexpr uint32_t CALG_SHA1 = 0x8004;
constexpr uint32_t CALG_SHA_256 = 0x800c;
constexpr uint32_t CALG_SHA_384 = 0x800d;
constexpr uint32_t CALG_SHA_512 = 0x800e;

// Opens the container `container` of the provider: the key of that name in the
// database. With CRYPT_NEWKEYSET creates it (failing when it exists); the new
// container holds no key until CryptGenKey. Failures set the last error and return false.
bool CryptAcquireContextW(CryptProvHandle* provider, const char16_t* container, const char16_t* providerName,
                          uint32_t providerType, uint32_t flags);
bool CryptReleaseContext(CryptProvHandle provider, uint32_t flags);
// A new RSA key of the size in the upper 16 bits of `flags`, generated in the
// database, becomes the container's key (the handle's from then on).
// CRYPT_EXPORTABLE lets it be exported; the protection flags are the
// database's password, so they change nothing here.
bool CryptGenKey(CryptProvHandle provider, uint32_t keySpec, uint32_t flags, CryptKeyHandle* key);
bool CryptDestroyKey(CryptKeyHandle key);
// PRIVATEKEYBLOB or PUBLICKEYBLOB; with no buffer only the size is given.
bool CryptExportKey(CryptKeyHandle key, CryptKeyHandle exportKey, uint32_t blobType, uint32_t flags,
                    unsigned char* data, uint32_t* length);
bool CryptCreateHash(CryptProvHandle provider, uint32_t algorithm, CryptKeyHandle key, uint32_t flags,
                     CryptHashHandle* hash);
bool CryptHashData(CryptHashHandle hash, const unsigned char* data, uint32_t length, uint32_t flags);
// PKCS#1 v1.5 signature of the hash with the container's key, least significant byte first.
bool CryptSignHashW(CryptHashHandle hash, uint32_t keySpec, const char16_t* description, uint32_t flags,
                    unsigned char* signature, uint32_t* length);
bool CryptDestroyHash(CryptHashHandle hash);

// Key-storage functions return their status (0 for success) and leave the last error alone.
struct BCRYPT_PKCS1_PADDING_INFO {
    const char16_t* algorithm; // hash name for the DigestInfo; none signs the bytes as given
};
constexpr uint32_t BCRYPT_PAD_PKCS1 = 0x2;
constexpr uint32_t NCRYPT_PAD_PKCS1_FLAG = 0x2;

int32_t NCryptSignHash(NCryptKeyHandle key, const void* paddingInfo, const unsigned char* hash, uint32_t hashLength,
                       unsigned char* signature, uint32_t signatureLength, uint32_t* resultLength, uint32_t flags);
int32_t NCryptDecrypt(NCryptKeyHandle key, const unsigned char* input, uint32_t inputLength, const void* paddingInfo,
                      unsigned char* output, uint32_t outputLength, uint32_t* resultLength, uint32_t flags);
int32_t NCryptFreeObject(NCryptKeyHandle object);

// For the certificate stores: handles on the key of the database with that
// CKA_ID. The handles are released as above.
namespace keystore {
CryptProvHandle openProvider(const nss::DatabaseRef& database, const std::vector<unsigned char>& keyId);
NCryptKeyHandle openStorageKey(const nss::DatabaseRef& database, const std::vector<unsigned char>& keyId);
} // namespace keystore

} // namespace talvor::platform
