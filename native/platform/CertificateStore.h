#pragma once

// The user's certificate database: an NSS database (cert9.db and key4.db in
// one folder) that browsers and the NSS tools read. The library keeps four
// kinds of entries in it:
//   My          certificates with their private key ("u,u,u"),
//   Root        roots trusted as issuers for e-mail and code signing (",C,C"),
//               never for TLS servers,
//   Ca          other CA certificates, kept without trust for chains,
//   AddressBook every other certificate.
// Lookups go through the database's own indexes; only list() and
// findByFingerprint() read it whole.
// Every value below owns what it refers to and keeps the database open while
// it lives; failures are StoreError.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "StoreError.h"

namespace talvor::platform {

using Bytes = std::vector<unsigned char>;

namespace nss {
class Database;
}

enum class StoreKind { My, AddressBook, Ca, Root };

enum class AddResult {
    Added,
    AlreadyPresent, // this certificate, or a newer edition of it, is there and stays as it is
};

enum class Hash { None, Sha1, Sha224, Sha256, Sha384, Sha512 };

// Bytes wiped when they go: clear private keys.
struct SecretBytes {
    Bytes bytes;
    SecretBytes() = default;
    explicit SecretBytes(Bytes value) : bytes(std::move(value)) {}
    SecretBytes(SecretBytes&& other) noexcept : bytes(std::move(other.bytes)) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();
};

// A private key of the database.
class StoreKey {
public:
    // PKCS#1 v1.5 signature of `digest` with its DigestInfo for `hash`; with
    // Hash::None the bytes are padded as they are.
    Bytes sign(Hash hash, const Bytes& digest) const;
    // PKCS#1 v1.5 decryption.
    Bytes decrypt(const Bytes& data) const;
    // The key as an encrypted PKCS#8 (DER, PBES2 with AES-256) under a
    // one-time random password, for keys made exportable.
    struct Sealed {
        Bytes encryptedPkcs8;
        SecretBytes password;
    };
    Sealed exportSealed() const;

    struct Held;
    explicit StoreKey(std::shared_ptr<const Held> held) : held_(std::move(held)) {}

private:
    std::shared_ptr<const Held> held_;
};

// What chain building found wrong, as bits.
namespace chainProblem {
constexpr uint32_t notTimeValid = 0x1;
constexpr uint32_t notSignatureValid = 0x2;
constexpr uint32_t untrustedRoot = 0x4;
constexpr uint32_t partial = 0x8; // an issuer is missing
constexpr uint32_t cyclic = 0x10;
constexpr uint32_t issuerNotCa = 0x20;
} // namespace chainProblem

struct Chain {
    std::vector<Bytes> certificates; // the certificate itself first
    uint32_t problems = 0;
};

// A certificate of the database.
class StoredCertificate {
public:
    const Bytes& der() const;
    // As the NSS tools show it; empty when it has none.
    std::string nickname() const;
    bool hasKey() const;
    // Trusted as an issuer for some use: what makes a certificate a Root.
    bool trustedAsIssuer() const;
    // Its private key; StoreError NoKey when the database has none for it.
    StoreKey key() const;
    // The chain from the certificate up to a root, through the database's
    // certificates that verify each link, CA certificates and trusted roots first.
    Chain chain() const;

    struct Held;
    explicit StoredCertificate(std::shared_ptr<const Held> held) : held_(std::move(held)) {}

private:
    std::shared_ptr<const Held> held_;
};

struct NewCertificate {
    Bytes der;
    // The name it is listed by (UTF-8): the holder's or the CA's name as a
    // person reads it. The database keeps it in a form every NSS program can
    // look up: ":" would read as "token:nickname", so it is shown as " - ".
    std::string name;
    const SecretBytes* pkcs8 = nullptr; // its private key, for My
};

// Lines for the user, each naming its database, about what did not stop the
// work: a journal that was not applied, a folder that cannot be locked.
using StoreNotices = std::function<void(const std::string&)>;

class CertificateStore {
public:
    // The database in `folder` (a symbolic link to a folder works, dangling or
    // not), for writing. With `create`, a folder without one gets a new
    // database with the empty password, built whole beside it and moved in
    // place; folders made on the way are owner-only; an existing folder keeps
    // its mode. Without `create` a folder without cert9.db fails as
    // Unavailable. A database with a password fails as Locked, a folder or
    // database nobody may write as ReadOnly, before anything is written;
    // nothing ever prompts. A replacement of an edition that a writer left
    // half done is completed or undone first: Unfinished when it cannot be
    // now (its journal stays for the next writer) or ever (its journal is set
    // aside, and the next writer goes on without it). A journal that is not
    // this database's to apply is set aside and said to `notices`.
    static CertificateStore open(const std::filesystem::path& folder, bool create = true, StoreNotices notices = {});
    // The database in `folder` for lookups, when there is one: nothing is made.
    static std::optional<CertificateStore> openExisting(const std::filesystem::path& folder);

    // Every certificate of the database.
    std::vector<StoredCertificate> list() const;
    std::optional<StoredCertificate> find(const Bytes& der) const;
    // The certificate with the given SHA-1 fingerprint; reads the whole database.
    std::optional<StoredCertificate> findByFingerprint(const Bytes& sha1) const;
    // The certificate with the issuer and serial number of `der`: that
    // certificate or another edition of it.
    std::optional<StoredCertificate> findByIssuerAndSerial(const Bytes& der) const;

    // Adds the certificate as `kind`:
    // - already there: a Root without any trust gets ",C,C"; a My without its
    //   key gets the key; otherwise AlreadyPresent and nothing changes;
    // - an edition with the same issuer and serial number is there: a newer or
    //   as new one stays (AlreadyPresent); an older one is replaced and hands
    //   its nickname and trust to this one, whatever stops the replacement
    //   (EditionJournal.h);
    // - else it is added under its name (or the name other certificates of its
    //   subject have), never under one another subject has: "Name (2)".
    // The key goes in before its certificate, so a certificate never lacks it,
    // with the certificate's subject and its public key as the NSS tools import it.
    // Writers of one database take turns; entries are written in this
    // database alone, whatever other databases the process has open.
    AddResult add(StoreKind kind, const NewCertificate& certificate);

    // A new RSA key in the database, named by `container`.
    StoreKey generateKey(const std::string& container, int bits, bool exportable);

private:
    struct Notices;
    explicit CertificateStore(std::shared_ptr<nss::Database> database, StoreNotices notices = {});
    std::shared_ptr<nss::Database> database_;
    std::shared_ptr<Notices> notices_;
};

} // namespace talvor::platform
