#include "repository/KeyFile.h"

#include <cstring>

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "core/KeyDerivationBound.h"
#include "core/SignExceptions.h"
#include "core/TextConversion.h"

namespace talvor::sign {

namespace {

constexpr int pbeIterations = 2048;
constexpr int pbeSaltLength = 8;

using X509SigPtr = OpenSslPtr<X509_SIG, X509_SIG_free>;
using Pkcs8Ptr = OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using X509AlgorPtr = OpenSslPtr<X509_ALGOR, X509_ALGOR_free>;

void freeDer(unsigned char* der)
{
    OPENSSL_free(der);
}

// Gives the password to OpenSSL's PEM reader when it fits the reader's buffer.
int suppliedPassphrase(char* buffer, int size, int /*writing*/, void* userData)
{
    const auto* password = static_cast<const std::string*>(userData);
    if (size < 0 || password->size() > static_cast<size_t>(size))
        return -1;
    std::memcpy(buffer, password->data(), password->size());
    return static_cast<int>(password->size());
}

bool startsWith(const std::string& line, std::string_view prefix)
{
    return line.compare(0, prefix.size(), prefix) == 0;
}

BioPtr memoryBio(const std::string& text)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
        throw ArchiveException(takeOpenSslError("Memory allocation failure"), "BIO_new");
    const int length = boost::numeric_cast<int>(text.size());
    if (length > 0 && BIO_write(bio.get(), text.data(), length) != length)
        throw ArchiveException(takeOpenSslError("Memory allocation failure"), "BIO_write");
    return bio;
}

// The private key as EncryptedPrivateKeyInfo with PBKDF2-HMAC-SHA1 (the
// default PRF, so the parameters name none) and AES-128-CBC.
X509SigPtr encryptPrivateKey(EVP_PKEY* key, const std::string& password)
{
    const Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
    X509AlgorPtr algorithm(PKCS5_pbe2_set_iv_ex(EVP_aes_128_cbc(), pbeIterations, nullptr, pbeSaltLength, nullptr,
                                                NID_hmacWithSHA1, nullptr));
    if (!info || !algorithm)
        return nullptr;
    X509SigPtr encrypted(PKCS8_set0_pbe_ex(password.c_str(), boost::numeric_cast<int>(password.size()), info.get(),
                                           algorithm.get(), nullptr, nullptr));
    if (encrypted)
        algorithm.release(); // now owned by `encrypted`
    return encrypted;
}

// PEM's pass-phrase callback hands over at most 1024 bytes, so a longer
// password could never open the key it wrote: an encrypted PKCS#8 block is
// decrypted here with the whole password. Other key blocks go to OpenSSL's
// reader, which gets the password only when it fits and never asks for one.
EvpPkeyPtr readPrivateKey(const std::string& pemText, const std::string& password)
{
    const BioPtr block = memoryBio(pemText);
    char* label = nullptr;
    char* header = nullptr;
    unsigned char* der = nullptr;
    long length = 0;
    if (PEM_read_bio(block.get(), &label, &header, &der, &length) != 1)
        return nullptr;
    const std::string name = label;
    OPENSSL_free(label);
    OPENSSL_free(header);
    const std::unique_ptr<unsigned char, OpenSslDeleter<freeDer>> derHolder(der);
    if (name == PEM_STRING_PKCS8) {
        const unsigned char* cursor = der;
        const X509SigPtr encrypted(d2i_X509_SIG(nullptr, &cursor, length));
        if (!encrypted)
            return nullptr;
        const X509_ALGOR* algorithm = nullptr;
        X509_SIG_get0(encrypted.get(), &algorithm, nullptr);
        if (const std::string refusal = keyDerivationRefusal(*algorithm); !refusal.empty())
            throw ArchiveException(refusal, "PEM_read_bio_PrivateKey");
        const Pkcs8Ptr info(PKCS8_decrypt_ex(encrypted.get(), password.data(), boost::numeric_cast<int>(password.size()),
                                             nullptr, nullptr));
        return EvpPkeyPtr(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
    }
    const BioPtr again = memoryBio(pemText);
    std::string passwordCopy = password;
    return EvpPkeyPtr(PEM_read_bio_PrivateKey(again.get(), nullptr, suppliedPassphrase, &passwordCopy));
}

} // namespace

std::string readPemBlock(std::istream& stream)
{
    std::string text;
    bool inside = false;
    std::string line;
    while (std::getline(stream, line)) {
        if (startsWith(line, "-----BEGIN")) {
            inside = true;
            text += line;
            text += '\n';
        } else if (startsWith(line, "-----END")) {
            text += line;
            return text;
        } else if (inside) {
            text += line;
            text += '\n';
        }
    }
    return text;
}

void writeKeyFile(BIO* out, EVP_PKEY* key, const std::u16string& password)
{
    ERR_clear_error();
    if (PEM_write_bio_PUBKEY(out, key) != 1)
        throw ArchiveException(takeOpenSslError(), "PEM_write_bio_PUBKEY");
    const std::string narrowPassword = narrow(password);
    (void)boost::numeric_cast<int>(narrowPassword.size());
    const X509SigPtr encrypted = encryptPrivateKey(key, narrowPassword);
    if (!encrypted || PEM_write_bio_PKCS8(out, encrypted.get()) != 1)
        throw ArchiveException(takeOpenSslError(), "PEM_write_bio_PKCS8PrivateKey");
}

EvpPkeyPtr readKeyFile(std::istream& stream, const std::u16string& password)
{
    ERR_clear_error();
    const BioPtr publicBlock = memoryBio(readPemBlock(stream));
    EvpPkeyPtr key(PEM_read_bio_PUBKEY(publicBlock.get(), nullptr, refusePassphrase, nullptr));
    if (!key)
        throw ArchiveException(takeOpenSslError(), "PEM_read_bio_PUBKEY");

    const std::string privateText = readPemBlock(stream);
    const std::string narrowPassword = narrow(password);
    // The private key carries its public half; the first block only had to be readable.
    key = readPrivateKey(privateText, narrowPassword);
    if (!key)
        throw ArchiveException(takeOpenSslError(), "PEM_read_bio_PrivateKey");
    return key;
}

Pkcs12Ptr createPkcs12(const std::string& password, const std::string& friendlyName, EVP_PKEY* key, X509* certificate,
                       STACK_OF(X509) * caCertificates)
{
    ERR_clear_error();
    OSSL_LIB_CTX* legacy = legacyContext();
    if (legacy == nullptr)
        throw ArchiveException(legacyUnavailableText(), "PKCS12_create");
    // No MAC here (-1): OpenSSL 3 would take SHA-256 for it; it is set below
    // with SHA-1. OpenSSL turns the UTF-8 name into the BMPString friendlyName.
    Pkcs12Ptr pkcs12(PKCS12_create_ex(password.c_str(), friendlyName.c_str(), key, certificate, caCertificates,
                                      NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC,
                                      pbeIterations, -1, 0, legacy, nullptr));
    if (!pkcs12 || PKCS12_set_mac(pkcs12.get(), password.c_str(), -1, nullptr, pbeSaltLength, 1, EVP_sha1()) != 1)
        throw ArchiveException(takeOpenSslError("Cannot create PKCS#12"), "PKCS12_create");
    return pkcs12;
}

} // namespace talvor::sign
