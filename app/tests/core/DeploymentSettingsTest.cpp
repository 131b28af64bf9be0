/*
 * Tests the loading of the installation's INI settings through DeploymentSettings::load, which
 * either replaces the settings that current() returns or throws an AppException and leaves the
 * earlier ones in force. Each test writes a file into a temporary folder, loads it and reads
 * current() back. The tests cover timeouts in decimal seconds with defaults, values kept as
 * written, files refused before parsing, the extra CA file and the required keys. The last test
 * also checks that DeploymentSettings::required reports the failure that refused the last load, so
 * the order of the reset, load and required calls matters there.
 */
#include "exception/AppException.h"
#include "support/ChangedDeployment.h"
#include "support/FileText.h"
#include "support/TestPki.h"
#include "utils/DeploymentSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

using test_support::writeFile;

TEST(DeploymentSettingsTest, TimeoutsAreDecimalSecondsWithDefaultsAndNonsenseIsRefused)
{
    QTemporaryDir folder;
    // Writes a complete file on each call and adds a timeout key only when its argument is not a
    // null QString, so passing QString() leaves that key out and exercises its default.
    const auto load = [&](const QString& identity, const QString& backend) {
        const QString path = folder.filePath(QStringLiteral("deployment.ini"));
        QMap<QString, QString> values = withRequiredSettings();
        if (!identity.isNull())
            values.insert(QStringLiteral("identity/timeoutSeconds"), identity);
        if (!backend.isNull())
            values.insert(QStringLiteral("backend/timeoutSeconds"), backend);
        writeDeploymentIni(path, values);
        DeploymentSettings::load(path);
    };

    // With both keys absent the defaults apply: 30 s for the identity provider and 90 s for the
    // backend.
    load(QString(), QString());
    EXPECT_EQ(DeploymentSettings::current().identityTimeout, 30s);
    EXPECT_EQ(DeploymentSettings::current().backendTimeout, 90s);
    // Fractions count and blanks around the number are dropped: "0.25" becomes 250 ms and " 120 "
    // becomes 120 s.
    load(QStringLiteral("0.25"), QStringLiteral(" 120 "));
    EXPECT_EQ(DeploymentSettings::current().identityTimeout, 250ms);
    EXPECT_EQ(DeploymentSettings::current().backendTimeout, 120s);

    // Each refused value is tried in either key while the other holds a valid 1, and all of them
    // throw: zero, a negative, text, a value above 3600, nan and inf.
    for (const char* wrong : {"0", "-1", "abc", "3601", "nan", "inf"}) {
        EXPECT_THROW(load(QString::fromLatin1(wrong), QStringLiteral("1")), AppException) << wrong;
        EXPECT_THROW(load(QStringLiteral("1"), QString::fromLatin1(wrong)), AppException) << wrong;
        // The settings in force stay as they were.
        EXPECT_EQ(DeploymentSettings::current().identityTimeout, 250ms);
    }
}

TEST(DeploymentSettingsTest, ValuesAreTakenAsWritten)
{
    struct Case
    {
        const char* name;
        QByteArray line; // the clientSecret line of the [identity] section
        QString value;
    };
    // The expected value is the raw text after the first = on the line. Commas, semicolons, a
    // leading @, quotes, backslashes and percent escapes get no special meaning, while blanks
    // around the key and the value and a trailing carriage return are dropped.
    const Case cases[] = {
        {"comma", "clientSecret=ab,cd", QStringLiteral("ab,cd")},
        {"trailing comma", "clientSecret=abcd,", QStringLiteral("abcd,")},
        {"semicolon", "clientSecret=ab;cd", QStringLiteral("ab;cd")},
        {"double at", "clientSecret=@@ab", QStringLiteral("@@ab")},
        {"variant prefix with a huge length",
         QByteArray("clientSecret=@Variant(\\0\\0\\0\\x7f\\xff\\xff\\xff\\xff)"),
         QStringLiteral("@Variant(\\0\\0\\0\\x7f\\xff\\xff\\xff\\xff)")},
        {"back slashes", "clientSecret=C:\\certs\\ca.pem", QStringLiteral("C:\\certs\\ca.pem")},
        {"quotes", "clientSecret=\"ab cd\"", QStringLiteral("\"ab cd\"")},
        {"equals sign", "clientSecret=ab=cd==", QStringLiteral("ab=cd==")},
        {"blanks around", "  clientSecret =  ab cd \t", QStringLiteral("ab cd")},
        {"percent escapes", "clientSecret=%U00E7%20", QStringLiteral("%U00E7%20")},
        {"accents", "clientSecret=ação", QStringLiteral("ação")},
        {"carriage return line end", "clientSecret=abcd\r", QStringLiteral("abcd")},
    };
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("deployment.ini"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each file starts with a UTF-8 byte order mark and has ; and # comment lines around its
        // sections, so every case also shows that these are skipped and that both host lines still
        // load beside the varying secret.
        writeFile(path, "\xEF\xBB\xBF; written by hand\n[identity]\nhost=id.example:8443\nclientId=id\n" + c.line
                            + "\n# the backend\n[backend]\nhost=bff.example\n");
        // ASSERT stops the test at the first throw, so the checks below never read settings left
        // over from an earlier case.
        ASSERT_NO_THROW(DeploymentSettings::load(path));
        EXPECT_EQ(DeploymentSettings::current().clientSecret, c.value);
        EXPECT_EQ(DeploymentSettings::current().identityHost, QStringLiteral("id.example:8443"));
        EXPECT_EQ(DeploymentSettings::current().backendHost, QStringLiteral("bff.example"));
    }
}

