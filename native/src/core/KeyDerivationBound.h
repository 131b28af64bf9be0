#pragma once

// A bound on the password-based key derivation that a file read from disk can
// ask for. Its parameters are the file's own: a key file or PKCS#12 may name
// 2^31-1 iterations or more, and OpenSSL would derive for hours before the
// password is even checked.

#include <cstdint>
#include <string>

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace talvor::sign {

// Work of one derivation: its iteration count (PBKDF2, PKCS#5 v1, PKCS#12),
// or N*r*p for scrypt, whose block mix costs about what one iteration does.
// The library writes 2048 iterations, current tools write up to a few
// hundred thousand; one derivation at the bound takes under a second.
// (scrypt's memory is bounded by OpenSSL itself, its time is not: p repeats
// the work in the same memory.)
constexpr std::uint64_t maxKeyDerivationWork = 1'000'000;

// All the derivations that opening one PKCS#12 may run: its MAC, a
// certificate safe and a key bag at the bound, and room for one more.
constexpr std::uint64_t maxPkcs12KeyDerivationWork = 4 * maxKeyDerivationWork;

// Empty when deriving a key by `algorithm` stays within the bound, else the
// reason. Algorithms that derive nothing, or that OpenSSL does not know,
// pass: the reader refuses those itself.
std::string keyDerivationRefusal(const X509_ALGOR& algorithm);

// The same for everything that opening `pkcs12` with `password` derives: the
// MAC, every encrypted safe and every shrouded key bag, also those inside an
// encrypted safe (decrypted here once its own derivation passed the check).
// Call it with the algorithms that PKCS12_parse will use (LegacyAlgorithms).
std::string pkcs12KeyDerivationRefusal(PKCS12& pkcs12, const char* password);

} // namespace talvor::sign
