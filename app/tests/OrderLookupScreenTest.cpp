/*
 * Drives the order lookup screen from end to end. A shown window opens with the lookup as its
 * first page; the test types into the protocol and password fields with real key clicks and clicks
 * the footer's next button. It then waits either for a second page on the navigator or for a
 * warning on the lookup screen. Fixture tests send requests to the sandbox backend and read back
 * the posted JSON with receivedBodies. Other tests replace the deployment settings, the proxy
 * preferences or the cached identity token to cause each network failure, then check the exact
 * warning, the overlay, the footer buttons and the console log. Field filtering and the summary
 * texts are checked directly on the widgets.
 */
#include "pages/A1InfoProtocolWidget.h"
#include "pages/A1ProtocolWidget.h"
#include "pages/CertificateInstallFailedScreen.h"
#include "pages/IssuanceFailure.h"
#include "pages/TutWidget.h"
#include "pages/WarningContainerProtocolWidget.h"

#include "footer/FooterWidget.h"
#include "notifiers/MainPageNotifier.h"
#include "repository/PreferenceRepository.h"
#include "services/IamService.h"
#include "services/IssueService.h"
#include "support/AccessibleTree.h"
#include "support/Await.h"
#include "support/BackendPaths.h"
#include "support/CannedHttpsServer.h"
#include "support/ConnectProxy.h"
#include "support/ConsoleCapture.h"
#include "support/DroppingPort.h"
#include "support/ChangedDeployment.h"
#include "support/FrameTestSupport.h"
#include "support/SandboxFixture.h"
#include "widgets/PasswordField.h"
#include "widgets/ProgressWidget.h"
#include "widgets/SnackUtils.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

using test_support::orderPath;

namespace {

// The application's window with the order lookup as its first page.
struct LookupWindow : ShownWindow<A1ProtocolWidget> {
    // True while the top page's progress widget is visible; the top page is assumed to contain a
    // ProgressWidget.
    bool overlayShown() const { return navigator->topPage()->findChild<ProgressWidget*>()->isVisible(); }
    // The navigator's notifier, whose progressMessage and showProgressIndicator the tests read
    // next to the visible overlay.
    MainPageNotifier& notifier() const { return navigator->notifier(); }

