/*
 * Puts what a whole issuance needs in place, outside any test framework: the native library goes
 * into a folder's native subfolder, and the sandbox's CA files go into the application's assets
 * folder. Both functions return an empty text on success and a reason otherwise, leaving the
 * caller to decide how to fail.
 */
#include "support/IssuanceSetUp.h"

#include "repository/CspRepository.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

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
    // An existing library is kept, so repeated calls copy it only once.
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
        // QSaveFile writes to a temporary file and renames it on commit, so a process reading the
        // folder never sees a half-written certificate.
        QSaveFile file(to + name);
        if (!source.open(QIODevice::ReadOnly) || !file.open(QIODevice::WriteOnly) || file.write(source.readAll()) < 0
            || !file.commit())
            return QStringLiteral("cannot copy ") + name + QStringLiteral(" to ") + to;
    }
    return {};
}

} // namespace test_support
