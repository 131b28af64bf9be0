#include "pages/A1InfoProtocolWidget.h"
#include "pages/A1ProtocolWidget.h"
#include "pages/WarningContainerProtocolWidget.h"

#include "footer/FooterWidget.h"
#include "notifiers/MainPageNotifier.h"
#include "support/ConsoleCapture.h"
#include "support/ChangedDeployment.h"
#include "support/FrameTestSupport.h"
#include "support/SandboxFixture.h"
#include "widgets/PasswordField.h"
#include "widgets/ProgressWidget.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

const QString orderPath = QStringLiteral("/zeq/quillon-bff/v1/ordered");

// The application's window with the order lookup as its first page.
struct LookupWindow {
    LookupWindow()
        : navigator(std::make_unique<PageNavigator>())
    {
        navigator->setFixedSize(DefaultPage::bannerWidth + DefaultPage::contentWidth, DefaultPage::pageHeight);
        screen = new A1ProtocolWidget(key);
        navigator->push(new DefaultPage(screen, key));
        navigator->show();
        [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(navigator.get());
    }

    FooterWidget* footer() const { return navigator->topPage()->findChild<FooterWidget*>(); }
    bool overlayShown() const { return navigator->topPage()->findChild<ProgressWidget*>()->isVisible(); }
    MainPageNotifier& notifier() const { return navigator->notifier(); }

    void fill(const QString& protocolNumber, const QString& password) const
    {
        screen->protocolField()->clear();
        screen->passwordField()->clear();
        QTest::keyClicks(screen->protocolField(), protocolNumber);
        QTest::keyClicks(screen->passwordField(), password);
    }

    ScreenKey key = ScreenKey::create();
    A1ProtocolWidget* screen = nullptr;
    std::unique_ptr<PageNavigator> navigator;
};

QString labelText(QWidget* parent, const char* name)
{
    auto* label = parent->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

QJsonObject lastBody(const QList<QByteArray>& bodies)
{
    return bodies.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(bodies.last()).object();
}

class OrderLookupScreenTest : public SandboxFixture {
protected:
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
    QTRY_VERIFY(window.footer()->backButton()->isHidden());
    EXPECT_FALSE(window.footer()->nextButton()->isEnabled());
    EXPECT_EQ(window.footer()->nextButton()->text(), QStringLiteral("Próximo"));

    window.fill(QStringLiteral("1000001"), QStringLiteral("senha123"));
    EXPECT_TRUE(window.footer()->nextButton()->isEnabled());
    clickThroughWindow(window.footer()->nextButton());
    EXPECT_TRUE(window.overlayShown());
    EXPECT_EQ(window.notifier().progressMessage(), QStringLiteral("Buscando os dados do protocolo"));

    QTRY_COMPARE_WITH_TIMEOUT(window.navigator->depth(), 2, 15000);
    EXPECT_FALSE(window.notifier().showProgressIndicator());
    EXPECT_EQ(lastBody(receivedBodies(orderPath)),
              QJsonObject({{"protocolNumber", "1000001"}, {"password", "c2VuaGExMjM="}}));

    auto* summary = qobject_cast<A1InfoProtocolWidget*>(window.navigator->topPage()->screen());
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(labelText(summary, "screenTitle"), QStringLiteral("Instalação de certificado digital Talvor Varentis"));
    EXPECT_EQ(labelText(summary, "greeting"), QStringLiteral("Oi JOÃO DA SILVA SAURO"));
    EXPECT_EQ(labelText(summary, "productLine"), QStringLiteral("e-CPF A1 Certificado e-CPF A1 - 1 ano - Protocolo 1000001"));
    EXPECT_EQ(labelText(summary, "validatedLine"), QStringLiteral("Validado presencialmente em 2026-03-02T14:30:00"));
    QTRY_VERIFY(window.footer()->backButton()->isVisible());
    EXPECT_TRUE(window.footer()->backButton()->isEnabled());
    EXPECT_TRUE(window.footer()->nextButton()->isEnabled());

    clickThroughWindow(window.footer()->backButton());
    EXPECT_EQ(window.navigator->depth(), 1);
    EXPECT_TRUE(window.footer()->backButton()->isHidden());
    EXPECT_TRUE(window.footer()->nextButton()->isEnabled());
    EXPECT_EQ(window.screen->protocolField()->text(), QStringLiteral("1000001"));
    EXPECT_EQ(window.screen->passwordField()->text(), QStringLiteral("senha123"));
    EXPECT_EQ(window.screen->warning(), nullptr);
}

TEST_F(OrderLookupScreenTest, EachFailedLookupShowsItsWarningAndLeavesTheScreenUsable)
{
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
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QString silentHost = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
    const Case cases[] = {
        {"refusal with message", "4060001", "senha123", {},
         QStringLiteral("Pedido já emitido, não é possível emitir novamente")},
        {"refusal without message, blank password", "4060002", "   ", {}, QStringLiteral("Erro ao buscar pedido")},
        {"wrong password", "1000001", "errada", {}, QStringLiteral("Senha do pedido não confere")},
        {"server error", "5000001", "senha123", {}, generic},
        {"answer that does not fit the order record", "2010001", "senha123", {}, generic},
        {"nothing listening", "1000001", "senha123", QStringLiteral("127.0.0.1:1"),
         QStringLiteral("Não foi possível se conectar com: 127.0.0.1:1")},
        {"no answer in time", "1000001", "senha123", silentHost, QStringLiteral("Não foi possível se conectar com: ") + silentHost},
    };
    LookupWindow window;
    QTRY_VERIFY(window.footer()->backButton()->isHidden());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.backendHost.isEmpty())
            pointBackendAt(c.backendHost);
        window.fill(c.protocolNumber, c.password);
        const bool hadWarning = window.screen->warning() != nullptr;

        clickThroughWindow(window.footer()->nextButton());
        // The old warning goes before the new request is answered.
        EXPECT_TRUE(window.overlayShown());
        EXPECT_EQ(window.screen->warning(), nullptr) << "had one: " << hadWarning;

        QTRY_VERIFY_WITH_TIMEOUT(window.screen->warning() != nullptr, 15000);
        EXPECT_FALSE(window.overlayShown());
        EXPECT_EQ(window.screen->warning()->message(), c.warning);
        EXPECT_EQ(labelText(window.screen->warning(), "warningTitle"),
                  QStringLiteral("Não foi possível encontrar certificado"));
        EXPECT_EQ(window.navigator->depth(), 1);
        EXPECT_TRUE(window.footer()->nextButton()->isEnabled());
        EXPECT_TRUE(window.footer()->backButton()->isHidden());
        if (c.backendHost.isEmpty()) {
            const QJsonObject body = lastBody(receivedBodies(orderPath));
            EXPECT_EQ(body.value("protocolNumber").toString(), c.protocolNumber);
            EXPECT_EQ(body.value("password").toString(), QString::fromLatin1(c.password.toUtf8().toBase64()));
        }
    }
    // Editing the fields leaves the warning in place.
    QTest::keyClicks(window.screen->protocolField(), QStringLiteral("9"));
    EXPECT_NE(window.screen->warning(), nullptr);
}

