/*
 * Tests IssueService's backend calls against the sandbox fixture and a canned HTTPS server: the
 * bodies and content types sent, how answers map into models, the error texts thrown and the lines
 * logged. failureOf turns an async call into its AppException message, and
 * expectTransportFailureForEveryCall runs each call against an unreachable backend and checks its
 * NetworkException. DeploymentSettings::load switches the backend between tests. IamService holds
 * one token shared by every call, so tests that reload settings, replace its clock or clear it
 * change what later calls in the same process see.
 */
#include "exception/AppException.h"
#include "exception/NetworkException.h"
#include "exception/ProtocolResponseException.h"
#include "services/IamService.h"
#include "services/IssueService.h"
#include "support/Await.h"
#include "support/BackendPaths.h"
#include "support/CannedHttpsServer.h"
#include "support/ConsoleCapture.h"
#include "support/DroppingPort.h"
#include "support/FileText.h"
#include "support/SandboxFixture.h"
#include "support/SandboxOrders.h"
#include "support/TestPki.h"
#include "utils/CertificateUtils.h"
#include "utils/DeploymentSettings.h"
#include "utils/HttpClient.h"
#include "utils/LogUtils.h"

#include <QFile>
#include <QSettings>
#include <QTcpServer>

#include <gtest/gtest.h>

using test_support::await;
using test_support::SandboxOrder;
using test_support::sandboxOrders;
using test_support::verifyChain;
using test_support::issuePath;
using test_support::jsonUtf8;
using test_support::orderPath;
using test_support::signaturePath;
using test_support::tutPath;
using test_support::updatePath;
using test_support::fileBytes;
using test_support::logText;

namespace {

// Awaits the task and returns its AppException message; a task that succeeds yields "<no
// failure>", so a comparison with an expected message fails and shows why. Other exception types
// pass through.
template<typename Task>
QString failureOf(Task task)
{
    try {
        await(std::move(task));
    } catch (const AppException& error) {
        return error.message();
    }
    return QStringLiteral("<no failure>");
}

// Every backend call fails with the same transport failure, with its own texts.
void expectTransportFailureForEveryCall(NetworkException::Failure failure)
{
    auto& service = IssueService::instance();
    struct Case
    {
        std::function<QCoro::Task<void>()> call;
        // An empty prefix matches any message, since every text starts with the empty string.
        QString errorPrefix; // text the caller gets
        // Empty when the call logs nothing checked here; the log check is skipped then.
        QString logPrefix;   // line the call logs
    };
    // Each lambda wraps one call in a void task so calls with different result types fit one
    // table; they capture the service by reference.
    const auto order = [&]() -> QCoro::Task<void> { co_await service.getOrderInformation(QStringLiteral("1"), QStringLiteral("p")); };
    const auto tut = [&]() -> QCoro::Task<void> { co_await service.getTut(QStringLiteral("id")); };
    const auto issue = [&]() -> QCoro::Task<void> { co_await service.issueCertificate(IssueRequest{}); };
    const auto sign = [&]() -> QCoro::Task<void> { co_await service.updateTutSign(QStringLiteral("id"), QStringLiteral("s")); };
    const auto finish = [&]() -> QCoro::Task<void> {
        co_await service.finishCertificate(QStringLiteral("id"), QStringLiteral("1"), QStringLiteral("c"), QStringLiteral("x"));
    };
    const Case cases[] = {
        {order, QString(), QStringLiteral("Failed to get order information - ")},
        {tut, QString(), QString()},
        {issue, QStringLiteral("Falha ao emitir certificado - "), QStringLiteral("Falha ao emitir certificado - ")},
        {sign, QString(), QStringLiteral("Falha ao atualizar a assinatura do tut - ")},
        {finish, QString(), QStringLiteral("Falha ao atualizar o certificado - ")},
    };
    for (const Case& c : cases) {
        // A new capture per case, so a line logged by one call cannot satisfy the next case's
        // check.
        ConsoleCapture console;
        try {
            await(c.call());
            // Reached only when the call returned instead of throwing.
            ADD_FAILURE() << "a call reached a closed port";
        } catch (const NetworkException& error) {
            EXPECT_EQ(error.failure(), failure) << error.what();
            EXPECT_TRUE(error.message().startsWith(c.errorPrefix)) << error.what();
            if (!c.logPrefix.isEmpty()) {
                const QStringList lines = console.lines();
                EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                        [&](const QString& l) { return l.startsWith(c.logPrefix); }))
                    << c.logPrefix.toStdString();
            }
        }
    }
}

} // namespace

