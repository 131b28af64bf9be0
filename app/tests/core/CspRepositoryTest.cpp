#include "exception/AppException.h"
#include "repository/CspRepository.h"
#include "model/IssueRequest.h"
#include "services/IssueService.h"
#include "support/Await.h"
#include "support/FileText.h"
#include "support/IssuanceFixture.h"
#include "support/LockedDatabase.h"
#include "support/SandboxFixture.h"
#include "support/TestPki.h"
#include "utils/CertificateUtils.h"
#include "utils/LogUtils.h"
#include "utils/StringUtils.h"
#include "utils/WorkerThread.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using test_support::await;
using test_support::fileBytes;
using test_support::logText;

namespace {

// The terms as the backend sends them: Base64 of UTF-8 HTML.
const QByteArray termsHtml = QStringLiteral("<html><p>Cláusula 1: aceitação dos termos</p></html>").toUtf8();
const QString terms = QString::fromLatin1(termsHtml.toBase64());

// Puts the real library where the binding looks for it: "native" below `folder`.
void installLibrary(const QString& folder)
{
    const QString failure = test_support::installNativeLibrary(folder);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
}

// True when signature (Base64) is SHA-256 with RSA over data by the request's key.
bool signedByRequestKey(const QString& requestPem, const QByteArray& data, const QString& signature)
{
    const QByteArray pem = requestPem.toLatin1();
    std::unique_ptr<BIO, void (*)(BIO*)> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())), BIO_free_all);
    std::unique_ptr<X509_REQ, void (*)(X509_REQ*)> request(PEM_read_bio_X509_REQ(bio.get(), nullptr, refusePassphrase, nullptr),
                                                         X509_REQ_free);
    if (!request)
        return false;
    EVP_PKEY* key = X509_REQ_get0_pubkey(request.get());
    const QByteArray raw = QByteArray::fromBase64(signature.toLatin1());
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return X509_REQ_verify(request.get(), key) == 1
        && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(raw.constData()),
                            static_cast<size_t>(raw.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                            static_cast<size_t>(data.size()))
        == 1;
}

// Makes a folder holding the library the working folder, as the
// application's start folder is, and gives the previous one back afterwards.
class LibraryFolder
{
public:
    LibraryFolder()
    {
        installLibrary(m_start.path());
        QDir::setCurrent(m_start.path());
    }
    ~LibraryFolder() { QDir::setCurrent(m_previous); }

private:
    QString m_previous = QDir::currentPath();
    QTemporaryDir m_start;
};

class CspRepositoryTest : public testing::Test
{
protected:
    QString workFolder() const { return m_work.path(); }

private:
    LibraryFolder m_library;
    QTemporaryDir m_work;
};

} // namespace

