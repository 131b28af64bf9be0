#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// The exact text forms the backend takes; anything looser is refused.
namespace sandbox {

// Standard Base64 with padding and nothing else: no blanks or line breaks, no
// URL alphabet, pad bits zero, so every byte string has one text. Null when
// the text is not that.
std::optional<QByteArray> decodeStrictBase64(QByteArrayView text);

// The Base64 body, lines joined, of a text that is exactly one PEM block with
// this label as OpenSSL writes it: the begin line, 64-column lines (the last
// may be shorter), the end line and at most one final line feed. Null when
// anything stands around it or inside it.
std::optional<QByteArray> exactPemBody(QByteArrayView text, QByteArrayView label);

// "application/json", alone or with the parameter charset=utf-8.
bool isJsonContentType(QByteArrayView value);

// Valid UTF-8 through and through.
bool isUtf8(QByteArrayView bytes);

} // namespace sandbox
