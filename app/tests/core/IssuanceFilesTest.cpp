/*
 * Tests the checks that keep an issuance's files in their folders. StringUtils::isFileNamePart
 * decides whether a protocol number may name a file, fileNamePartRefused builds the logged message
 * for a refused one, and CspService::issueCertificateA1 stops before its first step when the check
 * fails. The last test points the Downloads folder elsewhere through an XDG user-dirs file and
 * checks that the folders the run creates are owner-only.
 */
#include "exception/AppException.h"
#include "services/CspService.h"
#include "support/Await.h"
#include "support/ConsoleCapture.h"
#include "support/FilesBelow.h"
#include "support/RecordedProgress.h"
#include "utils/StringUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using test_support::await;

namespace {

// Points the user's Downloads folder somewhere else while it lives; the
// platform reads it from the user-dirs file of the configuration folder.
class DownloadsElsewhere
{
public:
    // Writes XDG_DOWNLOAD_DIR into a user-dirs.dirs file in its own temporary folder, points
    // XDG_CONFIG_HOME there and keeps the previous value to put back.
    explicit DownloadsElsewhere(const QString& downloads)
        : m_previous(qgetenv("XDG_CONFIG_HOME"))
    {
        QFile dirs(m_config.filePath(QStringLiteral("user-dirs.dirs")));
        if (dirs.open(QIODevice::WriteOnly))
            dirs.write("XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(downloads) + "\"\n");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }
    // Restores the saved variable; the members, including the temporary folder, are destroyed only
    // after this body runs.
    ~DownloadsElsewhere() { qputenv("XDG_CONFIG_HOME", m_previous); }

private:
    QByteArray m_previous;
    // Owns the temporary configuration folder, which is removed along with it when the object
    // goes.
    QTemporaryDir m_config;
};

// Runs the issuance to its end, whatever the end.
void runIssuance(const QString& protocolNumber, RecordedProgress& progress, std::optional<QString> workFolder)
{
    // Any exception is swallowed, because the callers only inspect what the run left on disk, not
    // whether it succeeded.
    try {
        await(CspService::instance().issueCertificateA1(QStringLiteral("Senha#2026"), protocolNumber, progress,
                                                        QStringLiteral("PGh0bWw+PC9odG1sPg=="), OrderInformation{},
                                                        std::move(workFolder)));
    } catch (const std::exception&) {
    }
}

} // namespace

TEST(FileNamePartTest, OnlyLettersDigitsHyphenAndUnderscoreNameAFile)
{
    // The empty text and a 64-character run fit, while 65 characters do not, so 64 is the longest
    // length accepted.
    for (const char* fit : {"", "1000001", "ABC-12_x", "0123456789012345678901234567890123456789012345678901234567890123"})
        EXPECT_TRUE(StringUtils::isFileNamePart(QString::fromLatin1(fit))) << fit;
    // Path separators, dots, blanks, backslashes, non-ASCII letters, full-width digits and a line
    // break all fail, not only the texts that would leave a folder.
    const QString unfit[] = {
        QStringLiteral("../../x"), QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("a\\b"),
        QStringLiteral("1 2"), QStringLiteral("x.pfx"), QStringLiteral("ação"), QStringLiteral("１２"),
        QStringLiteral("1\n2"), QString(65, QLatin1Char('1')),
    };
    for (const QString& text : unfit)
        EXPECT_FALSE(StringUtils::isFileNamePart(text)) << text.toStdString();
}

// A refused text goes into the log inside quotes: nothing in it may end the
// line or the quotes early, and its length stays bounded.
TEST(FileNamePartTest, ARefusedTextIsLoggedEscapedOnOneLine)
{
    // Control characters, the Unicode line and paragraph separators and the direction override
    // become escapes, quotes and backslashes are escaped, other text passes unchanged, and 70 line
    // breaks show as only 64 escapes.
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {QStringLiteral("1\n*****: Certificado instalado"), QStringLiteral("1\\n*****: Certificado instalado")},
        {QStringLiteral("a\r\tb"), QStringLiteral("a\\r\\tb")},
        {QString::fromUtf16(u"\x01\x7f\x85"), QStringLiteral("\\x01\\x7f\\x85")},
        {QString::fromUtf16(u"x\u2028y\u2029\u202E"), QStringLiteral("x\\u2028y\\u2029\\u202e")},
        {QStringLiteral("\"fim\" \\n"), QStringLiteral("\\\"fim\\\" \\\\n")},
        {QStringLiteral("ação ../１２ 😀"), QStringLiteral("ação ../１２ 😀")},
        {QString(70, QLatin1Char('\n')), QStringLiteral("\\n").repeated(64)},
    };
    const QString prefix = QStringLiteral("Número de protocolo impróprio para nome de arquivo: \"");
    for (const auto& c : cases)
        EXPECT_EQ(StringUtils::fileNamePartRefused(c.text), prefix + c.shown + QLatin1Char('"')) << c.text.toStdString();
}

TEST(IssuanceFilesTest, AProtocolNumberThatCannotNameAFileStopsTheRunBeforeAnythingIsWritten)
{
    QTemporaryDir work;
    RecordedProgress progress;
    // Both numbers fail the file-name check, so the run must throw before it reports any step or
    // creates the in folder.
    for (const QString& protocol : {QStringLiteral("../../escaped"), QStringLiteral("a/b")}) {
        ConsoleCapture console;
        try {
            await(CspService::instance().issueCertificateA1(QStringLiteral("Senha#2026"), protocol, progress,
                                                            QStringLiteral("PGh0bWw+PC9odG1sPg=="),
                                                            OrderInformation{}, work.filePath(QStringLiteral("in"))));
            ADD_FAILURE() << "the run went on with " << protocol.toStdString();
        } catch (const AppException& error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("Número de protocolo impróprio para nome de arquivo: \"") + protocol + QLatin1Char('"'));
        }
    }
    EXPECT_EQ(progress.steps, QStringList());
    EXPECT_EQ(filesBelow(work.path()), QStringList());
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("in"))));
}

TEST(IssuanceFilesTest, MissingKeyFileAndCopyFoldersAreMadeOwnerOnly)
{
    QTemporaryDir home;
    const QString downloads = home.filePath(QStringLiteral("Transferências"));
    const QString retryFolder = home.filePath(QStringLiteral("retry"));
    DownloadsElsewhere elsewhere(downloads);
    // Confirms that the redirection took effect before the run, so the checks below look at the
    // folder it points to.
    ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), downloads);

    RecordedProgress progress;
    // Neither folder exists beforehand and the run's outcome is ignored, so any folder found
    // afterwards was made by the run.
    runIssuance(QStringLiteral("1"), progress, retryFolder);

    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const QString& folder : {downloads, retryFolder}) {
        const QFileInfo made(folder);
        EXPECT_TRUE(made.isDir()) << folder.toStdString();
        // The User bits are masked out because Qt sets them for the current user's access, and
        // what remains must be the owner's three bits with no group or other bits.
        EXPECT_EQ(made.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser), ownerOnly)
            << folder.toStdString();
    }
}
