#include "footer/FooterWidget.h"
#include "notifiers/MainPageNotifier.h"
#include "pages/A1InfoProtocolWidget.h"
#include "pages/A1ProtocolWidget.h"
#include "pages/CertificateInstallFailedScreen.h"
#include "pages/CertificateInstalledScreen.h"
#include "pages/ConfirmPasswordScreen.h"
#include "pages/TutWidget.h"
#include "pages/WarningContainerProtocolWidget.h"
#include "repository/CspRepository.h"
#include "services/CspService.h"
#include "services/IssueService.h"
#include "support/Await.h"
#include "support/BackendPaths.h"
#include "support/ChangedDeployment.h"
#include "support/FileText.h"
#include "support/AccessibleTree.h"
#include "support/FilesBelow.h"
#include "support/FrameTestSupport.h"
#include "support/IssuanceFixture.h"
#include "support/LockedDatabase.h"
#include "support/WorkFolder.h"
#include "utils/DeploymentSettings.h"
#include "utils/LogUtils.h"
#include "widgets/CardIssuedCertificateInfoWidget.h"
#include "widgets/PasswordField.h"
#include "widgets/SnackUtils.h"

#include <algorithm>
#include <atomic>
#include <string_view>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSemaphore>
#include <QSet>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <gtest/gtest.h>

using test_support::await;
using test_support::issuePath;
using test_support::roadMessages;
using test_support::fileBytes;
using test_support::logText;

namespace {

const QString password = QStringLiteral("Reinst#2026");
constexpr int runTimeoutMs = 120000;

QList<QJsonObject> finalUpdates(const QString& folder)
{
    QList<QJsonObject> records;
    for (const QByteArray& line : fileBytes(folder + QStringLiteral("/final-updates.jsonl")).split('\n')) {
        if (!line.isEmpty())
            records << QJsonDocument::fromJson(line).object();
    }
    return records;
}

// What `openssl pkcs12` reads from the file with the password, or nothing.
QString openPkcs12(const QString& path, const QString& secret)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("pkcs12"), QStringLiteral("-legacy"), QStringLiteral("-in"),
                                              path, QStringLiteral("-passin"), QStringLiteral("pass:") + secret,
                                              QStringLiteral("-nodes")});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return {};
    return QString::fromUtf8(openssl.readAllStandardOutput());
}

// The window with the password screen pushed above a first page, as the terms
// screen leaves it, and every overlay message the run shows.
struct IssuanceWindow : FrameWindow {
    IssuanceWindow(const QString& terms, const OrderInformation& order)
    {
        QObject::connect(&navigator->notifier(), &MainPageNotifier::changed, navigator.get(), [this] {
            const MainPageNotifier& state = navigator->notifier();
            if (state.showProgressIndicator() && (messages.isEmpty() || messages.last() != state.progressMessage()))
                messages << state.progressMessage();
        });
        const ScreenKey key = ScreenKey::create();
        passwordScreen = new ConfirmPasswordScreen(key, terms, order);
        firstScreen->pushPage(new DefaultPage(passwordScreen, key));
        EXPECT_TRUE(QTest::qWaitFor([this] { return footer()->nextButton()->text() == QStringLiteral("Instalar"); }));
    }

    bool overlayShown() const { return navigator->notifier().showProgressIndicator(); }

    // Types the password twice and clicks "Instalar"; returns when the next page is up.
    void install()
    {
        startInstall();
        waitForDepth(3);
    }
    void startInstall()
    {
        QTest::keyClicks(passwordScreen->passwordField(), password);
        QTest::keyClicks(passwordScreen->confirmationField(), password);
        clickThroughWindow(footer()->nextButton());
    }

    // Returns once the page is up and its screen has set the footer.
    void waitForDepth(int depth)
    {
        QTRY_COMPARE_WITH_TIMEOUT(navigator->depth(), depth, runTimeoutMs);
        QTRY_VERIFY(footer()->isVisible() && !footer()->geometry().isEmpty());
        QTest::qWait(0);
    }

