#pragma once

#include <QByteArray>
#include <QString>

// How the body of an identity or backend answer becomes text. Plain
// functions of their input, so any reader of answers can use them alone.
namespace answer_text {

// The charset parameter of a Content-Type value, lower case, quotes removed;
// empty when it names none.
QByteArray charsetOf(const QByteArray& contentType);

// The body in the charset the Content-Type names. Without one: UTF-8 when the
// bytes are valid UTF-8 (what JSON is), else ISO-8859-1. Throws
// DecodingException for an unknown charset or bytes that the named charset
// does not allow (a cut-off code unit, a lone surrogate, a value outside
// Unicode).
QString decode(const QByteArray& contentType, const QByteArray& body);

} // namespace answer_text
