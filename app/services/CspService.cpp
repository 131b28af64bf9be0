#include "services/CspService.h"

#include "exception/AppException.h"
#include "model/IssueRequest.h"
#include "repository/CspRepository.h"
#include "services/IssuanceProgress.h"
#include "services/IssueService.h"
#include "utils/AssetPaths.h"
#include "utils/CertificateUtils.h"
#include "utils/LogUtils.h"
#include "utils/StringUtils.h"
#include "utils/WorkerThread.h"

#include <QCoroTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringList>
#include <QSysInfo>

namespace {

const QString emptyText;

// Where the key file is written and where its copy goes.
struct KeyFilePaths
{
    QString work;
    QString copy;
    QStringList problems; // folders that could not be made, for the log
};

// Shows the run's steps and counts the run as under way; whichever way the
// run ends, the progress is hidden when this goes, and the count undone.
class ShownProgress
{
public:
    ShownProgress(IssuanceProgress& progress, int& runsUnderWay)
        : m_progress(progress)
        , m_runsUnderWay(runsUnderWay)
    {
        ++m_runsUnderWay;
    }
    ~ShownProgress()
    {
        settled();
        m_progress.hide();
    }
    ShownProgress(const ShownProgress&) = delete;
    ShownProgress& operator=(const ShownProgress&) = delete;

    void step(const QString& message) { m_progress.showStep(message); }
    // Nothing is lost any more if the process ends now.
    void settled()
    {
        if (m_counted)
            --m_runsUnderWay;
        m_counted = false;
    }

private:
    IssuanceProgress& m_progress;
    int& m_runsUnderWay;
    bool m_counted = true;
};

// The step's result, or its error when it failed; the failure is logged as
// failure + ": " + the error + " - at " + the function that awaited it.
template <typename T>
QCoro::Task<Attempted<T>> attempt(QCoro::Task<T> step, QString failure, const char* function)
{
    Attempted<T> attempted;
    try {
        attempted.value = co_await std::move(step);
    } catch (const std::exception& error) {
        LogUtils::instance().log(failure + QStringLiteral(": ") + errorText(error) + QStringLiteral(" - at ")
                                 + QLatin1String(function));
        attempted.error = std::current_exception();
    }
    co_return attempted;
}

// On the worker: the application-support folder, made when missing.
QString applicationSupportFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        throw AppException(QStringLiteral("Pasta de suporte da aplicação indisponível"));
    return folder;
}

// On the worker. The Downloads folder may not exist yet; it is made
// owner-only, as it will hold the key.
bool ensureFolder(const QString& folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    return QDir().mkpath(folder)
        && QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// On the worker: work folder and copy folder of the key file, made when
// missing. Throws when the application-support folder is unavailable.
KeyFilePaths keyFilePaths(const QString& fileName, const std::optional<QString>& tempDirPath)
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString support = applicationSupportFolder();
    const QString workFolder = tempDirPath.value_or(support);
    const QString copyFolder = downloads.isEmpty() ? support : downloads;
    KeyFilePaths paths{workFolder + QDir::separator() + fileName, copyFolder + QDir::separator() + fileName, {}};
    for (const QString& folder : {workFolder, copyFolder}) {
        if (!ensureFolder(folder))
            paths.problems << QStringLiteral("Falha ao criar a pasta ") + folder;
    }
    return paths;
}

// On the worker: the asset's text.
QString readAsset(const QString& relativePath)
{
    QFile file(assetFile(relativePath));
    if (!file.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("Arquivo não encontrado: ") + relativePath + QStringLiteral(" - ")
                           + file.errorString());
    return QString::fromUtf8(file.readAll());
}

// Whether the library answered the request generation with its diagnostic
// text instead of a request.
bool isDiagnostic(const CsrResult& result)
{
    return result.tutSign.isEmpty() && !CertificateUtils::isBase64(CertificateUtils::pemCsrToBase64(result.csr));
}

// On the worker. Copies into a fresh file beside the destination, owner-only
// as the key is, and puts it in place in one step, so no half copy is ever
// left. Empty when done, else what failed.
QString copyReplacing(const QString& from, const QString& to)
{
    if (QFileInfo(from).absoluteFilePath() == QFileInfo(to).absoluteFilePath())
        return {}; // a retry already wrote the key file into the Downloads folder
    QFile source(from);
    QSaveFile target(to);
    const bool copied = source.open(QIODevice::ReadOnly) && target.open(QIODevice::WriteOnly)
        && target.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && target.write(source.readAll()) == source.size() && target.commit();
    if (copied)
        return {};
    return QStringLiteral("Falha ao copiar o certificado para ") + to + QStringLiteral(": ")
        + (target.error() != QFileDevice::NoError ? target.errorString() : source.errorString());
}

