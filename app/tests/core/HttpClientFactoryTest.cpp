/*
 * Tests how HttpClientFactory::create applies the proxy that SandboxFixture::setProxy configures,
 * and that IamService logins follow that proxy. The first test checks which host and port pairs
 * yield an HTTP proxy and which ports are refused. The other two run a real login against the
 * sandbox, once through a ConnectProxy that records its tunnel targets and once through a closed
 * port.
 */
#include "exception/NetworkException.h"
#include "repository/HttpClientFactory.h"
#include "services/IamService.h"
#include "support/Await.h"
#include "support/ConnectProxy.h"
#include "support/SandboxFixture.h"

#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

const QString loginPath = QStringLiteral("/security/iam/v1/client-identities/login");

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort()
{
    // Port 0 asks the system for any free port, and the listener closes when the function returns,
    // so the port it got is free again and refuses connections.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

using HttpClientFactoryTest = SandboxFixture;

TEST_F(HttpClientFactoryTest, UsesAProxyOnlyWhenHostAndPortAreBothSet)
{
    struct Case
    {
        const char* host;
        const char* port;
        bool proxied;
    };
    // Only the last pair, with both parts set, yields a proxy; a lone host or a lone port counts
    // as no proxy rather than as an error.
    for (const Case& c : {Case{"", "", false}, Case{"proxy.example", "", false}, Case{"", "3128", false},
                          Case{"proxy.example", "3128", true}}) {
        setProxy(QString::fromLatin1(c.host), QString::fromLatin1(c.port));
        const auto client = test_support::await(HttpClientFactory::create());
        ASSERT_EQ(client->proxy().has_value(), c.proxied) << c.host << ":" << c.port;
        if (c.proxied) {
            EXPECT_EQ(client->proxy()->type(), QNetworkProxy::HttpProxy);
            EXPECT_EQ(client->proxy()->hostName(), QStringLiteral("proxy.example"));
            EXPECT_EQ(client->proxy()->port(), 3128);
        }
    }
    // With a host set, a port that is not a number or lies outside 1 to 65535 makes create throw a
    // SettingsException.
    for (const char* port : {"31a", "0", "65536", "99999"}) {
        setProxy(QStringLiteral("proxy.example"), QString::fromLatin1(port));
        EXPECT_THROW(test_support::await(HttpClientFactory::create()), SettingsException) << port;
    }
}

TEST_F(HttpClientFactoryTest, EveryRequestTravelsThroughTheProxy)
{
    ConnectProxy proxy;
    setProxy(QStringLiteral("127.0.0.1"), QString::number(proxy.serverPort()));

    EXPECT_FALSE(test_support::await(IamService::instance().getAccessToken()).isEmpty());
    // The sandbox's certificate is under the deployment's extra CA: the
    // system's roots are tried first, both tries through the proxy.
    const QByteArray sandbox = QByteArray("127.0.0.1:") + QByteArray::number(port());
    EXPECT_EQ(proxy.targets, QByteArrayList({sandbox, sandbox}));
}

TEST_F(HttpClientFactoryTest, AnUnreachableProxyFailsWithoutFallingBackToADirectConnection)
{
    setProxy(QStringLiteral("127.0.0.1"), QString::number(closedPort()));
    try {
        test_support::await(IamService::instance().getAccessToken());
        FAIL() << "the login went around the proxy";
    } catch (const NetworkException& error) {
        EXPECT_EQ(error.failure(), NetworkException::Failure::Proxy) << error.what();
    }
    // No login request reached the sandbox, so the proxy failure was not followed by a direct try.
    EXPECT_EQ(requestCount(loginPath), 0);

    // Without the proxy the same login goes through.
    setProxy(QString(), QString());
    EXPECT_FALSE(test_support::await(IamService::instance().getAccessToken()).isEmpty());
}
