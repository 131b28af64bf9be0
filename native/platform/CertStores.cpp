#include "CertStores.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "LastError.h"
#include "PlatformFiles.h"
#include "core/OpenSsl.h"
#include "core/Settings.h"

namespace talvor::platform {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using Properties = std::map<uint32_t, Bytes>;

// A store's content: a folder, or memory for the stores an import makes.
struct StoreData {
    fs::path folder;
    bool readOnly = false;
    struct Entry {
        std::string id;
        Bytes encoded;
        Properties properties;
    };
    std::vector<Entry> memory;
};

struct CertStore {
    std::shared_ptr<StoreData> data;
    std::vector<std::string> snapshot; // the ids an enumeration walks
};

namespace {

using sign::X509Ptr;

bool fail(uint32_t code)
{
    SetLastError(code);
    return false;
}

std::string hexOf(const unsigned char* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string sha1Id(const Bytes& encoded)
{
    unsigned char hash[SHA_DIGEST_LENGTH];
    SHA1(encoded.data(), encoded.size(), hash);
    return hexOf(hash, sizeof hash);
}

std::optional<Bytes> readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string propertySuffix(uint32_t propertyId)
{
    return ".prop" + std::to_string(propertyId);
}

StoreData::Entry* memoryEntry(StoreData& data, const std::string& id)
{
    const auto it = std::find_if(data.memory.begin(), data.memory.end(),
                                 [&](const StoreData::Entry& entry) { return entry.id == id; });
    return it == data.memory.end() ? nullptr : &*it;
}

std::vector<std::string> ids(StoreData& data)
{
    std::vector<std::string> result;
    if (data.folder.empty()) {
        for (const StoreData::Entry& entry : data.memory)
            result.push_back(entry.id);
        return result;
    }
    std::error_code error;
    for (const fs::directory_entry& file : fs::directory_iterator(data.folder, error)) {
        if (file.path().extension() == ".cer")
            result.push_back(file.path().stem().string());
    }
    std::sort(result.begin(), result.end());
    return result;
}

std::optional<Bytes> encodedOf(StoreData& data, const std::string& id)
{
    if (data.folder.empty()) {
        const StoreData::Entry* entry = memoryEntry(data, id);
        return entry != nullptr ? std::optional<Bytes>(entry->encoded) : std::nullopt;
    }
    return readBytes(data.folder / (id + ".cer"));
}

Properties propertiesOf(StoreData& data, const std::string& id)
{
    if (data.folder.empty()) {
        const StoreData::Entry* entry = memoryEntry(data, id);
        return entry != nullptr ? entry->properties : Properties{};
    }
    Properties properties;
    std::error_code error;
    const std::string prefix = id + ".prop";
    for (const fs::directory_entry& file : fs::directory_iterator(data.folder, error)) {
        const std::string name = file.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() ||
            !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](unsigned char c) { return std::isdigit(c) != 0; }))
            continue;
        if (std::optional<Bytes> value = readBytes(file.path()))
            properties[static_cast<uint32_t>(std::stoul(name.substr(prefix.size())))] = std::move(*value);
    }
    return properties;
}

bool writeProperty(StoreData& data, const std::string& id, uint32_t propertyId, const Bytes& value)
{
    if (data.folder.empty()) {
        StoreData::Entry* entry = memoryEntry(data, id);
        if (entry == nullptr)
            return fail(CRYPT_E_NOT_FOUND);
        entry->properties[propertyId] = value;
        return true;
    }
    if (data.readOnly)
        return fail(errors::accessDenied);
    const std::string content(value.begin(), value.end());
    return detail::writeFileAtomically(data.folder / (id + propertySuffix(propertyId)), content) ||
           fail(errors::accessDenied);
}

