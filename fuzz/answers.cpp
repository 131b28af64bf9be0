// Backend and identity answers as the application reads them: the body in
// the charset its Content-Type names (checked against Qt's encoders), the
// JSON object, every record read
// from it, the issuance request (subject and alternative names) built from
// an order, and the texts that become file names. The input is the
// Content-Type value, a line feed, then the body. Any failure must be an
// exception the callers catch.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iterator>

#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>
#include <QtGlobal>

#include "Harness.h"
#include "model/BackendRecords.h"
#include "model/IamToken.h"
#include "model/IssueRequest.h"
#include "model/JsonFields.h"
#include "model/OrderInformation.h"
#include "utils/AnswerText.h"
#include "utils/CertificateUtils.h"
#include "utils/HttpClient.h"
#include "utils/StringUtils.h"

namespace {

using fuzz::tolerate;

void silence(QtMsgType, const QMessageLogContext&, const QString&)
{
}

// Text of UTF-16 or UTF-32 encodes back to the code units it was read from:
// nothing dropped, nothing made up.
bool sameUnits(const QByteArray& charset, const QByteArray& body, const QString& text)
{
    using Encoding = QStringConverter::Encoding;
    static const QByteArray forms[] = {"utf-16", "utf-16be", "utf-16le", "utf-32", "utf-32be", "utf-32le"};
    if (std::find(std::begin(forms), std::end(forms), charset) == std::end(forms))
        return true;
    const bool utf16 = charset.startsWith("utf-16");
    const QByteArray bigMark = utf16 ? QByteArray("\xFE\xFF", 2) : QByteArray("\0\0\xFE\xFF", 4);
    const QByteArray littleMark = utf16 ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFF\xFE\0\0", 4);
    Encoding encoding = utf16 ? Encoding::Utf16BE : Encoding::Utf32BE;
    QByteArray units = body;
    if (charset.endsWith("le")) {
        encoding = utf16 ? Encoding::Utf16LE : Encoding::Utf32LE;
    } else if (!charset.endsWith("be")) { // the byte order mark decides, big-endian without one
        if (body.startsWith(bigMark)) {
            units = body.mid(bigMark.size());
        } else if (body.startsWith(littleMark)) {
            units = body.mid(littleMark.size());
            encoding = utf16 ? Encoding::Utf16LE : Encoding::Utf32LE;
        }
    }
    QStringEncoder encoder(encoding, QStringConverter::Flag::Stateless);
    return QByteArray(encoder.encode(text)) == units;
}

void readOrder(const json_fields::Json& object)
{
    const OrderInformation order = OrderInformation::fromJson(object);
    // What the screens hand on must read back as the same order.
    const OrderInformation again = OrderInformation::fromJson(order.toJson());
    if (json_fields::compact(again.toJson()) != json_fields::compact(order.toJson()))
        std::abort();
    // The protocol number names the key file and the terms copy: once
    // accepted, it must keep them in their folder.
    if (order.data && order.data->protocolNumber && StringUtils::isFileNamePart(*order.data->protocolNumber)) {
        const QString folder = QStringLiteral("/folder");
        const QString file = QDir::cleanPath(folder + QStringLiteral("/certificado_") + *order.data->protocolNumber
                                             + QStringLiteral(".pfx"));
        if (QFileInfo(file).path() != folder)
            std::abort();
    }
    const IssueRequest request = IssueRequest::from(order, QStringLiteral("csr"));
    (void)json_fields::compact(request.toJson());
    (void)request.toString();
}

void readIssuance(const json_fields::Json& object)
{
    const IssueResponse answer = IssueResponse::fromJson(object);
    if (answer.data && answer.data->csr) {
        const QString base64 = CertificateUtils::pemToBase64(*answer.data->csr);
        (void)CertificateUtils::isBase64(base64);
    }
    (void)json_fields::compact(answer.toJson());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(silence);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype lineEnd = input.indexOf('\n');
    if (lineEnd < 0)
        return 0;

    HttpResponse response;
    response.status = 201;
    response.contentType = input.left(lineEnd);
    response.body = input.mid(lineEnd + 1);

    QString text;
    try {
        text = response.text();
    } catch (const std::exception&) {
        return 0;
    }
    // A decoded answer is whole text in any charset: no lone surrogate.
    if (!text.isValidUtf16() || !sameUnits(answer_text::charsetOf(response.contentType), response.body, text))
        std::abort();

    json_fields::Json object;
    try {
        object = json_fields::parseObject(text);
    } catch (const std::exception&) {
        return 0;
    }
    tolerate([&] { readOrder(object); });
    tolerate([&] { readIssuance(object); });
    tolerate([&] { (void)TutResponse::fromJson(object).toJson(); });
    tolerate([&] { (void)TutSignedResponse::fromJson(object).toJson(); });
    tolerate([&] { (void)ProtocolErrorResponse::fromJson(object).toJson(); });
    tolerate([&] { (void)IamToken::fromJson(object).toJson(); });
    return 0;
}