TEST(OrderLookupFieldsTest, ProtocolKeepsDigitsOnlyAndNextNeedsBothFields)
{
    LookupWindow window;
    QLineEdit* protocol = window.screen->protocolField();
    PasswordField* password = window.screen->passwordField();
    QTRY_VERIFY(window.footer()->backButton()->isHidden());

    QTest::keyClicks(protocol, QStringLiteral("12a3"));
    EXPECT_EQ(protocol->text(), QStringLiteral("123"));
    protocol->clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("1.234.567-8"));
    protocol->paste();
    EXPECT_EQ(protocol->text(), QStringLiteral("12345678"));
    protocol->clear();
    QTest::keyClicks(protocol, QString(101, QLatin1Char('7')));
    EXPECT_EQ(protocol->text(), QString(100, QLatin1Char('7')));

    // Only the password missing: next stays off; blanks count as a password.
    EXPECT_FALSE(window.footer()->nextButton()->isEnabled());
    QTest::keyClicks(password, QStringLiteral("  "));
    EXPECT_TRUE(window.screen->nextEnabled());
    EXPECT_TRUE(window.footer()->nextButton()->isEnabled());
    protocol->clear();
    EXPECT_FALSE(window.footer()->nextButton()->isEnabled());

    // Hidden password: masked and not copied; the eye shows it and copying works.
    password->setText(QStringLiteral("segredo"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    QGuiApplication::clipboard()->setText(QStringLiteral("antes"));
    password->selectAll();
    password->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("antes"));
    password->visibilityAction()->trigger();
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    password->selectAll();
    password->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("segredo"));
    password->visibilityAction()->trigger();
    EXPECT_FALSE(password->isTextVisible());
}

TEST(OrderSummaryTextsTest, ProductLineGreetingAndValidation)
{
    const auto utf8ReadAsLatin1 = [](const QString& text) { return QString::fromLatin1(text.toUtf8()); };
    struct Case {
        const char* name;
        std::optional<QString> attendanceType;
        std::optional<QString> date;
        QString validated;
        bool repairFails;
    };
    const Case cases[] = {
        {"nothing known", std::nullopt, std::nullopt, QStringLiteral("Validado por "), false},
        {"in person without date", QStringLiteral("Presencial"), std::nullopt, QStringLiteral("Validado presencialmente"), false},
        {"no type with date", std::nullopt, QStringLiteral("2026-03-02"), QStringLiteral("Validado por  em 2026-03-02"), false},
        {"capitals", QStringLiteral("VIDEOCONFERENCIA"), QStringLiteral("02/03/2026"),
         QStringLiteral("Validado por videoconferencia em 02/03/2026"), false},
        {"UTF-8 read as Latin-1", utf8ReadAsLatin1(QStringLiteral("VIDEOCONFERÊNCIA")), std::nullopt,
         QStringLiteral("Validado por videoconferência"), false},
        {"already accented", QStringLiteral("Videoconferência"), std::nullopt,
         QStringLiteral("Validado por Videoconferência"), true},
        {"beyond Latin-1", QStringLiteral("Vídeo €"), std::nullopt, QStringLiteral("Validado por Vídeo €"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderInformationData data;
        data.attendanceType = c.attendanceType;
        data.conferenceValidationDate = c.date;
        ConsoleCapture console;
        const ScreenKey key = ScreenKey::create();
        A1InfoProtocolWidget summary(key, OrderInformation{std::nullopt, data});
        EXPECT_EQ(labelText(&summary, "validatedLine"), c.validated);
        EXPECT_EQ(console.lines().filter(QStringLiteral("erro ao pegar attendaceType: ")).isEmpty(), !c.repairFails);
        // Absent fields read "null".
        EXPECT_EQ(labelText(&summary, "greeting"), QStringLiteral("Oi null"));
        EXPECT_EQ(labelText(&summary, "productLine"), QStringLiteral("null null - Protocolo null"));
    }
}