void removeEntry(StoreData& data, const std::string& id)
{
    if (data.folder.empty()) {
        std::erase_if(data.memory, [&](const StoreData::Entry& entry) { return entry.id == id; });
        return;
    }
    std::error_code error;
    for (const auto& [propertyId, value] : propertiesOf(data, id))
        fs::remove(data.folder / (id + propertySuffix(propertyId)), error);
    fs::remove(data.folder / (id + ".cer"), error);
}

bool putEntry(StoreData& data, const std::string& id, const Bytes& encoded, const Properties& properties)
{
    if (data.folder.empty()) {
        data.memory.push_back({id, encoded, properties});
        return true;
    }
    for (const auto& [propertyId, value] : properties) {
        if (!writeProperty(data, id, propertyId, value))
            return false;
    }
    return detail::writeFileAtomically(data.folder / (id + ".cer"), std::string(encoded.begin(), encoded.end())) ||
           fail(errors::accessDenied);
}

X509Ptr parse(const Bytes& encoded)
{
    const unsigned char* cursor = encoded.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(encoded.size())));
    if (!certificate)
        ERR_clear_error();
    return certificate;
}

bool sameIssuerAndSerial(X509* a, X509* b)
{
    return X509_NAME_cmp(X509_get_issuer_name(a), X509_get_issuer_name(b)) == 0 &&
           ASN1_INTEGER_cmp(X509_get0_serialNumber(a), X509_get0_serialNumber(b)) == 0;
}

const CertContext* newContext(const std::shared_ptr<StoreData>& data, const std::string& id, Bytes encoded,
                              size_t position = 0)
{
    return new CertContext{std::move(encoded), data, id, position};
}

