#include "support/IssuanceFixture.h"

#include "repository/CspRepository.h"
#include "services/CspService.h"
#include "services/IssueService.h"
#include "support/Await.h"
#include "support/WorkFolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <chrono>

namespace test_support {

const QStringList roadMessages = {
    QStringLiteral("Aguarde, gerando a CSR"),
    QStringLiteral("Aguarde, estamos emitindo o certificado"),
    QStringLiteral("Aguarde, estamos subindo a assinatura do termo."),
    QStringLiteral("Aguarde, estamos instalando o certificado"),
    QStringLiteral("Aguarde, estamos finalizando a requisição"),
    QStringLiteral("Parabéns! Certificado emitido com sucesso!"),
};

QString installNativeLibrary(const QString& folder)
{
    const QString path = folder + QStringLiteral("/native/") + CspRepository::libraryFileName;
    if (!QDir(folder).mkpath(QStringLiteral("native")))
        return QStringLiteral("cannot make ") + folder + QStringLiteral("/native");
    if (!QFile::exists(path) && !QFile::copy(QStringLiteral(QUILLON_NATIVE_LIBRARY), path))
        return QStringLiteral("cannot copy the library to ") + path;
    return {};
}

QString installCaAssets(const QString& sandboxOutFolder)
{
    const QDir from(sandboxOutFolder + QStringLiteral("/assets/certificados"));
    const QString to = QCoreApplication::applicationDirPath() + QStringLiteral("/assets/certificados/");
    if (!QDir().mkpath(to))
        return QStringLiteral("cannot make ") + to;
    for (const QString& name : from.entryList(QDir::Files)) {
        QFile source(from.filePath(name));
        QSaveFile file(to + name);
        if (!source.open(QIODevice::ReadOnly) || !file.open(QIODevice::WriteOnly) || file.write(source.readAll()) < 0
            || !file.commit())
            return QStringLiteral("cannot copy ") + name + QStringLiteral(" to ") + to;
    }
    return {};
}

} // namespace test_support

void IssuanceFixture::SetUp()
{
    SandboxFixture::SetUp();
    ASSERT_FALSE(workFolder().isEmpty());
    QDir::setCurrent(workFolder());
    const QString failure = test_support::installCaAssets(outFolder());
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    CspService::instance().setSuccessPause(std::chrono::milliseconds(20));
}

void IssuanceFixture::TearDown()
{
    QDir::setCurrent(m_previous);
    SandboxFixture::TearDown();
}

QString IssuanceFixture::workFolder()
{
    return test_support::workFolder();
}

void IssuanceFixture::installLibrary(const QString& folder)
{
    const QString failure = test_support::installNativeLibrary(folder);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
}

OrderInformation IssuanceFixture::lookUp(const QString& protocolNumber)
{
    return test_support::await(IssueService::instance().getOrderInformation(protocolNumber, QStringLiteral("senha123")));
}

QString IssuanceFixture::termsOf(const OrderInformation& order)
{
    return test_support::await(IssueService::instance().getTut(order.data->id.value())).data->tutContent.value();
}