using IssueServiceTest = SandboxFixture;

TEST_F(IssueServiceTest, OrderLookupSendsProtocolAndEncodedPasswordAndMapsTheOrder)
{
    ConsoleCapture console;
    const OrderInformation order = await(IssueService::instance().getOrderInformation(
        QStringLiteral("1000001"), QStringLiteral("senha123")));

    // Compact JSON with protocolNumber first; the password field carries the Base64 form, never
    // the plain password.
    EXPECT_EQ(receivedBodies(orderPath), QList<QByteArray>{R"({"protocolNumber":"1000001","password":"c2VuaGExMjM="})"});
    EXPECT_EQ(receivedContentTypes(orderPath), QList<QByteArray>{jsonUtf8});
    ASSERT_TRUE(order.data);
    EXPECT_EQ(order.data->clientName, QStringLiteral("JOÃO DA SILVA SAURO"));
    EXPECT_EQ(order.data->id, QStringLiteral("ord-ecpf-1000001"));
    EXPECT_EQ(order.data->productIdentifier, QStringLiteral("0769"));
    EXPECT_EQ(order.data->birthDate, QStringLiteral("1980-05-20"));
    // A JSON null maps to an absent optional.
    EXPECT_FALSE(order.data->cnpj); // null on the wire
    EXPECT_TRUE(console.lines().contains(QStringLiteral("> getOrderInformation")));
    EXPECT_TRUE(console.lines().contains(QStringLiteral("response code: 201")));

    // Neither the order's password nor the bearer token reach a log.
    const QString token = await(IamService::instance().getAccessToken());
    // File log and console are searched together, so a secret in either one fails the check.
    const QString everything = logText() + console.lines().join(QLatin1Char('\n'));
    for (const QString& secret : {QStringLiteral("senha123"), QStringLiteral("c2VuaGExMjM="), token})
        EXPECT_FALSE(everything.contains(secret)) << secret.toStdString();
}

TEST_F(IssueServiceTest, OrderLookupFailuresCarryTheTextToShow)
{
    struct Case
    {
        const char* protocol;
        const char* password;
        QString refusal; // ProtocolResponseException message, or empty
        QString failure; // other error text
    };
    // Each case fails one way: a backend refusal carries the text to show, and any other failure
    // carries the status-based message.
    const Case cases[] = {
        // UTF-8 bytes under no charset: read again as UTF-8.
        {"4060001", "x", QStringLiteral("Pedido já emitido, não é possível emitir novamente"), {}},
        {"4060002", "x", QStringLiteral("Erro ao buscar pedido"), {}},
        // Named charset: taken as decoded.
        {"4060003", "x", QStringLiteral("Protocolo inválido para emissão"), {}},
        {"1000001", "wrong", QStringLiteral("Senha do pedido não confere"), {}},
        {"5000001", "x", {}, QStringLiteral("Failed to get order information - 500 - Internal Server Error")},
    };
    for (const Case& c : cases) {
        ConsoleCapture console;
        try {
            await(IssueService::instance().getOrderInformation(QString::fromLatin1(c.protocol),
                                                               QString::fromLatin1(c.password)));
            ADD_FAILURE() << c.protocol << " was found";
        } catch (const ProtocolResponseException& refusal) {
            EXPECT_EQ(refusal.message, c.refusal) << c.protocol;
            EXPECT_TRUE(console.lines().contains(c.refusal));
        } catch (const AppException& error) {
            EXPECT_EQ(error.message(), c.failure) << c.protocol;
            EXPECT_TRUE(console.lines().contains(QStringLiteral("Failed to getorder information - 500 - Internal Server Error")));
        }
    }
}

TEST_F(IssueServiceTest, TermsArriveAsBase64OfUtf8Html)
{
    const TutResponse terms = await(IssueService::instance().getTut(QStringLiteral("ord-ecpf-1000001")));
    EXPECT_EQ(receivedBodies(tutPath), QList<QByteArray>{R"({"id":"ord-ecpf-1000001"})"});
    ASSERT_TRUE(terms.data && terms.data->tutContent);
    // The content is Base64, plain ASCII, so Latin-1 gives its bytes unchanged; decoding yields
    // UTF-8 HTML.
    const QString html = QString::fromUtf8(QByteArray::fromBase64(terms.data->tutContent->toLatin1()));
    EXPECT_TRUE(html.startsWith(QLatin1String("<html>")));
    EXPECT_TRUE(html.contains(QStringLiteral("Cláusula 40")));

    // An unknown id gives a 404, and the message carries status code and reason.
    EXPECT_EQ(failureOf(IssueService::instance().getTut(QStringLiteral("no-such-order"))),
              QStringLiteral("Failed to get Digital Certificate - 404 - Not Found"));
}

