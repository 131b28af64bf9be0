/*
 * The file-backed key store: one OpenSSL RSA private key, optionally the certificate that matches
 * it and a stack of CA or self-signed certificates, all held in a FileRepositoryImpl whose state
 * field records what is present. A key comes from a password-protected key file or from
 * generateKeyPair, which empties the store first. installCertificate then adds the matching
 * certificate or other CA certificates, and savePkcs12, which needs a certificate, builds the
 * archive and moves the state to Saved. Internal OpenSSL failures raised as ArchiveException are
 * rethrown as each operation's own exception type.
 */
#include "repository/FileRepository.h"

#include <iostream>

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include "core/SignExceptions.h"
#include "core/TextConversion.h"
#include "repository/KeyFile.h"
#include "repository/StdStreamAdapter.h"

namespace talvor::sign {

// Pops each certificate, releasing one reference per element, and then frees the stack itself.
void freeX509Stack(STACK_OF(X509) * stack)
{
    sk_X509_pop_free(stack, X509_free);
}

namespace {

using State = FileStoreState;

// Saved is listed with the key states because a saved store still holds its key and certificate.
bool holdsKey(State state)
{
    return state == State::Saved || state == State::KeyOnly || state == State::KeyAndCertificate;
}

bool holdsCertificate(State state)
{
    return state == State::Saved || state == State::KeyAndCertificate;
}

// Another reference to a certificate nothing changes.
X509Ptr shared(X509* certificate)
{
    // The added reference is owned by the returned X509Ptr, so dropping it leaves the caller's
    // reference standing; a failed increment never reaches the wrapper.
    if (X509_up_ref(certificate) != 1)
        throw ArchiveException(takeOpenSslError("Memory allocation failure"), "X509_up_ref");
    return X509Ptr(certificate);
}

DigitalCertificate copyOf(X509* certificate)
{
    return DigitalCertificate(shared(certificate));
}

// The reference is read as the EVP_PKEY this store hands out from getPrivateKey and
// generateKeyPair.
EVP_PKEY* keyOf(const RootRepository::PrivateKeyRef& key)
{
    return static_cast<EVP_PKEY*>(key.get());
}

// A new RSA key of `bits` bits with the exponent 65537; none when OpenSSL refuses.
EvpPkeyPtr generateRsaKey(int32_t bits)
{
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    const BignumPtr exponent(BN_new());
    EVP_PKEY* key = nullptr;
    // Each step is checked in order and the first refusal returns null; the context and exponent
    // wrappers release their objects on every path, and `bits` is passed to OpenSSL unchecked.
    if (!context || !exponent || BN_set_word(exponent.get(), RSA_F4) != 1 ||
        EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) != 1 ||
        EVP_PKEY_generate(context.get(), &key) != 1)
        return nullptr;
    return EvpPkeyPtr(key);
}

} // namespace

FileRepository::FileRepository() : impl_(std::make_shared<FileRepositoryImpl>())
{
    ensureOpenSsl();
}

FileRepository::FileRepository(const std::u16string& password, std::istream& stream, const std::u16string& name)
    : FileRepository()
{
    // The delegating constructor has already run ensureOpenSsl; a bad stream or wrong password
    // surfaces as SerializeException, not ArchiveException.
    EvpPkeyPtr key;
    try {
        key = readKeyFile(stream, password);
    } catch (const ArchiveException& e) {
        throw SerializeException(e.what());
    }
    impl_->key = sharePkey(std::move(key));
    impl_->state = State::KeyOnly;
    impl_->name = name;
}

FileRepository::~FileRepository() = default;

std::unique_ptr<RootRepository> FileRepository::clone() const
{
    return std::make_unique<FileRepository>(*this);
}

void FileRepository::login(const std::u16string&) {}

void FileRepository::enumerate(uint32_t kinds, EnumerationCallback callback)
{
    try {
        FileRepositoryImpl& store = *impl_;
        // A store without a key refuses to enumerate even the CA certificates it may hold.
        if (!holdsKey(store.state))
            throw SignBaseException("PKCS#12's Content is empty or user was not logged in");
        // The store's own certificate is offered whatever the callback answers.
        if ((kinds & flags::ownEndEntity) != 0 && store.state != State::KeyOnly)
            callback(copyOf(store.certificate.get()));
        // CA entries are filtered by matchesKind, and a Then::Stop answer ends the walk before the
        // remaining entries.
        if (store.caCertificates) {
            for (int i = 0; i < sk_X509_num(store.caCertificates.get()); ++i) {
                const DigitalCertificate certificate = copyOf(sk_X509_value(store.caCertificates.get(), i));
                if (matchesKind(certificate, kinds) && callback(certificate) == Then::Stop)
                    break;
            }
        }
    } catch (...) {
        // Every exception, including the callback's own, leaves as SearchCertificateException.
        rethrowAs<SearchCertificateException>();
    }
}