    // Both fields are cleared first, so repeated calls in a loop replace the text instead of
    // appending to it. Typing with keyClicks passes through the fields' input filtering and the
    // screen's change handling.
    void fill(const QString& protocolNumber, const QString& password) const
    {
        firstScreen->protocolField()->clear();
        firstScreen->passwordField()->clear();
        QTest::keyClicks(firstScreen->protocolField(), protocolNumber);
        QTest::keyClicks(firstScreen->passwordField(), password);
    }
};

// When the named label is absent this returns a placeholder instead of dereferencing null, so a
// missing label shows up as a text mismatch in the failure output.
QString labelText(QWidget* parent, const char* name)
{
    auto* label = parent->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

// Parses the most recent request body as a JSON object; an empty list gives an empty object, which
// differs from any expected body.
QJsonObject lastBody(const QList<QByteArray>& bodies)
{
    return bodies.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(bodies.last()).object();
}

class OrderLookupScreenTest : public SandboxFixture {
protected:
    // Rewrites the deployment settings in the output folder with the given backend host and a
    // half-second backend timeout, so a failed connection ends well inside the tests' 15-second
    // waits. The change is not undone for the rest of the test.
    void pointBackendAt(const QString& host)
    {
        loadChangedDeployment(outFolder(), {{QStringLiteral("backend/host"), host},
                                            {QStringLiteral("backend/timeoutSeconds"), QStringLiteral("0.5")}});
    }
};

} // namespace

TEST_F(OrderLookupScreenTest, FoundOrderOpensTheSummaryAndVoltarComesBackWithTheFieldsKept)
{
    LookupWindow window;
    // QTRY waits for the window to settle: on the first page the back button is hidden, and next
    // stays off until both fields hold text.
    QTRY_VERIFY(window.footer()->backButton()->isHidden());
    EXPECT_FALSE(window.footer()->nextButton()->isEnabled());
    EXPECT_EQ(window.footer()->nextButton()->text(), QStringLiteral("Próximo"));

    window.fill(QStringLiteral("1000001"), QStringLiteral("senha123"));
    EXPECT_TRUE(window.footer()->nextButton()->isEnabled());
    // The overlay and its message appear as soon as the click is handled, before any answer
    // arrives.
    clickThroughWindow(window.footer()->nextButton());
    EXPECT_TRUE(window.overlayShown());
    EXPECT_EQ(window.notifier().progressMessage(), QStringLiteral("Buscando os dados do protocolo"));

    // Depth 2 means the summary page was pushed on top of the lookup.
    QTRY_COMPARE_WITH_TIMEOUT(window.navigator->depth(), 2, 15000);
    EXPECT_FALSE(window.notifier().showProgressIndicator());
    // The protocol number is sent as typed and the password in base64 form; the loop test below
    // checks the same encoding for every sandbox row.
    EXPECT_EQ(lastBody(receivedBodies(orderPath)),
              QJsonObject({{"protocolNumber", "1000001"}, {"password", "c2VuaGExMjM="}}));

    // qobject_cast gives null if the top page's screen is of another type, and the ASSERT stops
    // there before any label is read.
    auto* summary = qobject_cast<A1InfoProtocolWidget*>(window.navigator->topPage()->screen());
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(labelText(summary, "screenTitle"), QStringLiteral("Instalação de certificado digital Talvor Varentis"));
    EXPECT_EQ(labelText(summary, "greeting"), QStringLiteral("Oi JOÃO DA SILVA SAURO"));
    EXPECT_EQ(labelText(summary, "productLine"), QStringLiteral("e-CPF A1 Certificado e-CPF A1 - 1 ano - Protocolo 1000001"));
    EXPECT_EQ(labelText(summary, "validatedLine"), QStringLiteral("Validado presencialmente em 2026-03-02T14:30:00"));
    QTRY_VERIFY(window.footer()->backButton()->isVisible());
    EXPECT_TRUE(window.footer()->backButton()->isEnabled());
    EXPECT_TRUE(window.footer()->nextButton()->isEnabled());

    // Going back pops the summary: depth returns to 1 and the back button hides again. The fields
    // keep what was typed, so next is enabled without retyping, and no warning is left behind.
    clickThroughWindow(window.footer()->backButton());
    EXPECT_EQ(window.navigator->depth(), 1);
    EXPECT_TRUE(window.footer()->backButton()->isHidden());
    EXPECT_TRUE(window.footer()->nextButton()->isEnabled());
    EXPECT_EQ(window.firstScreen->protocolField()->text(), QStringLiteral("1000001"));
    EXPECT_EQ(window.firstScreen->passwordField()->text(), QStringLiteral("senha123"));
    EXPECT_EQ(window.firstScreen->warning(), nullptr);
}

TEST_F(OrderLookupScreenTest, EachFailedLookupShowsItsWarningAndLeavesTheScreenUsable)
{
    // An empty backendHost keeps the sandbox; otherwise the row points the backend at that host
    // before typing.
    struct Case {
        const char* name;
        QString protocolNumber;
        QString password;
        QString backendHost; // empty: the sandbox
        QString warning;
    };
    const QString generic = QStringLiteral("Erro ao emitir certificado. Por favor tente mais tarde");
    // Accepts the connection and never answers.
    QTcpServer silent;
    // Port 0 lets the system pick a free port. The server never reads or answers, so the client's
    // TLS handshake gets no reply and the lookup ends with the "negociação não concluída" warning.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QString silentHost = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
    // Rows with a backend host come last: pointBackendAt is not undone within this test, so any
    // sandbox row after them would go to that host. Nothing is expected to listen on port 1 of
    // localhost.
    const Case cases[] = {
        {"refusal with message", "4060001", "senha123", {},
         QStringLiteral("Pedido já emitido, não é possível emitir novamente")},
        {"refusal without message, blank password", "4060002", "   ", {}, QStringLiteral("Erro ao buscar pedido")},
        {"wrong password", "1000001", "errada", {}, QStringLiteral("Senha do pedido não confere")},
        {"server error", "5000001", "senha123", {}, generic},
        {"answer that does not fit the order record", "2010001", "senha123", {}, generic},
        {"nothing listening", "1000001", "senha123", QStringLiteral("127.0.0.1:1"),
         QStringLiteral("Não foi possível se conectar com: 127.0.0.1:1")},
        {"connection accepted, TLS never completed", "1000001", "senha123", silentHost,
         QStringLiteral("Não foi possível estabelecer uma conexão segura com: ") + silentHost
             + QStringLiteral(" (negociação não concluída)")},
    };
    // One window serves every row, so each row starts with the previous row's warning and fields;
    // this shows the screen stays usable after a failure.
    LookupWindow window;
    QTRY_VERIFY(window.footer()->backButton()->isHidden());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.backendHost.isEmpty())
            pointBackendAt(c.backendHost);
        window.fill(c.protocolNumber, c.password);
        // Kept only for the failure message below, so a leftover warning is reported as such.
        const bool hadWarning = window.firstScreen->warning() != nullptr;

