#pragma once

// The shared state of the system store: file stores whose keys wait for their
// certificate, and the cursor that caches the last located certificate. The
// current user's stores "MY", "AddressBook", "CA" and "ROOT" are views of the
// user's certificate database (CertificateStore.h).

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CertificateStore.h"
#include "repository/FileRepository.h"

namespace talvor::sign {

// The codes of the "lastErrorCode: " lines, numbered as the system stores number their failures.
namespace systemError {
constexpr uint32_t fileNotFound = 2;
constexpr uint32_t accessDenied = 5;
constexpr uint32_t invalidData = 13;
constexpr uint32_t wrongPassword = 86;
constexpr uint32_t passwordRequired = 1326;
constexpr uint32_t badData = 0x80090005;
constexpr uint32_t unknownAlgorithm = 0x80090008;
constexpr uint32_t invalidKey = 0x80090026;
constexpr uint32_t failure = 0x80090020;
constexpr uint32_t notFound = 0x80092004; // also how every store walk ends
constexpr uint32_t exists = 0x80092005;   // the store holds the certificate, or a newer edition of it
constexpr uint32_t noKey = 0x8009200B;
} // namespace systemError

// The system's text for one of the codes above.
std::u16string systemText(uint32_t code);

// Judges the outcome of a store operation: 0 passes; any other code is printed
// as a "lastErrorCode: " line and, unless it is one of `ignorable`, raised as
// CapiException with `text` (else the system's text for the code) and `operation`.
void checkLastError(uint32_t code, const std::vector<uint32_t>& ignorable, const char* operation,
                    const std::string& text = {});

// The code a failure of the certificate database is reported with. A
// replacement that could be neither completed nor undone is also said on the
// console and in the day log.
uint32_t codeOf(const platform::StoreError& failure);

// Runs an operation of the certificate database as the system call
// `operation`: its failure is printed and raised as that call's CapiException.
template <class Call>
decltype(auto) storeCall(const char* operation, Call&& call)
{
    try {
        return call();
    } catch (const platform::StoreError& e) {
        checkLastError(codeOf(e), {}, operation, e.what());
        throw;
    }
}

// Where a certificate belongs: an end-entity certificate (neither a CA nor
// self-signed), a root (self-signed, or a CA OpenSSL flags as self-signed),
// or another CA.
enum class StoreKind { EndEntity, Root, Ca };
StoreKind storeKindOf(const DigitalCertificate& certificate);

// One certificate of a store: its entry in the database, or, in the store an
// import makes, the private key that goes with it.
struct StoreEntry {
    DigitalCertificate certificate;
    std::optional<platform::StoredCertificate> stored;
    std::shared_ptr<const platform::SecretBytes> key; // PKCS#8
};
using Store = std::vector<StoreEntry>;

struct CursorEntry {
    std::string fingerprint;
    std::optional<platform::StoredCertificate> certificate;
};

class StoreCursor {
public:
    CursorEntry found;   // the last located certificate
    CursorEntry current; // the database certificate the running walk delivers

    const platform::StoredCertificate* lookupCached(const std::string& fingerprint) const;
    void resetCurrent();
    void closeFound();
};

class SystemRepositoryImpl {
public:
    using StoreCallback = std::function<RootRepository::Then(const DigitalCertificate&, const StoreEntry&)>;

    // The current user's certificate database, for writing (made when
    // missing); its failures are `operation`'s.
    static platform::CertificateStore openDatabase(const char* operation);
    // The same for lookups: none while there is no database.
    static std::optional<platform::CertificateStore> openExistingDatabase(const char* operation);
    // The current user's store of that name, in fingerprint order; the
    // machine's stores (`localMachine`) are empty, as this system has none.
    Store openSystemStore(std::u16string_view name, bool localMachine = false);
    // Walks one store, delivering each certificate with its entry.
    void enumerateStore(const Store& store, StoreCallback callback);
    // The certificate with that fingerprint text (or that certificate) in the
    // current user's stores; it stays with the cursor until the next lookup.
    platform::StoredCertificate locateByFingerprint(const std::string& fingerprint);
    platform::StoredCertificate locate(const DigitalCertificate& certificate);
    // Imports the PKCS#12 read from `stream` and copies its certificates into the stores.
    void importPfx(std::istream& stream, const std::u16string& password);
    // The same for the key and certificates a file store holds, as they are.
    void importFileStore(const FileRepository& fileStore);
    RootRepository::Then copyToSystemStore(const DigitalCertificate& certificate, const StoreEntry& entry);

    std::vector<FileRepository> pendingKeys;
    StoreCursor cursor;

private:
    // Copies the store an import made into the stores, then into every profile's database.
    void importStore(const Store& imported);
    // The same entries into the database of every Firefox and Thunderbird profile.
    void copyToProfiles(const Store& imported);
    // The certificate found by `find`, or the cursor's while it holds `fingerprint`;
    // it stays with the cursor until the next lookup.
    platform::StoredCertificate locateWith(const std::string& fingerprint,
                                           const std::function<std::optional<platform::StoredCertificate>()>& find);

    std::optional<platform::CertificateStore> importing_; // the database an import copies into
    std::optional<DigitalCertificate> lastCopied_;
};

// Adds the entry's certificate to the database: a root as "ROOT", another CA
// as "CA", an end-entity certificate with its key as "MY", one without as
// "AddressBook".
platform::AddResult addEntry(platform::CertificateStore& database, const StoreEntry& entry);

} // namespace talvor::sign
