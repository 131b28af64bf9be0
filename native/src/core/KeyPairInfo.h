#pragma once

// The public half of an RSA key as plain bytes, the result of key-pair
// generation, and their conversions to and from OpenSSL key objects.

#include <memory>

#include <openssl/evp.h>

#include "core/Bytes.h"
#include "core/OpenSsl.h"

namespace talvor::sign {

struct RsaPublicKeyBytes {
    Bytes modulus;        // big-endian, no leading zero bytes
    Bytes publicExponent; // big-endian, no leading zero bytes
    Bytes keyId;          // the token's key identifier; empty for file and system keys
};

// Same modulus bytes and the same exponent value; keyId is not compared.
bool operator==(const RsaPublicKeyBytes& a, const RsaPublicKeyBytes& b);

struct KeyPairInfo {
    Bytes modulus;
    Bytes publicExponent;
    Bytes keyId;
    // The creating store's own private-key object; only that store reads it.
    std::shared_ptr<void> privateKey;
};

// Fills the record's modulus and exponent from an RSA key; keyId is left as it is.
void readRsaPublicKey(const EVP_PKEY* key, RsaPublicKeyBytes& record);

// The public half of an RSA key object, with an empty keyId.
RsaPublicKeyBytes publicKeyBytes(const EVP_PKEY* key);

// A key object holding only the public key of the record.
EvpPkeyPtr toPublicKey(const RsaPublicKeyBytes& record);

// True when `signature` is an RSA PKCS#1 v1.5 signature over `digest` by the
// record's key. With an empty hash name the signed block must be the digest
// itself; otherwise it is the DigestInfo of the named hash.
bool verifyRsaSignature(const RsaPublicKeyBytes& record, const Bytes& signature, const char* hashName,
                        const Bytes& digest);

} // namespace talvor::sign
