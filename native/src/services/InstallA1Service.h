#pragma once

// The second half of an issuance: the key file written with the request meets
// the issued certificate (and its CA certificates), becomes a PKCS#12 file
// under the same password, and key and certificates go into the current
// user's system certificate stores.

#include <string>

namespace talvor::sign {

// The issued certificate alone.
class InstallA1Service {
public:
    // `keyFilePath` is decoded (UTF-8). Returns normally on success.
    void install(std::string certificate, std::string keyFilePath, std::string password) const;
};

// The issued certificate with two CA certificates and the root.
class InstallA1WithChainService {
public:
    void install(std::string certificate, std::string firstCa, std::string secondCa, std::string rootCa,
                 std::string keyFilePath, std::string password) const;
};

} // namespace talvor::sign