bool FileRepository::installCertificate(const DigitalCertificate& certificate)
{
    try {
        FileRepositoryImpl& store = *impl_;
        if (store.state == State::Empty)
            throw SignBaseException("Cannot extract public key. It lacks a public key.");
        // State is not Empty here, so the key is present to compare against.
        const RsaPublicKeyBytes own = publicKeyBytes(store.key.get());
        const EvpPkeyPtr certificateKey(X509_get_pubkey(certificate.x509()));
        if (!certificateKey)
            throw SignBaseException("Error unpacking public key");
        // A certificate whose public key equals the store's key replaces any held certificate; a
        // Saved store drops back to KeyAndCertificate, so a later savePkcs12 rebuilds the archive.
        if (publicKeyBytes(certificateKey.get()) == own) {
            store.certificate = shared(certificate.x509());
            store.state = State::KeyAndCertificate;
            return true;
        }
        // A foreign end-entity certificate is declined without storing anything.
        if (!certificate.isSelfSigned() && !certificate.isCa())
            return false;
        // No duplicate check is made, so installing the same CA twice stores it twice.
        X509Ptr copy = shared(certificate.x509());
        if (!store.caCertificates)
            store.caCertificates.reset(sk_X509_new_null());
        if (!store.caCertificates || sk_X509_push(store.caCertificates.get(), copy.get()) <= 0)
            throw ArchiveException(takeOpenSslError("Memory allocation failure"), "sk_X509_push");
        // Ownership passes to the stack only after the push succeeds; on failure `copy` still
        // frees its reference.
        copy.release();
        return true;
    } catch (...) {
        rethrowAs<CertificateAddException>();
    }
}

KeyPairInfo FileRepository::generateKeyPair(const std::u16string& keyLabel, int32_t keySize)
{
    FileRepositoryImpl& store = *impl_;
    store.pkcs12.reset();
    store.key.reset();
    store.certificate.reset();
    store.caCertificates.reset();
    store.keyLabel.clear();
    // Nothing is held any more; a failed generation leaves the store empty
    // rather than claiming a key it does not have.
    store.state = State::Empty;

    // Every earlier holding has already been dropped, so a failure here leaves the store Empty.
    EvpPkeyPtr key = generateRsaKey(keySize);
    if (!key) {
        std::cerr << "Failed to generate RSA key" << std::endl;
        // The OpenSSL error queue is cleared so that this failure does not leak into a later
        // takeOpenSslError.
        ERR_clear_error();
        throw SignBaseException("Cannot extract modulus");
    }
    store.key = sharePkey(std::move(key));
    store.keyLabel = keyLabel;
    store.state = State::KeyOnly;

    const RsaPublicKeyBytes publicKey = publicKeyBytes(store.key.get());
    // The third member is left empty; the last one shares the store's key with the caller.
    return KeyPairInfo{publicKey.modulus, publicKey.publicExponent, {}, store.key};
}

RootRepository::PrivateKeyRef FileRepository::getPrivateKey(const DigitalCertificate& certificate)
{
    const FileRepositoryImpl& store = *impl_;
    if (store.state == State::Empty)
        throw SignException("There isn't any private key");
    if (store.state == State::KeyOnly)
        throw SignException("DigitalCertificate not present");
    // The held certificate is compared with the given one by SHA-1 fingerprint.
    if (copyOf(store.certificate.get()).sha1Fingerprint() != certificate.sha1Fingerprint())
        throw SignException("DigitalCertificate not match in this archive");
    return store.key;
}

