/*
 * Shared behaviour of the certificate stores, built on the operations a store supplies: enumerate,
 * getPrivateKey, signDigestWithKey and decryptWithKey. Searches run enumerate with a predicate and
 * stop at the first match. getIssuer finds a CA whose subject is the issuer's name and whose key
 * verifies the certificate, and getChain repeats that until it reaches a root. sign, signDigest
 * and decrypt look up the private key of a certificate and map any failure to one exception type,
 * while matchesKind sorts a certificate into the root, CA and end-entity kinds of the enumeration
 * flags.
 */
#include "repository/RootRepository.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "core/Digest.h"
#include "core/SignExceptions.h"

namespace talvor::sign {

namespace {

// Error texts are loaded once for every store of the process.
void loadErrorTexts()
{
    // A function-local static is initialised once even with concurrent constructors, so the load
    // runs once per process; its result is not checked.
    static const bool loaded = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
    (void)loaded;
}

// OpenSSL's self-signed flag (issuer is subject, key identifiers agree) is
// set whatever the other extensions hold.
bool carriesSelfSignedFlag(const DigitalCertificate& certificate)
{
    return (X509_get_extension_flags(certificate.x509()) & EXFLAG_SS) != 0;
}

bool isRoot(const DigitalCertificate& certificate)
{
    // True when DigitalCertificate's own test finds the certificate self-signed, or for a CA
    // certificate that OpenSSL marks as self-signed.
    return certificate.isSelfSigned() || (certificate.isCa() && carriesSelfSignedFlag(certificate));
}

bool hasPathLength(const BASIC_CONSTRAINTS* constraints)
{
    return constraints->pathlen != nullptr && ASN1_STRING_length(constraints->pathlen) > 0;
}

bool sameCertificate(const DigitalCertificate& a, const DigitalCertificate& b)
{
    return X509_cmp(a.x509(), b.x509()) == 0;
}

} // namespace

// Each requested kind is tested in turn, and the first fit returns true; e.g. a CA without
// OpenSSL's self-signed flag and with path length 2 fits caIssuer.
bool matchesKind(const DigitalCertificate& certificate, uint32_t kinds)
{
    if ((kinds & flags::root) != 0 && isRoot(certificate))
        return true;
    const bool selfSignedOrCa = certificate.isSelfSigned() || certificate.isCa();
    const bool issuingCa = selfSignedOrCa && !carriesSelfSignedFlag(certificate);
    if ((kinds & flags::caIssuer) != 0 && issuingCa) {
        const BasicConstraintsPtr constraints = certificate.basicConstraints();
        if (!constraints)
            return true;
        if (constraints->ca != 0 && !hasPathLength(constraints.get()))
            return true;
        if (constraints->ca != 0 && constraints->pathlen != nullptr && ASN1_INTEGER_get(constraints->pathlen) > 0)
            return true;
    }
    // caLeafIssuer takes an issuing CA whose basic constraints say it is no CA or give a path
    // length below 1. Without basic constraints it does not fit.
    if ((kinds & flags::caLeafIssuer) != 0 && issuingCa) {
        const BasicConstraintsPtr constraints = certificate.basicConstraints();
        if (constraints) {
            if (constraints->ca == 0)
                return true;
            if (hasPathLength(constraints.get()) && ASN1_INTEGER_get(constraints->pathlen) < 1)
                return true;
        }
    }
    // End-entity kinds take any certificate that is neither self-signed nor a CA.
    if ((kinds & flags::endEntityMask) == 0)
        return false;
    return !selfSignedOrCa;
}

RootRepository::RootRepository()
{
    loadErrorTexts();
}

// Stores without login or close inherit these, which do nothing.
void RootRepository::login(const std::u16string&) {}

void RootRepository::close() {}

// The visitor cannot stop the walk; every certificate of the requested kinds is visited.
void RootRepository::forEachCertificate(uint32_t kinds, Visitor visitor)
{
    enumerate(kinds, [&visitor](const DigitalCertificate& certificate) {
        visitor(certificate);
        return Then::Continue;
    });
}

DigitalCertificate RootRepository::findFirst(Predicate predicate)
{
    std::optional<DigitalCertificate> found;
    // All kinds are searched, and the first match in the store's enumeration order wins. Each
    // caller replaces the empty message with its own detail.
    enumerate(flags::everything, [&](const DigitalCertificate& certificate) {
        if (!predicate(certificate))
            return Then::Continue;
        found = certificate;
        return Then::Stop;
    });
    if (!found)
        throw DigitalCertiNotFoundException("");
    return *found;
}

DigitalCertificate RootRepository::findByFingerprint(const std::string& fingerprint)
{
    try {
        return findFirst([&](const DigitalCertificate& certificate) {
            // The comparison is textual, so `fingerprint` must be written exactly as
            // sha1Fingerprint writes it.
            return certificate.sha1Fingerprint() == fingerprint;
        });
    } catch (const DigitalCertiNotFoundException&) {
        throw DigitalCertiNotFoundException("FingerprintOfCertificate: " + fingerprint);
    }
}

DigitalCertificate RootRepository::findByIssuerAndSerial(const CertificateName& issuer, const std::string& serial)
{
    try {
        return findFirst([&](const DigitalCertificate& certificate) {
            return certificate.serialNumber() == serial &&
                   sameNameEntries(certificate.issuerName().entries, issuer.entries);
        });
    } catch (const DigitalCertiNotFoundException&) {
        std::ostringstream detail;
        detail << "Issuer: ";
        printName(detail, issuer.entries);
        detail << ", Serial Number: " << serial;
        throw DigitalCertiNotFoundException(detail.str());
    }
}

DigitalCertificate RootRepository::getIssuer(const DigitalCertificate& certificate)
{
    // A root has no issuer to find.
    if (isRoot(certificate))
        throw DigitalCertiNotFoundException("This DigitalCertificate is self-signed");
    const CertificateName issuer = certificate.issuerName();
    std::optional<DigitalCertificate> found;
    enumerate(flags::anyCa, [&](const DigitalCertificate& candidate) {
        if (!sameNameEntries(candidate.subjectName().entries, issuer.entries))
            return Then::Continue;
        // The candidate's public key is rebuilt from its bytes before verifying. A failed verify
        // leaves errors on the queue, and they are cleared so they do not appear in later reports.
        const EvpPkeyPtr candidateKey(X509_get_pubkey(candidate.x509()));
        if (!candidateKey)
            throw SignBaseException("Error unpacking public key");
        const EvpPkeyPtr key = toPublicKey(publicKeyBytes(candidateKey.get()));
        const bool signedByCandidate = X509_verify(certificate.x509(), key.get()) == 1;
        ERR_clear_error();
        if (!signedByCandidate)
            return Then::Continue;
        found = candidate;
        return Then::Stop;
    });
    if (!found)
        throw DigitalCertiNotFoundException("Issuer not found");
    return *found;
}

CertificateChain RootRepository::getChain(const DigitalCertificate& certificate)
{
    // Status 0 means a chain ending at a root. Status 1 means the climb stopped because an issuer
    // was missing or already in the chain, and the chain holds what was found; e.g. only the
    // certificate itself when its issuer is not in the store.
    CertificateChain chain{0, {certificate}};
    try {
        while (!isRoot(chain.certificates.back())) {
            DigitalCertificate issuer = getIssuer(chain.certificates.back());
            // Certificates that name each other would go round for ever.
            const bool seen = std::any_of(chain.certificates.begin(), chain.certificates.end(),
                                          [&](const DigitalCertificate& known) { return sameCertificate(known, issuer); });
            if (seen) {
                chain.status = 1;
                break;
            }
            chain.certificates.push_back(std::move(issuer));
        }
    } catch (const DigitalCertiNotFoundException&) {
        chain.status = 1;
    }
    return chain;
}

Bytes RootRepository::sign(const Bytes& data, const DigitalCertificate& certificate, const char* hashName)
{
    try {
        // Any exception from finding the key or signing goes through rethrowAs<SignException>;
        // decrypt does the same with DecryptException.
        return signWithKey(data, getPrivateKey(certificate), hashName);
    } catch (...) {
        rethrowAs<SignException>();
    }
}

Bytes RootRepository::signDigest(const Bytes& digestBytes, const DigitalCertificate& certificate,
                                 const char* hashName)
{
    try {
        return signDigestWithKey(hashName, digestBytes, getPrivateKey(certificate));
    } catch (...) {
        rethrowAs<SignException>();
    }
}

Bytes RootRepository::decrypt(const Bytes& data, const DigitalCertificate& certificate)
{
    try {
        return decryptWithKey(data, getPrivateKey(certificate));
    } catch (...) {
        rethrowAs<DecryptException>();
    }
}

Bytes RootRepository::signWithKey(const Bytes& data, PrivateKeyRef key, const char* hashName)
{
    // The data is hashed with `hashName`, and the key is moved on because signDigestWithKey takes
    // it by value.
    const Bytes hashed = digest(data.data(), data.size(), hashName);
    // Without a hash the data itself is what gets signed.
    return signDigestWithKey(hashName, hashed.empty() ? data : hashed, std::move(key));
}

} // namespace talvor::sign
