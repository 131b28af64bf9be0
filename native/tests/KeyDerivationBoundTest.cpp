// Key files and PKCS#12 files whose key derivation asks for more work than a
// file from disk may. Each refused case would derive for minutes to hours, so
// a reader that derives before it checks shows here as a test that never ends.

#include <climits>
#include <functional>
#include <stdexcept>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

#include "core/KeyDerivationBound.h"
#include "core/OpenSsl.h"
#include "core/SignExceptions.h"
#include "core/TextConversion.h"
#include "repository/FileRepository.h"
#include "services/InstallA1Service.h"
#include "windows/SystemRepositoryImpl.h"
#include "support/CapturedOutput.h"
#include "support/FailureText.h"
#include "support/SoftHsmToken.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

using namespace talvor::sign;
using testsupport::failureText;
using testsupport::readFile;
using testsupport::runCommand;
using testsupport::TempDir;
using testsupport::writeFile;

using X509AlgorPtr = OpenSslPtr<X509_ALGOR, X509_ALGOR_free>;
using X509SigPtr = OpenSslPtr<X509_SIG, X509_SIG_free>;
using Pbe2ParamPtr = OpenSslPtr<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2ParamPtr = OpenSslPtr<PBKDF2PARAM, PBKDF2PARAM_free>;

const std::string password = "1234";

std::string refused(const std::string& asked)
{
    return "Key derivation asks for " + asked + "; at most 1000000 are accepted";
}

// PBKDF2 (HMAC-SHA1, AES-128-CBC) with any count, also one no writer takes.
X509AlgorPtr pbkdf2(const char* decimalCount)
{
    X509AlgorPtr algorithm(PKCS5_pbe2_set_iv_ex(EVP_aes_128_cbc(), 2048, nullptr, 8, nullptr, NID_hmacWithSHA1, nullptr));
    const Pbe2ParamPtr scheme(static_cast<PBE2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
    const Pbkdf2ParamPtr kdf(static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), scheme->keyfunc->parameter)));
    BIGNUM* count = nullptr;
    BN_dec2bn(&count, decimalCount);
    ASN1_INTEGER_free(kdf->iter);
    kdf->iter = BN_to_ASN1_INTEGER(count, nullptr);
    BN_free(count);
    ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf.get(), &scheme->keyfunc->parameter);
    ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), scheme.get(), &algorithm->parameter);
    return algorithm;
}

// A PKCS#5 v1 or PKCS#12 scheme (salt and count).
X509AlgorPtr pbe(int nid, int count)
{
    return X509AlgorPtr(PKCS5_pbe_set_ex(nid, count, nullptr, 8, nullptr));
}

// The same encrypted data under other key-derivation parameters: nothing is
// derived to make it, and a reader would have to derive to open it.
X509SigPtr resealed(const X509_SIG& sealed, const X509_ALGOR& algorithm)
{
    X509SigPtr copy(static_cast<X509_SIG*>(ASN1_item_dup(ASN1_ITEM_rptr(X509_SIG), &sealed)));
    X509_ALGOR* target = nullptr;
    X509_SIG_getm(copy.get(), &target, nullptr);
    X509_ALGOR_copy(target, &algorithm);
    return copy;
}

