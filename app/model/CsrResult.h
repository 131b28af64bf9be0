#pragma once

#include "model/JsonFields.h"

#include <QString>

// The application's copy of the native request answer.
struct CsrResult
{
    QString csr;     // the request as PEM, or the library's diagnostic text
    QString tutSign; // the terms signature as Base64; empty on failure

    json_fields::Json toJson() const;
};
