#pragma once

// The shared state of the system store: file stores whose keys wait for their
// certificate, and the cursor that caches the last located certificate.

#include <cstdint>
#include <functional>
#include <memory>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "CertStores.h"
#include "repository/FileRepository.h"

namespace talvor::sign {

// Reads the thread's last error: 0 passes; any other code is printed as a
// "lastErrorCode: " line and reset, and unless it is one of `ignorable` it is
// raised as CapiException with the system's text and `operation`.
void checkLastError(const std::vector<uint32_t>& ignorable, const char* operation);

// For a call that failed (`succeeded` false) with no code to ignore: raises
// the last error, or a CapiException without text when the call left none.
void checkCall(bool succeeded, const char* operation);

// For the key-storage calls, which return their status: a non-zero status is
// raised as the last error, or as the status itself when the last error is 0.
void checkStatus(int32_t status, const char* operation);

struct StoreCloser {
    void operator()(platform::CertStore* store) const noexcept { platform::CertCloseStore(store, 0); }
};
using OpenStore = std::unique_ptr<platform::CertStore, StoreCloser>;

// Opens the current user's system store of that name, or with `localMachine`
// the machine's, read-only. No handle: CapiException "CertOpenSystemStore".
OpenStore openSystemStore(const char16_t* name, bool localMachine = false);

// Where a certificate belongs: an end-entity certificate (neither a CA nor
// self-signed), a root (self-signed, or a CA OpenSSL flags as self-signed),
// or another CA.
enum class StoreKind { EndEntity, Root, Ca };
StoreKind storeKindOf(const DigitalCertificate& certificate);

struct CursorEntry {
    std::string fingerprint;
    platform::CertStoreHandle store = nullptr;
    const platform::CertContext* context = nullptr;
};

using Located = std::pair<platform::CertStoreHandle, const platform::CertContext*>;

class StoreCursor {
public:
    CursorEntry found;   // owns its store and context
    CursorEntry current; // borrowed from the running enumeration

    Located lookupCached(const std::string& fingerprint) const;
    void resetCurrent();
    void closeFound();
};

class SystemRepositoryImpl {
public:
    using StoreCallback = std::function<RootRepository::Then(const DigitalCertificate&, const platform::CertContext*)>;

    SystemRepositoryImpl();
    ~SystemRepositoryImpl();
    SystemRepositoryImpl(const SystemRepositoryImpl&) = delete;
    SystemRepositoryImpl& operator=(const SystemRepositoryImpl&) = delete;

    // Walks one open store, delivering each certificate with its context.
    void enumerateStore(platform::CertStoreHandle store, StoreCallback callback);
    // The certificate with that fingerprint text in the current user's stores;
    // the pair stays with the cursor until the next lookup.
    Located locateByFingerprint(const std::string& fingerprint);
    // Imports the PKCS#12 read from `stream` and copies its certificates into the stores.
    void importPfx(std::istream& stream, const std::u16string& password);
    RootRepository::Then copyToSystemStore(const DigitalCertificate& certificate, const platform::CertContext* context);

    std::vector<FileRepository> pendingKeys;
    StoreCursor cursor;

private:
    std::string lastFingerprint_;
    std::u16string lastDisplayName_;
};

} // namespace talvor::sign