std::string der(const PKCS12& pkcs12)
{
    unsigned char* bytes = nullptr;
    const int length = i2d_PKCS12(&pkcs12, &bytes);
    std::string encoded(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
    OPENSSL_free(bytes);
    return encoded;
}

Pkcs12Ptr fromDer(const std::string& encoded)
{
    const auto* cursor = reinterpret_cast<const unsigned char*>(encoded.data());
    return Pkcs12Ptr(d2i_PKCS12(nullptr, &cursor, static_cast<long>(encoded.size())));
}

// The key file and the PKCS#12 files come from the openssl command, which also
// writes the counts that must still read.
class KeyDerivationBound : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        runCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + path("key.pem"));
        runCommand("openssl req -x509 -key " + path("key.pem") + " -subj /CN=Titular -days 2 -out " + path("cert.pem"));
        publicBlock = new std::string(runCommand("openssl pkey -pubout -in " + path("key.pem")));
    }
    static void TearDownTestSuite()
    {
        delete publicBlock;
        delete dir;
    }

    static std::string path(const std::string& name) { return (*dir / name).string(); }

    // The private key as encrypted PKCS#8 PEM, written by the openssl command with `options`.
    static std::string pkcs8(const std::string& options)
    {
        return runCommand("openssl pkcs8 -topk8 -in " + path("key.pem") + " -passout pass:" + password + " " + options);
    }

    static X509SigPtr sealedKey(const std::string& pem)
    {
        const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        return X509SigPtr(PEM_read_bio_PKCS8(bio.get(), nullptr, refusePassphrase, nullptr));
    }

    static std::string keyFile(const X509_SIG& sealed)
    {
        const BioPtr bio(BIO_new(BIO_s_mem()));
        PEM_write_bio_PKCS8(bio.get(), &sealed);
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio.get(), &data);
        return *publicBlock + std::string(data, static_cast<size_t>(length));
    }

    static EvpPkeyPtr readKey(const std::string& file)
    {
        std::istringstream in(file);
        const FileRepository store(widenBytes(password), in, u"");
        return EvpPkeyPtr(EVP_PKEY_dup(store.impl()->key.get()));
    }

    static EvpPkeyPtr originalKey()
    {
        const BioPtr bio(BIO_new_file(path("key.pem").c_str(), "r"));
        return EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr));
    }

    // A PKCS#12 of the key and its certificate, written by the openssl command with `options`.
    static Pkcs12Ptr pkcs12(const std::string& options)
    {
        const std::string file = path("made.p12");
        runCommand("openssl pkcs12 -export -inkey " + path("key.pem") + " -in " + path("cert.pem") + " -passout pass:" +
                   password + " " + options + " -out " + file);
        return fromDer(readFile(file));
    }

    static TempDir* dir;
    static std::string* publicBlock;
};

TempDir* KeyDerivationBound::dir = nullptr;
std::string* KeyDerivationBound::publicBlock = nullptr;

TEST_F(KeyDerivationBound, KeyFilesWithinTheBoundRead)
{
    const EvpPkeyPtr original = originalKey();
    for (const char* options : {"-v2 aes-128-cbc -v2prf hmacWithSHA1 -iter 2048", "-v2 aes-256-cbc -iter 1000000",
                                "-v1 PBE-SHA1-3DES -iter 2048", "-scrypt"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(EVP_PKEY_eq(readKey(*publicBlock + pkcs8(options)).get(), original.get()), 1);
    }
}

TEST_F(KeyDerivationBound, KeyFilesAskingForMoreFailBeforeDeriving)
{
    const X509SigPtr sealed = sealedKey(pkcs8("-v2 aes-128-cbc -v2prf hmacWithSHA1 -iter 2048"));
    ASSERT_TRUE(sealed);
    const struct {
        const char* name;
        X509AlgorPtr algorithm;
        std::string text;
    } cases[] = {
        {"PBKDF2 at 2^31-1, as the fuzzer found", pbkdf2("2147483647"), refused("2147483647 iterations")},
        {"PBKDF2 one past the bound", pbkdf2("1000001"), refused("1000001 iterations")},
        {"PBKDF2 with a negative count", pbkdf2("-1"), refused("-1 iterations")},
        {"PBKDF2 past 64 bits", pbkdf2("36893488147419103232"), refused("more than 9223372036854775807 iterations")},
        {"PKCS#12 triple DES at 2^31-1", pbe(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, INT_MAX),
         refused("2147483647 iterations")},
        {"PKCS#5 v1 DES at 2^31-1", pbe(NID_pbeWithSHA1AndDES_CBC, INT_MAX), refused("2147483647 iterations")},
        // 24 MiB, inside OpenSSL's memory bound; p repeats the work in it.
        {"scrypt with p = 8192",
         X509AlgorPtr(PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 16, nullptr, 16384, 8, 8192)),
         refused("scrypt work N*r*p = 16384*8*8192")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.algorithm);
        EXPECT_EQ(failureText<SerializeException>([&] { readKey(keyFile(*resealed(*sealed, *c.algorithm))); }),
                  "Error - Serializing - " + c.text + " (PEM_read_bio_PrivateKey)");
    }
}

