#include "pkcs11/PKCS11Repository.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include "certificate/CertificateDetails.h"
#include "certificate/TimeText.h"
#include "core/Digest.h"
#include "core/SignExceptions.h"
#include "core/TextConversion.h"

namespace talvor::sign {

namespace {

using F = Pkcs11Functions;
using Impl = PKCS11Repository::HardwareRepositoryImpl;

// Lengths handed to a module must fit its 32-bit length fields.
CK_ULONG length32(size_t length)
{
    return boost::numeric_cast<std::uint32_t>(length);
}

CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, const void* value, size_t length)
{
    return CK_ATTRIBUTE{type, const_cast<void*>(value), length32(length)};
}

template <class Value>
CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, const Value& value)
{
    return attribute(type, &value, sizeof value);
}

CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, const Bytes& value)
{
    return attribute(type, value.data(), value.size());
}

CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, const std::string& value)
{
    return attribute(type, value.data(), value.size());
}

// The private-key reference of this store holds a token object handle.
RootRepository::PrivateKeyRef keyReference(CK_OBJECT_HANDLE handle)
{
    return std::make_shared<CK_OBJECT_HANDLE>(handle);
}

CK_OBJECT_HANDLE handleOf(const RootRepository::PrivateKeyRef& key)
{
    return key ? *static_cast<const CK_OBJECT_HANDLE*>(key.get()) : CK_INVALID_HANDLE;
}

RsaPublicKeyBytes certificateKeyBytes(const DigitalCertificate& certificate)
{
    const EvpPkeyPtr key(X509_get_pubkey(certificate.x509()));
    if (!key)
        throw SignBaseException("Error unpacking public key");
    return publicKeyBytes(key.get());
}

constexpr CK_BBOOL yes = CK_TRUE;

// One object search on the store's session. C_FindObjectsInit starts it; it
// is always ended by C_FindObjectsFinal, by finish() or, when the search
// fails or is left early, by the destructor, so the session is free for the
// next search whatever happened.
class ObjectSearch {
public:
    ObjectSearch(const Impl& token, CK_ATTRIBUTE* pattern, CK_ULONG count)
        : session_(token.session),
          // Every step is known to exist before the search starts.
          findNext_(token.entry(&F::C_FindObjects, "findObjects")),
          end_(token.entry(&F::C_FindObjectsFinal, "findObjectsFinal"))
    {
        Impl::check(token.entry(&F::C_FindObjectsInit, "findObjectsInit")(session_, pattern, count),
                    "findObjectsInit");
        active_ = true;
    }
    ~ObjectSearch()
    {
        if (active_)
            end_(session_);
    }
    ObjectSearch(const ObjectSearch&) = delete;
    ObjectSearch& operator=(const ObjectSearch&) = delete;

    // Up to `limit` more objects; none once the search has found them all.
    std::vector<CK_OBJECT_HANDLE> next(CK_ULONG limit)
    {
        std::vector<CK_OBJECT_HANDLE> found(limit, CK_INVALID_HANDLE);
        CK_ULONG count = 0;
        Impl::check(findNext_(session_, found.data(), limit, &count), "findObjects");
        found.resize(std::min<CK_ULONG>(count, limit));
        return found;
    }

    void finish()
    {
        active_ = false;
        Impl::check(end_(session_), "findObjectsFinal");
    }

private:
    CK_SESSION_HANDLE session_;
    CK_C_FindObjects findNext_;
    CK_C_FindObjectsFinal end_;
    bool active_ = false;
};

// The objects matching `pattern`, at most `limit`, fetched in batches.
template <size_t Count>
std::vector<CK_OBJECT_HANDLE> findHandles(const Impl& token, CK_ATTRIBUTE (&pattern)[Count],
                                          size_t limit = std::numeric_limits<size_t>::max())
{
    constexpr size_t batch = 64;
    ObjectSearch search(token, pattern, std::size(pattern));
    std::vector<CK_OBJECT_HANDLE> found;
    while (found.size() < limit) {
        const std::vector<CK_OBJECT_HANDLE> more = search.next(std::min(batch, limit - found.size()));
        if (more.empty())
            break;
        found.insert(found.end(), more.begin(), more.end());
    }
    search.finish();
    return found;
}

} // namespace

