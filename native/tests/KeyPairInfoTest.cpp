#include <gtest/gtest.h>

#include <openssl/rsa.h>

#include "core/Digest.h"
#include "core/KeyPairInfo.h"
#include "core/SignExceptions.h"

using namespace talvor::sign;

namespace {

EvpPkeyPtr generateRsa(int bits)
{
    return EvpPkeyPtr(EVP_RSA_gen(static_cast<unsigned int>(bits)));
}

Bytes sign(EVP_PKEY* key, const Bytes& digestBytes, const EVP_MD* md)
{
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
    EXPECT_EQ(EVP_PKEY_sign_init(context.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING), 1);
    if (md != nullptr) {
        EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(context.get(), md), 1);
    }
    size_t length = 0;
    EVP_PKEY_sign(context.get(), nullptr, &length, digestBytes.data(), digestBytes.size());
    Bytes signature(length);
    EXPECT_EQ(EVP_PKEY_sign(context.get(), signature.data(), &length, digestBytes.data(), digestBytes.size()), 1);
    signature.resize(length);
    return signature;
}

TEST(Digest, ByNameEmptyNameAndUnknownName)
{
    const Bytes empty = digest("", 0, "SHA256");
    ASSERT_EQ(empty.size(), 32u);
    EXPECT_EQ(empty[0], 0xe3);
    EXPECT_EQ(empty[31], 0x55);
    EXPECT_EQ(digest("abc", 3, "SHA1").size(), 20u);
    EXPECT_EQ(digest("abc", 3, "SHA512").size(), 64u);
    EXPECT_TRUE(digest("abc", 3, "").empty());
    try {
        digest("abc", 3, "NOPE");
        ADD_FAILURE();
    } catch (const SignException& e) {
        EXPECT_STREQ(e.what(), "Error - Signing - Invalid option for hash");
    }
}

TEST(KeyPairRecord, RoundTripsThroughKeyObjects)
{
    const EvpPkeyPtr key = generateRsa(1024);
    const RsaPublicKeyBytes record = publicKeyBytes(key.get());
    EXPECT_EQ(record.modulus.size(), 128u);
    EXPECT_EQ(record.publicExponent, (Bytes{0x01, 0x00, 0x01}));
    EXPECT_TRUE(record.keyId.empty());
    const EvpPkeyPtr publicOnly = toPublicKey(record);
    EXPECT_EQ(EVP_PKEY_eq(publicOnly.get(), key.get()), 1);
    EXPECT_EQ(publicKeyBytes(publicOnly.get()), record);
}

TEST(KeyPairRecord, NonRsaKeyIsRejected)
{
    const EvpPkeyPtr ec(EVP_EC_gen("P-256"));
    try {
        publicKeyBytes(ec.get());
        ADD_FAILURE();
    } catch (const SignBaseException& e) {
        EXPECT_STREQ(e.what(), "Cannot get RSA key from private key");
    }
}

TEST(KeyPairRecord, EqualityAlignsExponentsAndIgnoresKeyId)
{
    const RsaPublicKeyBytes a{{0x0a, 0x0b}, {0x03}, {0x01}};
    const RsaPublicKeyBytes b{{0x0a, 0x0b}, {0x00, 0x03}, {0x02}};
    const RsaPublicKeyBytes leadingZeroModulus{{0x00, 0x0a, 0x0b}, {0x03}, {}};
    const RsaPublicKeyBytes otherExponent{{0x0a, 0x0b}, {0x01, 0x03}, {}};
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(b == a);
    EXPECT_FALSE(a == leadingZeroModulus);
    EXPECT_FALSE(a == otherExponent);
    EXPECT_FALSE(otherExponent == a);
}

TEST(VerifyRsaSignature, NamedHashRawBlockAndUnknownName)
{
    const EvpPkeyPtr key = generateRsa(2048);
    const EvpPkeyPtr other = generateRsa(2048);
    const RsaPublicKeyBytes record = publicKeyBytes(key.get());
    const Bytes hash = digest("terms", 5, "SHA256");

    const Bytes signature = sign(key.get(), hash, EVP_sha256());
    EXPECT_TRUE(verifyRsaSignature(record, signature, "SHA256", hash));
    EXPECT_TRUE(verifyRsaSignature(record, signature, "2.16.840.1.101.3.4.2.1", hash));
    EXPECT_FALSE(verifyRsaSignature(record, sign(other.get(), hash, EVP_sha256()), "SHA256", hash));
    EXPECT_FALSE(verifyRsaSignature(record, signature, "SHA256", digest("other", 5, "SHA256")));

    const Bytes raw = sign(key.get(), hash, nullptr);
    EXPECT_TRUE(verifyRsaSignature(record, raw, "", hash));
    EXPECT_FALSE(verifyRsaSignature(record, signature, "", hash)); // DigestInfo is not the bare digest
    EXPECT_FALSE(verifyRsaSignature(record, raw, "", Bytes(hash.begin(), hash.end() - 1)));

    try {
        verifyRsaSignature(record, signature, "no-such-hash", hash);
        ADD_FAILURE();
    } catch (const SignException& e) {
        EXPECT_STREQ(e.what(), "Error - Signing - Algoritmo de hash n\xE3o identificado");
    }
}

} // namespace