TEST(DeploymentSettingsTest, AFileThatCannotBeSettingsIsRefusedAtOnceAndTheSettingsStay)
{
    QTemporaryDir folder;
    const QString good = folder.filePath(QStringLiteral("good.ini"));
    writeDeploymentIni(good, withRequiredSettings({{QStringLiteral("backend/host"), QStringLiteral("kept.example")}}));
    // A valid file is loaded first, so that after each refused case the test can show that
    // backend/host is still kept.example.
    DeploymentSettings::load(good);

    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    // A FIFO with no writer blocks an open for reading, so this case can only finish if the file's
    // type is checked before it is read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto written = [&](const char* name, const QByteArray& content) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        writeFile(path, content);
        return path;
    };
    struct Case
    {
        const char* name;
        QString path;
        const char* said; // part of the error text
    };
    // The size case holds a ten-byte section header plus maxFileBytes filler bytes, a limit the
    // message gives as 65536. The long-line case has a 5005-byte second line against a 4096-byte
    // bound. Line numbers in the messages count from 1.
    const Case cases[] = {
        {"missing", folder.filePath(QStringLiteral("none.ini")), "Arquivo não encontrado: "},
        {"folder", folder.path(), "Não é um arquivo comum: "},
        {"endless device", QStringLiteral("/dev/zero"), "Não é um arquivo comum: "},
        {"FIFO without a writer", fifo, "Não é um arquivo comum: "},
        {"too large", written("large.ini", "[backend]\n" + QByteArray(DeploymentSettings::maxFileBytes, ';')),
         "Arquivo maior que 65536 bytes: "},
        {"line too long", written("long.ini", "[backend]\nhost=" + QByteArray(5000, 'a') + "\n"), "Linha 2: mais longa que 4096 bytes"},
        {"not UTF-8", written("latin1.ini", "[backend]\nhost=a\xe7\xe3o\n"), "Linha 2: texto que não é UTF-8"},
        {"no key=value", written("bare.ini", "[backend]\nhost\n"), "Linha 2: não está na forma chave=valor"},
        {"no key", written("nokey.ini", "[backend]\n=value\n"), "Linha 2: nenhuma chave antes do ="},
        {"open section", written("section.ini", "[backend\nhost=a\n"), "Linha 1: o nome de uma seção deve estar entre [ e ]"},
    };
    // Each message must start with the common prefix, contain the case's text and name the path,
    // and whether the load threw or not, the earlier settings must remain.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            DeploymentSettings::load(c.path);
            ADD_FAILURE() << "loaded";
        } catch (const AppException& error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("Problema no arquivo de configurações da instalação (")))
                << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.said))) << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(c.path)) << error.message().toStdString();
        }
        EXPECT_EQ(DeploymentSettings::current().backendHost, QStringLiteral("kept.example"));
    }
}