// On the worker: empty when the file reads as UTF-8 text, else why not.
std::optional<QString> whyNotText(const QString& file)
{
    QFile key(file);
    if (!key.open(QIODevice::ReadOnly))
        return key.errorString();
    const QByteArray bytes = key.readAll();
    if (key.error() != QFileDevice::NoError)
        return key.errorString();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return QStringLiteral("Failed to decode data using encoding 'utf-8', path = '") + file + QStringLiteral("'");
    return std::nullopt;
}

} // namespace

CspService& CspService::instance()
{
    static CspService* const service = new CspService; // lives until the process ends
    return *service;
}

CspService::CspService()
{
    qDebug().noquote() << QStringLiteral("CspService");
}

QCoro::Task<IssuanceOutcome> CspService::issueCertificateA1(QString password, QString protocolNumber,
                                                            IssuanceProgress& progress, QString tutContent,
                                                            OrderInformation order, std::optional<QString> tempDirPath)
{
    // The protocol number comes from the backend and names the key file.
    if (!StringUtils::isFileNamePart(protocolNumber))
        throw AppException(StringUtils::fileNamePartRefused(protocolNumber));
    const QString fileName = QStringLiteral("certificado_") + protocolNumber + QStringLiteral(".pfx");
    auto findPaths = [fileName, tempDirPath] { return keyFilePaths(fileName, tempDirPath); };
    const KeyFilePaths paths = co_await WorkerThread::run(std::move(findPaths));
    for (const QString& problem : paths.problems)
        LogUtils::instance().log(problem);

    const OrderInformationData data = order.data.value_or(OrderInformationData{});
    const QString orderId = data.id.value_or(emptyText);
    const QString escapedWorkPath = StringUtils::escapeUnicode(paths.work);
    ShownProgress shown(progress, m_runsUnderWay);
    IssuanceOutcome outcome;

    shown.step(QStringLiteral("Aguarde, gerando a CSR"));
    QString diagnostic;
    const CsrResult csr = co_await generateCsrA1(tutContent, password, escapedWorkPath, diagnostic);

    shown.step(QStringLiteral("Aguarde, estamos emitindo o certificado"));
    Attempted<IssueResponse> issued = co_await requestIssuance(order, csr.csr);
    if (!issued.value) {
        // A request the library could not make is what failed, whatever
        // the backend said of its diagnostic text.
        if (!diagnostic.isEmpty()) {
            outcome.failedStep = IssuanceOutcome::Step::RequestGeneration;
            outcome.libraryCause = diagnostic;
        } else {
            outcome.failedStep = IssuanceOutcome::Step::Issuance;
        }
        outcome.error = issued.error;
        co_return outcome;
    }
    // An answer without the certificate goes on with an empty one; the
    // installation then fails and the key file decides.
    const QString certificatePem = issued.value->data ? issued.value->data->csr.value_or(emptyText) : emptyText;
    const QString certificateB64 = CertificateUtils::pemToBase64(certificatePem);

    shown.step(QStringLiteral("Aguarde, estamos subindo a assinatura do termo."));
    const Attempted<TutSignedResponse> uploaded = co_await uploadTermsSignature(orderId, csr.tutSign);
    if (!uploaded.value) {
        outcome.failedStep = IssuanceOutcome::Step::TermsSignature;
        outcome.error = uploaded.error;
        co_return outcome;
    }

    shown.step(QStringLiteral("Aguarde, estamos instalando o certificado"));
    const QString productCode = data.productIdentifier.value_or(emptyText);
    const bool goesOn =
        co_await installOrFindInstalled(password, certificateB64, escapedWorkPath, paths.work, productCode, outcome);
    if (!goesOn)
        co_return outcome;
    const bool copied = co_await copyKeyFile(paths.work, paths.copy);
    outcome.pkcs12Path = copied ? paths.copy : paths.work;

    shown.step(QStringLiteral("Aguarde, estamos finalizando a requisição"));
    co_await reportInstalled(orderId, protocolNumber, CertificateUtils::pemCsrToBase64(csr.csr), certificateB64);
    shown.settled();
    shown.step(QStringLiteral("Parabéns! Certificado emitido com sucesso!"));
    co_await QCoro::sleepFor(m_successPause);
    outcome.certificatePem = certificatePem;
    co_return outcome;
}

QCoro::Task<Attempted<IssueResponse>> CspService::requestIssuance(OrderInformation order, QString csr)
{
    // An order the request cannot be built from fails the run: no retry mends it.
    const IssueRequest request = IssueRequest::from(order, csr);
    const QString failure = QStringLiteral("Erro ao emitir certificado no bff");
    auto issuing = IssueService::instance().issueCertificate(request);
    Attempted<IssueResponse> issued = co_await attempt(std::move(issuing), failure, Q_FUNC_INFO);
    if (!issued.value)
        LogUtils::instance().log(failure);
    co_return issued;
}

