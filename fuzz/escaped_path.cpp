// Escaped key-file paths as the application sends them: a token never decodes
// longer than itself, and a text without the token start passes unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "services/EscapedPath.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace talvor::sign;
    const std::string escaped(reinterpret_cast<const char*>(data), size);
    const std::string decoded = unescapeLatin1(escaped);
    if (decoded.size() > escaped.size())
        std::abort();
    if (escaped.find(";u00") == std::string::npos && decoded != escaped)
        std::abort();
    try {
        (void)fileSystemPath(decoded).string();
    } catch (const std::exception&) {
    }
    return 0;
}
