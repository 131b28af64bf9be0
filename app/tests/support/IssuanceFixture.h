#pragma once

#include "model/OrderInformation.h"
#include "support/SandboxFixture.h"

#include <QDir>
#include <QString>
#include <QStringList>

namespace test_support {

// The progress messages of a whole issuance, in order.
extern const QStringList roadMessages;

// Puts the real native library where the binding looks for it, "native"
// below the folder (one already there stays). Empty when done, else why not.
QString installNativeLibrary(const QString& folder);

// The sandbox's CA chain where the application reads its assets. Each file
// is replaced in one step: tests running at the same time share that
// folder, and the installation takes any CA certificate it is given.
QString installCaAssets(const QString& sandboxOutFolder);

} // namespace test_support

// The sandbox backend, its CA chain as the application's assets and the
// process's work folder as working folder: ready for whole issuances. The
// library is put in place by the test (installLibrary), as some start without.
class IssuanceFixture : public SandboxFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    static QString workFolder();
    static void installLibrary(const QString& folder = workFolder());

    static OrderInformation lookUp(const QString& protocolNumber);
    static QString termsOf(const OrderInformation& order);

private:
    QString m_previous = QDir::currentPath();
};