    ConfirmPasswordScreen* passwordScreen = nullptr;
    QStringList messages;
};

class IssuanceWorkflowTest : public IssuanceFixture {
protected:
    void SetUp() override
    {
        IssuanceFixture::SetUp();
        m_downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        m_support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        ASSERT_TRUE(QDir().mkpath(m_downloads));
        CertificateInstalledScreen::setExit([this](int code) { m_exitCodes << code; });
    }

    void TearDown() override
    {
        CertificateInstalledScreen::setExit([](int) {});
        IssuanceFixture::TearDown();
    }

    QString m_downloads;
    QString m_support;
    QList<int> m_exitCodes;
};

} // namespace

TEST_F(IssuanceWorkflowTest, WholeRoadEndsOnTheSuccessScreenWithTheCopyInDownloads)
{
    installLibrary();
    const OrderInformation order = lookUp(QStringLiteral("1000001"));
    IssuanceWindow window(termsOf(order), order);
    window.install();

    auto* success = window.top<CertificateInstalledScreen>();
    ASSERT_NE(success, nullptr) << window.messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(window.messages, roadMessages);
    EXPECT_FALSE(window.overlayShown());

    // The backend was told request and certificate of this order.
    const QList<QJsonObject> updates = finalUpdates(outFolder());
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates[0].value(QStringLiteral("id")).toString(), QStringLiteral("ord-ecpf-1000001"));
    EXPECT_EQ(updates[0].value(QStringLiteral("protocolNumber")).toString(), QStringLiteral("1000001"));
    const QByteArray certificateDer =
        QByteArray::fromBase64(updates[0].value(QStringLiteral("x509")).toString().toLatin1());
    const QSslCertificate issued(certificateDer, QSsl::Der);
    ASSERT_FALSE(issued.isNull());
    EXPECT_FALSE(QByteArray::fromBase64(updates[0].value(QStringLiteral("csr")).toString().toLatin1()).isEmpty());

    // The card shows holder, serial and validity of that certificate.
    auto* card = success->findChild<CardIssuedCertificateInfoWidget*>();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->value(QStringLiteral("Titular:")), QStringLiteral("JOÃO DA SILVA SAURO"));
    QString serial = QString::fromLatin1(issued.serialNumber()).remove(QLatin1Char(':')).toLower();
    while (serial.startsWith(QLatin1Char('0')))
        serial.remove(0, 1);
    EXPECT_EQ(card->value(QStringLiteral("N° de série:")), serial);
    EXPECT_EQ(card->value(QStringLiteral("Válido até:")),
              issued.expiryDate().toUTC().addSecs(-10800).toString(QStringLiteral("dd-MM-yyyy HH:mm")));

    // The PKCS#12 file replaced the key file and was copied into Downloads.
    const QString work = m_support + QStringLiteral("/certificado_1000001.pfx");
    const QString copy = m_downloads + QStringLiteral("/certificado_1000001.pfx");
    EXPECT_EQ(fileBytes(copy), fileBytes(work));
    EXPECT_EQ(QFile::permissions(copy) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    const QString opened = openPkcs12(copy, password);
    EXPECT_TRUE(opened.contains(QLatin1String("PRIVATE KEY")));
    EXPECT_TRUE(opened.contains(QString::fromLatin1(issued.toPem()).trimmed()));
    EXPECT_TRUE(openPkcs12(copy, QStringLiteral("outra")).isEmpty());

    // The certificate is in the user's certificate database with its key, listed by the holder's
    // common name with its colon shown as " - ", so NSS programs find it by that name.
    QProcess certutil;
    certutil.start(QStringLiteral("certutil"),
                   {QStringLiteral("-L"), QStringLiteral("-d"), QStringLiteral("sql:") + qEnvironmentVariable("VARENTIS_STORE_ROOT")});
    ASSERT_TRUE(certutil.waitForFinished(60000));
    const QStringList listed = QString::fromUtf8(certutil.readAllStandardOutput()).split(QLatin1Char('\n'));
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("JOÃO DA SILVA SAURO - ")) && line.trimmed().endsWith(QStringLiteral("u,u,u"));
    })) << listed.join(QLatin1Char('\n')).toStdString();

    // The password reaches no log line.
    EXPECT_FALSE(fileBytes(LogUtils::instance().logFile()).contains(password.toUtf8()));

    // Only "Fechar" is left, and it ends the application with code 0.
    FooterWidget* footer = window.footer();
    EXPECT_FALSE(footer->nextButton()->isVisible());
    EXPECT_FALSE(footer->backButton()->isVisible());
    ASSERT_TRUE(footer->finishButton()->isVisible());
    clickThroughWindow(footer->finishButton());
    EXPECT_EQ(m_exitCodes, QList<int>{0});
}