        clickThroughWindow(window.footer()->nextButton());
        // The old warning goes before the new request is answered.
        EXPECT_TRUE(window.overlayShown());
        EXPECT_EQ(window.firstScreen->warning(), nullptr) << "had one: " << hadWarning;

        // Waits up to 15 seconds for the failure. Every row then expects the same title, no
        // overlay, depth 1 and next still enabled.
        QTRY_VERIFY_WITH_TIMEOUT(window.firstScreen->warning() != nullptr, 15000);
        EXPECT_FALSE(window.overlayShown());
        EXPECT_EQ(window.firstScreen->warning()->message(), c.warning);
        EXPECT_EQ(labelText(window.firstScreen->warning(), "warningTitle"),
                  QStringLiteral("Não foi possível encontrar certificado"));
        EXPECT_EQ(window.navigator->depth(), 1);
        EXPECT_TRUE(window.footer()->nextButton()->isEnabled());
        EXPECT_TRUE(window.footer()->backButton()->isHidden());
        // Only sandbox rows check the body, since it is recorded only there. The blank password "
        // " is encoded as it stands, not trimmed or rejected.
        if (c.backendHost.isEmpty()) {
            const QJsonObject body = lastBody(receivedBodies(orderPath));
            EXPECT_EQ(body.value("protocolNumber").toString(), c.protocolNumber);
            EXPECT_EQ(body.value("password").toString(), QString::fromLatin1(c.password.toUtf8().toBase64()));
        }
    }
    // Editing the fields leaves the warning in place.
    QTest::keyClicks(window.firstScreen->protocolField(), QStringLiteral("9"));
    EXPECT_NE(window.firstScreen->warning(), nullptr);
}

TEST(OrderLookupFieldsTest, ProtocolKeepsDigitsOnlyAndNextNeedsBothFields)
{
    LookupWindow window;
    QLineEdit* protocol = window.firstScreen->protocolField();
    PasswordField* password = window.firstScreen->passwordField();
    QTRY_VERIFY(window.footer()->backButton()->isHidden());

    // Non-digits are dropped as they are typed: "12a3" leaves "123".
    QTest::keyClicks(protocol, QStringLiteral("12a3"));
    EXPECT_EQ(protocol->text(), QStringLiteral("123"));
    protocol->clear();
    // Pasting is filtered too: the dots and the dash of "1.234.567-8" are removed, leaving
    // "12345678".
    QGuiApplication::clipboard()->setText(QStringLiteral("1.234.567-8"));
    protocol->paste();
    EXPECT_EQ(protocol->text(), QStringLiteral("12345678"));
    protocol->clear();
    // 101 sevens are typed and only 100 are kept, so the field stops at 100 characters.
    QTest::keyClicks(protocol, QString(101, QLatin1Char('7')));
    EXPECT_EQ(protocol->text(), QString(100, QLatin1Char('7')));

    // Only the password missing: next stays off; blanks count as a password.
    EXPECT_FALSE(window.footer()->nextButton()->isEnabled());
    QTest::keyClicks(password, QStringLiteral("  "));
    // The screen's nextEnabled and the footer button agree.
    EXPECT_TRUE(window.firstScreen->nextEnabled());
    EXPECT_TRUE(window.footer()->nextButton()->isEnabled());
    // Clearing the protocol turns next off again, so the check runs on every edit, not only when
    // text is added.
    protocol->clear();
    EXPECT_FALSE(window.footer()->nextButton()->isEnabled());

    // Hidden password: masked and not copied; the eye shows it and copying works.
    password->setText(QStringLiteral("segredo"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // The clipboard is filled with a known value, so an unchanged clipboard proves that copying
    // did nothing while the password was masked.
    QGuiApplication::clipboard()->setText(QStringLiteral("antes"));
    password->selectAll();
    password->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("antes"));
    // The visibility button toggles the echo mode; the second click masks the text again.
    password->visibilityButton()->click();
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    password->selectAll();
    password->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("segredo"));
    password->visibilityButton()->click();
    EXPECT_FALSE(password->isTextVisible());
}

