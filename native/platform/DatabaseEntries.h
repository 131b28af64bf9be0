#pragma once

// The entries a certificate has in one database: its certificate object and
// its trust object, written as NSS writes them, through the database's own
// session (NssDatabase.h).

#include <optional>
#include <string>
#include <vector>

#include "NssDatabase.h"

namespace talvor::platform::nss {

using Bytes = std::vector<unsigned char>;
using StoredTrust = Database::StoredTrust;

// A certificate read from its DER, entered nowhere: NSS refuses a temporary
// certificate with the issuer and serial number of one it holds in any
// database the process has open. The fields point into `der`, which it keeps.
class CertificateRecord {
public:
    // StoreError BadData when the bytes are no certificate.
    explicit CertificateRecord(Bytes der);
    CertificateRecord(const CertificateRecord&) = delete;
    CertificateRecord& operator=(const CertificateRecord&) = delete;

    const Bytes& der() const { return der_; }
    // As the objects hold them: the names' DER and the serial number as a DER INTEGER.
    const Bytes& issuer() const { return issuer_; }
    const Bytes& subject() const { return subject_; }
    const Bytes& serial() const { return serial_; }
    CERTCertificate* decoded() { return &certificate_; }
    // The start of its validity, to tell an older edition from a newer one.
    PRTime notBefore();
    // The identifier NSS gives the certificate and its private key: the SHA-1
    // of the public key's value (an RSA key's modulus); empty for a key NSS cannot read.
    const Bytes& keyId();

private:
    Bytes der_;
    ArenaPtr arena_;
    CERTCertificate certificate_{};
    Bytes issuer_, subject_, serial_;
    std::optional<Bytes> keyId_;
};

// The database's certificate object with the record's issuer and serial
// number: the record itself or another edition of it.
struct Edition {
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    Bytes der;
    std::string nickname; // its label
};
std::optional<Edition> editionOf(const Database& database, const CertificateRecord& certificate);

// Adds the certificate object NSS makes for the certificate: its key's
// identifier (the SHA-1 of its public key), its first e-mail address, under
// `nickname`.
void addCertificate(Database& database, CertificateRecord& certificate, const std::string& nickname);
void renameCertificate(Database& database, CK_OBJECT_HANDLE object, const std::string& nickname);

// Writes the certificate's trust object, in place of the one its issuer and
// serial number have.
void writeTrust(Database& database, const CertificateRecord& certificate, const StoredTrust& trust);

// A trust the user or a program decided on for some use.
bool anyTrust(const std::optional<StoredTrust>& trust);
// ",C,C": an issuer of e-mail and code-signing certificates, never of TLS servers.
StoredTrust rootTrust();

// The labels of the database's certificates of that subject, and the
// certificates with that label.
std::vector<std::string> nicknamesOfSubject(const Database& database, const Bytes& subject);
struct NamedCertificate {
    CK_OBJECT_HANDLE object;
    Bytes subject;
};
std::vector<NamedCertificate> certificatesNamed(const Database& database, const std::string& nickname);

} // namespace talvor::platform::nss
