#pragma once

// How an operation of the user's certificate database failed.

#include <stdexcept>
#include <string>

namespace talvor::platform {

enum class StoreFailure {
    Unavailable, // the folder or database cannot be opened or made
    ReadOnly,    // the folder or its database may not be written
    Locked,      // a password protects the database
    NoKey,       // the certificate has no private key here
    BadData,     // a certificate, key, input or value that cannot be used
    Database,    // the database refused an operation
    Unfinished,  // a replacement cut short could be neither completed nor undone (CertificateStore::open)
};

class StoreError : public std::runtime_error {
public:
    StoreError(StoreFailure failure, const std::string& text) : std::runtime_error(text), failure_(failure) {}
    StoreFailure failure() const { return failure_; }

private:
    StoreFailure failure_;
};

} // namespace talvor::platform