TEST_F(IssuanceWorkflowTest, RefusedIssuanceLeadsToTheFailureScreenAndTentarNovamenteRunsAgain)
{
    installLibrary();
    // An order the backend does not know: it refuses to issue.
    OrderInformation order = lookUp(QStringLiteral("1000001"));
    order.data->protocolNumber = QStringLiteral("7000001");
    order.data->id = QStringLiteral("ord-unknown-7000001");
    IssuanceWindow window(termsOf(lookUp(QStringLiteral("1000001"))), order);
    window.install();

    auto* failed = window.top<CertificateInstallFailedScreen>();
    ASSERT_NE(failed, nullptr);
    EXPECT_FALSE(window.overlayShown());
    EXPECT_EQ(window.messages, roadMessages.mid(0, 2));
    EXPECT_EQ(requestCount(issuePath), 1);
    EXPECT_TRUE(finalUpdates(outFolder()).isEmpty());
    FooterWidget* footer = window.footer();
    EXPECT_EQ(footer->nextButton()->text(), QStringLiteral("Instalar"));
    EXPECT_TRUE(footer->nextButton()->isEnabled());
    EXPECT_TRUE(footer->backButton()->isEnabled());
    EXPECT_FALSE(footer->finishButton()->isVisible());
    const QByteArray firstKeyFile = fileBytes(m_support + QStringLiteral("/certificado_7000001.pfx"));
    EXPECT_TRUE(firstKeyFile.startsWith("-----BEGIN PUBLIC KEY-----"));
    // The refusal is named, with what the backend said of it.
    auto* cause = failed->findChild<QLabel*>(QStringLiteral("failureCause"));
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->text().toStdString(),
              QStringLiteral("A emissão do certificado falhou: O servidor %1 respondeu 404: Pedido não encontrado")
                  .arg(DeploymentSettings::current().backendHost)
                  .toStdString());

    // "Tentar novamente": a new key pair and request, the key file in Downloads,
    // and one more failure screen.
    window.messages.clear();
    clickThroughWindow(failed->retryButton());
    window.waitForDepth(4);
    EXPECT_NE(window.top<CertificateInstallFailedScreen>(), failed);
    EXPECT_NE(window.top<CertificateInstallFailedScreen>(), nullptr);
    EXPECT_FALSE(window.overlayShown());
    EXPECT_EQ(window.messages, roadMessages.mid(0, 2));
    const QList<QByteArray> requests = receivedBodies(issuePath);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_NE(QJsonDocument::fromJson(requests[0]).object().value(QStringLiteral("csr")),
              QJsonDocument::fromJson(requests[1]).object().value(QStringLiteral("csr")));
    EXPECT_TRUE(fileBytes(m_downloads + QStringLiteral("/certificado_7000001.pfx")).startsWith("-----BEGIN PUBLIC KEY-----"));
    EXPECT_EQ(fileBytes(m_support + QStringLiteral("/certificado_7000001.pfx")), firstKeyFile);

    // The footer's "Instalar" left on the page below runs that page's retry.
    clickThroughWindow(window.footer()->backButton());
    EXPECT_EQ(window.navigator->depth(), 3);
    EXPECT_EQ(window.top<CertificateInstallFailedScreen>(), failed);
    clickThroughWindow(window.footer()->nextButton());
    window.waitForDepth(4);
    EXPECT_EQ(requestCount(issuePath), 3);
}

