#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <openssl/pkcs12.h>

#include "core/KeyPairInfo.h"
#include "core/OpenSsl.h"
#include "core/SignExceptions.h"
#include "core/TextConversion.h"
#include "repository/FileRepository.h"
#include "repository/KeyFile.h"
#include "core/FileOutput.h"
#include "repository/StdStreamAdapter.h"
#include "support/PemMarkers.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

using namespace talvor::sign;
using testsupport::TempDir;

const std::u16string password = u"senha-1234";

// Python's cryptography reading our files (the Debian package that bootstrap installs).
const std::string pythonReader = std::string("/usr/bin/python3 ") + VARENTIS_JUDGES_DIR + "/pkcs_reader.py";

// Output and exit status of a shell command, standard error included.
std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen((command.find("2>") == std::string::npos ? command + " 2>&1" : command).c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + command);
    char buffer[4096];
    while (size_t read = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, read);
    const int status = ::pclose(pipe);
    if (status != 0)
        throw std::runtime_error(command + " failed:\n" + output);
    return output;
}

// asn1parse lines reduced to depth, type and value (length only for octet strings).
std::vector<std::string> asn1Outline(const std::string& parsed)
{
    static const std::regex line(R"(d=(\d+)\s+hl=\d+\s+l=\s*(\d+)\s+(?:prim|cons):\s+([A-Z][A-Z ]*[A-Z])\s*(?::(\S.*))?)");
    std::vector<std::string> outline;
    std::istringstream lines(parsed);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (!std::regex_search(text, m, line))
            continue;
        std::string item = m[1].str() + " " + m[3].str();
        if (m[3] == "OCTET STRING")
            item += " l=" + m[2].str();
        else if (m[4].matched && m[3] != "OCTET STRING")
            item += " " + m[4].str();
        outline.push_back(item);
    }
    return outline;
}

// A store holding a key and the end-entity certificate issued for it.
struct IssuedStore {
    FileRepository store;
    X509Ptr root;
    X509Ptr certificate;

    IssuedStore()
    {
        store.impl()->key = sharePkey(testsupport::makeRsaKey(1024));
        store.impl()->state = FileStoreState::KeyOnly;
        root = testsupport::makeRoot(testsupport::sharedRsaKey(1));
        testsupport::CertificateOptions options;
        options.subject = {{"C", "BR"}, {"CN", "Jos\xC3\xA9 da Silva:12345678900"}};
        certificate = testsupport::makeEndEntity(store.impl()->key.get(), root.get(), testsupport::sharedRsaKey(1),
                                                 options);
        EXPECT_TRUE(store.installCertificate(DigitalCertificate(testsupport::duplicate(certificate.get()))));
    }
};

class KeyFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        source = new FileRepository;
        source->generateKeyPair(u"chave", 1024);
        std::ostringstream out;
        source->savePem(password, out);
        keyFile = new std::string(out.str());
    }
    static void TearDownTestSuite()
    {
        delete source;
        delete keyFile;
    }

    static std::string block(int index)
    {
        std::istringstream in(*keyFile);
        std::string text;
        for (int i = 0; i <= index; ++i)
            text = readPemBlock(in);
        return text + "\n";
    }

    static FileRepository* source;
    static std::string* keyFile;
};

FileRepository* KeyFileTest::source = nullptr;
std::string* KeyFileTest::keyFile = nullptr;

TEST_F(KeyFileTest, KeyFileHoldsExactlyThePublicAndTheEncryptedPrivateBlock)
{
    static const std::regex layout("-----BEGIN PUBLIC KEY-----\n([A-Za-z0-9+/=]{1,64}\n)+-----END PUBLIC KEY-----\n" +
                                   std::string(testsupport::pem::encryptedKeyBegin) +
                                   "\n([A-Za-z0-9+/=]{1,64}\n)+-----END ENCRYPTED PRIVATE KEY-----\n");
    EXPECT_TRUE(std::regex_match(*keyFile, layout)) << *keyFile;
}

