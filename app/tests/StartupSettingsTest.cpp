/*
 * Drives loadStartupSettings against a settings file that is broken in one way per case, or
 * absent, and checks what follows on a shown lookup window. A message box appears, titled like the
 * window, with a fixed headline and a per-case detail. The same detail goes to the console log and
 * appears among the box's accessible names. Once the box is closed and a lookup is submitted, that
 * detail comes back as the screen's warning. Each case starts from DeploymentSettings::reset(), so
 * settings loaded by an earlier case do not carry over.
 */
#include "extensions/StartupSettings.h"

#include "pages/A1ProtocolWidget.h"
#include "pages/WarningContainerProtocolWidget.h"
#include "widgets/PasswordField.h"
#include "support/AccessibleTree.h"
#include "support/ChangedDeployment.h"
#include "support/ConsoleCapture.h"
#include "support/FileText.h"
#include "support/FrameTestSupport.h"
#include "support/TestPki.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using test_support::writeFile;

// Settings that cannot be read are said in a box over the window, headline
// and detail in Portuguese, the path named as written; and the lookup,
// tried afterwards, names the same cause rather than a setting the file has.
TEST(StartupSettingsTest, ABoxSaysInPortugueseWhyTheSettingsCannotBeReadAndTheLookupSaysTheSame)
{
    QTemporaryDir folder;
    const QString ini = folder.filePath(QStringLiteral("deployment.ini"));
    const QString largeCa = folder.filePath(QStringLiteral("large.pem"));
    const QByteArray pem = tlsIdentity().certificatePem;
    // Writing the certificate limit / size + 1 times always passes the limit under integer
    // division: with a 1000-byte PEM and a limit of 4194304, it is written 4195 times, 4195000
    // bytes.
    writeFile(largeCa, pem.repeated(DeploymentSettings::maxCaFileBytes / pem.size() + 1));
    const QString noPem = folder.filePath(QStringLiteral("no.pem"));
    writeFile(noPem, "not a certificate\n");
    const QString missing = folder.filePath(QStringLiteral("none.ini"));
    // A name that would be markup, were it not shown as written.
    const QString markupCa = folder.filePath(QStringLiteral("<b>ca</b> <font color=red>x</font>.pem"));

    struct Case {
        const char* name;
        QMap<QString, QString> values; // the settings file's, when it is written
        QString path;                  // the file read
        QString detail;
    };
    // Builds every required setting except the named one, for the cases where a setting is absent.
    const auto without = [](const char* key) {
        QMap<QString, QString> values = withRequiredSettings();
        values.remove(QLatin1String(key));
        return values;
    };
    // Builds every required setting with one of them replaced; an empty value, as given for the
    // client secret, must count as absent.
    const auto with = [](const char* key, const QString& value) {
        return withRequiredSettings({{QLatin1String(key), value}});
    };
    const Case cases[] = {
        {"extra CA file too large", with("tls/extraCaFile", largeCa), ini,
         QStringLiteral("Problema no arquivo de CA adicional: Arquivo maior que 4194304 bytes: ") + largeCa},
        {"extra CA file a folder", with("tls/extraCaFile", folder.path()), ini,
         QStringLiteral("Problema no arquivo de CA adicional: Não é um arquivo comum: ") + folder.path()},
        {"extra CA file without PEM", with("tls/extraCaFile", noPem), ini,
         QStringLiteral("O arquivo de CA adicional não contém certificado PEM: ") + noPem},
        {"extra CA file missing, named with markup", with("tls/extraCaFile", markupCa), ini,
         QStringLiteral("Problema no arquivo de CA adicional: Arquivo não encontrado: ") + markupCa},
        {"timeout that is no number", with("backend/timeoutSeconds", QStringLiteral("abc")), ini,
         QStringLiteral("A configuração backend/timeoutSeconds não é um número de segundos de 0 a 3600: abc")},
        {"no client identifier", without("identity/clientId"), ini,
         QStringLiteral("Configuração da instalação ausente: identity/clientId")},
        {"no client secret", with("identity/clientSecret", QString()), ini,
         QStringLiteral("Configuração da instalação ausente: identity/clientSecret")},
        {"no backend host", without("backend/host"), ini,
         QStringLiteral("Configuração da instalação ausente: backend/host")},
        {"no settings file", {}, missing,
         QStringLiteral("Problema no arquivo de configurações da instalação (%1): Arquivo não encontrado: %1").arg(missing)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeploymentSettings::reset();
        // An empty map writes nothing, so the missing-file case reads a path that was never
        // created.
        if (!c.values.isEmpty())
            writeDeploymentIni(ini, c.values);
        ShownWindow<A1ProtocolWidget> window;
        // The window is given a title here so the test can check that the box takes the window's
        // title.
        window.navigator->setWindowTitle(QStringLiteral("Talvor Varentis"));
        // Created before the load so that it captures the line the load writes.
        ConsoleCapture console;
        loadStartupSettings(*window.navigator, c.path);

        auto* box = window.navigator->findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Talvor Varentis"));
        EXPECT_EQ(box->text(), QStringLiteral("Não foi possível ler as configurações da instalação. "
                                              "A aplicação não conseguirá se conectar aos serviços."));
        EXPECT_EQ(box->informativeText().toStdString(), c.detail.toStdString());
        // As a reader finds it: every character as written.
        EXPECT_TRUE(shownAccessibleNames(box).contains(c.detail)) << shownAccessibleNames(box).join(u'|').toStdString();
        EXPECT_TRUE(console.lines().contains(c.detail));

        // The box is closed first so the lookup can run; the lookup must then report the same
        // settings fault, not a complaint about some other setting.
        box->button(QMessageBox::Ok)->click();
        QTest::keyClicks(window.firstScreen->protocolField(), QStringLiteral("1000001"));
        QTest::keyClicks(window.firstScreen->passwordField(), QStringLiteral("senha123"));
        clickThroughWindow(window.footer()->nextButton());
        QTRY_VERIFY(window.firstScreen->warning() != nullptr);
        EXPECT_EQ(window.firstScreen->warning()->message().toStdString(), c.detail.toStdString());
    }
}