TEST_F(IssuanceWorkflowTest, RunThatCannotStartLeavesNoOverlayAndTheRetryInstallsFromDownloads)
{
    // The binding fixes its library at the first call of the process: this
    // run starts as in a new process, from a folder without the library, and
    // the next test finds the binding as it would in a process of its own.
    const QTemporaryDir start;
    ASSERT_TRUE(start.isValid());
    QDir::setCurrent(start.path());
    CspRepository::instance().forgetLibrary();
    const auto forget = qScopeGuard([] { CspRepository::instance().forgetLibrary(); });

    // No library below the working folder: the run fails before any request.
    const OrderInformation order = lookUp(QStringLiteral("1000003"));
    IssuanceWindow window(termsOf(order), order);
    window.install();

    auto* failed = window.top<CertificateInstallFailedScreen>();
    ASSERT_NE(failed, nullptr);
    EXPECT_FALSE(window.overlayShown());
    EXPECT_EQ(window.messages, roadMessages.mid(0, 1));
    EXPECT_EQ(requestCount(issuePath), 0);

    // With the library in place the retry goes the whole road, the key file
    // written straight into Downloads.
    installLibrary(start.path());
    window.messages.clear();
    clickThroughWindow(failed->retryButton());
    window.waitForDepth(4);
    ASSERT_NE(window.top<CertificateInstalledScreen>(), nullptr);
    EXPECT_EQ(window.messages, roadMessages);
    EXPECT_FALSE(window.overlayShown());
    EXPECT_EQ(finalUpdates(outFolder()).size(), 1);
    const QString copy = m_downloads + QStringLiteral("/certificado_1000003.pfx");
    EXPECT_TRUE(openPkcs12(copy, password).contains(QLatin1String("PRIVATE KEY")));
    EXPECT_FALSE(QFile::exists(m_support + QStringLiteral("/certificado_1000003.pfx")));
}

TEST_F(IssuanceWorkflowTest, ClosingWhileTheIssuanceRunsAsksFirstAndStayingIsTheDefault)
{
    installLibrary();
    const OrderInformation order = lookUp(QStringLiteral("1000001"));
    IssuanceWindow window(termsOf(order), order);

    // The run is held inside its first library call until the test lets it go.
    std::atomic<bool> inLibrary{false};
    QSemaphore letGo;
    CspRepository::instance().setCallObserver([&](const char* name) {
        if (std::string_view(name) != "generate_csr_a1")
            return;
        inLibrary = true;
        letGo.tryAcquire(1, 60000);
    });
    const auto finish = qScopeGuard([&] {
        letGo.release();
        [[maybe_unused]] const bool ended = QTest::qWaitFor([&] { return window.navigator->depth() == 3; }, runTimeoutMs);
        CspRepository::instance().setCallObserver({});
    });
    window.startInstall();
    QTRY_VERIFY_WITH_TIMEOUT(inLibrary, runTimeoutMs);

    const auto askedOnClose = [&]() -> QMessageBox* {
        EXPECT_FALSE(window.navigator->QWidget::close());
        QMessageBox* question = window.navigator->findChild<QMessageBox*>();
        [[maybe_unused]] const bool shown = QTest::qWaitFor([&] { return question && question->isVisible(); });
        return question;
    };
    // Esc and Enter both keep the window: staying is the default.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        QPointer<QMessageBox> question = askedOnClose();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->text(), QStringLiteral("A emissão do certificado está em andamento. Se você fechar agora, o "
                                                   "certificado que está sendo emitido será perdido."));
        EXPECT_EQ(question->defaultButton()->text(), QStringLiteral("Continuar"));
        QTest::keyClick(question, key);
        QTRY_VERIFY(!question);
        EXPECT_TRUE(window.navigator->isVisible());
    }
    QMessageBox* question = askedOnClose();
    ASSERT_NE(question, nullptr);
    const QList<QAbstractButton*> buttons = question->buttons();
    const auto leave = std::find_if(buttons.begin(), buttons.end(), [](QAbstractButton* button) {
        return button->text() == QStringLiteral("Fechar mesmo assim");
    });
    ASSERT_NE(leave, buttons.end());
    (*leave)->click();
    QTRY_VERIFY(!window.navigator->isVisible());

    // Once the run has ended, the window closes at once.
    letGo.release();
    QTRY_COMPARE_WITH_TIMEOUT(window.navigator->depth(), 3, runTimeoutMs);
    window.navigator->show();
    EXPECT_TRUE(window.navigator->QWidget::close());
    EXPECT_EQ(window.navigator->findChild<QMessageBox*>(), nullptr);
}

