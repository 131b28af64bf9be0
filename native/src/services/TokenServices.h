#pragma once

// Requests and certificate installation on a PKCS#11 token, on the module
// that the library's settings name. Calls from several threads run one at a
// time.

#include <string>

namespace talvor::sign {

class TokenServices {
public:
    // A new key pair on the token and a request for it with the fixed test
    // subject: the Base64 of the request's DER.
    std::string generateCsrA3(std::string pin) const;

    // Stores the certificate (PEM, DER or Base64 of DER) on the token, next to
    // its keys. One that is already there counts as stored.
    void InstallA3Service(std::string certificate, std::string pin) const;
};

} // namespace talvor::sign
