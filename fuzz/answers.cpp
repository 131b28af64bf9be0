// Backend and identity answers as the application reads them: the body in
// the charset its Content-Type names, the JSON object, every record read
// from it, the issuance request (subject and alternative names) built from
// an order, and the texts that become file names. The input is the
// Content-Type value, a line feed, then the body. Any failure must be an
// exception the callers catch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

#include "Harness.h"
#include "model/BackendRecords.h"
#include "model/IamToken.h"
#include "model/IssueRequest.h"
#include "model/JsonFields.h"
#include "model/OrderInformation.h"
#include "utils/CertificateUtils.h"
#include "utils/HttpClient.h"
#include "utils/StringUtils.h"

namespace {

using fuzz::tolerate;

void silence(QtMsgType, const QMessageLogContext&, const QString&)
{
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

    json_fields::Json object;
    try {
        object = json_fields::parseObject(response.text());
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
