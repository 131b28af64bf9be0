/*
 * Reads and writes the access-token record with the JSON field helpers. Every field is optional,
 * and scope is a list of strings.
 */
#include "model/IamToken.h"

using namespace json_fields;

IamToken IamToken::fromJson(const Json& object)
{
    IamToken token;
    token.accessToken = optionalString(object, "accessToken");
    token.tokenType = optionalString(object, "tokenType");
    token.expiresIn = optionalString(object, "expiresIn");
    token.scope = optionalStringList(object, "scope");
    return token;
}

Json IamToken::toJson() const
{
    Json object = Json::object();
    object["accessToken"] = json_fields::toJson(accessToken);
    object["tokenType"] = json_fields::toJson(tokenType);
    object["expiresIn"] = json_fields::toJson(expiresIn);
    // An absent scope is written as JSON null rather than left out, so the key is always present.
    // Each entry goes into the array as UTF-8 through toStdString.
    if (scope) {
        Json list = Json::array();
        for (const QString& item : *scope)
            list.push_back(item.toStdString());
        object["scope"] = std::move(list);
    } else {
        object["scope"] = nullptr;
    }
    return object;
}
