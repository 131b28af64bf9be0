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

// Deeper answers are refused: none of ours nests more than a few levels, and
// copying or printing a value recurses once per level.
constexpr int maxDepth = 64;

// Parses an answer text as a JSON object of at most maxDepth levels; throws
// DecodingException otherwise.
Json parseObject(const QString& text);

// A missing key or null gives no value; any other JSON type than a string
// throws DecodingException.
std::optional<QString> optionalString(const Json& object, const char* key);
std::optional<QStringList> optionalStringList(const Json& object, const char* key);

// The object under key (inside object, not a copy), or null for missing/null;
// other types throw.
const Json* optionalObject(const Json& object, const char* key);

Json toJson(const std::optional<QString>& value);
Json toJson(const QString& value);

// Compact UTF-8 text, keys in insertion order, non-ASCII left unescaped.
QByteArray compact(const Json& value);

// Records whose fields are all optional texts list them once as
// {JSON key, member} pairs; these read and write them in that order.
template<typename Record>
struct TextField
{
    const char* key;
    std::optional<QString> Record::*member;
};

template<typename Record, std::size_t N>
void readTexts(Record& record, const Json& object, const TextField<Record> (&fields)[N])
{
    for (const auto& field : fields)
        record.*field.member = optionalString(object, field.key);
}

template<typename Record, std::size_t N>
void writeTexts(const Record& record, Json& object, const TextField<Record> (&fields)[N])
{
    for (const auto& field : fields)
        object[field.key] = toJson(record.*field.member);
}

// A message and an optional nested "data" object, written only when present.
template<typename Record>
Record readWithData(const Json& object)
{
    Record record;
    record.message = optionalString(object, "message");
    if (const Json* data = optionalObject(object, "data"))
        record.data = decltype(record.data)::value_type::fromJson(*data);
    return record;
}

template<typename Record>
Json writeWithData(const Record& record)
{
    Json object = Json::object();
    object["message"] = json_fields::toJson(record.message);
    if (record.data)
        object["data"] = record.data->toJson();
    return object;
}

// The text of a field in log lines: "null" when absent.
inline QString orNull(const std::optional<QString>& value)
{
    return value ? *value : QStringLiteral("null");
}

} // namespace json_fields