TEST(StringUtilsTest, EscapesTheAccentedLettersTheLibraryKnowsAndNothingElse)
{
    struct Case
    {
        QString text;
        QString escaped;
    };
    const Case cases[] = {
        {QStringLiteral("C:\\Users\\João\\AppData\\certificado_1.pfx"),
         QStringLiteral("C:\\Users\\Jo;u00E3o\\AppData\\certificado_1.pfx")},
        {QStringLiteral("/home/Conceição/x"), QStringLiteral("/home/Concei;u00E7;u00E3o/x")},
        // Already escaped text passes unchanged; the library decodes it all the same.
        {QStringLiteral("/tmp/caf;u00E9/x;y"), QStringLiteral("/tmp/caf;u00E9/x;y")},
        // Letters outside the table stay as they are and travel as UTF-8.
        {QStringLiteral("Muñoz Õõ Ñ Üü Ä"), QStringLiteral("Muñoz Õõ Ñ Üü Ä")},
        {QStringLiteral("ÀÁÂÃÇÈÉÊÌÍÎÒÓÔÙÚÛ"),
         QStringLiteral(";u00C0;u00C1;u00C2;u00C3;u00C7;u00C8;u00C9;u00CA;u00CC;u00CD;u00CE;u00D2;u00D3;u00D4;u00D9;u00DA;"
                        "u00DB")},
        {QStringLiteral("àáâãçèéêìíîòóôùúû"),
         QStringLiteral(";u00E0;u00E1;u00E2;u00E3;u00E7;u00E8;u00E9;u00EA;u00EC;u00ED;u00EE;u00F2;u00F3;u00F4;u00F9;u00FA;"
                        "u00FB")},
        {QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringUtils::escapeUnicode(c.text), c.escaped) << c.text.toStdString();
}

TEST_F(CspRepositoryTest, GeneratesTheRequestAndSignatureAndWritesTheKeyFileAtTheDecodedPath)
{
    // Letters of the escape table and others (õ, Ñ), which travel as UTF-8.
    const QString folder = workFolder() + QStringLiteral("/Conceição São João Simões Ñandú");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString keyFile = folder + QStringLiteral("/certificado_1000001.pfx");

    CspRepository binding;
    const CsrResult result =
        await(binding.generateCsrA1(terms, QStringLiteral("senha1234"), StringUtils::escapeUnicode(keyFile)));

    EXPECT_TRUE(result.csr.startsWith(QLatin1String("-----BEGIN CERTIFICATE REQUEST-----\n"))) << result.csr.toStdString();
    EXPECT_TRUE(CertificateUtils::isBase64(CertificateUtils::pemCsrToBase64(result.csr)));
    EXPECT_TRUE(signedByRequestKey(result.csr, termsHtml, result.tutSign));
    EXPECT_EQ(result.toJson().dump(), (nlohmann::ordered_json{{"csr", result.csr.toStdString()},
                                                              {"tutSign", result.tutSign.toStdString()}})
                                          .dump());

    const QByteArray keyText = fileBytes(keyFile);
    EXPECT_TRUE(keyText.startsWith("-----BEGIN PUBLIC KEY-----\n")) << keyText.constData();
    EXPECT_TRUE(keyText.endsWith("-----END ENCRYPTED PRIVATE KEY-----\n"));
}

TEST_F(CspRepositoryTest, AFailedGenerationComesBackAsTheDiagnosticText)
{
    // The library takes passwords as ASCII only: ç fails the generation.
    CspRepository binding;
    const QString keyFile = workFolder() + QStringLiteral("/certificado_1.pfx");
    const CsrResult result =
        await(binding.generateCsrA1(terms, QStringLiteral("senhaç"), StringUtils::escapeUnicode(keyFile)));

    EXPECT_EQ(result.csr, QStringLiteral("Dynamic exception type: std::range_error\nstd::exception::what: bad conversion\n"));
    EXPECT_EQ(result.tutSign, QString());
    EXPECT_FALSE(CertificateUtils::isBase64(CertificateUtils::pemCsrToBase64(result.csr)));
}

TEST_F(CspRepositoryTest, TheLibraryPathIsFixedByTheFirstCallAndAFailedOpeningIsRetried)
{
    const QTemporaryDir empty;
    QDir::setCurrent(empty.path());
    CspRepository binding;
    const QString keyFile = workFolder() + QStringLiteral("/certificado_2.pfx");
    const auto generate = [&] {
        return await(binding.generateCsrA1(terms, QStringLiteral("senha1234"), keyFile));
    };

    try {
        generate();
        ADD_FAILURE() << "a library was loaded from a folder without one";
    } catch (const AppException& error) {
        EXPECT_TRUE(error.message().contains(CspRepository::libraryFileName)) << error.what();
    }

    // Back in a folder with the library: the path of the first call still counts.
    QDir::setCurrent(QFileInfo(QStringLiteral(QUILLON_NATIVE_LIBRARY)).absolutePath() + QStringLiteral("/.."));
    EXPECT_THROW(generate(), AppException);

    // Once the library is where the first call looked, the next call opens it,
    // and from then on the working folder no longer matters.
    installLibrary(empty.path());
    EXPECT_TRUE(generate().csr.startsWith(QLatin1String("-----BEGIN CERTIFICATE REQUEST-----")));
    QDir::setCurrent(workFolder());
    EXPECT_FALSE(generate().tutSign.isEmpty());
}

namespace {

// Whether a file whose path ends so is mapped into this process.
bool mapped(const QString& pathEnd)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        if (line.trimmed().endsWith(QFile::encodeName(pathEnd)))
            return true;
    }
    return false;
}

} // namespace

