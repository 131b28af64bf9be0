// Base64 text as the exports receive it (terms of use, certificates). Any
// text: decoding fails with an exception or gives bytes that encode and
// decode back to themselves. Standard Base64, as the application tests for
// it: the library reads it as Qt does, and writes Base64 as Qt does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include <QByteArray>
#include <QString>

#include "core/Base64.h"
#include "utils/CertificateUtils.h"

namespace {

QByteArray bytesOf(const talvor::sign::Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace talvor::sign;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const QByteArray qtText = QByteArray::fromStdString(text);

    if (CertificateUtils::isBase64(QString::fromLatin1(qtText))) {
        const auto byQt = QByteArray::fromBase64Encoding(qtText, QByteArray::AbortOnBase64DecodingErrors);
        if (!byQt || bytesOf(decodeBase64(text)) != byQt.decoded)
            std::abort();
    }

    Bytes decoded;
    try {
        decoded = decodeBase64(text);
    } catch (const std::exception&) {
        return 0;
    }
    const std::string encoded = encodeBase64(decoded);
    if (QByteArray::fromStdString(encoded) != bytesOf(decoded).toBase64() || decodeBase64(encoded) != decoded)
        std::abort();
    return 0;
}
