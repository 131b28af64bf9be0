#pragma once

#include "support/SandboxProcess.h"

#include <QString>

#include <gtest/gtest.h>
#include <optional>

// Starts the local sandbox backend on a free port with its output in a
// temporary folder, and makes its deployment settings the application's.
class SandboxFixture : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Extra command-line arguments for the sandbox backend.
    virtual QStringList sandboxArguments() const { return {}; }

    QString outFolder() const { return m_sandbox->outFolder(); }
    quint16 port() const { return m_sandbox->port(); }

    // Request bodies the sandbox received on a path, oldest first.
    QList<QByteArray> receivedBodies(const QString& path) const;
    // The Content-Type headers it received on a path, oldest first.
    QList<QByteArray> receivedContentTypes(const QString& path) const;
    int requestCount(const QString& path) const;

    // Sets (or, with empty texts, clears) the proxy preferences.
    static void setProxy(const QString& host, const QString& port);

private:
    std::optional<SandboxProcess> m_sandbox;
};
