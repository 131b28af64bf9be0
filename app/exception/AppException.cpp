/*
 * Builds the exception texts. m_utf8 is built from m_message, which works only because m_message
 * is declared before it; what() then hands out bytes that live as long as the exception.
 */
#include "exception/AppException.h"

AppException::AppException(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

StatusException::StatusException(QString message, QString server, int status, QString said)
    : AppException(std::move(message))
    , m_server(std::move(server))
    , m_status(status)
    , m_said(said.left(maxSaid))
{
}

QString errorText(const std::exception& error)
{
    // Our own errors give back the QString directly, with no round trip through UTF-8.
    if (const auto* own = dynamic_cast<const AppException*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}
