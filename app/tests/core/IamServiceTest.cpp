/*
 * Tests the IamToken JSON model and the IamService singleton, which logs in with the deployment's
 * client credentials and holds the access token until its expiry. SandboxFixture provides the
 * identity server and counts its login requests. setClock replaces the service's idea of now, so
 * an expiry can be crossed without waiting, and clear drops the held token. For the expiry cases a
 * CannedHttpsServer answers a fixed body, and its settings file must be loaded before the service
 * is used.
 */
#include "exception/AppException.h"
#include "model/IamToken.h"
#include "services/IamService.h"
#include "support/ConsoleCapture.h"
#include "support/Await.h"
#include "support/CannedHttpsServer.h"
#include "support/FileText.h"
#include "support/SandboxFixture.h"
#include "utils/DeploymentSettings.h"
#include "utils/LogUtils.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

using test_support::logText;

namespace {

const QString loginPath = QStringLiteral("/security/iam/v1/client-identities/login");

} // namespace

TEST(IamTokenTest, DecodesStringFieldsAndRejectsOtherTypes)
{
    using json_fields::Json;
    const IamToken full = IamToken::fromJson(Json::parse(
        R"({"accessToken":"abc","tokenType":"Bearer","expiresIn":"1700000000","scope":["a","b"]})"));
    EXPECT_EQ(full.accessToken, QStringLiteral("abc"));
    EXPECT_EQ(full.expiresIn, QStringLiteral("1700000000"));
    EXPECT_EQ(full.scope, QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    // Every field is a string or a list of strings, and toJson writes them back in the same key
    // order, so the compact round trip matches the input exactly.
    EXPECT_EQ(json_fields::compact(full.toJson()),
              QByteArray(R"({"accessToken":"abc","tokenType":"Bearer","expiresIn":"1700000000","scope":["a","b"]})"));

    // A null or absent field leaves its optional empty, and toJson still writes every field, with
    // the empty ones as null.
    const IamToken empty = IamToken::fromJson(Json::parse(R"({"accessToken":null})"));
    EXPECT_FALSE(empty.accessToken || empty.tokenType || empty.expiresIn || empty.scope);
    EXPECT_EQ(json_fields::compact(empty.toJson()),
              QByteArray(R"({"accessToken":null,"tokenType":null,"expiresIn":null,"scope":null})"));

    // A number, a boolean, a bare string for scope or a list item that is not a string throws
    // DecodingException rather than being converted.
    for (const char* wrong : {R"({"expiresIn":3600})", R"({"accessToken":true})", R"({"scope":"a"})", R"({"scope":[1]})"})
        EXPECT_THROW(IamToken::fromJson(Json::parse(wrong)), DecodingException) << wrong;
}

using IamServiceTest = SandboxFixture;

TEST_F(IamServiceTest, ReusesTheTokenUntilItsExpiryAndLogsInAgainAfter)
{
    IamService& service = IamService::instance();
    ConsoleCapture console;

    const QString first = test_support::await(service.getAccessToken());
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(test_support::await(service.getAccessToken()), first);
    EXPECT_EQ(requestCount(loginPath), 1);

    // The sandbox answers an absolute expiry in seconds; it is held in ms.
    const qint64 expiry = service.heldExpiry().value_or(QString()).toLongLong();
    ASSERT_TRUE(service.heldExpiry()->endsWith(QLatin1String("000")));
    EXPECT_GT(expiry, QDateTime::currentMSecsSinceEpoch());

    // The token is valid strictly before its expiry: it still holds 1 ms before, and at the expiry
    // itself it no longer does.
    service.setClock([expiry] { return QDateTime::fromMSecsSinceEpoch(expiry - 1); });
    EXPECT_TRUE(service.isTokenValid());
    service.setClock([expiry] { return QDateTime::fromMSecsSinceEpoch(expiry); });
    EXPECT_FALSE(service.isTokenValid());

    // With the clock still at the expiry, this call logs in again and gets a different token,
    // which makes two login requests in all.
    const QString second = test_support::await(service.getAccessToken());
    EXPECT_NE(second, first);
    EXPECT_EQ(requestCount(loginPath), 2);

    // The markers must appear in this order, each searched for from where the last one was found,
    // and other lines may fall between them.
    const QStringList expectedOrder{QStringLiteral(">getAccessToken"), QStringLiteral(">get a new IamToken from service"),
                                    QStringLiteral(">getIamTokenWithSecret"), QStringLiteral(">getAccessToken")};
    const QStringList lines = console.lines();
    qsizetype at = 0;
    for (const QString& line : expectedOrder) {
        at = lines.indexOf(line, at);
        ASSERT_GE(at, 0) << line.toStdString();
    }
    EXPECT_TRUE(lines.contains(QStringLiteral(">get local iam token")));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const QString& l) { return l.startsWith(QLatin1String("expInDateTime: ")); }));

    // Neither the token nor the client's secret ever reach a log.
    const QString credentials = QString::fromLatin1((DeploymentSettings::current().clientId + QLatin1Char(':')
                                                     + DeploymentSettings::current().clientSecret).toUtf8().toBase64());
    for (const QString& secret : {first, second, DeploymentSettings::current().clientSecret, credentials}) {
        EXPECT_FALSE(logText().contains(secret));
        EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(secret));
    }
}

