/*
 * Tests OSRepository against a temporary system store: key pairs it generates wait in a pending
 * list until a matching certificate is installed, and the certificate then carries the key into
 * the MY store for signing, raw digest signing and decryption. Each result is checked with OpenSSL
 * directly, using the public key of the pending entry or of the request, so the checks do not
 * depend on the repository's own verification. Failures are compared by their message text, and
 * the error code each one prints is read from captured stdout.
 */
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include "core/Base64.h"
#include "core/KeyPairInfo.h"
#include "core/SignExceptions.h"
#include "support/CapturedOutput.h"
#include "support/FailureText.h"
#include "support/NssTools.h"
#include "support/SystemStoreFixture.h"
#include "windows/OSRepository.h"

namespace {

using namespace talvor::sign;
using testsupport::failureText;
using testsupport::SystemStoreTest;

// Uses OpenSSL's one-shot SHA-256, with the output buffer sized to the 32-byte digest first.
Bytes sha256(const Bytes& data)
{
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), out.data());
    return out;
}

// Hashes the data itself and verifies the signature over that digest, with SHA-256 set as the
// expected digest type; the && chain stops at the first step that does not return 1, so any
// failure gives false.
bool verifies(EVP_PKEY* key, const Bytes& signature, const Bytes& data)
{
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
    const Bytes digest = sha256(data);
    return EVP_PKEY_verify_init(context.get()) == 1 && EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_verify(context.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

// Each test gets a fresh repository and the same five-byte payload.
class SystemKeyTest : public SystemStoreTest {
protected:
    OSRepository repository;
    // Five bytes fit well inside one 256-byte RSA block, so the same payload also serves the raw
    // signDigest and PKCS#1 encryption checks.
    const Bytes data{'d', 'a', 'd', 'o', 's'};
};

TEST_F(SystemKeyTest, GeneratedKeyWaitsForItsCertificateAndSignsWithTheContainer)
{
    const KeyPairInfo pair = repository.generateKeyPair(u"rotulo", 1024);
    EXPECT_EQ(pair.modulus.size(), 256U); // always 2048 bits
    EXPECT_EQ(pair.publicExponent, (Bytes{0x01, 0x00, 0x01}));
    // No certificate exists yet, so no key id is reported.
    EXPECT_TRUE(pair.keyId.empty());
    // The key is held as pending until installCertificate finds its certificate.
    ASSERT_EQ(repository.impl()->pendingKeys.size(), 1U);
    const auto& pending = *repository.impl()->pendingKeys.front().impl();
    EXPECT_EQ(pending.state, FileStoreState::KeyOnly);
    EXPECT_EQ(pending.keyLabel, u"rotulo");
    EXPECT_EQ(publicKeyBytes(pending.key.get()), (RsaPublicKeyBytes{pair.modulus, pair.publicExponent, {}}));

    // One reference serves several signatures, big-endian as PKCS#1 has them.
    for (int round = 0; round < 2; ++round) {
        // 256 bytes is the modulus length of the 2048-bit key.
        const Bytes signature = repository.signWithKey(data, pair.privateKey, "SHA256");
        EXPECT_EQ(signature.size(), 256U);
        EXPECT_TRUE(verifies(pending.key.get(), signature, data));
    }
    testsupport::CapturedOutput output(stdout);
    // The algorithm name is matched by case, so lowercase "sha256" is rejected and the error code
    // is printed to stdout.
    EXPECT_EQ(failureText<CapiException>([&] { repository.signWithKey(data, pair.privateKey, "sha256"); }),
              "The algorithm is not known. (CryptCreateHash)");
    EXPECT_EQ(output.text(), "lastErrorCode: 2148073480\n");

    // The container is kept: the same label opens it and gets a new key.
    const KeyPairInfo second = repository.generateKeyPair(u"rotulo", 2048);
    // A different modulus shows that a new key was made rather than the first one returned.
    EXPECT_NE(second.modulus, pair.modulus);
    EXPECT_EQ(repository.impl()->pendingKeys.size(), 2U);
    // The keys are in the database under the container's name.
    EXPECT_EQ(testsupport::listedKeys(folder.path()).count("rotulo"), 2U);
}

TEST_F(SystemKeyTest, RequestsAreSignedWithTheContainerKey)
{
    const CsrWithSignature csr = repository.generateCsr("ZGFkb3M=", u"pedido", u"BR", u"SP", u"", u"", u"", u"Titular", 2048);
    EVP_PKEY* requestKey = X509_REQ_get0_pubkey(csr.request.get());
    EXPECT_EQ(X509_REQ_verify(csr.request.get(), requestKey), 1);
    const RsaPublicKeyBytes publicKey = publicKeyBytes(requestKey);
    // The returned signature is checked with the request's own public key over the SHA-256 of the
    // fixture payload, which ties it to the key that signed the request.
    EXPECT_TRUE(verifyRsaSignature(publicKey, decodeBase64(csr.signature), "SHA256", sha256(data)));
}

TEST_F(SystemKeyTest, CertificateOfAGeneratedKeyGoesWithItIntoMy)
{
    repository.generateKeyPair(u"emissao", 2048);
    EVP_PKEY* key = repository.impl()->pendingKeys.front().impl()->key.get();
    const X509Ptr issued = endEntity(key, "Emitido");
    // Captures installCertificate's printing so it stays out of the test log.
    const testsupport::CapturedOutput quiet(stdout);
    EXPECT_TRUE(repository.installCertificate(certificateOf(issued.get())));
    // Installing the matching certificate consumes the pending entry.
    EXPECT_TRUE(repository.impl()->pendingKeys.empty());
    EXPECT_EQ(namesIn(u"MY"), std::vector<std::string>{"Emitido"});

    // Now the key is reached through the certificate: signing a digest and decrypting.
    const DigitalCertificate mine = certificateOf(issued.get());
    EXPECT_TRUE(verifies(key, repository.sign(data, mine, "SHA256"), data));
    // With an empty algorithm the data is signed without hashing, so PKCS#1 recovery below must
    // give back the five original bytes.
    const Bytes raw = repository.signDigest(data, mine, "");
    Bytes recovered(256);
    // length goes in as the buffer size and comes back as the recovered size.
    size_t length = recovered.size();
    const EvpPkeyCtxPtr recover(EVP_PKEY_CTX_new(key, nullptr));
    ASSERT_EQ(EVP_PKEY_verify_recover_init(recover.get()), 1);
    EVP_PKEY_CTX_set_rsa_padding(recover.get(), RSA_PKCS1_PADDING);
    ASSERT_EQ(EVP_PKEY_verify_recover(recover.get(), recovered.data(), &length, raw.data(), raw.size()), 1);
    recovered.resize(length);
    EXPECT_EQ(recovered, data);

    const EvpPkeyCtxPtr encrypt(EVP_PKEY_CTX_new(key, nullptr));
    Bytes block(256);
    length = block.size();
    ASSERT_EQ(EVP_PKEY_encrypt_init(encrypt.get()), 1);
    EVP_PKEY_CTX_set_rsa_padding(encrypt.get(), RSA_PKCS1_PADDING);
    // Encrypts with the public half so that decrypt must use the private key reached through the
    // certificate.
    ASSERT_EQ(EVP_PKEY_encrypt(encrypt.get(), block.data(), &length, data.data(), data.size()), 1);
    EXPECT_EQ(repository.decrypt(block, mine), data);
    // Ten bytes of 0x01 are not a valid ciphertext for this key.
    EXPECT_EQ(failureText<DecryptException>([&] { repository.decrypt(Bytes(10, 1), mine); }),
              "Error - Decrypt - The data cannot be decrypted with this key. (NCryptDecrypt)");

    // Offered again, the certificate has no waiting key; the database holds it
    // with its key already, so nothing changes and no key is added.
    EXPECT_FALSE(repository.installCertificate(mine));
    EXPECT_EQ(namesIn(u"MY"), std::vector<std::string>{"Emitido"});
    EXPECT_TRUE(namesIn(u"AddressBook").empty());
    EXPECT_EQ(testsupport::listedKeys(folder.path()).size(), 1U);
    EXPECT_EQ(testsupport::listedTrust(folder.path())["Emitido"], "u,u,u");
}

TEST_F(SystemKeyTest, CertificateWithoutKeyCannotSign)
{
    // The intermediate is stored only in CA and has no private key.
    addTo(u"CA", intermediate);
    testsupport::CapturedOutput output(stdout);
    EXPECT_EQ(failureText<SignException>([&] { repository.sign(data, certificateOf(intermediate), "SHA256"); }),
              "Error - Signing - The certificate has no private key. (CryptAcquireCertificatePrivateKey)");
    EXPECT_EQ(output.text(), "lastErrorCode: 2148081675\n");
}

} // namespace
