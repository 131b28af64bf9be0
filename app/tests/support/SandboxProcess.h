#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The local sandbox backend as a process of its own, on a free port, with
// its output (journal, CA files, deployment settings) in a temporary folder.
// Stopped when this goes.
class SandboxProcess
{
public:
    SandboxProcess() = default;
    ~SandboxProcess();
    SandboxProcess(const SandboxProcess&) = delete;
    SandboxProcess& operator=(const SandboxProcess&) = delete;

    // Starts it and waits until it listens; empty when it does, else why not.
    QString start(const QStringList& arguments = {});

    QString outFolder() const { return m_out.path(); }
    quint16 port() const { return m_port; }
    // The deployment settings that point the application at it.
    QString settingsFile() const { return m_settings; }

private:
    QTemporaryDir m_out;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_settings;
};