// The library is opened on the worker, not on the thread that asks, with the
// modules NSS and OpenSSL load only when they first need them; a library
// that cannot be opened is left for the first call to report.
TEST_F(CspRepositoryTest, PreloadOpensTheLibraryAndItsRunTimeModulesOnTheWorker)
{
    // A copy of its own, mapped only once this binding opens it.
    const QTemporaryDir start;
    installLibrary(start.path());
    QDir::setCurrent(start.path());
    const QString library = QFileInfo(start.path() + QStringLiteral("/native/") + CspRepository::libraryFileName)
                                .canonicalFilePath();

    std::promise<void> release;
    WorkerThread::post([held = release.get_future().share()] { held.wait(); });
    CspRepository binding;
    binding.preload();
    const bool mappedAtOnce = mapped(library);
    release.set_value();
    await(WorkerThread::run([] { return true; }));
    EXPECT_FALSE(mappedAtOnce) << "opened on the thread that asked";
    EXPECT_TRUE(mapped(library));
    for (const char* module : {"/libsoftokn3.so", "/libfreeblpriv3.so", "/legacy.so"})
        EXPECT_TRUE(mapped(QString::fromLatin1(module))) << module;

    const QTemporaryDir empty;
    QDir::setCurrent(empty.path());
    CspRepository missing;
    missing.preload();
    await(WorkerThread::run([] { return true; }));
    EXPECT_THROW(await(missing.generateCsrA1(terms, QStringLiteral("senha1234"), workFolder() + QStringLiteral("/k.pfx"))),
                 AppException);
}

// A certificate issued by the sandbox for a request made by the library,
// and the product's chain from the sandbox's files: what an installation takes.
struct Issued
{
    QString certificate; // Base64
    QString firstCa;
    QString secondCa;
    QString root;
};

class CspInstallTest : public SandboxFixture
{
protected:
    Issued issue(CspRepository& binding, const QString& protocol, const QString& escapedKeyFile, const QString& password)
    {
        auto& backend = IssueService::instance();
        const OrderInformation order = await(backend.getOrderInformation(protocol, QStringLiteral("senha123")));
        const TutResponse tut = await(backend.getTut(*order.data->id));
        const CsrResult csr = await(binding.generateCsrA1(*tut.data->tutContent, password, escapedKeyFile));
        const IssueResponse issued = await(backend.issueCertificate(IssueRequest::from(order, csr.csr)));
        EXPECT_TRUE(issued.data && issued.data->csr);
        // The sandbox checks the terms signature against the request's key.
        await(backend.updateTutSign(*order.data->id, csr.tutSign));

        const QString code = *order.data->productIdentifier;
        const QString assets = outFolder() + QLatin1Char('/');
        const auto asset = [&](const QString& path) { return QString::fromUtf8(fileBytes(assets + path)); };
        return {CertificateUtils::pemToBase64(issued.data->csr.value_or(QString())),
                asset(CertificateUtils::assetAc1Certificate(code)), asset(CertificateUtils::assetAc2Certificate(code)),
                asset(CertificateUtils::assetRootCertificate())};
    }

    static InstallationAnswer install(CspRepository& binding, const Issued& issued, const QString& password,
                                      const QString& escapedKeyFile)
    {
        return await(binding.installCertificateA1WithChain(password, issued.certificate, issued.firstCa,
                                                           issued.secondCa, issued.root, escapedKeyFile));
    }
};

// The road through the library: request, issuance by the sandbox, then
// installation with the product's chain, after which the key file is a
// PKCS#12 of key, certificate and chain.
TEST_F(CspInstallTest, InstallsTheIssuedCertificateWithItsChainAndRewritesTheKeyFileAsPkcs12)
{
    const LibraryFolder library;
    const QTemporaryDir work;
    const QString folder = work.path() + QStringLiteral("/Área de trabalho");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString keyFile = folder + QStringLiteral("/certificado_1000002.pfx");
    const QString escapedKeyFile = StringUtils::escapeUnicode(keyFile);
    const QString password = QStringLiteral("reinstala1");

    CspRepository binding;
    const Issued issued = issue(binding, QStringLiteral("1000002"), escapedKeyFile, password);
    ASSERT_FALSE(issued.certificate.isEmpty());
    const QString& certificate = issued.certificate;
    EXPECT_TRUE(install(binding, issued, password, escapedKeyFile).installed);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral(">installCertificateA1WithChain - certificateB64: ") + certificate
                             + QStringLiteral(" - fPath: ") + escapedKeyFile));
    EXPECT_FALSE(log.contains(password));

    QProcess pkcs12;
    pkcs12.setProgram(QStringLiteral("openssl"));
    pkcs12.setArguments({QStringLiteral("pkcs12"), QStringLiteral("-legacy"), QStringLiteral("-in"), keyFile,
                                             QStringLiteral("-passin"), QStringLiteral("env:KEY_PASSWORD"),
                                             QStringLiteral("-nokeys")});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KEY_PASSWORD"), password);
    pkcs12.setProcessEnvironment(environment);
    pkcs12.start();
    ASSERT_TRUE(pkcs12.waitForFinished(30000));
    const QByteArray certificates = pkcs12.readAllStandardOutput();
    EXPECT_EQ(pkcs12.exitCode(), 0) << pkcs12.readAllStandardError().constData();
    EXPECT_EQ(certificates.count("-----BEGIN CERTIFICATE-----"), 4) << certificates.constData();
    EXPECT_TRUE(certificates.contains(certificate.left(64).toLatin1()));

    // Installing again finds the PKCS#12 of this certificate where the PEM key
    // pair was: the store import is done again and the file left as it is.
    const QByteArray installed = fileBytes(keyFile);
    EXPECT_TRUE(install(binding, issued, password, escapedKeyFile).installed);
    EXPECT_EQ(fileBytes(keyFile), installed);
}