// Runs the whole issuance flow once per sandbox product: issue, verify the chain, sign the terms,
// send the final update.
TEST_F(IssueServiceTest, IssuesACertificateThatVerifiesAgainstItsChainThenTakesTheSignatureAndTheFinalUpdate)
{
    const QString out = outFolder() + QLatin1Char('/');
    for (const SandboxOrder& family : sandboxOrders()) {
        SCOPED_TRACE(family.emissor);
        const TestKey key;
        IssueRequest request;
        request.usuario = QString::fromLatin1(family.protocol);
        // A fixed timestamp lets the expected body be written out literally.
        request.dataProcessamento = request.dataInicioValidade = QStringLiteral("2026-03-07 17:05:09-0300");
        request.emissor = QString::fromLatin1(family.emissor);
        request.urlEmissor = DeploymentSettings::current().caIssuerServiceUrl;
        request.urlRevGsc = DeploymentSettings::current().caRevocationServiceUrl;
        request.dn = family.dn;
        request.san = family.san;
        request.email = QString::fromLatin1(family.email);
        request.certificateProfile = QString::fromLatin1(family.certificateProfile);
        request.endEntityProfile = QString::fromLatin1(family.endEntityProfile);
        request.csr = QString::fromLatin1(key.requestPem());

        const IssueResponse issued = await(IssueService::instance().issueCertificate(request));
        ASSERT_TRUE(issued.data && issued.data->csr);
        const QByteArray certificate = issued.data->csr->toUtf8();

        // The body: compact, keys in order, accents as UTF-8 bytes.
        QString escapedCsr = request.csr;
        // JSON escaping turns each PEM newline into the two characters backslash and n; nothing
        // else in these texts needs escaping.
        escapedCsr.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        // The nine-argument arg fills %1 to %9; the second arg then fills the lowest marker left,
        // %10, with the escaped CSR.
        const QString expectedBody =
            QStringLiteral("{\"comando\":\"emitir\",\"usuario\":\"%1\",\"dataProcessamento\":\"2026-03-07 17:05:09-0300\","
                           "\"dataInicioValidade\":\"2026-03-07 17:05:09-0300\",\"emissor\":\"%2\",\"urlEmissor\":\"%3\","
                           "\"urlRevGsc\":\"%4\",\"dn\":\"%5\",\"san\":\"%6\",\"email\":\"%7\","
                           "\"certificateProfile\":\"%8\",\"endEntityProfile\":\"%9\",\"acVersion\":\"V5\","
                           "\"csr\":\"%10\",\"assinatura\":\"\"}")
                .arg(request.usuario, request.emissor, request.urlEmissor, request.urlRevGsc, request.dn, request.san,
                     request.email, request.certificateProfile, request.endEntityProfile)
                .arg(escapedCsr);
        // Last body only: earlier products in this loop posted too.
        EXPECT_EQ(receivedBodies(issuePath).last(), expectedBody.toUtf8());

        // The certificate carries the request's texts and chains up to the root.
        EXPECT_EQ(subjectText(certificate), family.dn);
        EXPECT_EQ(alternativeNamesText(certificate), family.san);
        EXPECT_TRUE(verifyChain(certificate, out + QLatin1String(family.issuingCa), out + QLatin1String(family.intermediateCa),
                                out + CertificateUtils::assetRootCertificate())
                        .endsWith(QLatin1String(": OK")));

        // The terms signature is checked against the request's key.
        const TutResponse terms = await(IssueService::instance().getTut(QString::fromLatin1(family.orderId)));
        const QByteArray html = QByteArray::fromBase64(terms.data->tutContent->toLatin1());
        // The signature covers the decoded HTML bytes, and the upload carries its Base64.
        const QString signature = QString::fromLatin1(key.sign(html).toBase64());
        const TutSignedResponse uploaded = await(IssueService::instance().updateTutSign(QString::fromLatin1(family.orderId), signature));
        EXPECT_EQ(uploaded.message, QStringLiteral("Assinatura registrada"));
        EXPECT_EQ(receivedBodies(signaturePath).last(),
                  QStringLiteral("{\"signedTut\":\"%1\",\"id\":\"%2\"}").arg(signature, QLatin1String(family.orderId)).toUtf8());
        // A signature over other data is refused with 400, and the failure message carries the
        // response body.
        EXPECT_EQ(failureOf(IssueService::instance().updateTutSign(QString::fromLatin1(family.orderId),
                                                                   QString::fromLatin1(key.sign("other").toBase64()))),
                  QStringLiteral("Failed to get Digital Certificate, not 201 - 400 - {\"message\":\"Assinatura do termo inválida\"}"));

        // The final update names the issued request and certificate.
        const QString requestBase64 = CertificateUtils::pemCsrToBase64(request.csr);
        const QString certificateBase64 = CertificateUtils::pemToBase64(QString::fromUtf8(certificate));
        EXPECT_TRUE(await(IssueService::instance().finishCertificate(QString::fromLatin1(family.orderId), request.usuario,
                                                                     requestBase64, certificateBase64)));
        const QByteArray update = QStringLiteral("{\"csr\":\"%1\",\"x509\":\"%2\",\"id\":\"%3\",\"protocolNumber\":\"%4\"}")
                                      .arg(requestBase64, certificateBase64, QLatin1String(family.orderId), request.usuario)
                                      .toUtf8();
        EXPECT_EQ(receivedBodies(updatePath).last(), update);
        // The sandbox appends each final update it accepts to this file.
        EXPECT_TRUE(fileBytes(outFolder() + QStringLiteral("/final-updates.jsonl")).contains(QByteArray("\"id\":\"") + family.orderId));
    }
}

