/*
 * Computes message digests through OpenSSL's EVP interface with a hash looked up by name, and the
 * SHA-1 identifier of an RSA modulus.
 */
#include "core/Digest.h"

#include <algorithm>

#include <openssl/sha.h>

#include "core/OpenSsl.h"
#include "core/SignExceptions.h"

namespace talvor::sign {

Bytes digest(const void* data, size_t length, const char* hashName)
{
    ensureOpenSsl();
    // The null digest stands for an empty name and produces zero bytes, so the result is empty.
    const EVP_MD* md = EVP_md_null();
    if (hashName != nullptr && *hashName != '\0') {
        md = EVP_get_digestbyname(hashName);
        if (md == nullptr)
            throw SignException("Invalid option for hash");
    }
    const EvpMdCtxPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit(context.get(), md) != 1)
        throw SignException("Cannot start digest process (EVP_DigestInit)");
    if (EVP_DigestUpdate(context.get(), data, length) != 1)
        throw SignException("Cannot digest data (EVP_DigestUpdate)");
    // The buffer is sized for the largest digest and then cut to the length EVP_DigestFinal
    // reports, for example 32 for SHA256.
    Bytes result(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_DigestFinal(context.get(), result.data(), &size) != 1)
        throw SignException("Cannot finalize digest (EVP_DigestFinal)");
    result.resize(size);
    return result;
}

Bytes rsaKeyIdentifier(const Bytes& modulus)
{
    // For a modulus 00 C1 ..., hashing starts at C1. An empty or all-zero modulus hashes zero
    // bytes.
    const auto first = std::find_if(modulus.begin(), modulus.end(), [](unsigned char byte) { return byte != 0; });
    Bytes id(SHA_DIGEST_LENGTH);
    SHA1(modulus.data() + (first - modulus.begin()), static_cast<size_t>(modulus.end() - first), id.data());
    return id;
}

} // namespace talvor::sign
