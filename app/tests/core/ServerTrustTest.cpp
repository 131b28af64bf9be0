#include "exception/NetworkException.h"
#include "support/Await.h"
#include "support/CannedHttpsServer.h"
#include "support/TestPki.h"
#include "utils/DeploymentSettings.h"
#include "utils/HttpClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslError>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using test_support::await;

namespace {

std::optional<QByteArray> created(const QByteArray&)
{
    return CannedHttpsServer::answer(201, "application/json", "{}");
}

// A POST to the server, as every call makes it; returns its status.
int post(const CannedHttpsServer& server)
{
    HttpClient client(std::nullopt);
    return await(client.post(QUrl(QStringLiteral("https://%1/call").arg(server.host())), {}, {}, 20s)).status;
}

// The failure of a POST to the server that gets no answer.
NetworkException failedPost(const CannedHttpsServer& server)
{
    try {
        post(server);
    } catch (const NetworkException& error) {
        return error;
    }
    throw std::runtime_error("the server was reached");
}

// The folder that the child process of SystemRootsStayTrustedBesideTheExtraCas
// sees in place of the system's certificate folder.
const char* const privateSystemStore = "QUILLON_TEST_PRIVATE_SYSTEM_STORE";
const QString systemCertificateFolder = QStringLiteral("/etc/ssl/certs");

} // namespace

TEST(ServerTrustTest, AServerUnderTheExtraCasIsReachedAndItsTrustRemembered)
{
    const TlsIdentity extraCa = rootCaIdentity("extra test CA");
    struct Case
    {
        const char* what;
        TlsIdentityOptions certificate;
    };
    for (const Case& c : {Case{"self-signed certificate in the extra CA file", {}},
                          Case{"certificate issued by the extra CA", {.issuer = &extraCa}}}) {
        SCOPED_TRACE(c.what);
        CannedHttpsServer server(created, c.certificate);
        DeploymentSettings::load(server.settingsFile());
        // The system's roots are tried first: the chain has none there.
        EXPECT_EQ(post(server), 201);
        EXPECT_EQ(server.handshakeCount(), 2);
        EXPECT_EQ(post(server), 201);
        EXPECT_EQ(server.handshakeCount(), 3);
    }
}

TEST(ServerTrustTest, FaultsTheExtraCasDoNotResolveFailAsWithTheExtraCasAlone)
{
    const TlsIdentity extraCa = rootCaIdentity("extra test CA");
    const TlsIdentity strayCa = rootCaIdentity("stray test CA");
    struct Case
    {
        const char* what;
        TlsIdentityOptions certificate;
        NetworkException::TlsProblem problem;
        QSslError::SslError reported;
    };
    const Case cases[] = {
        {"self-signed, under neither", {}, NetworkException::TlsProblem::Untrusted, QSslError::SelfSignedCertificate},
        {"issued by a CA that neither trusts", {.issuer = &strayCa}, NetworkException::TlsProblem::Untrusted,
         QSslError::UnableToGetLocalIssuerCertificate},
        {"expired, under the extra CA", {.expired = true, .issuer = &extraCa}, NetworkException::TlsProblem::Expired,
         QSslError::CertificateExpired},
        {"for another name, under the extra CA", {.altName = "DNS:other.example", .issuer = &extraCa},
         NetworkException::TlsProblem::OtherName, QSslError::HostNameMismatch},
    };
    // The deployment trusts extraCa, the CA file of this server.
    const CannedHttpsServer deployment(created, {.issuer = &extraCa});
    DeploymentSettings::load(deployment.settingsFile());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CannedHttpsServer server(created, c.certificate, false);
        for (int handshakes : {2, 4}) {
            const NetworkException error = failedPost(server);
            EXPECT_EQ(error.failure(), NetworkException::Failure::SecureConnection);
            EXPECT_EQ(error.tlsProblems(), QList<NetworkException::TlsProblem>{c.problem});
            EXPECT_EQ(error.message(),
                      server.host() + QStringLiteral(": SSL handshake failed: ") + QSslError(c.reported).errorString());
            // Both trusts are tried each time; a failure teaches nothing.
            EXPECT_EQ(server.handshakeCount(), handshakes);
        }
    }
}

// Whether the system's roots stay trusted needs a root of the test's among
// them, without touching the machine's: the test runs again in a child
// process with a mount namespace of its own, where a folder of the test's
// stands in place of the system's certificate folder, in which OpenSSL looks
// the system's roots up.
TEST(ServerTrustTest, SystemRootsStayTrustedBesideTheExtraCas)
{
    const QString store = qEnvironmentVariable(privateSystemStore);
    if (store.isEmpty()) {
        const QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        const QString filter = QString::fromLatin1(test->test_suite_name()) + u'.' + QString::fromLatin1(test->name());
        // The child runs only this test, with the folder in place.
        const QString inPrivateStore = QStringLiteral("mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"");
        const auto run = [&](const QStringList& command) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(privateSystemStore), folder.path());
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QStringLiteral("unshare"),
                        QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                                    QStringLiteral("sh"), QStringLiteral("-c"), inPrivateStore, QStringLiteral("sh"),
                                    folder.path(), systemCertificateFolder}
                            + command);
            const bool ended = child.waitForFinished(180000);
            return std::make_pair(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                                  QString::fromLocal8Bit(child.readAll()));
        };
        if (const auto [made, output] = run({QStringLiteral("true")}); !made)
            GTEST_SKIP() << "No mount namespace of this test's own can be made here: " << output.toStdString();
        const auto [passed, output] =
            run({QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + filter});
        EXPECT_TRUE(passed) << output.toStdString();
        return;
    }

    // In the child: the system's roots are this one alone.
    const TlsIdentity systemRoot = rootCaIdentity("system test root");
    const QString rootFile = hashedCertificateFileName(systemRoot.certificatePem);
    QFile root(QDir(store).filePath(rootFile));
    ASSERT_TRUE(root.open(QIODevice::WriteOnly) && root.write(systemRoot.certificatePem) == systemRoot.certificatePem.size());
    root.close();
    ASSERT_TRUE(QFile::exists(QDir(systemCertificateFolder).filePath(rootFile))) << "the test's folder is not in place";

    // The identity service on a certificate from a system root, the backend
    // on the deployment's extra CA.
    const TlsIdentity extraCa = rootCaIdentity("extra test CA");
    CannedHttpsServer backend(created, {.issuer = &extraCa});
    const CannedHttpsServer identity(created, {.issuer = &systemRoot}, false);
    const TlsIdentity strayCa = rootCaIdentity("stray test CA");
    const CannedHttpsServer stray(created, {.issuer = &strayCa}, false);
    DeploymentSettings::load(backend.settingsFile());

    EXPECT_EQ(post(identity), 201);
    EXPECT_EQ(post(identity), 201);
    EXPECT_EQ(identity.handshakeCount(), 2);
    EXPECT_EQ(post(backend), 201);
    EXPECT_EQ(post(backend), 201);
    EXPECT_EQ(backend.handshakeCount(), 3);
    EXPECT_EQ(failedPost(stray).tlsProblems(), QList<NetworkException::TlsProblem>{NetworkException::TlsProblem::Untrusted});

    // A server that moves to a certificate from a system root is tried under
    // the extra CAs it needed before, then under the system's roots, which it
    // needs from then on.
    backend.serve({.issuer = &systemRoot});
    EXPECT_EQ(post(backend), 201);
    EXPECT_EQ(backend.handshakeCount(), 5);
    EXPECT_EQ(post(backend), 201);
    EXPECT_EQ(backend.handshakeCount(), 6);
}