TEST_F(KeyDerivationBound, Pkcs12FilesWithinTheBoundOpen)
{
    const EvpPkeyPtr original = originalKey();
    for (const char* options : {"-legacy -iter 2048", "-iter 600000"}) {
        SCOPED_TRACE(options);
        const Pkcs12Ptr file = pkcs12(options);
        EVP_PKEY* key = nullptr;
        X509* certificate = nullptr;
        ASSERT_TRUE(parsePkcs12(file.get(), password.c_str(), &key, &certificate, nullptr));
        const EvpPkeyPtr keyHolder(key);
        const X509Ptr certificateHolder(certificate);
        EXPECT_EQ(EVP_PKEY_eq(key, original.get()), 1);
    }
}

// A PKCS#12 that the openssl command wrote, taken apart so that one part's
// parameters can be raised.
struct Pkcs12Parts {
    Pkcs12Ptr file;
    Pkcs7StackPtr safes;

    explicit Pkcs12Parts(const std::string& encoded)
        : file(fromDer(encoded)), safes(PKCS12_unpack_authsafes(file.get()))
    {
    }

    int indexOf(int type) const
    {
        for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i)
            if (OBJ_obj2nid(sk_PKCS7_value(safes.get(), i)->type) == type)
                return i;
        throw std::runtime_error("no such safe");
    }

    X509_ALGOR& certificateSafeAlgorithm() const
    {
        return *sk_PKCS7_value(safes.get(), indexOf(NID_pkcs7_encrypted))->d.encrypted->enc_data->algorithm;
    }

    // The shrouded key bag under `algorithm`, `copies` times over.
    SafeBagStackPtr keyBags(const X509_ALGOR& algorithm, int copies = 1) const
    {
        const SafeBagStackPtr bags(PKCS12_unpack_p7data(sk_PKCS7_value(safes.get(), indexOf(NID_pkcs7_data))));
        const X509_SIG& sealed = *PKCS12_SAFEBAG_get0_pkcs8(sk_PKCS12_SAFEBAG_value(bags.get(), 0));
        SafeBagStackPtr changed(sk_PKCS12_SAFEBAG_new_null());
        for (int i = 0; i < copies; ++i)
            sk_PKCS12_SAFEBAG_push(changed.get(), PKCS12_SAFEBAG_create0_pkcs8(resealed(sealed, algorithm).release()));
        return changed;
    }

    void replaceKeySafe(PKCS7* replacement)
    {
        const int index = indexOf(NID_pkcs7_data);
        PKCS7_free(sk_PKCS7_value(safes.get(), index));
        sk_PKCS7_set(safes.get(), index, replacement);
    }

    // The MAC's parameters; nothing is derived to set them, so the MAC itself is left empty.
    void setUpMac(int iterations)
    {
        PKCS12_setup_mac(file.get(), iterations, nullptr, 8, EVP_sha1());
        macSetUp = true;
    }

    // The file with the safes as changed, under a MAC of one iteration (as
    // the library writes) unless the MAC was set up.
    std::string encoded()
    {
        PKCS12_pack_authsafes(file.get(), safes.get());
        if (!macSetUp)
            PKCS12_set_mac(file.get(), password.c_str(), -1, nullptr, 8, 1, EVP_sha1());
        return der(*file);
    }

    bool macSetUp = false;
};

