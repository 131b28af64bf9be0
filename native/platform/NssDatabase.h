#pragma once

// One NSS database folder open as a slot of its own (SECMOD_OpenUserDB). NSS
// is set up with NSS_InitContext, never NSS_Init, while any database is open
// and shut down after the last one goes, so a host's own NSS set-up is never
// touched and between calls the library holds no NSS state. Opening the same
// folder twice gives the same database.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <pkcs11.h>

#include "NssHandles.h"

namespace talvor::platform::nss {

class Context;

class Database {
public:
    // See CertificateStore::open.
    static std::shared_ptr<Database> open(const std::filesystem::path& folder, bool create);

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    PK11SlotInfo* slot() const { return slot_.get(); }
    // NSS names this database's certificates "<token>:<nickname>".
    const std::string& tokenName() const { return tokenName_; }

    // A certificate's trust object as this database stores it (CKT_NSS_*
    // values), or none. Read directly: NSS's certificate cache may show
    // another trust than the one stored.
    struct StoredTrust {
        CK_ULONG serverAuth = 0, clientAuth = 0, emailProtection = 0, codeSigning = 0;
        bool stepUpApproved = false;
    };
    std::optional<StoredTrust> trustOf(const CERTCertificate* certificate) const;

private:
    Database() = default;
    std::shared_ptr<Context> context_;
    DatabaseSlotPtr slot_;
    std::string tokenName_;
    CK_FUNCTION_LIST* module_ = nullptr;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    mutable std::mutex sessionMutex_;
};

// What NSS says about its last failure on this thread.
std::string nssErrorText();

} // namespace talvor::platform::nss
