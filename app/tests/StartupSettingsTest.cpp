#include "extensions/StartupSettings.h"

#include "support/ChangedDeployment.h"
#include "support/ConsoleCapture.h"
#include "support/FileText.h"
#include "support/TestPki.h"

#include <QMessageBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using test_support::writeFile;

// Settings that cannot be read are said in a box over the window, headline
// and detail in Portuguese; the path named stays as it is.
TEST(StartupSettingsTest, ABoxSaysInPortugueseWhyTheSettingsCannotBeRead)
{
    QTemporaryDir folder;
    const QString ini = folder.filePath(QStringLiteral("deployment.ini"));
    const QString largeCa = folder.filePath(QStringLiteral("large.pem"));
    const QByteArray pem = tlsIdentity().certificatePem;
    writeFile(largeCa, pem.repeated(DeploymentSettings::maxCaFileBytes / pem.size() + 1));
    const QString noPem = folder.filePath(QStringLiteral("no.pem"));
    writeFile(noPem, "not a certificate\n");
    const QString missing = folder.filePath(QStringLiteral("none.ini"));

    struct Case {
        const char* name;
        QMap<QString, QString> values; // the settings file's, when it is written
        QString path;                  // the file read
        QString detail;
    };
    const auto withCa = [](const QString& ca) {
        return QMap<QString, QString>{{QStringLiteral("backend/host"), QStringLiteral("bff.example")},
                                      {QStringLiteral("tls/extraCaFile"), ca}};
    };
    const Case cases[] = {
        {"extra CA file too large", withCa(largeCa), ini,
         QStringLiteral("Problema no arquivo de CA adicional: Arquivo maior que 4194304 bytes: ") + largeCa},
        {"extra CA file a folder", withCa(folder.path()), ini,
         QStringLiteral("Problema no arquivo de CA adicional: Não é um arquivo comum: ") + folder.path()},
        {"extra CA file without PEM", withCa(noPem), ini,
         QStringLiteral("O arquivo de CA adicional não contém certificado PEM: ") + noPem},
        {"timeout that is no number", {{QStringLiteral("backend/timeoutSeconds"), QStringLiteral("abc")}}, ini,
         QStringLiteral("A configuração backend/timeoutSeconds não é um número de segundos de 0 a 3600: abc")},
        {"no settings file", {}, missing,
         QStringLiteral("Problema no arquivo de configurações da instalação (%1): Arquivo não encontrado: %1").arg(missing)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.values.isEmpty())
            writeDeploymentIni(ini, c.values);
        QWidget window;
        window.setWindowTitle(QStringLiteral("Talvor Varentis"));
        window.show();
        ConsoleCapture console;
        loadStartupSettings(window, c.path);

        auto* box = window.findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Talvor Varentis"));
        EXPECT_EQ(box->text(), QStringLiteral("Não foi possível ler as configurações da instalação. "
                                              "A aplicação não conseguirá se conectar aos serviços."));
        EXPECT_EQ(box->informativeText().toStdString(), c.detail.toStdString());
        EXPECT_TRUE(console.lines().contains(c.detail));
    }
}
