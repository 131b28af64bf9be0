#include "exception/AppException.h"

AppException::AppException(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

QString errorText(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const AppException*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}
