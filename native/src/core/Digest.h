#pragma once

#include <cstddef>

#include "core/Bytes.h"

namespace talvor::sign {

// The digest of `length` bytes at `data` with the hash OpenSSL knows by
// `hashName` ("SHA1", "SHA256", ...). An empty name gives an empty digest; an
// unknown one fails with SignException "Invalid option for hash".
Bytes digest(const void* data, size_t length, const char* hashName);

// The identifier PKCS#11 tools and certificate databases give an RSA key: the
// SHA-1 of its modulus read as an unsigned number (leading zero bytes dropped).
Bytes rsaKeyIdentifier(const Bytes& modulus);

} // namespace talvor::sign