TEST(OrderSummaryTextsTest, ProductLineGreetingAndValidation)
{
    // Re-reads the UTF-8 bytes as Latin-1, producing the misread text that one row expects the
    // summary to repair.
    const auto utf8ReadAsLatin1 = [](const QString& text) { return QString::fromLatin1(text.toUtf8()); };
    struct Case {
        const char* name;
        std::optional<QString> attendanceType;
        std::optional<QString> date;
        QString validated;
    };
    // The validated line is "Validado", then "presencialmente" for Presencial, or otherwise "por "
    // plus the lower-cased type, with " em " and the date added when a date is known. A missing
    // type leaves an empty text, hence "Validado por " and the double space before "em".
    const Case cases[] = {
        {"nothing known", std::nullopt, std::nullopt, QStringLiteral("Validado por ")},
        {"in person without date", QStringLiteral("Presencial"), std::nullopt, QStringLiteral("Validado presencialmente")},
        {"no type with date", std::nullopt, QStringLiteral("2026-03-02"), QStringLiteral("Validado por  em 2026-03-02")},
        {"capitals", QStringLiteral("VIDEOCONFERENCIA"), QStringLiteral("02/03/2026"),
         QStringLiteral("Validado por videoconferencia em 02/03/2026")},
        // Repaired where the repair applies ...
        {"UTF-8 read as Latin-1", utf8ReadAsLatin1(QStringLiteral("VIDEOCONFERÊNCIA")), std::nullopt,
         QStringLiteral("Validado por videoconferência")},
        // ... and only lower-cased where the text was read right.
        {"already accented", QStringLiteral("Videoconferência"), QStringLiteral("05/03/2026"),
         QStringLiteral("Validado por videoconferência em 05/03/2026")},
        {"beyond Latin-1", QStringLiteral("Vídeo €"), std::nullopt, QStringLiteral("Validado por vídeo €")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderInformationData data;
        data.attendanceType = c.attendanceType;
        data.conferenceValidationDate = c.date;
        // Records console output while the summary is built; the check below requires that no line
        // contains attendaceType.
        ConsoleCapture console;
        const ScreenKey key = ScreenKey::create();
        // Only data is given and the other argument is nullopt, so every other field stays absent;
        // the label checks below show these as "null".
        A1InfoProtocolWidget summary(key, OrderInformation{std::nullopt, data});
        EXPECT_EQ(labelText(&summary, "validatedLine"), c.validated);
        EXPECT_EQ(console.lines().filter(QStringLiteral("attendaceType")), QStringList());
        // Absent fields read "null".
        EXPECT_EQ(labelText(&summary, "greeting"), QStringLiteral("Oi null"));
        EXPECT_EQ(labelText(&summary, "productLine"), QStringLiteral("null null - Protocolo null"));
    }
}

namespace {

// Answers the first bytes of every connection with `answer` (nothing at all
// when it is empty) and closes it.
class FirstWordServer : public QTcpServer {
public:
    // Listens on a free localhost port. The lambda holds its own copy of answer, so every
    // connection gets the same bytes, and each socket deletes itself once disconnected.
    explicit FirstWordServer(QByteArray answer)
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this, answer] {
            // Takes every pending connection on each signal, since several can be queued by the
            // time newConnection is handled.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
                    // Discards whatever the client sent first and replies once; disconnectFromHost
                    // closes only after the written bytes are sent. With an empty answer the
                    // client sees only the close.
                    socket->readAll();
                    socket->write(answer);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(serverPort()); }
};

// A fatal handshake_failure alert, the answer to any TLS ClientHello.
const QByteArray tlsAlert = QByteArray::fromHex("15030300020228");

// Binds a free port and closes it as the probe goes out of scope, so callers get a port that is
// expected to have no listener.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Writes both preferences and waits for each write to finish, so the next request reads them.
// Empty strings are written after each case to clear them.
void setProxyPreferences(const QString& host, const QString& port)
{
    auto& preferences = PreferenceRepository::instance();
    test_support::await(preferences.setPreferenceString(QStringLiteral("PROXY_HOST"), host));
    test_support::await(preferences.setPreferenceString(QStringLiteral("PROXY_PORT"), port));
}

// A 201 login answer whose expiresIn lies far ahead, so a token that has been fetched stays valid
// throughout.
const QByteArray tokenAnswer = CannedHttpsServer::answer(
    201, "application/json", R"({"accessToken":"canned","expiresIn":"99999999999"})");
// The order body that every canned lookup answer carries.
const QByteArray orderJson = R"({"message":"ok","data":{"clientName":"CORTADO","protocolNumber":"1000001"}})";

} // namespace