TEST(DeploymentSettingsTest, TheExtraCaFileIsARegularFileOfBoundedSizeHoldingPem)
{
    QTemporaryDir folder;
    const QString ini = folder.filePath(QStringLiteral("deployment.ini"));
    // Writes a settings file whose tls/extraCaFile points at the given path and loads it, so a bad
    // CA file makes the whole settings file fail to load.
    const auto loadWithCa = [&](const QString& caPath) {
        writeDeploymentIni(ini, withRequiredSettings({{QStringLiteral("tls/extraCaFile"), caPath}}));
        DeploymentSettings::load(ini);
    };

    const QByteArray pem = tlsIdentity().certificatePem;
    const QString caPath = folder.filePath(QStringLiteral("ca.pem"));
    writeFile(caPath, pem);
    // A relative path is taken from the settings file's folder.
    ASSERT_NO_THROW(loadWithCa(QStringLiteral("ca.pem")));
    // One certificate parsed from the file gives one entry, and this is the count that each
    // refused case below must leave in place.
    ASSERT_EQ(DeploymentSettings::current().extraCaCertificates.size(), 1);

    const QString fifo = folder.filePath(QStringLiteral("ca-fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString large = folder.filePath(QStringLiteral("large.pem"));
    // Certificates enough to pass the bound: refused before any is parsed.
    writeFile(large, pem.repeated(DeploymentSettings::maxCaFileBytes / pem.size() + 1));
    const QString noPem = folder.filePath(QStringLiteral("no.pem"));
    writeFile(noPem, "not a certificate\n");
    // Refused in turn: an endless device, a FIFO, a file over maxCaFileBytes, a file with no PEM
    // block and a path that does not exist.
    for (const QString& wrong : {QStringLiteral("/dev/zero"), fifo, large, noPem, folder.filePath(QStringLiteral("none.pem"))}) {
        SCOPED_TRACE(wrong.toStdString());
        EXPECT_THROW(loadWithCa(wrong), AppException);
        EXPECT_EQ(DeploymentSettings::current().extraCaCertificates.size(), 1);
    }
}

// Without a host, the client identifier or the client secret no request can
// be made: the file is refused at once, naming what it lacks, and a request
// made afterwards names the same failure, not the setting it looked up.
TEST(DeploymentSettingsTest, AFileWithoutAHostOrTheClientsIdentityIsRefusedAndRequestsNameWhy)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("deployment.ini"));
    // Each of the four required keys is tried both absent and present with an empty value, and
    // both forms must give the same message naming that key.
    for (const char* key : {"identity/host", "identity/clientId", "identity/clientSecret", "backend/host"}) {
        for (const bool empty : {false, true}) {
            SCOPED_TRACE(std::string(key) + (empty ? " empty" : " absent"));
            // Each pass starts with reset, so its outcome does not rest on what the previous pass
            // loaded or failed.
            DeploymentSettings::reset();
            QMap<QString, QString> values = withRequiredSettings();
            if (empty)
                values.insert(QLatin1String(key), QString());
            else
                values.remove(QLatin1String(key));
            writeDeploymentIni(path, values);
            const QString why = QStringLiteral("Configuração da instalação ausente: ") + QLatin1String(key);
            try {
                DeploymentSettings::load(path);
                ADD_FAILURE() << "loaded";
            } catch (const AppException& error) {
                EXPECT_EQ(error.message(), why);
            }
            try {
                // The load is caught as AppException and the request as SettingsException, and
                // both must carry exactly the same text.
                DeploymentSettings::required(DeploymentSettings::current().backendHost, QStringLiteral("backend/host"));
                ADD_FAILURE() << "no failure";
            } catch (const SettingsException& error) {
                EXPECT_EQ(error.message(), why);
            }
        }
    }

    // Another failure at start is named the same way; a good file ends it.
    writeDeploymentIni(path, withRequiredSettings({{QStringLiteral("backend/timeoutSeconds"), QStringLiteral("abc")}}));
    EXPECT_THROW(DeploymentSettings::load(path), AppException);
    try {
        // An empty identity/host would fail on its own, yet the message is the timeout failure of
        // the load just above.
        DeploymentSettings::required(QString(), QStringLiteral("identity/host"));
        ADD_FAILURE() << "no failure";
    } catch (const SettingsException& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("A configuração backend/timeoutSeconds não é um número de segundos de 0 a 3600: abc"));
    }
    writeDeploymentIni(path, withRequiredSettings());
    // Once this load succeeds the earlier failure no longer colours the messages, so required
    // names the key it was given.
    DeploymentSettings::load(path);
    try {
        DeploymentSettings::required(QString(), QStringLiteral("help/centreHost"));
        ADD_FAILURE() << "no failure";
    } catch (const SettingsException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Configuração da instalação ausente: help/centreHost"));
    }
}