// The library fails the installation after the key file became the PKCS#12
// (the certificate database is under a password it is not given): the road
// goes on as after an installation, copy and final update included, and its
// last screen says what became of the certificate instead of "installed".
TEST_F(IssuanceWorkflowTest, AnInstallationThatFailsAfterThePkcs12IsWrittenEndsOnAScreenThatSaysSo)
{
    installLibrary();
    const QTemporaryDir databases;
    const LockedDatabase database(databases.filePath(QStringLiteral("nssdb")));
    ASSERT_TRUE(database.made());
    const OrderInformation order = lookUp(QStringLiteral("1000001"));
    IssuanceWindow window(termsOf(order), order);
    window.install();

    auto* last = window.top<CertificateInstalledScreen>();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(window.messages, roadMessages);
    EXPECT_FALSE(window.overlayShown());
    EXPECT_EQ(finalUpdates(outFolder()).size(), 1);
    const QString copy = m_downloads + QStringLiteral("/certificado_1000001.pfx");
    EXPECT_TRUE(openPkcs12(copy, password).contains(QLatin1String("PRIVATE KEY")));

    const auto text = [last](const char* name) {
        auto* label = last->findChild<QLabel*>(QLatin1String(name));
        return label && label->isVisible() ? label->text() : QStringLiteral("<none>");
    };
    EXPECT_EQ(text("notInstalled").toStdString(),
              (QStringLiteral("Seu certificado digital Talvor Varentis foi emitido e salvo em ") + copy
               + QStringLiteral(", protegido pela senha de reinstalação, mas não pôde ser instalado nos programas deste "
                                "computador."))
                  .toStdString());
    EXPECT_EQ(text("notInstalledCause").toStdString(),
              "Motivo: Error - Adding certificate - The certificate database is protected by a password the library "
              "does not have. (PFXImportCertStore)");
    // The rest of the screen is as after an installation.
    const QStringList shown = shownAccessibleNames(window.navigator.get());
    EXPECT_FALSE(shown.contains(QStringLiteral("Seu certificado digital Talvor Varentis foi instalado com sucesso")));
    for (const QString& stays : {QStringLiteral("Instalação de certificado digital Talvor Varentis"),
                                 QStringLiteral("JOÃO DA SILVA SAURO"),
                                 QStringLiteral("Precisa instalar este certificado em outro computador?"),
                                 QStringLiteral("Sabe como usar o seu certificado digital?")})
        EXPECT_TRUE(shown.contains(stays)) << stays.toStdString();
    EXPECT_TRUE(window.footer()->finishButton()->isVisible());

    // Nothing went into the database.
    QProcess certutil;
    certutil.start(QStringLiteral("certutil"), {QStringLiteral("-L"), QStringLiteral("-d"), QStringLiteral("sql:") + database.folder()});
    ASSERT_TRUE(certutil.waitForFinished(60000));
    EXPECT_FALSE(certutil.readAllStandardOutput().contains("JO"));
}

