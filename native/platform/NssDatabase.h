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
#include <vector>

#include <pkcs11.h>

#include "NssHandles.h"

namespace talvor::platform::nss {

class Context;

class Database {
public:
    // See CertificateStore::open.
    static std::shared_ptr<Database> open(const std::filesystem::path& folder, bool create);
    // The same without `create`, but none when the folder holds no database.
    static std::shared_ptr<Database> openExisting(const std::filesystem::path& folder);

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    PK11SlotInfo* slot() const { return slot_.get(); }
    // NSS names this database's certificates "<token>:<nickname>".
    const std::string& tokenName() const { return tokenName_; }

    // The database's own objects through its PKCS#11 session, never through
    // NSS's certificate cache, which mixes the databases a process has open:
    // what is found, written or removed is this database's alone. Each write
    // is a commit of its own; a failure is StoreError Database.
    using Bytes = std::vector<unsigned char>;
    std::vector<CK_OBJECT_HANDLE> findObjects(std::vector<CK_ATTRIBUTE> pattern) const;
    // The attribute's value; none when the object lacks it.
    std::optional<Bytes> attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const;
    CK_OBJECT_HANDLE createObject(std::vector<CK_ATTRIBUTE> attributes);
    void setAttributes(CK_OBJECT_HANDLE object, std::vector<CK_ATTRIBUTE> attributes);
    void destroyObject(CK_OBJECT_HANDLE object);

    // A certificate's trust object as this database stores it (CKT_NSS_*
    // values), found by the certificate's issuer and DER-encoded serial number.
    struct StoredTrust {
        CK_ULONG serverAuth = 0, clientAuth = 0, emailProtection = 0, codeSigning = 0;
        bool stepUpApproved = false;
        bool operator==(const StoredTrust&) const = default;
    };
    std::optional<StoredTrust> trustOf(const Bytes& issuer, const Bytes& serial) const;
    std::optional<StoredTrust> trustOf(const CERTCertificate* certificate) const;

    // The folder as it was opened, every link followed.
    const std::filesystem::path& folder() const { return folder_; }

private:
    Database() = default;
    std::shared_ptr<Context> context_;
    DatabaseSlotPtr slot_;
    std::string tokenName_;
    std::filesystem::path folder_;
    CK_FUNCTION_LIST* module_ = nullptr;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    mutable std::mutex sessionMutex_;
};

// A serial number's content octets as a DER INTEGER: how certificate and
// trust objects hold it.
std::vector<unsigned char> serialNumberDer(const SECItem& serial);

// What NSS says about its last failure on this thread.
std::string nssErrorText();

} // namespace talvor::platform::nss