TEST_F(KeyFileTest, PrivateKeyUsesPbkdf2WithSha1AndAes128)
{
    TempDir dir;
    testsupport::writeFile(dir / "private.pem", block(1));
    const std::vector<std::string> outline = asn1Outline(run("openssl asn1parse -in " + (dir / "private.pem").string()));
    const std::vector<std::string> expected = {
        "0 SEQUENCE",
        "1 SEQUENCE",
        "2 OBJECT PBES2",
        "2 SEQUENCE",
        "3 SEQUENCE",
        "4 OBJECT PBKDF2",
        "4 SEQUENCE",
        "5 OCTET STRING l=8", // salt; no key length and no PRF follow the iteration count
        "5 INTEGER 0800",
        "3 SEQUENCE",
        "4 OBJECT aes-128-cbc",
        "4 OCTET STRING l=16",
        "1 OCTET STRING l=" + outline.back().substr(outline.back().rfind('=') + 1),
    };
    EXPECT_EQ(outline, expected);
}

TEST_F(KeyFileTest, KeyFileReadsBackWithItsPassword)
{
    std::istringstream in("leading text\n" + block(0) + "between\n" + block(1) + "trailing garbage\n");
    const FileRepository read(password, in, u"nome");
    EXPECT_EQ(read.impl()->state, FileStoreState::KeyOnly);
    EXPECT_EQ(read.impl()->name, u"nome");
    EXPECT_EQ(publicKeyBytes(read.impl()->key.get()), publicKeyBytes(source->impl()->key.get()));
    EXPECT_EQ(EVP_PKEY_eq(read.impl()->key.get(), source->impl()->key.get()), 1);
    EXPECT_EQ(read.impl()->certificate, nullptr);
}

// PEM's pass-phrase buffer holds 1024 bytes; longer passwords must open the
// key they wrote all the same. Python's reader judges the file too.
TEST_F(KeyFileTest, PasswordsOfAnyLengthReadBack)
{
    TempDir dir;
    for (const size_t length : {size_t{1024}, size_t{1025}, size_t{5000}}) {
        SCOPED_TRACE(length);
        std::string narrowPassword;
        for (size_t i = 0; i < length; ++i)
            narrowPassword += static_cast<char>('a' + i % 26);
        const std::u16string longPassword = widenBytes(narrowPassword);
        std::ostringstream out;
        source->savePem(longPassword, out);
        std::istringstream in(out.str());
        const FileRepository read(longPassword, in, u"");
        EXPECT_EQ(EVP_PKEY_eq(read.impl()->key.get(), source->impl()->key.get()), 1);

        testsupport::writeFile(dir / "key.pem", out.str());
        testsupport::writeFile(dir / "password", narrowPassword);
        const std::string paths = " " + (dir / "key.pem").string() + " " + (dir / "password").string();
        EXPECT_EQ(run(pythonReader + " key-size" + paths), "1024\n");

        std::istringstream wrong(out.str());
        EXPECT_THROW(FileRepository(widenBytes(narrowPassword.substr(0, length - 1)), wrong, u""), SerializeException);
    }
}

