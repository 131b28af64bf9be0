#pragma once

#include <cstddef>

#include "core/Bytes.h"

namespace talvor::sign {

// The digest of `length` bytes at `data` with the hash OpenSSL knows by
// `hashName` ("SHA1", "SHA256", ...). An empty name gives an empty digest; an
// unknown one fails with SignException "Invalid option for hash".
Bytes digest(const void* data, size_t length, const char* hashName);

} // namespace talvor::sign