// An installation that fails after the key file became the PKCS#12 (here a
// certificate database under a password the library is not given) answers
// not installed, with the cause the library wrote on the console; the console
// still gets every byte of it, and gets its standard output back, whatever
// that is: a file, a pipe nobody reads any more, or none at all.
TEST_F(CspInstallTest, AFailedInstallationSaysWhyAndTheConsoleKeepsEveryByte)
{
    const LibraryFolder library;
    const QTemporaryDir work;
    const LockedDatabase database(work.filePath(QStringLiteral("locked-nssdb")));
    ASSERT_TRUE(database.made());
    const QString keyFile = work.filePath(QStringLiteral("certificado_1000004.pfx"));
    const QString password = QStringLiteral("reinstala1");
    CspRepository binding;
    const Issued issued = issue(binding, QStringLiteral("1000004"), keyFile, password);
    ASSERT_FALSE(issued.certificate.isEmpty());

    enum class Stdout { File, BrokenPipe, Closed };
    struct Case {
        const char* name;
        Stdout kind;
    };
    const Case cases[] = {{"a file", Stdout::File}, {"a pipe nobody reads", Stdout::BrokenPipe}, {"none", Stdout::Closed}};
    const QString console = work.filePath(QStringLiteral("console.txt"));
    QString firstCause;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        ASSERT_GE(saved, 0);
        struct stat before {};
        ASSERT_EQ(fstat(STDOUT_FILENO, &before), 0);
        int target = -1;
        if (c.kind == Stdout::File) {
            target = open(QFile::encodeName(console).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        } else if (c.kind == Stdout::BrokenPipe) {
            int ends[2];
            ASSERT_EQ(pipe(ends), 0);
            close(ends[0]);
            target = ends[1];
        }
        if (target >= 0) {
            dup2(target, STDOUT_FILENO);
            close(target);
        } else {
            close(STDOUT_FILENO);
        }

        const InstallationAnswer answer = install(binding, issued, password, keyFile);
        const bool closedStill = fcntl(STDOUT_FILENO, F_GETFD) == -1;
        dup2(saved, STDOUT_FILENO);
        close(saved);
        struct stat after {};
        ASSERT_EQ(fstat(STDOUT_FILENO, &after), 0);
        EXPECT_TRUE(before.st_dev == after.st_dev && before.st_ino == after.st_ino);

        EXPECT_FALSE(answer.installed);
        EXPECT_FALSE(answer.failureCause.isEmpty());
        if (firstCause.isEmpty()) {
            firstCause = answer.failureCause;
        }
        EXPECT_EQ(answer.failureCause, firstCause);
        if (c.kind == Stdout::File) {
            const QByteArray said = "Installation failed: " + answer.failureCause.toUtf8() + "\n";
            EXPECT_EQ(fileBytes(console).count(said), 1) << fileBytes(console).constData();
        }
        if (c.kind == Stdout::Closed) {
            EXPECT_TRUE(closedStill);
        }
    }
    // The database was what failed, and the key file is the PKCS#12 already.
    EXPECT_TRUE(firstCause.contains(QStringLiteral("password"), Qt::CaseInsensitive)) << firstCause.toStdString();
    EXPECT_FALSE(fileBytes(keyFile).startsWith("-----BEGIN"));
}
