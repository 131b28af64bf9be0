/*
 * Moves RSA public keys between OpenSSL key objects and big-endian byte records, and verifies
 * PKCS#1 v1.5 signatures against such a record. Reading goes through EVP_PKEY_get_bn_param and
 * BN_bn2bin; building goes through an OSSL_PARAM builder and EVP_PKEY_fromdata. Verification
 * rebuilds the key from the record on every call. Failures while building throw ArchiveException
 * with the queued OpenSSL text; failures while verifying give false and clear the queue.
 */
#include "core/KeyPairInfo.h"

#include <algorithm>

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "core/SignExceptions.h"

namespace talvor::sign {

namespace {

using ParamBuildPtr = OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamPtr = OpenSslPtr<OSSL_PARAM, OSSL_PARAM_free>;

Bytes bignumParam(const EVP_PKEY* key, const char* name, const char* failure)
{
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1)
        throw SignBaseException(failure);
    const BignumPtr number(raw);
    // BN_bn2bin writes the minimal big-endian form and returns its length. A zero value has length
    // 0 and therefore throws.
    Bytes bytes(static_cast<size_t>(BN_num_bytes(number.get())));
    if (BN_bn2bin(number.get(), bytes.data()) < 1)
        throw SignBaseException(failure);
    return bytes;
}

BignumPtr toBignum(const Bytes& bytes)
{
    // numeric_cast throws for sizes beyond int. BN_bin2bn absorbs leading zero bytes and gives
    // null when it cannot allocate, which toPublicKey checks.
    return BignumPtr(BN_bin2bn(bytes.data(), boost::numeric_cast<int>(bytes.size()), nullptr));
}

} // namespace

bool operator==(const RsaPublicKeyBytes& a, const RsaPublicKeyBytes& b)
{
    // Moduli compare byte for byte, so a leading zero byte makes two moduli differ.
    if (a.modulus != b.modulus)
        return false;
    // Exponents compare as unsigned numbers: right-aligned, extra leading bytes zero.
    const Bytes& longer = a.publicExponent.size() >= b.publicExponent.size() ? a.publicExponent : b.publicExponent;
    // Comparing addresses picks the other vector even when both have the same size.
    const Bytes& shorter = &longer == &a.publicExponent ? b.publicExponent : a.publicExponent;
    const auto extra = static_cast<std::ptrdiff_t>(longer.size() - shorter.size());
    // For example, 00 01 00 01 against 01 00 01: extra is 1, the last three bytes match and the
    // leading byte is zero, so the exponents are equal.
    return std::equal(shorter.begin(), shorter.end(), longer.begin() + extra) &&
           std::all_of(longer.begin(), longer.begin() + extra, [](unsigned char byte) { return byte == 0; });
}

void readRsaPublicKey(const EVP_PKEY* key, RsaPublicKeyBytes& record)
{
    record.modulus = bignumParam(key, OSSL_PKEY_PARAM_RSA_N, "Cannot extract modulus");
    record.publicExponent = bignumParam(key, OSSL_PKEY_PARAM_RSA_E, "Cannot extract exponent");
}

RsaPublicKeyBytes publicKeyBytes(const EVP_PKEY* key)
{
    RsaPublicKeyBytes record;
    // Only keys whose base type is plain RSA pass.
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        throw SignBaseException("Cannot get RSA key from private key");
    readRsaPublicKey(key, record);
    return record;
}

EvpPkeyPtr toPublicKey(const RsaPublicKeyBytes& record)
{
    ensureOpenSsl();
    const BignumPtr modulus = toBignum(record.modulus);
    const BignumPtr exponent = toBignum(record.publicExponent);
    const ParamBuildPtr build(OSSL_PARAM_BLD_new());
    // A null number from toBignum also lands here.
    if (!build || !modulus || !exponent ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1)
        throw ArchiveException(takeOpenSslError(), "OSSL_PARAM_BLD_push_BN");
    const ParamPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    // The key is built in OpenSSL's default library context.
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        throw ArchiveException(takeOpenSslError(), "EVP_PKEY_fromdata");
    return EvpPkeyPtr(key);
}

bool verifyRsaSignature(const RsaPublicKeyBytes& record, const Bytes& signature, const char* hashName,
                        const Bytes& digest)
{
    ensureOpenSsl();
    (void)boost::numeric_cast<int>(signature.size());
    (void)boost::numeric_cast<int>(digest.size());
    const EvpPkeyPtr key = toPublicKey(record);
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));

    // An empty name selects raw recovery instead of DigestInfo checking.
    if (hashName == nullptr || *hashName == '\0') {
        // The signed block itself is the digest: recover it and compare.
        Bytes recovered(static_cast<size_t>(EVP_PKEY_get_size(key.get())));
        size_t length = recovered.size();
        const bool ok = context && EVP_PKEY_verify_recover_init(context.get()) == 1 &&
                        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
                        EVP_PKEY_verify_recover(context.get(), recovered.data(), &length, signature.data(),
                                                signature.size()) == 1;
        // The queue is cleared whether or not the check failed; the text is discarded.
        takeOpenSslError();
        return ok && length == digest.size() && std::equal(digest.begin(), digest.end(), recovered.begin());
    }

    // OBJ_txt2nid accepts a short name, a long name or a dotted OID.
    const int nid = OBJ_txt2nid(hashName);
    if (nid == NID_undef)
        throw SignException("Algoritmo de hash n\xE3o identificado");
    const EVP_MD* md = EVP_get_digestbynid(nid);
    // EVP_PKEY_verify checks that the signature holds the DigestInfo of md around `digest`. A name
    // with no digest object gives false.
    const bool ok = md != nullptr && context && EVP_PKEY_verify_init(context.get()) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_signature_md(context.get(), md) == 1 &&
                    EVP_PKEY_verify(context.get(), signature.data(), signature.size(), digest.data(),
                                    digest.size()) == 1;
    takeOpenSslError();
    return ok;
}

} // namespace talvor::sign
