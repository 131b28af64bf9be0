/*
 * Turns answer texts into JSON objects and reads typed, optional fields out of them, throwing
 * DecodingException on a wrong type. It also writes optional texts back as strings or null. Each
 * reader treats a null value exactly like a missing key, through present().
 */
#include "model/JsonFields.h"

#include "exception/AppException.h"

namespace json_fields {

namespace {

[[noreturn]] void wrongType(const char* key, const Json& value, const char* expected)
{
    throw DecodingException(QStringLiteral("type error: \"%1\" is %2, expected %3")
                                .arg(QLatin1String(key), QLatin1String(value.type_name()), QLatin1String(expected)));
}

// The value under key, or null when the key is missing or holds null.
const Json* present(const Json& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

} // namespace

Json parseObject(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The parser itself does not recurse; values deeper than the limit are
    // dropped as they are read and the whole answer refused below.
    bool tooDeep = false;
    // The callback sees every parse event with its nesting level. Once one event is too deep, it
    // refuses that value and keeps refusing every later one, so the result ends up discarded.
    const Json::parser_callback_t limitDepth = [&tooDeep](int depth, Json::parse_event_t, Json&) {
        if (depth > maxDepth)
            tooDeep = true;
        return !tooDeep;
    };
    // With exceptions turned off, malformed text gives a discarded value instead of throwing.
    // Depth is checked first, because a refused value also leaves the result discarded.
    Json parsed = Json::parse(utf8.begin(), utf8.end(), limitDepth, false);
    if (tooDeep)
        throw DecodingException(QStringLiteral("The answer nests more than %1 levels").arg(maxDepth));
    if (parsed.is_discarded())
        throw DecodingException(QStringLiteral("The answer is not valid JSON"));
    if (!parsed.is_object())
        throw DecodingException(QStringLiteral("The answer is not a JSON object"));
    return parsed;
}

std::optional<QString> optionalString(const Json& object, const char* key)
{
    const Json* found = present(object, key);
    if (!found)
        return std::nullopt;
    if (!found->is_string())
        wrongType(key, *found, "string");
    return QString::fromStdString(found->get<std::string>());
}

std::optional<QStringList> optionalStringList(const Json& object, const char* key)
{
    const Json* found = present(object, key);
    if (!found)
        return std::nullopt;
    if (!found->is_array())
        wrongType(key, *found, "array");
    // An empty array gives an empty list, not nullopt. A single non-string item throws for the
    // whole field.
    QStringList list;
    for (const Json& item : *found) {
        if (!item.is_string())
            wrongType(key, item, "array of strings");
        list << QString::fromStdString(item.get<std::string>());
    }
    return list;
}

const Json* optionalObject(const Json& object, const char* key)
{
    const Json* found = present(object, key);
    if (found && !found->is_object())
        wrongType(key, *found, "object");
    return found;
}

Json toJson(const std::optional<QString>& value)
{
    return value ? toJson(*value) : Json(nullptr);
}

Json toJson(const QString& value)
{
    return value.toStdString();
}

QByteArray compact(const Json& value)
{
    // Invalid UTF-8 inside a string becomes U+FFFD instead of making dump throw.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace json_fields
