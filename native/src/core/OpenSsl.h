#pragma once

// Ownership of OpenSSL objects and the library's one-time OpenSSL set-up.

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace talvor::sign {

// Deleter that calls an OpenSSL free function.
template <auto FreeFunction>
struct OpenSslDeleter {
    template <class T>
    void operator()(T* object) const noexcept { FreeFunction(object); }
};

template <class T, auto FreeFunction>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<FreeFunction>>;

using BioPtr = OpenSslPtr<BIO, BIO_free_all>;
using BignumPtr = OpenSslPtr<BIGNUM, BN_free>;
using EvpPkeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtxPtr = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EvpMdCtxPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using X509Ptr = OpenSslPtr<X509, X509_free>;
using X509ReqPtr = OpenSslPtr<X509_REQ, X509_REQ_free>;
using X509NamePtr = OpenSslPtr<X509_NAME, X509_NAME_free>;
using Pkcs12Ptr = OpenSslPtr<PKCS12, PKCS12_free>;

// Stacks of a PKCS#12's parts, freed with everything they hold.
void freePkcs7Stack(STACK_OF(PKCS7) * safes);
void freeSafeBagStack(STACK_OF(PKCS12_SAFEBAG) * bags);
using Pkcs7StackPtr = std::unique_ptr<STACK_OF(PKCS7), OpenSslDeleter<freePkcs7Stack>>;
using SafeBagStackPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), OpenSslDeleter<freeSafeBagStack>>;

// Shared reference to a key object, released when the last holder goes.
std::shared_ptr<EVP_PKEY> sharePkey(EvpPkeyPtr key);

// The library's one-time OpenSSL set-up (error texts). It loads no provider
// into the host's context: the host's OpenSSL stays as the host left it,
// also after the library is unloaded.
void ensureOpenSsl();

// A context of the library's own with the "legacy" and "default" providers,
// for the PKCS#12 algorithm that needs legacy (RC2-40). Null when the
// legacy provider cannot be loaded; only the PKCS#12 steps need it.
OSSL_LIB_CTX* legacyContext();

// While alive, legacyContext() is the calling thread's default context, for
// OpenSSL calls that take no context argument (PKCS12_parse). Throws
// std::runtime_error when the legacy provider cannot be loaded.
class LegacyAlgorithms {
public:
    LegacyAlgorithms();
    ~LegacyAlgorithms();
    LegacyAlgorithms(const LegacyAlgorithms&) = delete;
    LegacyAlgorithms& operator=(const LegacyAlgorithms&) = delete;

private:
    OSSL_LIB_CTX* previous_;
};

// PKCS12_parse with the legacy algorithms the certificate bags need (RC2-40).
// False when the file does not open with `password` or legacy is missing;
// ArchiveException, before anything is derived, when its key derivations
// would cost more than a file from outside may ask for.
bool parsePkcs12(PKCS12* pkcs12, const char* password, EVP_PKEY** key, X509** certificate,
                 STACK_OF(X509) * *caCertificates);

// The text of a missing legacy provider.
std::string legacyUnavailableText();

// Pass-phrase callback for OpenSSL's PEM readers that refuses: without one,
// an encrypted PEM block makes OpenSSL ask on the terminal and wait.
int refusePassphrase(char* buffer, int size, int writing, void* userData);

// Takes the earliest error off the calling thread's OpenSSL error queue and
// returns its text, or `fallback` when the queue is empty. The rest of the
// queue is cleared so that it does not leak into a later failure.
std::string takeOpenSslError(const std::string& fallback = {});

} // namespace talvor::sign
