#pragma once

// The library's abstract certificate store. A store supplies the primitives
// (clone, installation, enumeration, key generation, key lookup, signing of a
// digest, decryption); searching, issuer and chain lookup, request building and
// signing by certificate work through them here, and a store overrides them
// only where it has a better way.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "certificate/DigitalCertificate.h"
#include "core/Bytes.h"
#include "core/KeyPairInfo.h"
#include "repository/CsrWithSignature.h"

namespace talvor::sign {

// Enumeration flags: which kinds of certificate an enumeration selects.
namespace flags {
constexpr uint32_t ownEndEntity = 0x01;    // "MY"
constexpr uint32_t othersEndEntity = 0x02; // "AddressBook"
constexpr uint32_t endEntityMask = 0x0F;   // 0x04 and 0x08 also select end-entity certificates
constexpr uint32_t caLeafIssuer = 0x10;    // CA with path length 0
constexpr uint32_t caIssuer = 0x20;        // CA that may issue further CAs
constexpr uint32_t root = 0x40;            // "ROOT"
constexpr uint32_t caStore = 0x80;         // "CA"
constexpr uint32_t everything = 0xFF;
constexpr uint32_t anyCa = 0xF0;
} // namespace flags

// The certificate itself first, then its issuer, the issuer's issuer, ...
struct CertificateChain {
    // 0: ends at a root; 1: an issuer was not found (or the chain came back to
    // a certificate already in it) and the chain is partial.
    int32_t status = 0;
    std::vector<DigitalCertificate> certificates;
};

class RootRepository {
public:
    enum class Then : int { Continue = 0, Stop = 1 };

    using Visitor = std::function<void(const DigitalCertificate&)>;
    using EnumerationCallback = std::function<Then(const DigitalCertificate&)>;
    using Predicate = std::function<bool(const DigitalCertificate&)>;
    // A store's own private-key object; only the store that made it reads it.
    using PrivateKeyRef = std::shared_ptr<void>;

    RootRepository();

    virtual std::unique_ptr<RootRepository> clone() const = 0;
    virtual void login(const std::u16string& password);
    virtual void close();
    virtual void forEachCertificate(uint32_t flags, Visitor visitor);
    virtual DigitalCertificate findByFingerprint(const std::string& fingerprint);
    virtual DigitalCertificate findByIssuerAndSerial(const CertificateName& issuer, const std::string& serial);
    virtual DigitalCertificate getIssuer(const DigitalCertificate& certificate);
    virtual CertificateChain getChain(const DigitalCertificate& certificate);
    virtual CsrWithSignature generateCsr(const std::u16string& keyLabel, const std::vector<SubjectField>& subject,
                                         const std::vector<AltNameEntry>& altNames, int32_t keySize);
    virtual CsrWithSignature generateCsr(const std::u16string& keyLabel, int32_t keySize);
    virtual CsrWithSignature generateCsr(std::string data, const std::u16string& keyLabel, const std::u16string& c,
                                         const std::u16string& st, const std::u16string& l, const std::u16string& o,
                                         const std::u16string& ou, const std::u16string& cn, int32_t keySize);
    virtual CsrWithSignature generateCsr(const std::u16string& keyLabel, const std::u16string& c,
                                         const std::u16string& st, const std::u16string& l, const std::u16string& o,
                                         const std::u16string& ou, const std::u16string& cn, int32_t keySize);
    virtual bool installCertificate(const DigitalCertificate& certificate) = 0;
    virtual Bytes sign(const Bytes& data, const DigitalCertificate& certificate, const char* hashName);
    virtual Bytes signDigest(const Bytes& digest, const DigitalCertificate& certificate, const char* hashName);
    virtual Bytes decrypt(const Bytes& data, const DigitalCertificate& certificate);
    virtual void enumerate(uint32_t flags, EnumerationCallback callback) = 0;
    virtual DigitalCertificate findFirst(Predicate predicate);
    virtual KeyPairInfo generateKeyPair(const std::u16string& keyLabel, int32_t keySize) = 0;
    virtual PrivateKeyRef getPrivateKey(const DigitalCertificate& certificate) = 0;
    virtual Bytes signWithKey(const Bytes& data, PrivateKeyRef key, const char* hashName);
    virtual Bytes signDigestWithKey(const char* hashName, const Bytes& digest, PrivateKeyRef key) = 0;
    virtual Bytes decryptWithKey(const Bytes& data, PrivateKeyRef key) = 0;
    // Virtual so that a clone can be released through this class.
    virtual ~RootRepository() = default;

protected:
    RootRepository(const RootRepository&) = default;
    RootRepository& operator=(const RootRepository&) = default;
};

// The kind filter that every store's enumeration applies.
bool matchesKind(const DigitalCertificate& certificate, uint32_t flags);

} // namespace talvor::sign