TEST_F(KeyFileTest, UnreadableKeyFilesFailNamingTheReader)
{
    TempDir dir;
    std::ostringstream pkcs12;
    IssuedStore issued;
    issued.store.savePkcs12(password, pkcs12);

    const struct {
        const char* name;
        std::string content;
        std::u16string password;
        const char* function;
    } cases[] = {
        {"wrong password", *keyFile, u"outra", "PEM_read_bio_PrivateKey"},
        {"blocks swapped", block(1) + block(0), password, "PEM_read_bio_PUBKEY"},
        {"empty file", "", password, "PEM_read_bio_PUBKEY"},
        {"public block only", block(0), password, "PEM_read_bio_PrivateKey"},
        {"END line first", "-----END PUBLIC KEY-----\n" + *keyFile, password, "PEM_read_bio_PUBKEY"},
        {"PKCS#12 in place of PEM", pkcs12.str(), password, "PEM_read_bio_PUBKEY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.content);
        try {
            FileRepository read(c.password, in, u"");
            ADD_FAILURE() << "no failure";
        } catch (const SerializeException& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("Error - Serializing - ", 0), 0U) << text;
            EXPECT_TRUE(text.ends_with(std::string(" (") + c.function + ")")) << text;
        }
    }
    // A key file that could not be opened reads as an empty stream and does not wait for input.
    std::ifstream missing(dir / "missing.pfx");
    EXPECT_THROW(FileRepository(password, missing, u""), SerializeException);
}

TEST(ReadPemBlock, CutsOneBlockAtATime)
{
    std::istringstream in("skip\n-----BEGIN A-----\r\nx\n-----BEGIN B-----\ny\n-----END A-----\nz\n-----BEGIN C-----\nw");
    EXPECT_EQ(readPemBlock(in), "-----BEGIN A-----\r\nx\n-----BEGIN B-----\ny\n-----END A-----");
    EXPECT_EQ(readPemBlock(in), "-----BEGIN C-----\nw\n");
    EXPECT_EQ(readPemBlock(in), "");
    std::istringstream endFirst("-----END X-----\n-----BEGIN Y-----\n");
    EXPECT_EQ(readPemBlock(endFirst), "-----END X-----");
}

TEST(SavePem, FailuresKeepTheirTexts)
{
    FileRepository empty;
    std::ostringstream out;
    try {
        empty.savePem(password, out);
        ADD_FAILURE() << "no failure";
    } catch (const SerializeException& e) {
        EXPECT_STREQ(e.what(), "Error - Serializing - Cannot save. It lacks public and private key.");
    }

    FileRepository store;
    store.impl()->key = sharePkey(testsupport::makeRsaKey(1024));
    store.impl()->state = FileStoreState::KeyOnly;
    // A password that is not ASCII fails after the public key is written.
    try {
        store.savePem(widenBytes("senh\xC3\xA3"), out);
        ADD_FAILURE() << "no failure";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "bad conversion");
    }
    EXPECT_TRUE(out.str().starts_with("-----BEGIN PUBLIC KEY-----\n"));
    EXPECT_TRUE(out.str().ends_with("-----END PUBLIC KEY-----\n"));

    // A stream that cannot be written makes the writer fail.
    std::ofstream closed;
    try {
        store.savePem(password, closed);
        ADD_FAILURE() << "no failure";
    } catch (const SerializeException& e) {
        EXPECT_TRUE(std::string(e.what()).ends_with("(PEM_write_bio_PUBKEY)")) << e.what();
    }
}

class Pkcs12Test : public ::testing::Test {
protected:
    IssuedStore issued;
    TempDir dir;

    X509Ptr ca(const std::string& name)
    {
        return testsupport::makeIntermediate(testsupport::sharedRsaKey(2), issued.root.get(),
                                             testsupport::sharedRsaKey(1), name);
    }

    std::string save(const std::u16string& pass)
    {
        std::ostringstream out;
        issued.store.savePkcs12(pass, out);
        const std::string der = out.str();
        testsupport::writeFile(dir / "store.pfx", der);
        return der;
    }

    std::string openssl(const std::string& arguments)
    {
        return run("openssl " + arguments + " -in " + (dir / "store.pfx").string());
    }
};

