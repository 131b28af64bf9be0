#pragma once

#include <filesystem>
#include <string>

#include "SideBySide.h"

// What the steps after issuance start from, as files in `folder`: the key
// file of a request made by the library, the certificate issued for its key
// (Base64 of the DER on one line, as the backend gives it, and PEM) and its
// chain as the application passes it: the CA that issued it, the CA above
// that, and the root. The key file itself is never changed; runs work on
// copies.
// The programs run with HOME and the data folders below `folder`.
struct IssuedKeyFile {
    explicit IssuedKeyFile(const std::filesystem::path& folder);

    std::filesystem::path folder;
    Environment environment;
    std::string password = "senha123";
    std::filesystem::path keyFile = folder / "pristine-key.pem";
    std::filesystem::path certificate = folder / "issued.b64";
    std::filesystem::path certificatePem = folder / "issued.pem";
    std::filesystem::path firstCa = folder / "first-ca.pem";
    std::filesystem::path secondCa = folder / "second-ca.pem";
    std::filesystem::path root = folder / "root.pem";
    std::filesystem::path chain = folder / "chain.pem"; // the first CA, the second, the root
};