TEST_F(IssueServiceTest, RefusedIssuanceFailsWithTheBodyWhileAnyFinalUpdateAnswerCountsAsDone)
{
    IssueRequest request;
    request.usuario = QStringLiteral("1000001");
    request.emissor = QStringLiteral("talvorrfb_v5");
    request.dn = QStringLiteral("C=BR,CN=x");
    // Not a CSR, so the sandbox refuses to issue.
    request.csr = QStringLiteral("not a request  -  os: Linux  - filepah: /tmp/x.pfx");
    const QString failure = failureOf(IssueService::instance().issueCertificate(request));
    EXPECT_TRUE(failure.startsWith(QLatin1String("Falha ao emitir certificado, not 201 - 400 - {\"message\":")))
        << failure.toStdString();

    ConsoleCapture console;
    // A 404 still counts as done: finishCertificate returns true and only logs the answer.
    EXPECT_TRUE(await(IssueService::instance().finishCertificate(QStringLiteral("no-such-order"), QStringLiteral("1"),
                                                                 QStringLiteral("Q1NS"), QStringLiteral("WDUwOQ=="))));
    EXPECT_TRUE(console.lines().contains(QStringLiteral(
        "Falha ao atualizar o certificado, resposta diferente de 201 - 404 - {\"message\":\"Pedido não encontrado\"}")));
    // The logged update lists csr, x509 and protocolNumber but not the order id.
    EXPECT_TRUE(console.lines().contains(QStringLiteral(
        "finishCertificate - certificateUpdateRequest: CertificateUpdateRequest{csr: Q1NS, x509: WDUwOQ==, protocolNumber: 1}")));
}

TEST_F(IssueServiceTest, AnUnreachableOrSilentBackendIsATransportFailureForEveryCall)
{
    quint16 closed = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed = probe.serverPort();
    }
    // Accepts every connection and never says a word, not even TLS.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const DroppingPort dropping;

    using Failure = NetworkException::Failure;
    for (const auto& [backendPort, failure] : {std::pair{closed, Failure::Connection},
                                               std::pair{dropping.port(), Failure::Connection},
                                               std::pair{silent.serverPort(), Failure::SecureConnection}}) {
        SCOPED_TRACE(backendPort == closed ? "closed port" : backendPort == dropping.port() ? "dropped packets" : "silent backend");
        const QString path = outFolder() + QStringLiteral("/unanswering-backend.ini");
        // QFile::copy does not overwrite an existing file, so a copy left by the previous
        // iteration is removed first.
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(outFolder() + QStringLiteral("/deployment.ini"), path));
        // The copy keeps the source's permissions; making it owner-writable lets QSettings save
        // into it.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        {
            QSettings ini(path, QSettings::IniFormat);
            ini.setValue(QStringLiteral("backend/host"), QStringLiteral("127.0.0.1:%1").arg(backendPort));
            // A 0.3-second timeout keeps the dropping and silent cases short.
            ini.setValue(QStringLiteral("backend/timeoutSeconds"), QStringLiteral("0.3"));
        }
        DeploymentSettings::load(path);
        expectTransportFailureForEveryCall(failure);
    }
}