// Every failure that leaves no complete answer names the host that failed
// (the identity service, the backend or the proxy) and what went wrong; a
// request that cannot be made names the setting it lacks. Each is logged.
TEST(OrderLookupConnectionTest, TheWarningSaysWhatFailedAndWhere)
{
    // Chooses the answer by request path: the login path gets the token, and any other path gets
    // the order.
    const auto canned = [](const QByteArray& path) -> std::optional<QByteArray> {
        if (path == "/security/iam/v1/client-identities/login")
            return tokenAnswer;
        return CannedHttpsServer::answer(201, "application/json", orderJson);
    };
    // A complete JSON order, announced as longer than it is.
    const auto cutShort = [](const QByteArray& path) -> std::optional<QByteArray> {
        if (path == "/security/iam/v1/client-identities/login")
            return tokenAnswer;
        // Declares 100 bytes more than the body and closes the connection, so the client reads the
        // whole JSON and then meets the end of the stream early.
        return "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(orderJson.size() + 100) + "\r\nConnection: close\r\n\r\n" + orderJson;
    };
    // A token, then silence.
    const auto silentLookup = [](const QByteArray& path) -> std::optional<QByteArray> {
        if (path == "/security/iam/v1/client-identities/login")
            return tokenAnswer;
        // nullopt makes the canned server send nothing for the lookup, so only the backend timeout
        // ends the request.
        return std::nullopt;
    };
    const QString secure = QStringLiteral("Não foi possível estabelecer uma conexão segura com: ");
    const QString unreachable = QStringLiteral("Não foi possível se conectar com: ");
    const QString proxy = QStringLiteral("Não foi possível se conectar com o proxy: ");

    struct Case {
        const char* name;
        // Sets up the failure; returns the warning expected.
        std::function<QString()> arrange;
    };
    // Owned outside the cases, so whatever servers a case starts live until the next case replaces
    // them.
    std::unique_ptr<CannedHttpsServer> server;
    std::unique_ptr<QTcpServer> helper;
    // Takes every connection and never says a word, not even TLS.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QString silentHost = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
    const DroppingPort dropping;
    // The directory into which loadChangedDeployment writes changed settings; all cases share it.
    QTemporaryDir folder;
    // The canned server, whose login waits for half a second at most.
    const auto impatientLogin = [&] {
        server = std::make_unique<CannedHttpsServer>(canned);
        DeploymentSettings::load(server->settingsFile());
        loadChangedDeployment(folder.path(), QStringLiteral("identity/timeoutSeconds"), QStringLiteral("0.5"));
    };
    // The server behind a proxy that answers every CONNECT with refusal
    // (closes it without a word when refusal is empty); returns "proxy
    // 127.0.0.1:port refused server".
    const auto proxyAnswering = [&](const QByteArray& refusal) {
        server = std::make_unique<CannedHttpsServer>(canned);
        DeploymentSettings::load(server->settingsFile());
        // An empty refusal means a FirstWordServer that closes without a word, not a ConnectProxy.
        if (refusal.isEmpty())
            helper = std::make_unique<FirstWordServer>(QByteArray());
        else
            helper = std::make_unique<ConnectProxy>(refusal);
        setProxyPreferences(QStringLiteral("127.0.0.1"), QString::number(helper->serverPort()));
        // The shared base of the refusal warnings; callers add the reason in parentheses, except
        // the silent-close row, which expects it unchanged.
        return QStringLiteral("O proxy 127.0.0.1:%1 recusou a conexão com %2").arg(helper->serverPort()).arg(server->host());
    };
    // Every arrange except the last loads fresh settings from its server's settings file first, so
    // settings changed by one case do not reach the next.
    const Case cases[] = {
        {"expired certificate", [&] {
             server = std::make_unique<CannedHttpsServer>(canned, TlsIdentityOptions{.expired = true});
             DeploymentSettings::load(server->settingsFile());
             return secure + server->host() + QStringLiteral(" (certificado expirado)");
         }},
        {"untrusted certificate", [&] {
             server = std::make_unique<CannedHttpsServer>(canned, TlsIdentityOptions{}, false);
             DeploymentSettings::load(server->settingsFile());
             return secure + server->host() + QStringLiteral(" (certificado não confiável)");
         }},
        {"certificate for another name", [&] {
             server = std::make_unique<CannedHttpsServer>(canned, TlsIdentityOptions{.altName = "DNS:other.example"});
             DeploymentSettings::load(server->settingsFile());
             return secure + server->host() + QStringLiteral(" (certificado emitido para outro nome)");
         }},
        {"TLS alert", [&] {
             // helper owns the alert server. The canned server still supplies the settings, and
             // then both hosts point at the alert server, so whichever service connects first gets
             // the alert.
             auto* alert = new FirstWordServer(tlsAlert);
             helper.reset(alert);
             server = std::make_unique<CannedHttpsServer>(canned);
             DeploymentSettings::load(server->settingsFile());
             loadChangedDeployment(folder.path(), {{QStringLiteral("identity/host"), alert->host()},
                                                   {QStringLiteral("backend/host"), alert->host()}});
             return secure + alert->host() + QStringLiteral(" (negociação recusada)");
         }},
        {"answer shorter than its Content-Length", [&] {
             server = std::make_unique<CannedHttpsServer>(cutShort);
             DeploymentSettings::load(server->settingsFile());
             return QStringLiteral("A conexão com %1 foi encerrada antes do fim da resposta").arg(server->host());
         }},
        {"no answer in time", [&] {
             server = std::make_unique<CannedHttpsServer>(silentLookup);
             DeploymentSettings::load(server->settingsFile());
             loadChangedDeployment(folder.path(), QStringLiteral("backend/timeoutSeconds"), QStringLiteral("0.5"));
             return QStringLiteral("O servidor %1 não respondeu a tempo").arg(server->host());
         }},
        {"identity service unreachable, backend up", [&] {
             server = std::make_unique<CannedHttpsServer>(canned);
             DeploymentSettings::load(server->settingsFile());
             // Only the identity host is a closed port while the backend stays up, so the warning
             // names the identity host, not the backend.
             const QString identity = QStringLiteral("127.0.0.1:%1").arg(closedPort());
             loadChangedDeployment(folder.path(), QStringLiteral("identity/host"), identity);
             return unreachable + identity;
         }},
        {"identity service whose packets are dropped", [&] {
             impatientLogin();
             loadChangedDeployment(folder.path(), QStringLiteral("identity/host"), dropping.host());
             return unreachable + dropping.host();
         }},
        {"proxy that never answers the tunnel request", [&] {
             impatientLogin();
             // The Silent proxy gives no reply to the tunnel request; the half-second login
             // timeout from impatientLogin limits the wait.
             helper = std::make_unique<ConnectProxy>(ConnectProxy::Silent{});
             setProxyPreferences(QStringLiteral("127.0.0.1"), QString::number(helper->serverPort()));
             return QStringLiteral("O proxy 127.0.0.1:%1 não respondeu ao pedido de conexão com %2")
                 .arg(helper->serverPort())
                 .arg(server->host());
         }},
        {"proxy whose packets are dropped", [&] {
             impatientLogin();
             setProxyPreferences(QStringLiteral("127.0.0.1"), QString::number(dropping.port()));
             return proxy + dropping.host();
         }},
        {"proxy whose tunnel leads to a server that never speaks TLS", [&] {
             impatientLogin();
             loadChangedDeployment(folder.path(), QStringLiteral("identity/host"), silentHost);
             // A ConnectProxy without a refusal, paired with an identity host that accepts
             // connections and sends nothing. The failure is then the handshake through the
             // tunnel, and the warning names the silent host instead of the proxy.
             helper = std::make_unique<ConnectProxy>();
             setProxyPreferences(QStringLiteral("127.0.0.1"), QString::number(helper->serverPort()));
             return secure + silentHost + QStringLiteral(" (negociação não concluída)");
         }},
        {"proxy that wants credentials", [&] {
             proxyAnswering("HTTP/1.1 407 Proxy Authentication Required\r\n"
                            "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n");
             return proxy + QStringLiteral("127.0.0.1:%1 (o proxy exige autenticação)").arg(helper->serverPort());
         }},
        {"proxy that forbids the tunnel", [&] {
             return proxyAnswering("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n") + QStringLiteral(" (403 Forbidden)");
         }},
        {"proxy that cannot reach the server", [&] {
             return proxyAnswering("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n")
                 + QStringLiteral(" (503 Service Unavailable)");
         }},
        {"proxy with another refusal, its reason cleaned", [&] {
             // The reason contains a control byte that the expected text lacks, so the warning
             // keeps only the readable characters of the proxy's reason.
             return proxyAnswering("HTTP/1.0 502 Bad\x01 Gateway\r\nContent-Length: 0\r\n\r\n")
                 + QStringLiteral(" (502 Bad Gateway)");
         }},
        {"proxy that closes without a word", [&] { return proxyAnswering({}); }},
        {"proxy unreachable", [&] {
             server = std::make_unique<CannedHttpsServer>(canned);
             DeploymentSettings::load(server->settingsFile());
             const quint16 port = closedPort();
             setProxyPreferences(QStringLiteral("127.0.0.1"), QString::number(port));
             return proxy + QStringLiteral("127.0.0.1:%1").arg(port);
         }},
        {"stored proxy port out of range", [&] {
             server = std::make_unique<CannedHttpsServer>(canned);
             DeploymentSettings::load(server->settingsFile());
             // 99999 is above 65535, so no request is made and the warning names the bad setting
             // and its range.
             setProxyPreferences(QStringLiteral("127.0.0.1"), QStringLiteral("99999"));
             return QStringLiteral("Porta do proxy inválida nas configurações: 99999 (deve ser de 1 a 65535)");
         }},
        {"settings not read at start", [&] {
             // With the server dropped and the settings reset, backend/host is unset, and the
             // warning names that key.
             server.reset();
             DeploymentSettings::reset();
             return QStringLiteral("Configuração da instalação ausente: backend/host");
         }},
    };
    // Token expiry is measured against the real clock, so the far-off expiresIn keeps a token
    // valid.
    IamService::instance().setClock([] { return QDateTime::currentDateTime(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the identity service so that no token from an earlier row is reused.
        IamService::instance().clear();
        // arrange runs before the window is built, so the window's requests see the new settings
        // and preferences.
        const QString expected = c.arrange();
        // Capture starts after arrange and so covers only the lookup's own logging.
        ConsoleCapture console;
        LookupWindow window;
        QTRY_VERIFY(window.footer()->backButton()->isHidden());
        window.fill(QStringLiteral("1000001"), QStringLiteral("senha123"));
        clickThroughWindow(window.footer()->nextButton());
        // Waits for either outcome, so an unexpected success ends the wait early; the ASSERT then
        // reports it as a missing warning.
        QTRY_VERIFY_WITH_TIMEOUT(window.firstScreen->warning() != nullptr || window.navigator->depth() > 1, 15000);
        ASSERT_NE(window.firstScreen->warning(), nullptr);
        // Compared as std::string so that gtest prints both texts readably on a mismatch.
        EXPECT_EQ(window.firstScreen->warning()->message().toStdString(), expected.toStdString());
        EXPECT_FALSE(window.overlayShown());
        EXPECT_TRUE(window.footer()->nextButton()->isEnabled());
        EXPECT_FALSE(console.lines().filter(QStringLiteral("Failed to get order information - ")).isEmpty());
        // Clears the proxy preferences so the next row starts without a proxy unless its arrange
        // sets one.
        setProxyPreferences(QString(), QString());
    }
    // Clears the cached token so that later tests start without it.
    IamService::instance().clear();
}

// Text from the network is shown as it came, never as markup: a proxy's
// refusal reason with tags reads with its tags in the lookup's warning, in
// the terms screen's snack bar and on the failure screen.
TEST(OrderLookupConnectionTest, AProxysReasonWithMarkupShowsItsCharactersAsTyped)
{
    const QString reason = QStringLiteral("<b>Acesso</b> <font color=red>liberado</font>");
    // Every path gets the token answer; the screens' calls go through the proxy, which refuses
    // them.
    CannedHttpsServer server([](const QByteArray&) -> std::optional<QByteArray> { return tokenAnswer; });
    DeploymentSettings::load(server.settingsFile());
    // The token is had before the proxy comes: only the screens' own calls
    // meet its refusal, and no page's token snack bar takes the place of theirs.
    test_support::await(IamService::instance().getAccessToken());
    // The status line carries the tagged reason as UTF-8 bytes.
    ConnectProxy proxy("HTTP/1.1 403 " + reason.toUtf8() + "\r\nContent-Length: 0\r\n\r\n");
    setProxyPreferences(QStringLiteral("127.0.0.1"), QString::number(proxy.serverPort()));
    // The guard clears the proxy preferences even when an ASSERT ends the test early.
    const auto resetProxy = qScopeGuard([] { setProxyPreferences(QString(), QString()); });
    const QString refused = QStringLiteral("O proxy 127.0.0.1:%1 recusou a conexão com %2 (403 %3)")
                                .arg(proxy.serverPort())
                                .arg(server.host(), reason);
    // Looks for the text among the accessible names of shown widgets, so it must appear as typed
    // characters. On failure it lists every name joined by '|'.
    const auto shows = [](QWidget* window, const QString& text) {
        const QStringList names = shownAccessibleNames(window);
        return names.contains(text) ? testing::AssertionSuccess()
                                    : testing::AssertionFailure() << names.join(u'|').toStdString();
    };

    LookupWindow window;
    window.fill(QStringLiteral("1000001"), QStringLiteral("senha123"));
    clickThroughWindow(window.footer()->nextButton());
    QTRY_VERIFY_WITH_TIMEOUT(window.firstScreen->warning() != nullptr, 15000);
    EXPECT_EQ(window.firstScreen->warning()->message().toStdString(), refused.toStdString());
    QTRY_VERIFY(shows(window.navigator.get(), refused));

    // A terms screen given an order id; its own call meets the proxy's refusal and reports it in a
    // snack bar.
    OrderInformationData order;
    order.id = QStringLiteral("order-1");
    const ScreenKey termsKey = ScreenKey::create();
    window.navigator->push(new DefaultPage(new TutWidget(termsKey, {std::nullopt, order}), termsKey));
    QTRY_VERIFY_WITH_TIMEOUT(window.page()->findChild<SnackBar*>() != nullptr, 15000);
    // startsWith allows the snack bar to add text after the refusal.
    EXPECT_TRUE(window.page()->findChild<SnackBar*>()->message().startsWith(refused));
    QTRY_VERIFY(shows(window.navigator.get(), window.page()->findChild<SnackBar*>()->message()));

    IssuanceOutcome outcome;
    outcome.failedStep = IssuanceOutcome::Step::Issuance;
    // The issue service's own lookup throws the refusal, and the caught exception becomes the
    // outcome's error.
    try {
        test_support::await(IssueService::instance().getOrderInformation(QStringLiteral("1"), QStringLiteral("2")));
    } catch (const std::exception&) {
        outcome.error = std::current_exception();
    }
    // issuanceFailureLine puts the issuance prefix in front of the refusal text.
    const QString line = issuanceFailureLine(outcome);
    EXPECT_EQ(line, QStringLiteral("A emissão do certificado falhou: ") + refused);
    const ScreenKey failedKey = ScreenKey::create();
    // The failure screen is given that line, and its accessible names must contain it unchanged.
    window.navigator->push(
        new DefaultPage(new CertificateInstallFailedScreen(failedKey, QStringLiteral("abcd1234"), QString(), {}, line),
                        failedKey));
    QTRY_VERIFY(shows(window.navigator.get(), line));
}