TEST_F(Pkcs12Test, OpensWithPkcs12ParseAndCarriesTheNameAndKeyId)
{
    const std::string der = save(password);
    EXPECT_EQ(issued.store.impl()->state, FileStoreState::Saved);

    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    Pkcs12Ptr parsed(d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size())));
    ASSERT_TRUE(parsed);
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* cas = nullptr;
    {
        const LegacyAlgorithms legacy;
        ASSERT_EQ(PKCS12_parse(parsed.get(), "senha-1234", &key, &certificate, &cas), 1);
    }
    const EvpPkeyPtr keyHolder(key);
    const X509Ptr certificateHolder(certificate);
    const X509StackPtr caHolder(cas, &freeX509Stack);
    EXPECT_EQ(EVP_PKEY_eq(key, issued.store.impl()->key.get()), 1);
    EXPECT_EQ(X509_cmp(certificate, issued.certificate.get()), 0);
    EXPECT_TRUE(cas == nullptr || sk_X509_num(cas) == 0);

    // The name is the common name as Unicode text (PKCS12_parse hands the
    // BMPString back as UTF-8), and Python's reader agrees.
    const std::string commonName = "Jos\xC3\xA9 da Silva:12345678900";
    int length = 0;
    const unsigned char* alias = X509_alias_get0(certificate, &length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(alias), static_cast<size_t>(length)), commonName);
    EXPECT_EQ(run(pythonReader + " friendly-name " + (dir / "store.pfx").string() + " senha-1234"), commonName);
    unsigned char sha1[20];
    unsigned int sha1Length = 0;
    X509_digest(issued.certificate.get(), EVP_sha1(), sha1, &sha1Length);
    const unsigned char* keyId = X509_keyid_get0(certificate, &length);
    ASSERT_NE(keyId, nullptr);
    EXPECT_EQ(Bytes(keyId, keyId + length), Bytes(sha1, sha1 + sha1Length));
}

TEST_F(Pkcs12Test, OpensslShowsTheLegacyAlgorithmsInBagOrder)
{
    const X509Ptr a = ca("AC A"), b = ca("AC B"), c = ca("AC C");
    for (X509* each : {a.get(), b.get(), c.get()})
        ASSERT_TRUE(issued.store.installCertificate(DigitalCertificate(testsupport::duplicate(each))));
    save(password);

    const std::string info = openssl("pkcs12 -legacy -info -nokeys -nocerts -passin pass:senha-1234");
    const std::string certificates = openssl("pkcs12 -legacy -nokeys -passin pass:senha-1234 2>/dev/null");
    std::vector<std::string> structure;
    std::vector<std::string> subjects;
    std::istringstream lines(info + certificates);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("MAC") || line.starts_with("PKCS7") || line.starts_with("Shrouded") ||
            line.starts_with("Certificate bag"))
            structure.push_back(line);
        if (line.starts_with("subject="))
            subjects.push_back(line.substr(line.rfind("= ") + 2));
    }
    const std::vector<std::string> expected = {
        "MAC: sha1, Iteration 1",
        "MAC length: 20, salt length: 8",
        "PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC, Iteration 2048",
        "Certificate bag",
        "Certificate bag",
        "Certificate bag",
        "Certificate bag",
        "PKCS7 Data",
        "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048",
    };
    EXPECT_EQ(structure, expected) << info;
    ASSERT_EQ(subjects.size(), 4U) << info;
    EXPECT_TRUE(subjects[0].ends_with("da Silva:12345678900")) << info;
    EXPECT_EQ(std::vector<std::string>(subjects.begin() + 1, subjects.end()),
              (std::vector<std::string>{"AC A", "AC B", "AC C"}));
    // Only the store's own certificate carries attributes.
    EXPECT_EQ(std::regex_search(certificates, std::regex("localKeyID")), true);
    EXPECT_EQ(std::regex_search(certificates, std::regex("<No Attributes>")), true);

    const std::vector<std::string> outline = asn1Outline(openssl("asn1parse -inform DER"));
    ASSERT_GE(outline.size(), 7U);
    // MacData: SHA-1 digest, 8-byte salt; one iteration is the DER default, so no count follows.
    const std::vector<std::string> macData(outline.end() - 7, outline.end());
    const std::vector<std::string> expectedMac = {
        "1 SEQUENCE", "2 SEQUENCE", "3 SEQUENCE", "4 OBJECT sha1", "4 NULL", "3 OCTET STRING l=20",
        "2 OCTET STRING l=8",
    };
    EXPECT_EQ(macData, expectedMac);
}

