#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The error every service and repository throws: a message text that the
// call site shows or logs.
class AppException : public std::exception
{
public:
    explicit AppException(QString message);

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The text of any error: the message of our own, else what().
QString errorText(const std::exception& error);

// An answer or a stored value that cannot be read: bad JSON, a field of the
// wrong JSON type, bytes that do not fit the announced charset.
class DecodingException : public AppException
{
public:
    using AppException::AppException;
};

// A text that should hold a number or a date and does not.
class FormatException : public AppException
{
public:
    using AppException::AppException;
};

// A setting that a request needs is missing or not valid (the deployment
// settings were not read, a stored proxy port is out of range). The message
// names the setting, in the user's words.
class SettingsException : public AppException
{
public:
    using AppException::AppException;
};

// A service answered a call with another status than the call expects. The
// message is the call's own; the rest is what the user is told of it.
class StatusException : public AppException
{
public:
    // What a server says is outside input: at most this many characters of it.
    static constexpr qsizetype maxSaid = 300;

    // said: what the server said of it, its answer's "message" or else its
    // reason phrase; cut to maxSaid here. Whoever shows it makes it one line.
    StatusException(QString message, QString server, int status, QString said);

    const QString& server() const noexcept { return m_server; }
    int status() const noexcept { return m_status; }
    const QString& said() const noexcept { return m_said; }

private:
    QString m_server;
    int m_status;
    QString m_said;
};