Bytes FileRepository::signDigestWithKey(const char* hashName, const Bytes& digest, PrivateKeyRef key)
{
    try {
        ERR_clear_error();
        EVP_PKEY* privateKey = keyOf(key);
        if (privateKey == nullptr || EVP_PKEY_get_base_id(privateKey) != EVP_PKEY_RSA)
            throw ArchiveException(takeOpenSslError("Cannot get RSA key from private key"), "EVP_PKEY_get1_RSA");
        // A null or empty name selects raw signing; otherwise the name is resolved as OpenSSL
        // object text, for example "SHA256" to its NID.
        const bool raw = hashName == nullptr || *hashName == '\0';
        const EVP_MD* md = nullptr;
        if (!raw) {
            const int nid = OBJ_txt2nid(hashName);
            if (nid == NID_undef)
                throw SignException("Hash algorithm not found");
            // A null digest for a known NID is caught below and fails the sign step.
            md = EVP_get_digestbynid(nid);
        }
        (void)boost::numeric_cast<int>(digest.size());
        const char* function = raw ? "RSA_private_encrypt" : "RSA_sign";

        // The buffer is sized to the key's maximum output, 256 bytes for a 2048-bit key.
        Bytes signature(static_cast<size_t>(EVP_PKEY_get_size(privateKey)));
        size_t length = signature.size();
        const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(privateKey, nullptr));
        // Without a hash the digest bytes are padded and signed as they are.
        if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
            (!raw && (md == nullptr || EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1)) ||
            EVP_PKEY_sign(context.get(), signature.data(), &length, digest.data(), digest.size()) != 1)
            throw ArchiveException(takeOpenSslError(), function);
        // The raw result is returned at its full buffer size; only the hashed case is trimmed to
        // the reported length.
        if (!raw)
            signature.resize(length);
        return signature;
    } catch (const ArchiveException& e) {
        throw SignException(e.what());
    }
}

Bytes FileRepository::decryptWithKey(const Bytes& data, PrivateKeyRef key)
{
    try {
        ERR_clear_error();
        const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(keyOf(key), nullptr));
        if (!context)
            throw ArchiveException(takeOpenSslError(), "EVP_PKEY_CTX_new");
        if (EVP_PKEY_decrypt_init(context.get()) <= 0)
            throw ArchiveException(takeOpenSslError(), "EVP_PKEY_decrypt_init");
        // The first call only reports an upper bound on the plaintext size; the second decrypts,
        // and the resize trims to the real length.
        size_t length = 0;
        if (EVP_PKEY_decrypt(context.get(), nullptr, &length, data.data(), data.size()) <= 0)
            throw ArchiveException(takeOpenSslError(), "EVP_PKEY_decrypt");
        Bytes plain(length);
        if (EVP_PKEY_decrypt(context.get(), plain.data(), &length, data.data(), data.size()) <= 0)
            throw ArchiveException(takeOpenSslError(), "EVP_PKEY_decrypt");
        plain.resize(length);
        return plain;
    } catch (const ArchiveException& e) {
        throw DecryptException(e.what());
    }
}

void FileRepository::savePem(const std::u16string& password, std::ostream& stream)
{
    // Only the key is written, encrypted under `password`, so any non-Empty state is enough.
    if (impl_->state == State::Empty)
        throw SerializeException("Cannot save. It lacks public and private key.");
    try {
        const BioPtr out = newOutputAdapter(stream);
        writeKeyFile(out.get(), impl_->key.get(), password);
    } catch (const ArchiveException& e) {
        throw SerializeException(e.what());
    }
}

// Serves as a guard: it throws unless a certificate is held.
const FileRepository::FileRepositoryImpl& FileRepository::withCertificate() const
{
    if (!holdsCertificate(impl_->state))
        throw SerializeException("Cannot save. It lacks either certificate, private key or CA.");
    return *impl_;
}

void FileRepository::savePkcs12(const std::u16string& password, std::ostream& stream)
{
    // Called only for its check; the returned reference is unused.
    withCertificate();
    FileRepositoryImpl& store = *impl_;
    try {
        const std::string narrowPassword = narrow(password);
        // The archive's friendly name is the certificate's common name in UTF-8.
        const std::string friendlyName = copyOf(store.certificate.get()).commonNameUtf8();
        store.pkcs12 = createPkcs12(narrowPassword, friendlyName, store.key.get(), store.certificate.get(),
                                    store.caCertificates.get());
        // The state becomes Saved once the archive is built, before any bytes are written to the
        // stream.
        store.state = State::Saved;
        const BioPtr out = newOutputAdapter(stream);
        if (i2d_PKCS12_bio(out.get(), store.pkcs12.get()) != 1)
            throw ArchiveException(takeOpenSslError(), "i2d_PKCS12_bio");
    } catch (const ArchiveException& e) {
        throw SerializeException(e.what());
    }
}

} // namespace talvor::sign