TEST_F(KeyDerivationBound, Pkcs12FilesAskingForMoreFailBeforeDeriving)
{
    const Pkcs12Ptr made = pkcs12("-legacy -iter 2048");
    const std::string base = der(*made);
    const X509AlgorPtr tooMany = pbe(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, INT_MAX);
    const X509AlgorPtr atBound = pbe(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 1000000);
    const struct {
        const char* name;
        std::function<void(Pkcs12Parts&)> change;
        std::string text;
    } cases[] = {
        {"MAC at 2^31-1", [](Pkcs12Parts& p) { p.setUpMac(INT_MAX); },
         refused("2147483647 iterations")},
        {"certificate safe at 2^31-1",
         [&](Pkcs12Parts& p) { X509_ALGOR_copy(&p.certificateSafeAlgorithm(), tooMany.get()); },
         refused("2147483647 iterations")},
        {"key bag at 2^31-1",
         [&](Pkcs12Parts& p) { p.replaceKeySafe(PKCS12_pack_p7data(p.keyBags(*tooMany).get())); },
         refused("2147483647 iterations")},
        // Seen only once the safe around it, whose own count is fine, is decrypted.
        {"key bag at 2^31-1 inside an encrypted safe",
         [&](Pkcs12Parts& p) {
             p.replaceKeySafe(PKCS12_pack_p7encdata(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, password.c_str(), -1,
                                                    nullptr, 8, 2048, p.keyBags(*tooMany).get()));
         },
         refused("2147483647 iterations")},
        {"each within the bound, too many in all",
         [&](Pkcs12Parts& p) {
             p.setUpMac(1000000);
             p.replaceKeySafe(PKCS12_pack_p7data(p.keyBags(*atBound, 4).get()));
         },
         "Key derivations in this file ask for more than 4000000 iterations in all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pkcs12Parts parts(base);
        c.change(parts);
        const std::string file = parts.encoded();
        const Pkcs12Ptr parsed = fromDer(file);
        ASSERT_TRUE(parsed);
        EVP_PKEY* key = nullptr;
        X509* certificate = nullptr;
        EXPECT_EQ(failureText<ArchiveException>([&] {
                      parsePkcs12(parsed.get(), password.c_str(), &key, &certificate, nullptr);
                  }),
                  c.text + " (PKCS12_parse)");
        EXPECT_EQ(key, nullptr);

        // The certificate store's import refuses it as data it cannot take.
        std::istringstream stream(file);
        testsupport::CapturedOutput output(stdout);
        EXPECT_EQ(failureText<CapiException>([&] { SystemRepositoryImpl().importPfx(stream, u"1234"); }),
                  "The data is invalid. (PFXImportCertStore)");
        EXPECT_EQ(output.text(), "lastErrorCode: 13\n");
    }
}

// Installation reads the key file from disk: a PEM key file, or the PKCS#12
// that an earlier run left. Either, asking too much, fails without a change.
TEST_F(KeyDerivationBound, InstallationRefusesSuchKeyFilesAndKeepsThem)
{
    const std::string certificate = testsupport::toPem(testsupport::makeRoot(originalKey().get()).get());
    const Pkcs12Ptr file = pkcs12("-legacy -iter 2048");
    ASSERT_EQ(PKCS12_setup_mac(file.get(), INT_MAX, nullptr, 8, EVP_sha1()), 1);
    const std::string keyFiles[] = {
        keyFile(*resealed(*sealedKey(pkcs8("-iter 2048")), *pbkdf2("2147483647"))),
        der(*file),
    };
    for (const std::string& content : keyFiles) {
        const std::string keyFilePath = path("certificado_1.pfx");
        writeFile(keyFilePath, content);
        EXPECT_EQ(failureText<RepositoryLoginException>(
                      [&] { InstallA1Service().install(certificate, keyFilePath, password); }),
                  "Error - Login repository - ");
        EXPECT_EQ(readFile(keyFilePath), content);
    }
}

} // namespace
