#pragma once

#include "exception/AppException.h"

// The order lookup's refusal (HTTP 406): message is the text shown to the user.
class ProtocolResponseException : public AppException
{
public:
    explicit ProtocolResponseException(QString text)
        : AppException(text)
        , message(std::move(text))
    {
    }

    QString message;
};