// A token the backend refuses is dropped: the call logs in again and is made
// once more; a second refusal is the call's failure, and the next call logs
// in again too.
TEST(BackendTokenTest, A401LogsInAgainAndRetriesTheCallOnce)
{
    const QByteArray loginPath = "/security/iam/v1/client-identities/login";
    int logins = 0;
    int refusalsLeft = 0;
    // Each login returns a numbered token (t1, t2, and so on) with a far expiry; each other
    // request uses up one of refusalsLeft with a 401, else answers 201.
    CannedHttpsServer server([&](const QByteArray& path) -> std::optional<QByteArray> {
        if (path == loginPath) {
            ++logins;
            return CannedHttpsServer::answer(201, "application/json",
                                             R"({"accessToken":"t)" + QByteArray::number(logins)
                                                 + R"(","expiresIn":"99999999999"})");
        }
        if (refusalsLeft > 0) {
            --refusalsLeft;
            return CannedHttpsServer::answer(401, "application/json", R"({"message":"Unauthorized"})");
        }
        return CannedHttpsServer::answer(201, "application/json", R"({"message":"ok","data":{"id":"42"}})");
    });
    DeploymentSettings::load(server.settingsFile());
    IamService& iam = IamService::instance();
    // Drops any token held from earlier tests and uses the real clock, so the login count starts
    // at zero.
    iam.clear();
    iam.setClock([] { return QDateTime::currentDateTime(); });
    auto& service = IssueService::instance();
    const auto lookUp = [&] { return service.getOrderInformation(QStringLiteral("1000001"), QStringLiteral("senha")); };

    // Held and still valid by its own clock: reused, until the backend says no.
    EXPECT_EQ(await(iam.getAccessToken()), QStringLiteral("t1"));
    // Lookup sends t1, gets 401, logs in for t2 and retries once: 2 logins, 2 order requests, and
    // t2 is now held.
    refusalsLeft = 1;
    EXPECT_EQ(await(lookUp()).data->id, QStringLiteral("42"));
    EXPECT_EQ(logins, 2);
    EXPECT_EQ(server.requestCount(orderPath.toLatin1()), 2);
    EXPECT_EQ(await(iam.getAccessToken()), QStringLiteral("t2"));

    // Both tries are refused: one more login (3) and two more order requests (4), and the second
    // 401 becomes the failure.
    refusalsLeft = 2;
    EXPECT_EQ(failureOf(lookUp()), QStringLiteral("Failed to get order information - 401 - Canned"));
    EXPECT_EQ(logins, 3);
    EXPECT_EQ(server.requestCount(orderPath.toLatin1()), 4);

    // "Tentar novamente" does not send the refused token again.
    EXPECT_TRUE(await(service.finishCertificate(QStringLiteral("42"), QStringLiteral("1000001"), QString(), QString())));
    // The refused token was dropped, so this call logs in first: login 4.
    EXPECT_EQ(logins, 4);
    // Leaves no token from this server for later tests.
    iam.clear();
}

class RefusedTokenTest : public SandboxFixture
{
protected:
    // Every token is out of date as soon as it is given.
    QStringList sandboxArguments() const override { return {QStringLiteral("--token-lifetime"), QStringLiteral("0")}; }
};

TEST_F(RefusedTokenTest, TheSandboxRefusingEveryTokenCostsOneRetryPerCall)
{
    // A computer clock that runs behind: the application holds the token as
    // valid, the backend does not.
    IamService::instance().setClock([] { return QDateTime::currentDateTime().addDays(-1); });
    EXPECT_EQ(failureOf(IssueService::instance().getTut(QStringLiteral("42"))),
              QStringLiteral("Failed to get Digital Certificate - 401 - Unauthorized"));
    // One refusal, one new login, one retry, one more refusal: two logins and two terms requests.
    EXPECT_EQ(requestCount(QStringLiteral("/security/iam/v1/client-identities/login")), 2);
    EXPECT_EQ(requestCount(tutPath), 2);
}