TEST_F(Pkcs12Test, SavesOnlyWithACertificateAndAgainUnderAnotherPassword)
{
    FileRepository keyOnly;
    keyOnly.impl()->key = issued.store.impl()->key;
    keyOnly.impl()->state = FileStoreState::KeyOnly;
    std::ostringstream out;
    try {
        keyOnly.savePkcs12(password, out);
        ADD_FAILURE() << "no failure";
    } catch (const SerializeException& e) {
        EXPECT_STREQ(e.what(), "Error - Serializing - Cannot save. It lacks either certificate, private key or CA.");
    }

    save(u"primeira");
    EXPECT_NO_THROW(openssl("pkcs12 -legacy -noout -passin pass:primeira"));
    save(u"segunda");
    EXPECT_NO_THROW(openssl("pkcs12 -legacy -noout -passin pass:segunda"));
    EXPECT_THROW(openssl("pkcs12 -legacy -noout -passin pass:primeira"), std::runtime_error);
}

TEST(StdStreamAdapter, PassesBytesToTheStreamAndAnswersOnlyItsCodes)
{
    std::ostringstream out;
    BioPtr bio(BIO_new(stdStreamAdapter()));
    ASSERT_TRUE(bio);
    EXPECT_EQ(BIO_ctrl(bio.get(), setOutputStream, 0, &out), 1);
    EXPECT_EQ(BIO_write(bio.get(), "abc", 3), 3);
    EXPECT_EQ(BIO_puts(bio.get(), "de"), 2);
    EXPECT_EQ(out.str(), "abcde");
    EXPECT_EQ(BIO_flush(bio.get()), 0);
    EXPECT_EQ(BIO_ctrl(bio.get(), BIO_CTRL_RESET, 0, nullptr), 0);

    std::istringstream in("xyz");
    BioPtr reader(BIO_new(stdStreamAdapter()));
    EXPECT_EQ(BIO_ctrl(reader.get(), setInputStream, 0, &in), 1);
    char buffer[8] = {};
    EXPECT_EQ(BIO_read(reader.get(), buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "xyz");
    // No output stream attached.
    EXPECT_EQ(BIO_write(reader.get(), "abc", 3), -1);
}

TEST(ReplaceFile, WritesAnOwnerOnlyFileAndLeavesTheOldOneOnFailure)
{
    TempDir dir;
    const auto path = dir / "certificado_1.pfx";
    testsupport::writeFile(path, "old");
    replaceFile(path, "new content");
    EXPECT_EQ(testsupport::readFile(path), "new content");
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_THROW(replaceFile(dir / "missing" / "file.pfx", "x"), std::system_error);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// What a killed write left is removed by the next write of that file; another
// process's write in progress, other files and other files' leftovers are not.
TEST(ReplaceFile, RemovesWhatAKilledWriteOfTheSameFileLeft)
{
    TempDir dir;
    const auto path = dir / "certificado_1.pfx";
    for (const char* name : {".certificado_1.pfx.new-Ab12Cd", ".certificado_1.pfx.new-Busy00", "certificado_1.pfx.backup",
                             ".certificado_2.pfx.new-Ab12Cd"})
        testsupport::writeFile(dir / name, "x");
    const int busy = ::open((dir / ".certificado_1.pfx.new-Busy00").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);
    replaceFile(path, "new content");
    ::close(busy);
    std::set<std::string> left;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir.path()))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{".certificado_1.pfx.new-Busy00", "certificado_1.pfx", "certificado_1.pfx.backup",
                                           ".certificado_2.pfx.new-Ab12Cd"}));
}

} // namespace
