#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

// Helpers shared by the wire records. Text fields are JSON strings or null;
// records keep their keys in the order they are written.
namespace json_fields {

using Json = nlohmann::ordered_json;

// Parses an answer text as a JSON object; throws DecodingException otherwise.
Json parseObject(const QString& text);

// A missing key or null gives no value; any other JSON type than a string
// throws DecodingException.
std::optional<QString> optionalString(const Json& object, const char* key);
std::optional<QStringList> optionalStringList(const Json& object, const char* key);

// The object under key, or none for missing/null; other types throw.
std::optional<Json> optionalObject(const Json& object, const char* key);

Json toJson(const std::optional<QString>& value);
Json toJson(const QString& value);

// Compact UTF-8 text, keys in insertion order, non-ASCII left unescaped.
QByteArray compact(const Json& value);

// The text of a field in log lines: "null" when absent.
inline QString orNull(const std::optional<QString>& value)
{
    return value ? *value : QStringLiteral("null");
}

} // namespace json_fields
