// Escaped key-file paths. Any text the library receives: a token never
// decodes longer than itself, and a text without the token start passes
// unchanged. Any path the application escapes (taken as UTF-8): the library
// gives back its UTF-8 bytes, unless the path itself holds the token start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/EscapedPath.h"
#include "utils/StringUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace talvor::sign;
    const std::string escaped(reinterpret_cast<const char*>(data), size);
    const std::string decoded = decodeEscapedPath(escaped);
    if (decoded.size() > escaped.size())
        std::abort();
    if (escaped.find(";u00") == std::string::npos && decoded != escaped)
        std::abort();

    const QString path = QString::fromUtf8(escaped);
    if (!path.contains(QStringLiteral(";u00"))) {
        const QByteArray sent = StringUtils::escapeUnicode(path).toUtf8();
        if (decodeEscapedPath(sent.toStdString()) != path.toUtf8().toStdString())
            std::abort();
    }
    return 0;
}
