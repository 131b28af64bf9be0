#pragma once

#include "model/JsonFields.h"

#include <QString>
#include <QStringList>
#include <optional>

// The identity service's login answer.
struct IamToken
{
    std::optional<QString> accessToken;
    std::optional<QString> tokenType;
    // Absolute expiry in seconds since 1970-01-01 UTC, as decimal text.
    std::optional<QString> expiresIn;
    std::optional<QStringList> scope;

    static IamToken fromJson(const json_fields::Json& object);
    json_fields::Json toJson() const;
};