QCoro::Task<Attempted<TutSignedResponse>> CspService::uploadTermsSignature(QString orderId, QString tutSign)
{
    const QString failure = QStringLiteral("Erro ao atualizar a assinatura do tut");
    auto uploading = IssueService::instance().updateTutSign(orderId, tutSign);
    Attempted<TutSignedResponse> answer = co_await attempt(std::move(uploading), failure, Q_FUNC_INFO);
    if (!answer.value) {
        LogUtils::instance().log(failure);
        co_return answer;
    }
    LogUtils::instance().log(QStringLiteral("TutSignedResponse{message: ")
                             + answer.value->message.value_or(QStringLiteral("null")) + QStringLiteral("}"));
    co_return answer;
}

QCoro::Task<bool> CspService::installOrFindInstalled(QString password, QString certificateB64, QString escapedPath,
                                                     QString workPath, QString productCode, IssuanceOutcome& outcome)
{
    auto installing = installCertificateA1(password, certificateB64, escapedPath, productCode);
    const Attempted<InstallationAnswer> answer =
        co_await attempt(std::move(installing), QStringLiteral("erro ao instalar certificado"), Q_FUNC_INFO);
    outcome.installed = answer.value && answer.value->installed;
    if (outcome.installed)
        co_return true;
    outcome.libraryCause = answer.value ? answer.value->failureCause : QString();
    LogUtils::instance().log(QStringLiteral("Houve um problema na instalação do certificado"));
    // The library rewrites the key file as PKCS#12 before the store import:
    // a key file that no longer reads as text is the certificate's, only not
    // in the stores. A missing one was not written: nothing would be there
    // to copy.
    auto exists = [workPath] { return QFileInfo::exists(workPath); };
    const bool keyFileThere = co_await WorkerThread::run(std::move(exists));
    bool pkcs12Written = false;
    if (keyFileThere)
        pkcs12Written = !co_await isPfxString(workPath);
    if (!pkcs12Written) {
        outcome.failedStep = IssuanceOutcome::Step::Installation;
        outcome.error = answer.error;
    }
    co_return pkcs12Written;
}

QCoro::Task<bool> CspService::copyKeyFile(QString workPath, QString copyPath)
{
    auto copy = [workPath, copyPath] { return copyReplacing(workPath, copyPath); };
    const QString failure = co_await WorkerThread::run(std::move(copy));
    if (!failure.isEmpty())
        LogUtils::instance().log(failure);
    co_return failure.isEmpty();
}

QCoro::Task<void> CspService::reportInstalled(QString orderId, QString protocolNumber, QString csrB64,
                                              QString certificateB64)
{
    // The certificate is installed and copied: a lost report must not send
    // the customer to issue another one. Logged, and the run goes on.
    auto reporting = IssueService::instance().finishCertificate(orderId, protocolNumber, csrB64, certificateB64);
    co_await attempt(std::move(reporting), QStringLiteral("Falha ao finalizar a requisição"), Q_FUNC_INFO);
}

QCoro::Task<CsrResult> CspService::generateCsrA1(QString tutContent, QString password, QString escapedPath,
                                                 QString& diagnostic)
{
    CsrResult result = co_await CspRepository::instance().generateCsrA1(tutContent, password, escapedPath);
    if (isDiagnostic(result)) {
        diagnostic = result.csr.trimmed();
        // The library answered with its diagnostic text: it travels on as the
        // request, with what helps to read it.
        const QString productName = QSysInfo::prettyProductName();
        LogUtils::instance().log(QStringLiteral("Running on ") + productName);
        result.csr += QStringLiteral("  -  os: ") + productName + QStringLiteral("  - filepah: ") + escapedPath;
    }
    co_return result;
}

QCoro::Task<InstallationAnswer> CspService::installCertificateA1(QString password, QString certificateB64, QString escapedPath,
                                                   QString productCode)
{
    LogUtils::instance().log(QStringLiteral(">installCertificateA1 - certificateB64: ") + certificateB64
                             + QStringLiteral(" - fPath: ") + escapedPath);
    const QStringList chainFiles{CertificateUtils::assetAc1Certificate(productCode),
                                 CertificateUtils::assetAc2Certificate(productCode),
                                 CertificateUtils::assetRootCertificate()};
    auto readChain = [chainFiles] {
        QStringList chain;
        for (const QString& file : chainFiles)
            chain << readAsset(file);
        return chain;
    };
    const QStringList chain = co_await WorkerThread::run(std::move(readChain));
    const InstallationAnswer installed = co_await CspRepository::instance().installCertificateA1WithChain(
        password, certificateB64, chain[0], chain[1], chain[2], escapedPath);
    co_return installed;
}

QCoro::Task<bool> CspService::isPfxString(QString file)
{
    auto check = [file] { return whyNotText(file); };
    const std::optional<QString> problem = co_await WorkerThread::run(std::move(check));
    if (problem)
        LogUtils::instance().log(*problem);
    co_return !problem;
}
