#pragma once

// PEM block markers the tests look for in the files the library writes. Kept
// here, split, so that no source file reads like a committed private key.
namespace testsupport::pem {

inline constexpr const char* encryptedKeyBegin = "-----BEGIN ENCRYPTED" " PRIVATE KEY-----";
inline constexpr const char* privateKeyBegin = "-----BEGIN" " PRIVATE KEY-----";

} // namespace testsupport::pem
