#pragma once

// The current user's NSS shared database (cert9.db + key4.db in the folder the
// certificate-store root names), which the certificate stores and key
// containers live in. Open handles share one database context; the context is
// shut down when the last of them goes, so between calls the library holds no
// NSS state. Failures set the calling thread's last error.

#include <memory>
#include <string>
#include <vector>

#include <cert.h>
#include <nss.h>
#include <keyhi.h>
#include <pk11pub.h>

namespace talvor::platform::nss {

class Database;
using DatabaseRef = std::shared_ptr<Database>;

// The user's database, created with an empty password when the folder holds
// none. None, with the last error set, when it cannot be opened, or when it
// is protected by a password the library does not have.
DatabaseRef open();

class Database {
public:
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    PK11SlotInfo* slot() const { return slot_; }
    const std::string& folder() const { return folder_; }

    Database() = default;
    // Opens (or creates) the database in `folder`, with the empty password set
    // on a new one; false, with the last error set, when it cannot.
    bool attach(const std::string& folder);

private:
    friend DatabaseRef open();
    NSSInitContext* context_ = nullptr;
    PK11SlotInfo* slot_ = nullptr;
    bool userDatabase_ = false; // opened beside a database of the process's own
    std::string folder_;
};

struct CertificateDeleter {
    void operator()(CERTCertificate* certificate) const noexcept { CERT_DestroyCertificate(certificate); }
};
using CertificatePtr = std::unique_ptr<CERTCertificate, CertificateDeleter>;

struct PrivateKeyDeleter {
    void operator()(SECKEYPrivateKey* key) const noexcept { SECKEY_DestroyPrivateKey(key); }
};
using PrivateKeyPtr = std::unique_ptr<SECKEYPrivateKey, PrivateKeyDeleter>;

struct PublicKeyDeleter {
    void operator()(SECKEYPublicKey* key) const noexcept { SECKEY_DestroyPublicKey(key); }
};
using PublicKeyPtr = std::unique_ptr<SECKEYPublicKey, PublicKeyDeleter>;

struct ItemDeleter {
    void operator()(SECItem* item) const noexcept { SECITEM_ZfreeItem(item, PR_TRUE); }
};
using ItemPtr = std::unique_ptr<SECItem, ItemDeleter>;

// Sets the last error to NSS's error code of the calling thread (never 0).
void failWithNssError();

// A certificate of the database, found by its DER encoding.
CertificatePtr findCertificate(const Database& database, const std::vector<unsigned char>& der);

// The private key with that CKA_ID, or none.
PrivateKeyPtr findKey(const Database& database, const std::vector<unsigned char>& keyId);
std::vector<unsigned char> keyIdOf(SECKEYPrivateKey* key);

} // namespace talvor::platform::nss
