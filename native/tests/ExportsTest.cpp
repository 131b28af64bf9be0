#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/Base64.h"
#include "core/OpenSsl.h"
#include "support/LoadedLibrary.h"
#include "support/PemMarkers.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "varentisrepository.h"

using namespace talvor::sign;
using testsupport::LoadedLibrary;
using testsupport::readFile;
using testsupport::ScopedEnvironment;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

TEST(Exports, TestFunctionsAndFreeString)
{
    const LoadedLibrary library;
    EXPECT_TRUE(library.get<decltype(test_cert)>("test_cert")());
    char* empty = library.get<decltype(test_cert_str)>("test_cert_str")();
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    const auto release = library.get<decltype(free_string)>("free_string");
    release(empty);
    release(nullptr);
}

// A host's thread finds the library's thread state, if the library has any,
// in place before the library ever runs on it: nothing is allocated per
// thread on first use, so nothing can fail there and the leak checker has no
// such block to guess the bounds of.
TEST(Exports, HostThreadsHoldTheLibrarysThreadStateFromTheStart)
{
    const LoadedLibrary library;
    size_t module = 0;
    ASSERT_EQ(dlinfo(library.handle(), RTLD_DI_TLS_MODID, &module), 0) << dlerror();
    void* state = nullptr;
    int found = -1;
    std::thread([&] { found = dlinfo(library.handle(), RTLD_DI_TLS_DATA, &state); }).join();
    ASSERT_EQ(found, 0) << dlerror();
    if (module != 0) {
        EXPECT_NE(state, nullptr);
    }
}

// "Termos de uso" as UTF-8 HTML, the way the backend sends the terms.
const std::string termsBytes = "<p>Termos de uso \xC3\xA7\xC3\xA3o</p>";

struct CsrArguments {
    std::string terms = encodeBase64(Bytes(termsBytes.begin(), termsBytes.end()));
    std::string password = "senha1234";
    std::string escapedPath;
    int32_t keySize = 1024;
    std::string keyLabel = "certificadotalvor";
    std::string country = "BR";
};

struct CsrAnswer {
    std::string csr;
    std::string tutSign;
};

// A request through the loaded library, with the texts released as a caller must.
CsrAnswer generateCsr(const LoadedLibrary& library, const CsrArguments& a)
{
    const auto generate = library.get<decltype(generate_csr_a1)>("generate_csr_a1");
    const auto release = library.get<decltype(free_string)>("free_string");
    const CsrStruct result = generate(a.terms.c_str(), a.password.c_str(), a.escapedPath.c_str(), a.keySize,
                                      a.keyLabel.c_str(), a.country.c_str(), "SP", "location", "Talvor", "ou", "cn");
    EXPECT_NE(result.csr, nullptr);
    EXPECT_NE(result.tutSign, nullptr);
    CsrAnswer answer{result.csr ? result.csr : "", result.tutSign ? result.tutSign : ""};
    release(result.csr);
    release(result.tutSign);
    return answer;
}