// A request the library cannot make (a folder stands where its key file
// goes) is what the failure screen names, not the backend's refusal of the
// diagnostic text that travelled in its place.
TEST_F(IssuanceWorkflowTest, ARequestTheLibraryCannotMakeIsNamedOnTheFailureScreen)
{
    installLibrary();
    const QString blocked = m_support + QStringLiteral("/certificado_1000004.pfx");
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/in-the-way")));
    const auto unblock = qScopeGuard([&] { QDir(blocked).removeRecursively(); });
    const OrderInformation order = lookUp(QStringLiteral("1000004"));
    IssuanceWindow window(termsOf(order), order);
    window.install();

    auto* failed = window.top<CertificateInstallFailedScreen>();
    ASSERT_NE(failed, nullptr);
    auto* cause = failed->findChild<QLabel*>(QStringLiteral("failureCause"));
    ASSERT_NE(cause, nullptr);
    const QString start = QStringLiteral("A geração da chave e da requisição do certificado falhou: ");
    EXPECT_TRUE(cause->text().startsWith(start)) << cause->text().toStdString();
    EXPECT_GT(cause->text().size(), start.size());
    EXPECT_FALSE(cause->text().contains(QLatin1String("os: "))) << cause->text().toStdString();
}

// The whole road from the order lookup, one row per fault order of the sandbox:
// where the run lands, with the overlay off, what the day log says and that
// nothing was written outside the key file's folders.

namespace {

enum class Landing { LookupWarning, TermsSnackBar, FailureScreen, SuccessScreen };

struct FaultOrder {
    const char* name;
    const char* protocol;
    Landing landing;
    QString shown;  // the warning, the start of the snack bar, or the holder on the card; %host: the backend's
    QString logged; // the start of a line in the day log
    bool silent = false;         // a call gets no answer: the test sets a short timeout
    bool silentIdentity = false; // the identity service never answers
    QStringList sent = {};       // texts the issuance request carries in its dn and san
    QString failure = {};        // the failure screen's line naming the cause; %host: the backend's
};

void PrintTo(const FaultOrder& row, std::ostream* out)
{
    *out << row.name;
}

const QString noAnswerInTime = QStringLiteral("O servidor %host não respondeu a tempo");

const FaultOrder faultOrders[] = {
    {"IssuanceWithoutData", "1000005", Landing::FailureScreen, {},
     QStringLiteral("Houve um problema na instalação do certificado"), false, false, {},
     // The library's text, its accented letters given as U+FFFD.
     QStringLiteral("A instalação do certificado falhou: Base64 passado [] n\uFFFDo \uFFFD v\uFFFDlido")},
    {"AnswersWithoutCharset", "1000006", Landing::SuccessScreen, QStringLiteral("JOSÉ CONCEIÇÃO ARAÚJO"),
     QStringLiteral("> issueService - finishCertificate"), false, false,
     {QStringLiteral(",CN=AÇOUGUE SÃO JOÃO LTDA:23456789000110"), QStringLiteral(",otherName=2.16.76.1.3.2:JOSÉ CONCEIÇÃO ARAÚJO,")}},
    {"FinalUpdateAnswered500", "1000007", Landing::SuccessScreen, QStringLiteral("BEATRIZ FINAL COM ERRO"),
     QStringLiteral("Falha ao atualizar o certificado, resposta diferente de 201 - 500 - ")},
    {"TermsSignatureRefused", "1000008", Landing::FailureScreen, {},
     QStringLiteral("Erro ao atualizar a assinatura do tut: Failed to get Digital Certificate, not 201 - 422 - "), false,
     false, {}, QStringLiteral("O envio da assinatura do termo falhou: O servidor %host respondeu 422: ")},
    {"SilentOrderLookup", "9000001", Landing::LookupWarning, noAnswerInTime,
     QStringLiteral("Failed to get order information - "), true},
    {"SilentTerms", "9000002", Landing::TermsSnackBar, noAnswerInTime, {}, true},
    {"SilentIssuance", "9000003", Landing::FailureScreen, {}, QStringLiteral("Falha ao emitir certificado - "), true,
     false, {}, QStringLiteral("A emissão do certificado falhou: ") + noAnswerInTime},
    {"SilentTermsSignature", "9000004", Landing::FailureScreen, {},
     QStringLiteral("Falha ao atualizar a assinatura do tut - "), true, false, {},
     QStringLiteral("O envio da assinatura do termo falhou: ") + noAnswerInTime},
    {"SilentFinalUpdate", "9000005", Landing::SuccessScreen, QStringLiteral("SILVIA SILENCIO 5"),
     QStringLiteral("Falha ao atualizar o certificado - "), true},
    {"SilentIdentityService", "1000001", Landing::LookupWarning, noAnswerInTime,
     QStringLiteral("Não foi possível se autenticar no iam. "), true, true},
};

QSet<QString> allFilesBelow(const QStringList& roots)
{
    QSet<QString> files;
    for (const QString& root : roots) {
        for (const QString& file : filesBelow(root))
            files.insert(file);
    }
    return files;
}

// The application's window as it starts, with the order lookup as first page.
struct RoadWindow : ShownWindow<A1ProtocolWidget> {