PKCS11Repository::PKCS11Repository(const std::u16string& modulePath)
    : impl_(std::make_shared<HardwareRepositoryImpl>(modulePath))
{
}

std::unique_ptr<RootRepository> PKCS11Repository::clone() const
{
    return std::make_unique<PKCS11Repository>(*this);
}

void PKCS11Repository::login(const std::u16string& pin)
{
    const std::string bytes = narrow(pin);
    Impl& token = *impl_;
    try {
        const CK_RV result = token.entry(&F::C_Login, "")(
            token.session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(bytes.data())),
            length32(bytes.size()));
        if (result != CKR_USER_ALREADY_LOGGED_IN)
            Impl::check(result, "");
    } catch (const HardwareException& e) {
        throw RepositoryLoginException(e.what());
    }
}

void PKCS11Repository::close()
{
    impl_->close();
}

void PKCS11Repository::findObjects(CK_OBJECT_CLASS objectClass, ObjectCallback callback)
{
    CK_ATTRIBUTE pattern[] = {attribute(CKA_CLASS, objectClass)};
    const std::vector<CK_OBJECT_HANDLE> found = findHandles(*impl_, pattern);
    // The search is over, so callbacks may use the session for searches of their own.
    for (const CK_OBJECT_HANDLE object : found) {
        if (callback(object) == Then::Stop)
            break;
    }
}

RsaPublicKeyBytes PKCS11Repository::readPublicKeyAttributes(CK_OBJECT_HANDLE object)
{
    Impl& token = *impl_;
    const auto getAttributes = token.entry(&F::C_GetAttributeValue, "getAttributeValue");
    CK_ATTRIBUTE query[] = {{CKA_MODULUS, nullptr, 0}, {CKA_PUBLIC_EXPONENT, nullptr, 0}, {CKA_ID, nullptr, 0}};
    Impl::check(getAttributes(token.session, object, query, std::size(query)), "getAttributeValue");
    RsaPublicKeyBytes key{Bytes(query[0].ulValueLen), Bytes(query[1].ulValueLen), Bytes(query[2].ulValueLen)};
    query[0].pValue = key.modulus.data();
    query[1].pValue = key.publicExponent.data();
    query[2].pValue = key.keyId.data();
    Impl::check(getAttributes(token.session, object, query, std::size(query)), "getAttributeValue");
    return key;
}

Bytes PKCS11Repository::readAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    Impl& token = *impl_;
    const auto getAttributes = token.entry(&F::C_GetAttributeValue, "getAttributeValue");
    CK_ATTRIBUTE query{type, nullptr, 0};
    Impl::check(getAttributes(token.session, object, &query, 1), "getAttributeValue");
    Bytes value(query.ulValueLen);
    query.pValue = value.data();
    Impl::check(getAttributes(token.session, object, &query, 1), "getAttributeValue");
    return value;
}

