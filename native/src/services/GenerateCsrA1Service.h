#pragma once

// The first half of an issuance: a new key pair, its PKCS#10 request, the
// signature of the terms of use and the password-protected key file.

#include <cstdint>
#include <string>

#include <openssl/x509.h>

#include "repository/CsrWithSignature.h"

namespace talvor::sign {

class GenerateCsrA1Service {
public:
    // `terms` is Base64; the signature covers its decoded bytes. `keyFilePath`
    // is decoded (UTF-8). The key file is written only once the request
    // and the signature exist, and replaces an earlier one in a single step.
    CsrWithSignature generate(std::string terms, std::string password, std::string keyFilePath, int32_t keySize,
                              std::string keyLabel, std::string c, std::string st, std::string l, std::string o,
                              std::string ou, std::string cn) const;
};

// The request as PEM text, line feeds as line ends.
std::string csrToPem(X509_REQ* request);

} // namespace talvor::sign