TEST_F(IamServiceTest, ALoginRunningWhenTheTokenIsDroppedKeepsItsTokenToItsCaller)
{
    IamService& service = IamService::instance();
    // The task is created before clear, so the token is dropped while this login is in flight; its
    // caller still gets the token, but the service does not keep it.
    QCoro::Task<QString> running = service.getAccessToken();
    service.clear();
    const QString token = test_support::await(std::move(running));
    EXPECT_FALSE(token.isEmpty());
    EXPECT_FALSE(service.isTokenValid());
    EXPECT_FALSE(service.heldExpiry().has_value());

    // The next call logs in again, and holds what it gets.
    const QString next = test_support::await(service.getAccessToken());
    // A second login gives a new token and this one is held, for two login requests in all.
    EXPECT_NE(next, token);
    EXPECT_TRUE(service.isTokenValid());
    EXPECT_EQ(requestCount(loginPath), 2);
}

TEST_F(IamServiceTest, WrongClientCredentialsFailWithTheStatusAndKeepTheHeldToken)
{
    IamService& service = IamService::instance();
    const QString token = test_support::await(service.getAccessToken());

    // Same deployment, another secret.
    const QString path = outFolder() + QStringLiteral("/wrong-secret.ini");
    ASSERT_TRUE(QFile::copy(outFolder() + QStringLiteral("/deployment.ini"), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    {
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("identity/clientSecret"), QStringLiteral("0123456789abcdef01234567"));
    }
    DeploymentSettings::load(path);

    // Past the expiry a login is due, and it fails.
    service.setClock([] { return QDateTime::currentDateTime().addYears(1); });
    ConsoleCapture console;
    try {
        test_support::await(service.getAccessToken());
        FAIL() << "login with a wrong secret succeeded";
    } catch (const AppException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Failed to get Token - 401 - Unauthorized"));
    }
    EXPECT_TRUE(console.lines().contains(QStringLiteral("Failed to get Token - 401 - Unauthorized")));

    // The failed login left the held token in place.
    service.setClock([] { return QDateTime::currentDateTime(); });
    EXPECT_EQ(test_support::await(service.getAccessToken()), token);
    EXPECT_EQ(requestCount(loginPath), 2);
}

TEST(IamServiceExpiryTest, AnExpiryThatIsMissingOrNotANumberCountsAsExpired)
{
    const QByteArray loginPath = "/security/iam/v1/client-identities/login";
    QByteArray expiresIn;
    // The server answers 201 with a fixed token and whatever fragment expiresIn holds when the
    // request arrives; because it is captured by reference, each case can change it.
    CannedHttpsServer identity([&](const QByteArray&) -> std::optional<QByteArray> {
        return CannedHttpsServer::answer(201, "application/json", R"({"accessToken":"t",)" + expiresIn + "}");
    });
    DeploymentSettings::load(identity.settingsFile());
    IamService& service = IamService::instance();

    int logins = 0;
    // Text, null, empty, exponent form, a number too large for 64 bits and no expiresIn at all:
    // each makes the token count as expired as soon as it is received.
    for (const char* expiry : {R"("expiresIn":"amanhã")", R"("expiresIn":null)", R"("expiresIn":"")",
                               R"("expiresIn":"1e12")", R"("expiresIn":"99999999999999999999")", R"("scope":null)"}) {
        SCOPED_TRACE(expiry);
        service.clear();
        expiresIn = expiry;
        // Each call logs in again instead of failing.
        EXPECT_EQ(test_support::await(service.getAccessToken()), QStringLiteral("t"));
        EXPECT_FALSE(service.isTokenValid());
        EXPECT_EQ(test_support::await(service.getAccessToken()), QStringLiteral("t"));
        // Both calls reached the server, so the login count grows by two for each case.
        logins += 2;
        EXPECT_EQ(identity.requestCount(loginPath), logins);
    }
    // The singleton is cleared again so that its last token does not carry into later tests.
    service.clear();
}
