#pragma once

#include "model/OrderInformation.h"
#include "support/IssuanceSetUp.h"
#include "support/SandboxFixture.h"

#include <QDir>
#include <QString>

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
