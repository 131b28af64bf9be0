#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QtGlobal>

// A certificate database whose keys are under a password, made by certutil
// as a user who set one has it, named as the library's store while this
// lives: the library, given no password, cannot write it, so an installation
// fails after the key file became the PKCS#12.
class LockedDatabase
{
public:
    explicit LockedDatabase(const QString& folder)
        : m_previous(qgetenv("VARENTIS_STORE_ROOT"))
        , m_folder(folder)
    {
        const QString passwordFile = QDir(folder).filePath(QStringLiteral("password.txt"));
        QFile password(passwordFile);
        if (!QDir().mkpath(folder) || !password.open(QIODevice::WriteOnly) || password.write("segredo-do-usuario\n") < 0)
            return;
        password.close();
        QProcess certutil;
        certutil.start(QStringLiteral("certutil"), {QStringLiteral("-N"), QStringLiteral("-d"),
                                                    QStringLiteral("sql:") + folder, QStringLiteral("-f"), passwordFile});
        m_made = certutil.waitForFinished(60000) && certutil.exitCode() == 0;
        QFile::remove(passwordFile);
        qputenv("VARENTIS_STORE_ROOT", QFile::encodeName(folder));
    }
    ~LockedDatabase() { qputenv("VARENTIS_STORE_ROOT", m_previous); }

    LockedDatabase(const LockedDatabase&) = delete;
    LockedDatabase& operator=(const LockedDatabase&) = delete;

    bool made() const { return m_made; }
    const QString& folder() const { return m_folder; }

private:
    QByteArray m_previous;
    QString m_folder;
    bool m_made = false;
};