    // Clicks the footer's next button once the screen has enabled it.
    void next()
    {
        QTRY_VERIFY_WITH_TIMEOUT(footer()->nextButton()->isVisible() && footer()->nextButton()->isEnabled(), 10000);
        clickThroughWindow(footer()->nextButton());
    }
};

class FaultOrderRoadTest : public IssuanceWorkflowTest, public testing::WithParamInterface<FaultOrder> {
protected:
    QStringList sandboxArguments() const override
    {
        return GetParam().silentIdentity ? QStringList{QStringLiteral("--silent-identity")} : QStringList{};
    }
};

} // namespace

TEST_P(FaultOrderRoadTest, LandsWhereItsFailureLeadsWithTheOverlayOff)
{
    const FaultOrder& row = GetParam();
    installLibrary();
    if (row.silent) {
        loadChangedDeployment(outFolder(), {{QStringLiteral("identity/timeoutSeconds"), QStringLiteral("1")},
                                            {QStringLiteral("backend/timeoutSeconds"), QStringLiteral("1")}});
    }
    const QString protocol = QString::fromLatin1(row.protocol);
    const QString shown = QString(row.shown).replace(QStringLiteral("%host"), DeploymentSettings::current().backendHost);
    const QStringList roots{QDir::homePath(), workFolder()};
    const QSet<QString> filesBefore = allFilesBelow(roots);
    constexpr int callsMs = 60000;

    RoadWindow window;
    QTest::keyClicks(window.firstScreen->protocolField(), protocol);
    QTest::keyClicks(window.firstScreen->passwordField(), QStringLiteral("senha123"));
    window.next();
    QTRY_VERIFY_WITH_TIMEOUT(window.navigator->depth() == 2 || window.firstScreen->warning(), callsMs);
    if (row.landing == Landing::LookupWarning) {
        ASSERT_NE(window.firstScreen->warning(), nullptr);
        EXPECT_EQ(window.firstScreen->warning()->message(), shown);
    } else {
        auto* summary = window.top<A1InfoProtocolWidget>();
        ASSERT_NE(summary, nullptr);
        // The holder's name right, whatever charset the answer named.
        if (row.landing == Landing::SuccessScreen) {
            EXPECT_EQ(summary->findChild<QLabel*>(QStringLiteral("greeting"))->text(), QStringLiteral("Oi ") + shown);
        }

        window.next();
        auto* terms = window.top<TutWidget>();
        ASSERT_NE(terms, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!terms->tutText().isEmpty() || window.page()->findChild<SnackBar*>(), callsMs);
        if (row.landing == Landing::TermsSnackBar) {
            auto* snack = window.page()->findChild<SnackBar*>();
            ASSERT_NE(snack, nullptr);
            EXPECT_TRUE(snack->message().startsWith(shown)) << snack->message().toStdString();
            EXPECT_FALSE(terms->acceptBox()->isEnabled());
        } else {
            QScrollBar* bar = terms->documentView()->verticalScrollBar();
            QTRY_VERIFY(bar->maximum() > 0);
            QTRY_VERIFY((bar->setValue(bar->maximum()), terms->scrolledToEnd()));
            clickThroughWindow(terms->acceptBox());
            window.next();
            auto* passwordScreen = window.top<ConfirmPasswordScreen>();
            ASSERT_NE(passwordScreen, nullptr);
            QTest::keyClicks(passwordScreen->passwordField(), password);
            QTest::keyClicks(passwordScreen->confirmationField(), password);
            window.next();
            QTRY_COMPARE_WITH_TIMEOUT(window.navigator->depth(), 5, runTimeoutMs);
            if (row.landing == Landing::FailureScreen) {
                ASSERT_NE(window.top<CertificateInstallFailedScreen>(), nullptr);
                // Named under the fixed texts: all of the line, or, where the
                // row gives only its start, with a cause after it.
                auto* cause = window.page()->findChild<QLabel*>(QStringLiteral("failureCause"));
                ASSERT_NE(cause, nullptr);
                EXPECT_TRUE(cause->isVisible());
                const QString failure =
                    QString(row.failure).replace(QStringLiteral("%host"), DeploymentSettings::current().backendHost);
                if (failure.endsWith(QLatin1String(": "))) {
                    EXPECT_TRUE(cause->text().startsWith(failure)) << cause->text().toStdString();
                    EXPECT_GT(cause->text().size(), failure.size());
                } else {
                    EXPECT_EQ(cause->text().toStdString(), failure.toStdString());
                }
                QTRY_VERIFY(window.footer()->nextButton()->isEnabled());
                EXPECT_EQ(window.footer()->nextButton()->text(), QStringLiteral("Instalar"));
            } else {
                ASSERT_NE(window.top<CertificateInstalledScreen>(), nullptr);
                auto* card = window.page()->findChild<CardIssuedCertificateInfoWidget*>();
                ASSERT_NE(card, nullptr);
                EXPECT_EQ(card->value(QStringLiteral("Titular:")), shown);
                EXPECT_TRUE(QFile::exists(m_downloads + QStringLiteral("/certificado_") + protocol + QStringLiteral(".pfx")));
            }
        }
    }
    EXPECT_FALSE(window.navigator->notifier().showProgressIndicator());

    const QByteArray issuance = receivedBodies(issuePath).value(0);
    const QJsonObject request = QJsonDocument::fromJson(issuance).object();
    const QString dnSan = request.value(QStringLiteral("dn")).toString() + QLatin1Char(',')
        + request.value(QStringLiteral("san")).toString() + QLatin1Char(',');
    for (const QString& text : row.sent)
        EXPECT_TRUE(dnSan.contains(text)) << text.toStdString() << " in " << dnSan.toStdString();

    if (!row.logged.isEmpty()) {
        // The page's own token request, made after its first frame, may end
        // just after the screen's request.
        const auto logged = [&] {
            const QStringList lines = logText().split(QLatin1Char('\n'));
            return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(row.logged); });
        };
        QTRY_VERIFY2_WITH_TIMEOUT(logged(), row.logged.toStdString(), 10000);
    }

    // Besides the key file and its copy, only day logs, the certificate store
    // and the library's own state (the store's lock) are new.
    const QString keyFile = QStringLiteral("certificado_") + protocol + QStringLiteral(".pfx");
    const QStringList storeRoots{QDir::homePath() + QStringLiteral("/.pki/"),
                                 QFileInfo(m_support).absolutePath() + QStringLiteral("/certificate-stores/"),
                                 QDir::homePath() + QStringLiteral("/.local/state/varentisco/")};
    for (const QString& file : allFilesBelow(roots) - filesBefore) {
        const QFileInfo info(file);
        const QString folder = info.absolutePath();
        const bool keyFileInItsFolder = info.fileName() == keyFile && (folder == m_support || folder == m_downloads);
        const bool dayLog = folder == m_support && !info.fileName().endsWith(QLatin1String(".pfx"));
        const bool store = std::any_of(storeRoots.begin(), storeRoots.end(),
                                       [&](const QString& root) { return file.startsWith(root); });
        const bool library = folder == workFolder() + QStringLiteral("/native");
        EXPECT_TRUE(keyFileInItsFolder || dayLog || store || library) << file.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(SandboxFaultOrders, FaultOrderRoadTest, testing::ValuesIn(faultOrders),
                         [](const testing::TestParamInfo<FaultOrder>& info) { return std::string(info.param.name); });
