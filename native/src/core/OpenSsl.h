#pragma once

// Ownership of OpenSSL objects and the library's one-time OpenSSL set-up.

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/bn.h>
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

// Shared reference to a key object, released when the last holder goes.
std::shared_ptr<EVP_PKEY> sharePkey(EvpPkeyPtr key);

// Makes sure the "default" and "legacy" providers are loaded (PKCS#12 files of
// this library use RC2). Runs its work once per process.
void ensureOpenSsl();

// Takes the earliest error off the calling thread's OpenSSL error queue and
// returns its text, or `fallback` when the queue is empty. The rest of the
// queue is cleared so that it does not leak into a later failure.
std::string takeOpenSslError(const std::string& fallback = {});

} // namespace talvor::sign