// Adds with CERT_STORE_ADD_NEWER: an older copy (same issuer and serial, earlier
// notBefore) is replaced, the same or a newer one stays and the add fails.
bool addNewer(CertStoreHandle store, const Bytes& encoded, const Properties& properties, const CertContext** added)
{
    if (added != nullptr)
        *added = nullptr;
    if (store == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    StoreData& data = *store->data;
    if (data.readOnly)
        return fail(errors::accessDenied);
    const X509Ptr certificate = parse(encoded);
    if (!certificate)
        return fail(errors::invalidData);
    for (const std::string& id : ids(data)) {
        const std::optional<Bytes> existingBytes = encodedOf(data, id);
        const X509Ptr existing = existingBytes ? parse(*existingBytes) : nullptr;
        if (!existing || !sameIssuerAndSerial(existing.get(), certificate.get()))
            continue;
        if (ASN1_TIME_compare(X509_get0_notBefore(existing.get()), X509_get0_notBefore(certificate.get())) >= 0)
            return fail(CRYPT_E_EXISTS);
        removeEntry(data, id);
    }
    const std::string id = sha1Id(encoded);
    if (!putEntry(data, id, encoded, properties))
        return false;
    if (added != nullptr)
        *added = newContext(store->data, id, encoded);
    return true;
}

std::u16string upperCase(std::u16string_view name)
{
    std::u16string upper(name);
    for (char16_t& c : upper) {
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return upper;
}

CertStoreHandle openFolder(const fs::path& folder, bool readOnly)
{
    auto data = std::make_shared<StoreData>();
    data->folder = readOnly ? folder : detail::privateFolder(folder);
    data->readOnly = readOnly;
    return new CertStore{std::move(data), {}};
}

Bytes wideBytes(std::u16string_view text)
{
    Bytes bytes;
    for (const char16_t c : text) {
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
        bytes.push_back(static_cast<unsigned char>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

std::u16string wideText(const Bytes& bytes)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == u'\0')
            break;
        text += c;
    }
    return text;
}

fs::path userStores()
{
    return fs::path(sign::settings::certificateStoreRoot());
}

} // namespace

CertStoreHandle CertOpenSystemStoreW(uintptr_t, const char16_t* name)
{
    if (name == nullptr || *name == u'\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return openFolder(userStores() / detail::toUtf8(upperCase(name)), false);
}

CertStoreHandle CertOpenStore(uintptr_t storeProvider, uint32_t, uintptr_t, uint32_t flags, const void* name)
{
    if (storeProvider != CERT_STORE_PROV_SYSTEM_W || (flags & CERT_SYSTEM_STORE_LOCAL_MACHINE) == 0 ||
        (flags & CERT_STORE_READONLY_FLAG) == 0 || name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto* text = static_cast<const char16_t*>(name);
    return openFolder(userStores() / "LocalMachine" / detail::toUtf8(upperCase(text)), true);
}

bool CertCloseStore(CertStoreHandle store, uint32_t)
{
    if (store == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    delete store;
    return true;
}

const CertContext* CertEnumCertificatesInStore(CertStoreHandle store, const CertContext* previous)
{
    size_t position = 0;
    if (previous != nullptr) {
        position = previous->position + 1;
        CertFreeCertificateContext(previous);
    }
    if (store == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (previous == nullptr)
        store->snapshot = ids(*store->data);
    // A certificate removed since the walk began is passed over.
    for (; position < store->snapshot.size(); ++position) {
        if (std::optional<Bytes> encoded = encodedOf(*store->data, store->snapshot[position]))
            return newContext(store->data, store->snapshot[position], std::move(*encoded), position);
    }
    SetLastError(CRYPT_E_NOT_FOUND);
    return nullptr;
}

const CertContext* CertFindCertificateInStore(CertStoreHandle store, uint32_t, uint32_t, uint32_t findType,
                                              const void* findParameter, const CertContext* previous)
{
    CertFreeCertificateContext(previous);
    const auto* hash = static_cast<const DataBlob*>(findParameter);
    if (store == nullptr || findType != CERT_FIND_SHA1_HASH || hash == nullptr || hash->data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (hash->size == SHA_DIGEST_LENGTH) {
        const std::string wanted = hexOf(hash->data, hash->size);
        if (std::optional<Bytes> encoded = encodedOf(*store->data, wanted))
            return newContext(store->data, wanted, std::move(*encoded));
    }
    SetLastError(CRYPT_E_NOT_FOUND);
    return nullptr;
}

bool CertFreeCertificateContext(const CertContext* context)
{
    delete context;
    return true;
}

bool CertAddCertificateContextToStore(CertStoreHandle store, const CertContext* context, uint32_t disposition,
                                      const CertContext** added)
{
    if (context == nullptr || disposition != CERT_STORE_ADD_NEWER)
        return fail(ERROR_INVALID_PARAMETER);
    return addNewer(store, context->encoded, propertiesOf(*context->store, context->id), added);
}

bool CertAddEncodedCertificateToStore(CertStoreHandle store, uint32_t encoding, const unsigned char* encoded,
                                      uint32_t length, uint32_t disposition, const CertContext** added)
{
    if (encoded == nullptr || (encoding & X509_ASN_ENCODING) == 0 || disposition != CERT_STORE_ADD_NEWER)
        return fail(ERROR_INVALID_PARAMETER);
    return addNewer(store, Bytes(encoded, encoded + length), {}, added);
}

bool CertSetCertificateContextProperty(const CertContext* context, uint32_t propertyId, uint32_t, const void* data)
{
    const auto* blob = static_cast<const DataBlob*>(data);
    if (context == nullptr || blob == nullptr || (blob->data == nullptr && blob->size != 0))
        return fail(ERROR_INVALID_PARAMETER);
    return writeProperty(*context->store, context->id, propertyId, Bytes(blob->data, blob->data + blob->size));
}

bool CertGetCertificateContextProperty(const CertContext* context, uint32_t propertyId, void* data, uint32_t* length)
{
    if (context == nullptr || length == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    const Properties properties = propertiesOf(*context->store, context->id);
    const auto it = properties.find(propertyId);
    if (it == properties.end())
        return fail(CRYPT_E_NOT_FOUND);
    const uint32_t available = *length;
    *length = static_cast<uint32_t>(it->second.size());
    if (data == nullptr)
        return true;
    if (available < it->second.size())
        return fail(errors::bufferTooSmall);
    std::copy(it->second.begin(), it->second.end(), static_cast<unsigned char*>(data));
    return true;
}

CertStoreHandle PFXImportCertStore(const DataBlob* pfx, const char16_t* password, uint32_t flags)
{
    sign::ensureOpenSsl();
    if (pfx == nullptr || pfx->data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const unsigned char* cursor = pfx->data;
    const sign::Pkcs12Ptr pkcs12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(pfx->size)));
    if (!pkcs12) {
        ERR_clear_error();
        SetLastError(errors::invalidData);
        return nullptr;
    }
    const std::string pass = detail::toUtf8(password != nullptr ? password : u"");
    if (PKCS12_mac_present(pkcs12.get()) && PKCS12_verify_mac(pkcs12.get(), pass.c_str(), -1) != 1) {
        ERR_clear_error();
        SetLastError(errors::wrongPassword);
        return nullptr;
    }
    EVP_PKEY* keyOut = nullptr;
    X509* certificateOut = nullptr;
    STACK_OF(X509)* caOut = nullptr;
    bool parsed = false;
    try {
        // The certificate bags use RC2-40, which only the legacy provider has.
        const sign::LegacyAlgorithms legacy;
        parsed = PKCS12_parse(pkcs12.get(), pass.c_str(), &keyOut, &certificateOut, &caOut) == 1;
    } catch (const std::runtime_error&) {
    }
    const sign::EvpPkeyPtr key(keyOut);
    const X509Ptr certificate(certificateOut);
    const std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> ca(
        caOut, [](STACK_OF(X509)* stack) { sk_X509_pop_free(stack, X509_free); });
    if (!parsed) {
        ERR_clear_error();
        SetLastError(errors::invalidData);
        return nullptr;
    }

    auto data = std::make_shared<StoreData>();
    const auto add = [&](X509* x509, const std::u16string& container) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(x509, &der);
        if (length <= 0)
            return false;
        const Bytes encoded(der, der + length);
        OPENSSL_free(der);
        const std::string id = sha1Id(encoded);
        if (memoryEntry(*data, id) != nullptr)
            return true;
        Properties properties;
        if (const char* alias = reinterpret_cast<const char*>(X509_alias_get0(x509, nullptr)))
            properties[CERT_FRIENDLY_NAME_PROP_ID] = wideBytes(detail::fromUtf8(alias));
        if (!container.empty())
            properties[CERT_KEY_CONTAINER_PROP_ID] = wideBytes(container);
        data->memory.push_back({id, encoded, std::move(properties)});
        return true;
    };
    bool complete = true;
    if (certificate) {
        std::u16string container;
        if (key) {
            container = keystore::createContainer(key.get(), AT_KEYEXCHANGE, (flags & CRYPT_EXPORTABLE) != 0);
            complete = !container.empty();
        }
        complete = complete && add(certificate.get(), container);
    }
    for (int i = 0; complete && ca && i < sk_X509_num(ca.get()); ++i)
        complete = add(sk_X509_value(ca.get(), i), {});
    if (!complete) {
        ERR_clear_error();
        SetLastError(errors::accessDenied);
        return nullptr;
    }
    return new CertStore{std::move(data), {}};
}

bool CryptAcquireCertificatePrivateKey(const CertContext* context, uint32_t flags, void*, uintptr_t* key,
                                       uint32_t* keySpec, int32_t* callerFree)
{
    if (context == nullptr || key == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    const Properties properties = propertiesOf(*context->store, context->id);
    const auto link = properties.find(CERT_KEY_CONTAINER_PROP_ID);
    if (link == properties.end())
        return fail(errors::noKeyProperty);
    const std::u16string container = wideText(link->second);
    if (!keystore::exists(container))
        return fail(errors::noContainer);
    const bool storageKey = (flags & CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG) != 0;
    *key = storageKey ? keystore::openStorageKey(container) : keystore::openProvider(container);
    if (keySpec != nullptr)
        *keySpec = storageKey ? CERT_NCRYPT_KEY_SPEC : keystore::keySpecOf(container);
    if (callerFree != nullptr)
        *callerFree = 1;
    return true;
}

namespace {

struct Candidate {
    std::string id;
    Bytes encoded;
    X509Ptr certificate;
    bool trusted = false;
};

void collect(std::vector<Candidate>& pool, StoreData& data, bool trusted)
{
    for (const std::string& id : ids(data)) {
        std::optional<Bytes> encoded = encodedOf(data, id);
        X509Ptr certificate = encoded ? parse(*encoded) : nullptr;
        if (certificate)
            pool.push_back({id, std::move(*encoded), std::move(certificate), trusted});
    }
}

bool signedBy(X509* certificate, X509* issuer)
{
    if (X509_check_issued(issuer, certificate) != X509_V_OK)
        return false;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    const bool verified = key != nullptr && X509_verify(certificate, key) == 1;
    ERR_clear_error();
    return verified;
}

bool timeValid(X509* certificate)
{
    return X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0 &&
           X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0;
}

} // namespace

bool CertGetCertificateChain(void*, const CertContext* context, const void*, CertStoreHandle additional,
                             const CertChainParameters* parameters, uint32_t, void*, const CertChainContext** chain)
{
    if (context == nullptr || chain == nullptr || parameters == nullptr || parameters->size == 0)
        return fail(ERROR_INVALID_PARAMETER);
    *chain = nullptr;
    X509Ptr current = parse(context->encoded);
    if (!current)
        return fail(errors::invalidData);

    // The trusted roots first, so a root held in "CA" as well ends the chain trusted.
    std::vector<Candidate> pool;
    for (const char16_t* name : {u"ROOT", u"CA", u"MY"}) {
        StoreData data;
        data.folder = userStores() / detail::toUtf8(name);
        data.readOnly = true;
        collect(pool, data, name == std::u16string_view(u"ROOT"));
    }
    collect(pool, *context->store, false);
    if (additional != nullptr)
        collect(pool, *additional->data, false);

    auto result = std::make_unique<CertChainContext>();
    result->elements.push_back(newContext(context->store, context->id, context->encoded));
    std::vector<std::string> seen{context->id};
    bool currentTrusted = std::any_of(pool.begin(), pool.end(),
                                      [&](const Candidate& c) { return c.trusted && c.id == context->id; });
    for (;;) {
        if (!timeValid(current.get()))
            result->errorStatus |= CERT_TRUST_IS_NOT_TIME_VALID;
        if (X509_check_issued(current.get(), current.get()) == X509_V_OK) {
            if (!signedBy(current.get(), current.get()))
                result->errorStatus |= CERT_TRUST_IS_NOT_SIGNATURE_VALID;
            if (!currentTrusted)
                result->errorStatus |= CERT_TRUST_IS_UNTRUSTED_ROOT;
            break;
        }
        const auto issuer = std::find_if(pool.begin(), pool.end(),
                                         [&](const Candidate& c) { return signedBy(current.get(), c.certificate.get()); });
        if (issuer == pool.end()) {
            result->errorStatus |= CERT_TRUST_IS_PARTIAL_CHAIN;
            break;
        }
        if (std::find(seen.begin(), seen.end(), issuer->id) != seen.end()) {
            result->errorStatus |= CERT_TRUST_IS_CYCLIC;
            break;
        }
        seen.push_back(issuer->id);
        result->elements.push_back(newContext(context->store, issuer->id, issuer->encoded));
        current = parse(issuer->encoded);
        currentTrusted = issuer->trusted;
    }
    *chain = result.release();
    return true;
}

void CertFreeCertificateChain(const CertChainContext* chain)
{
    if (chain == nullptr)
        return;
    for (const CertContext* element : chain->elements)
        CertFreeCertificateContext(element);
    delete chain;
}

} // namespace talvor::platform
