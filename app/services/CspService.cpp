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

#include <QCoroTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QSysInfo>

namespace {

const QString emptyText;

QString where(const char* function)
{
    return QStringLiteral("at ") + QLatin1String(function);
}

// The run's progress, under the names the steps use.
class Overlay
{
public:
    explicit Overlay(IssuanceProgress& progress)
        : m_progress(progress)
    {
    }
    void show(const QString& message) { m_progress.showStep(message); }
    void hide() { m_progress.hide(); }

private:
    IssuanceProgress& m_progress;
};

QString applicationSupportFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        throw AppException(QStringLiteral("Pasta de suporte da aplicação indisponível"));
    return folder;
}

QString readAsset(const QString& relativePath)
{
    QFile file(assetFile(relativePath));
    if (!file.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("Arquivo não encontrado: ") + relativePath + QStringLiteral(" - ")
                           + file.errorString());
    return QString::fromUtf8(file.readAll());
}

// The Downloads folder may not exist yet; it is made owner-only, as it will
// hold the key.
void ensureFolder(const QString& folder)
{
    if (QFileInfo(folder).isDir())
        return;
    if (!QDir().mkpath(folder)
        || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        LogUtils::instance().log(QStringLiteral("Falha ao criar a pasta ") + folder);
}

// Copies into a fresh file beside the destination, owner-only as the key is,
// and puts it in place in one step, so no half copy is ever left.
void copyReplacing(const QString& from, const QString& to)
{
    if (QFileInfo(from).absoluteFilePath() == QFileInfo(to).absoluteFilePath())
        return; // a retry already wrote the key file into the Downloads folder
    QFile source(from);
    QSaveFile target(to);
    const bool copied = source.open(QIODevice::ReadOnly) && target.open(QIODevice::WriteOnly)
        && target.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && target.write(source.readAll()) == source.size() && target.commit();
    if (!copied)
        LogUtils::instance().log(QStringLiteral("Falha ao copiar o certificado para ") + to + QStringLiteral(": ")
                                 + (target.error() != QFileDevice::NoError ? target.errorString() : source.errorString()));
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

QCoro::Task<std::optional<QString>> CspService::issueCertificateA1(QString password, QString protocolNumber,
                                                                   IssuanceProgress& progress, QString tutContent,
                                                                   OrderInformation order,
                                                                   std::optional<QString> tempDirPath)
{
    auto& logger = LogUtils::instance();
    auto& issueService = IssueService::instance();
    Overlay overlay(progress);
    const OrderInformationData data = order.data.value_or(OrderInformationData{});
    const QString orderId = data.id.value_or(emptyText);

    // The protocol number comes from the backend and names the key file.
    if (!StringUtils::isFileNamePart(protocolNumber))
        throw AppException(StringUtils::fileNamePartRefused(protocolNumber));
    const QString fileName = QStringLiteral("certificado_") + protocolNumber + QStringLiteral(".pfx");
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString support = applicationSupportFolder();
    const QString workFolder = tempDirPath.value_or(support);
    const QString copyFolder = downloads.isEmpty() ? support : downloads;
    ensureFolder(workFolder);
    ensureFolder(copyFolder);
    const QString workPath = workFolder + QDir::separator() + fileName;
    const QString copyPath = copyFolder + QDir::separator() + fileName;

    overlay.show(QStringLiteral("Aguarde, gerando a CSR"));
    // The native call blocks the window: let it draw the message first.
    const std::chrono::milliseconds drawPause(100);
    co_await QCoro::sleepFor(drawPause);

    const QString escapedWorkPath = StringUtils::escapeUnicode(workPath);
    const CsrResult csrResult = co_await generateCsrA1(tutContent, password, escapedWorkPath);

    overlay.show(QStringLiteral("Aguarde, estamos emitindo o certificado"));
    IssueResponse issued;
    try {
        const IssueRequest request = IssueRequest::from(order, csrResult.csr);
        issued = co_await issueService.issueCertificate(request);
    } catch (const FormatException&) {
        throw; // an order the request cannot be built from: no retry mends it
    } catch (const std::exception& error) {
        logger.log(QStringLiteral("Erro ao emitir certificado no bff: ") + errorText(error) + QStringLiteral(" - ")
                   + where(Q_FUNC_INFO));
        logger.log(QStringLiteral("Erro ao emitir certificado no bff"));
        overlay.hide();
        co_return std::nullopt;
    }

    // An answer without the certificate goes on with an empty one; the
    // installation then fails and the key file decides.
    const QString certificatePem = issued.data ? issued.data->csr.value_or(emptyText) : emptyText;
    const QString certificateB64 = CertificateUtils::pemToBase64(certificatePem);
    const QString csrB64 = CertificateUtils::pemCsrToBase64(csrResult.csr);

    overlay.show(QStringLiteral("Aguarde, estamos subindo a assinatura do termo."));
    TutSignedResponse tutAnswer;
    try {
        tutAnswer = co_await issueService.updateTutSign(orderId, csrResult.tutSign);
    } catch (const std::exception& error) {
        logger.log(QStringLiteral("Erro ao atualizar a assinatura do tut: ") + errorText(error) + QStringLiteral(" - ")
                   + where(Q_FUNC_INFO));
        logger.log(QStringLiteral("Erro ao atualizar a assinatura do tut"));
        overlay.hide();
        co_return std::nullopt;
    }
    logger.log(QStringLiteral("TutSignedResponse{message: ") + tutAnswer.message.value_or(QStringLiteral("null"))
               + QStringLiteral("}"));

    overlay.show(QStringLiteral("Aguarde, estamos instalando o certificado"));
    bool installed = false;
    try {
        const QString productCode = data.productIdentifier.value_or(emptyText);
        installed = co_await installCertificateA1(password, certificateB64, escapedWorkPath, productCode);
    } catch (const std::exception& error) {
        logger.log(QStringLiteral("erro ao instalar certificado: ") + errorText(error) + QStringLiteral(" - ")
                   + where(Q_FUNC_INFO));
        installed = false;
    }
    if (!installed) {
        logger.log(QStringLiteral("Houve um problema na instalação do certificado"));
        // The library rewrites the key file as PKCS#12 before the store import;
        // a key file that no longer reads as text was installed. A missing
        // one was not: nothing would be there to copy.
        bool keyFileLeft = true;
        if (QFileInfo::exists(workPath))
            keyFileLeft = co_await isPfxString(workPath);
        if (keyFileLeft) {
            overlay.hide();
            co_return std::nullopt;
        }
    }

    copyReplacing(workPath, copyPath);

    overlay.show(QStringLiteral("Aguarde, estamos finalizando a requisição"));
    bool finished = false;
    try {
        finished = co_await issueService.finishCertificate(orderId, protocolNumber, csrB64, certificateB64);
    } catch (const std::exception& error) {
        // The certificate is installed and copied: a lost report must not
        // send the customer to issue another one. Logged like a refused one.
        logger.log(QStringLiteral("Falha ao finalizar a requisição: ") + errorText(error));
        finished = true;
    }
    if (finished) {
        overlay.show(QStringLiteral("Parabéns! Certificado emitido com sucesso!"));
        co_await QCoro::sleepFor(m_successPause);
    }
    overlay.hide();
    co_return certificatePem;
}

QCoro::Task<CsrResult> CspService::generateCsrA1(QString tutContent, QString password, QString escapedPath)
{
    CsrResult result = co_await CspRepository::instance().generateCsrA1(tutContent, password, escapedPath);
    if (result.tutSign.isEmpty() && !CertificateUtils::isBase64(CertificateUtils::pemCsrToBase64(result.csr))) {
        // The library answered with its diagnostic text: it travels on as the
        // request, with what helps to read it.
        const QString productName = QSysInfo::prettyProductName();
        LogUtils::instance().log(QStringLiteral("Running on ") + productName);
        result.csr += QStringLiteral("  -  os: ") + productName + QStringLiteral("  - filepah: ") + escapedPath;
    }
    co_return result;
}

QCoro::Task<bool> CspService::installCertificateA1(QString password, QString certificateB64, QString escapedPath,
                                                   QString productCode)
{
    LogUtils::instance().log(QStringLiteral(">installCertificateA1 - certificateB64: ") + certificateB64
                             + QStringLiteral(" - fPath: ") + escapedPath);
    const QString firstCa = readAsset(CertificateUtils::assetAc1Certificate(productCode));
    const QString secondCa = readAsset(CertificateUtils::assetAc2Certificate(productCode));
    const QString rootCa = readAsset(CertificateUtils::assetRootCertificate());
    const bool installed = co_await CspRepository::instance().installCertificateA1WithChain(
        password, certificateB64, firstCa, secondCa, rootCa, escapedPath);
    co_return installed;
}

QCoro::Task<bool> CspService::isPfxString(QString file)
{
    QFile key(file);
    if (!key.open(QIODevice::ReadOnly)) {
        LogUtils::instance().log(key.errorString());
        co_return false;
    }
    const QByteArray bytes = key.readAll();
    if (key.error() != QFileDevice::NoError) {
        LogUtils::instance().log(key.errorString());
        co_return false;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        LogUtils::instance().log(QStringLiteral("Failed to decode data using encoding 'utf-8', path = '") + file
                                 + QStringLiteral("'"));
        co_return false;
    }
    co_return true;
}