std::optional<DigitalCertificate> PKCS11Repository::readCertificate(CK_OBJECT_HANDLE object)
{
    // A token that fails to give the value fails the search: the certificate
    // may be the one looked for. A value that is no X.509 certificate is
    // someone else's object and is passed over.
    const Bytes der = readAttribute(object, CKA_VALUE);
    try {
        return DigitalCertificate(der.data(), boost::numeric_cast<std::int32_t>(der.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool PKCS11Repository::isRsaKey(CK_OBJECT_HANDLE object)
{
    Impl& token = *impl_;
    CK_KEY_TYPE type = CKK_RSA;
    CK_ATTRIBUTE query = attribute(CKA_KEY_TYPE, type);
    return token.entry(&F::C_GetAttributeValue, "getAttributeValue")(token.session, object, &query, 1) == CKR_OK &&
           type == CKK_RSA;
}

void PKCS11Repository::enumerate(uint32_t kinds, EnumerationCallback callback)
{
    try {
        findObjects(CKO_CERTIFICATE, [&](CK_OBJECT_HANDLE object) {
            const std::optional<DigitalCertificate> certificate = readCertificate(object);
            return certificate && matchesKind(*certificate, kinds) ? callback(*certificate) : Then::Continue;
        });
    } catch (...) {
        rethrowAs<SearchCertificateException>();
    }
}

KeyPairInfo PKCS11Repository::generateKeyPair(const std::u16string& keyLabel, int32_t keySize)
{
    // The result of the last write, to tell a full token from other failures.
    CK_RV lastWrite = CKR_OK;
    try {
        Impl& token = *impl_;
        const std::string label = narrow(keyLabel);
        const CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
        const CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
        const CK_KEY_TYPE keyType = CKK_RSA;
        constexpr CK_BBOOL no = CK_FALSE;
        // The size goes to the token as given; it judges the value.
        const CK_ULONG bits = static_cast<std::uint32_t>(keySize);
        const unsigned char exponent[] = {0x01, 0x00, 0x01};
        CK_ATTRIBUTE publicTemplate[] = {
            attribute(CKA_CLASS, publicClass),   attribute(CKA_LABEL, label),
            attribute(CKA_TOKEN, yes),           attribute(CKA_ENCRYPT, yes),
            attribute(CKA_VERIFY, yes),          attribute(CKA_WRAP, yes),
            attribute(CKA_MODULUS_BITS, bits),   attribute(CKA_PUBLIC_EXPONENT, exponent),
            attribute(CKA_KEY_TYPE, keyType),
        };
        // The private half never leaves the token, whatever the token's defaults.
        CK_ATTRIBUTE privateTemplate[] = {
            attribute(CKA_CLASS, privateClass), attribute(CKA_LABEL, label),
            attribute(CKA_TOKEN, yes),          attribute(CKA_PRIVATE, yes),
            attribute(CKA_SENSITIVE, yes),      attribute(CKA_EXTRACTABLE, no),
            attribute(CKA_DECRYPT, yes),        attribute(CKA_SIGN, yes),
            attribute(CKA_UNWRAP, yes),         attribute(CKA_KEY_TYPE, keyType),
        };
        CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
        CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
        lastWrite = token.entry(&F::C_GenerateKeyPair, "makeKeyPair")(
            token.session, &mechanism, publicTemplate, std::size(publicTemplate), privateTemplate,
            std::size(privateTemplate), &publicKey, &privateKey);
        Impl::check(lastWrite, "makeKeyPair");

        // Both halves are identified by the key itself, as other tools pair
        // keys and certificates, so no two key pairs share an identifier.
        RsaPublicKeyBytes created = readPublicKeyAttributes(publicKey);
        Bytes keyId = rsaKeyIdentifier(created.modulus);
        for (const CK_OBJECT_HANDLE half : {privateKey, publicKey}) {
            CK_ATTRIBUTE id = attribute(CKA_ID, keyId);
            lastWrite = token.entry(&F::C_SetAttributeValue, "setAttributeValue")(token.session, half, &id, 1);
            Impl::check(lastWrite, "setAttributeValue");
        }
        return KeyPairInfo{std::move(created.modulus), std::move(created.publicExponent), std::move(keyId),
                           keyReference(privateKey)};
    } catch (const std::exception& e) {
        if (lastWrite == CKR_DEVICE_MEMORY)
            throw MemoryHardwareFullException(e.what());
        throw KeyGenerationException(e.what());
    }
}

CK_OBJECT_HANDLE PKCS11Repository::matchPrivateKey(const RsaPublicKeyBytes& publicKey)
{
    // The token's own search by modulus and exponent; any failure means not found.
    try {
        const CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE pattern[] = {attribute(CKA_CLASS, privateClass), attribute(CKA_MODULUS, publicKey.modulus),
                                  attribute(CKA_PUBLIC_EXPONENT, publicKey.publicExponent)};
        if (const std::vector<CK_OBJECT_HANDLE> found = findHandles(*impl_, pattern, 1); !found.empty())
            return found.front();
    } catch (const std::exception&) {
    }

    // Tokens that store the key's numbers differently: the key whose
    // signature over a random probe verifies with the public key. The probe
    // has the digest's size, so its DigestInfo is one a verifier accepts.
    Bytes probe(32);
    if (RAND_bytes(probe.data(), static_cast<int>(probe.size())) != 1)
        throw SignException("Cannot make a random probe (RAND_bytes)");
    CK_OBJECT_HANDLE match = CK_INVALID_HANDLE;
    findObjects(CKO_PRIVATE_KEY, [&](CK_OBJECT_HANDLE candidate) {
        // Keys of other kinds cannot be ours and would refuse an RSA signature.
        if (!isRsaKey(candidate))
            return Then::Continue;
        const Bytes signature = signDigestWithKey("SHA256", probe, keyReference(candidate));
        if (!verifyRsaSignature(publicKey, signature, "SHA256", probe))
            return Then::Continue;
        match = candidate;
        return Then::Stop;
    });
    return match;
}

RootRepository::PrivateKeyRef PKCS11Repository::getPrivateKey(const DigitalCertificate& certificate)
{
    try {
        findByFingerprint(certificate.sha1Fingerprint());
    } catch (const DigitalCertiNotFoundException&) {
        throw SignException("DigitalCertificate not found in this hardware");
    }
    const CK_OBJECT_HANDLE key = matchPrivateKey(certificateKeyBytes(certificate));
    if (key == CK_INVALID_HANDLE)
        throw SignException("No Private Key found for this certificate");
    return keyReference(key);
}

namespace {

// One RSA PKCS#1 operation with a token key: start it, ask for the result's
// length, then run it into a buffer of that length.
template <class Start, class Run>
Bytes rsaOperation(Impl& token, Start F::*start, const char* startName, Run F::*run, const char* runName,
                   const RootRepository::PrivateKeyRef& key, const Bytes& data)
{
    const CK_ULONG dataLength = length32(data.size());
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    const CK_OBJECT_HANDLE handle = handleOf(key);
    if (handle == CK_INVALID_HANDLE)
        throw HardwareException(CKR_KEY_HANDLE_INVALID, startName);
    Impl::check(token.entry(start, startName)(token.session, &mechanism, handle), startName);
    const auto step = token.entry(run, runName);
    auto* input = const_cast<unsigned char*>(data.data());
    CK_ULONG length = 0;
    Impl::check(step(token.session, input, dataLength, nullptr, &length), runName);
    Bytes output(length);
    Impl::check(step(token.session, input, dataLength, output.data(), &length), runName);
    output.resize(length);
    return output;
}

} // namespace

Bytes PKCS11Repository::signDigestWithKey(const char* hashName, const Bytes& digest, PrivateKeyRef key)
{
    const Bytes data = hashName != nullptr && *hashName != '\0' ? digestInfo(hashName, digest) : digest;
    try {
        return rsaOperation(*impl_, &F::C_SignInit, "signInit", &F::C_Sign, "sign", key, data);
    } catch (const HardwareException& e) {
        throw SignException(e.what());
    }
}

Bytes PKCS11Repository::decryptWithKey(const Bytes& data, PrivateKeyRef key)
{
    try {
        return rsaOperation(*impl_, &F::C_DecryptInit, "decryptInit", &F::C_Decrypt, "decrypt", key, data);
    } catch (const HardwareException& e) {
        throw DecryptException(e.what());
    }
}

CK_RV PKCS11Repository::writeAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE value)
{
    Impl& token = *impl_;
    return token.entry(&F::C_SetAttributeValue, "setAttributeValue")(token.session, object, &value, 1);
}

bool PKCS11Repository::installCertificate(const DigitalCertificate& certificate)
{
    // The result of the last write, to tell a full token from other failures.
    CK_RV lastWrite = CKR_OK;
    try {
        const std::string fingerprint = certificate.sha1Fingerprint();
        bool present = false;
        enumerate(flags::everything, [&](const DigitalCertificate& stored) {
            present = stored.sha1Fingerprint() == fingerprint;
            return present ? Then::Stop : Then::Continue;
        });
        if (present)
            return false;

        const std::string label = certificateLabel(certificate);
        const auto write = [&](CK_OBJECT_HANDLE object, const CK_ATTRIBUTE& value) {
            lastWrite = writeAttribute(object, value);
            Impl::check(lastWrite, "setAttributeValue");
        };
        Bytes keyId;
        // Only an end-entity certificate has keys of its own on the token.
        if (!certificate.isSelfSigned() && !certificate.isCa()) {
            const RsaPublicKeyBytes certificateKey = certificateKeyBytes(certificate);
            // The halves of the certificate's key found on the token, each
            // with its identifier: the public half first, then the private.
            std::vector<std::pair<CK_OBJECT_HANDLE, Bytes>> halves;
            findObjects(CKO_PUBLIC_KEY, [&](CK_OBJECT_HANDLE object) {
                // Keys of other kinds have no modulus to compare.
                if (!isRsaKey(object))
                    return Then::Continue;
                RsaPublicKeyBytes stored;
                try {
                    stored = readPublicKeyAttributes(object);
                } catch (const HardwareException&) {
                    return Then::Continue; // a key we cannot read is not the one we label
                }
                if (!(stored == certificateKey))
                    return Then::Continue;
                write(object, attribute(CKA_LABEL, label));
                halves.emplace_back(object, std::move(stored.keyId));
                return Then::Stop;
            });
            if (const CK_OBJECT_HANDLE privateKey = matchPrivateKey(certificateKey); privateKey != CK_INVALID_HANDLE) {
                write(privateKey, attribute(CKA_LABEL, label));
                halves.emplace_back(privateKey, readAttribute(privateKey, CKA_ID));
            }

            // Programs pair a certificate with its private key by identifier:
            // the certificate takes the private half's, else the public
            // half's; a key without any gets the one a new key pair has, on
            // every half.
            const auto identified =
                std::find_if(halves.rbegin(), halves.rend(), [](const auto& half) { return !half.second.empty(); });
            if (identified != halves.rend())
                keyId = identified->second;
            else if (!halves.empty())
                keyId = rsaKeyIdentifier(certificateKey.modulus);
            for (const auto& [object, id] : halves) {
                if (id.empty())
                    write(object, attribute(CKA_ID, keyId));
            }
        }

        Impl& token = *impl_;
        const CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        const CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
        const Bytes value = certificate.encoded();
        const Bytes subject = certificate.subjectDer();
        CK_ATTRIBUTE object[] = {
            attribute(CKA_CLASS, certificateClass), attribute(CKA_CERTIFICATE_TYPE, certificateType),
            attribute(CKA_TOKEN, yes),              attribute(CKA_LABEL, label),
            attribute(CKA_VALUE, value),            attribute(CKA_SUBJECT, subject),
            attribute(CKA_ID, keyId),
        };
        CK_OBJECT_HANDLE created = CK_INVALID_HANDLE;
        lastWrite = token.entry(&F::C_CreateObject, "createObject")(token.session, object, std::size(object), &created);
        Impl::check(lastWrite, "createObject");
        return true;
    } catch (const std::exception& e) {
        if (lastWrite == CKR_DEVICE_MEMORY)
            throw MemoryHardwareFullException(e.what());
        throw CertificateAddException(e.what());
    }
}

Bytes digestInfo(const char* hashName, const Bytes& digest)
{
    ensureOpenSsl();
    const EVP_MD* md = EVP_get_digestbyname(hashName);
    if (md == nullptr)
        throw SignException("Invalid option for hash");
    const int digestLength = boost::numeric_cast<int>(digest.size());

    const OpenSslPtr<X509_SIG, X509_SIG_free> info(X509_SIG_new());
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* octets = nullptr;
    if (info)
        X509_SIG_getm(info.get(), &algorithm, &octets);
    // The NULL parameter is part of the standard PKCS#1 encoding; without it
    // OpenSSL and other verifiers reject the signature.
    if (!info || X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) != 1 ||
        ASN1_OCTET_STRING_set(octets, digest.data(), digestLength) != 1)
        throw SignBaseException("Cannot convert signature struct in DER (i2d_X509_SIG)");
    const int length = i2d_X509_SIG(info.get(), nullptr);
    if (length < 1)
        throw SignBaseException("Cannot convert signature struct in DER (i2d_X509_SIG)");
    Bytes encoded(static_cast<size_t>(length));
    unsigned char* cursor = encoded.data();
    i2d_X509_SIG(info.get(), &cursor);
    return encoded;
}

std::string certificateLabel(const DigitalCertificate& certificate)
{
    const std::unique_ptr<CertificateDetails> details = readDetails(certificate);
    return details->subjectDisplay + " (" + formatDate(details->validity.begin()) + " ~ " +
           formatDate(details->validity.end()) + ")";
}

} // namespace talvor::sign