std::string withCrLf(const std::string& text)
{
    std::string out;
    for (const char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string subjectText(X509_REQ* request)
{
    const BioPtr out(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(out.get(), X509_REQ_get_subject_name(request), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

// The library loaded with its day log in a fresh roaming folder, and a user
// folder whose name carries accented letters in and out of the escape table.
class RequestExport : public ::testing::Test {
protected:
    TempDir roaming;
    ScopedEnvironment roamingFolder{"XDG_DATA_HOME", roaming.path().string()};
    TempDir home;
    // "João Simões Ñandú" on disk: the caller escapes ã and ú and sends õ and Ñ as UTF-8.
    std::filesystem::path userFolder = home / "Jo\xC3\xA3o Sim\xC3\xB5" "es \xC3\x91" "and\xC3\xBA";
    std::filesystem::path keyFile = userFolder / "certificado_7.pfx";
    std::string escapedKeyFile =
        (home.path() / "Jo;u00E3o Sim\xC3\xB5" "es \xC3\x91" "and;u00FA" / "certificado_7.pfx").string();
    std::string loggedKeyFile = keyFile.string();

    std::optional<LoadedLibrary> library;

    void SetUp() override
    {
        std::filesystem::create_directories(roaming / "varentisco" / "quillon_desktop");
        std::filesystem::create_directories(userFolder);
        library.emplace();
    }

    CsrArguments arguments() const
    {
        CsrArguments a;
        a.escapedPath = escapedKeyFile;
        return a;
    }

    std::string dayLogText() const
    {
        const auto folder = roaming / "varentisco" / "quillon_desktop";
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().ends_with("_varentis_log.txt"))
                return readFile(entry.path());
        return {};
    }
};

TEST_F(RequestExport, GeneratesRequestSignatureKeyFileAndDayLog)
{
    const CsrArguments a = arguments();
    const CsrAnswer answer = generateCsr(*library, a);

    // The request: PEM, signed by its own key, with the subject as given.
    ASSERT_TRUE(answer.csr.starts_with("-----BEGIN CERTIFICATE REQUEST-----\n")) << answer.csr;
    ASSERT_TRUE(answer.csr.ends_with("-----END CERTIFICATE REQUEST-----\n"));
    const BioPtr pem(BIO_new_mem_buf(answer.csr.data(), static_cast<int>(answer.csr.size())));
    const X509ReqPtr request(PEM_read_bio_X509_REQ(pem.get(), nullptr, refusePassphrase, nullptr));
    ASSERT_TRUE(request);
    EVP_PKEY* requestKey = X509_REQ_get0_pubkey(request.get());
    EXPECT_EQ(X509_REQ_verify(request.get(), requestKey), 1);
    EXPECT_EQ(subjectText(request.get()), "CN=cn,OU=ou,O=Talvor,L=location,ST=SP,C=BR");

    // The terms signature: SHA-256 with the request's key over the decoded terms.
    const Bytes signature = decodeBase64(answer.tutSign);
    const EvpMdCtxPtr verify(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_DigestVerifyInit(verify.get(), nullptr, EVP_sha256(), nullptr, requestKey), 1);
    EXPECT_EQ(EVP_DigestVerify(verify.get(), signature.data(), signature.size(),
                               reinterpret_cast<const unsigned char*>(termsBytes.data()), termsBytes.size()),
              1);

    // The key file, at the decoded path: the two blocks, owner-only, and the
    // private key under the password is the request's key.
    const std::string keyText = readFile(keyFile);
    EXPECT_TRUE(keyText.starts_with("-----BEGIN PUBLIC KEY-----\n")) << keyText;
    EXPECT_NE(keyText.find(std::string("-----END PUBLIC KEY-----\n") + testsupport::pem::encryptedKeyBegin + "\n"), std::string::npos);
    EXPECT_TRUE(keyText.ends_with("-----END ENCRYPTED PRIVATE KEY-----\n"));
    struct stat status {};
    ASSERT_EQ(stat(keyFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const BioPtr keyBio(BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size())));
    const EvpPkeyPtr publicKey(PEM_read_bio_PUBKEY(keyBio.get(), nullptr, refusePassphrase, nullptr));
    const EvpPkeyPtr privateKey(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, const_cast<char*>(a.password.c_str())));
    ASSERT_TRUE(publicKey && privateKey);
    EXPECT_EQ(EVP_PKEY_eq(privateKey.get(), requestKey), 1);
    EXPECT_EQ(EVP_PKEY_eq(publicKey.get(), requestKey), 1);

    // The day log, line ends as CR LF, and no password in it.
    const std::string log = dayLogText();
    EXPECT_EQ(log, "tutContent:" + a.terms + " path:" + loggedKeyFile + " alias: certificadotalvor\r\n" +
                       "Antes de login\r\nAp\xF3s login\r\nAp\xF3s csr: " + withCrLf(answer.csr));
    EXPECT_EQ(log.find(a.password), std::string::npos);
}

// Every failure comes back as the two-line diagnostic text with an empty
// signature, and the key file of an earlier call at the same path survives.
TEST_F(RequestExport, FailuresReturnTheDiagnosticTextAndKeepTheKeyFile)
{
    struct Case {
        const char* name;
        std::string password = "senha1234";
        std::string terms;
        std::string country = "BR";
        int32_t keySize = 1024;
        std::string type;
        std::string whatStart;
    };
    const Case cases[] = {
        {.name = "password with a UTF-8 c-cedilla",
         .password = "senha\xC3\xA7",
         .type = "std::range_error",
         .whatStart = "bad conversion"},
        {.name = "terms that are not Base64",
         .terms = "not base64 !",
         .type = "boost::archive::iterators::dataflow_exception",
         .whatStart = ""},
        {.name = "subject with a byte from 0x80 up",
         .country = "Brasil \xC3\xA9",
         .type = "std::range_error",
         .whatStart = "bad conversion"},
        {.name = "key size that key generation rejects",
         .keySize = 0,
         .type = "talvor::sign::SignBaseException",
         .whatStart = "Cannot extract modulus"},
    };
    const std::string earlier = "the key file of an earlier call\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(keyFile, earlier);
        CsrArguments a = arguments();
        a.password = c.password;
        a.country = c.country;
        a.keySize = c.keySize;
        if (!c.terms.empty())
            a.terms = c.terms;
        const CsrAnswer answer = generateCsr(*library, a);
        const std::string firstLine = "Dynamic exception type: " + c.type + "\n";
        EXPECT_TRUE(answer.csr.starts_with(firstLine + "std::exception::what: " + c.whatStart)) << answer.csr;
        EXPECT_TRUE(answer.csr.ends_with("\n"));
        EXPECT_EQ(std::count(answer.csr.begin(), answer.csr.end(), '\n'), 2) << answer.csr;
        EXPECT_EQ(answer.tutSign, "");
        EXPECT_EQ(readFile(keyFile), earlier);
    }
    EXPECT_EQ(dayLogText().find("senha"), std::string::npos);
}

TEST_F(RequestExport, AnUnwritableKeyFilePathIsASerializingFailureAndLeavesNothing)
{
    CsrArguments a = arguments();
    a.escapedPath = (home / "missing" / "certificado_7.pfx").string();
    const CsrAnswer answer = generateCsr(*library, a);
    EXPECT_TRUE(answer.csr.starts_with("Dynamic exception type: talvor::sign::SerializeException\n"
                                       "std::exception::what: Error - Serializing - "))
        << answer.csr;
    EXPECT_EQ(answer.tutSign, "");
    EXPECT_FALSE(std::filesystem::exists(home / "missing"));
}

} // namespace
