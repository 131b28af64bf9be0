// A key file read back with a password, as installation does. The input is
// the password's bytes, a line feed, then the file; the password is widened
// byte by byte as the exports widen theirs.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>

#include "core/TextConversion.h"
#include "repository/KeyFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace talvor::sign;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    if (lineEnd == std::string_view::npos)
        return 0;
    std::istringstream file{std::string(input.substr(lineEnd + 1))};
    try {
        (void)readKeyFile(file, widenBytes(input.substr(0, lineEnd)));
    } catch (const std::exception&) {
    }
    return 0;
}
