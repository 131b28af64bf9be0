#include "services/KeyFileStorage.h"

#include <system_error>

#include "core/SignExceptions.h"
#include "core/FileOutput.h"
#include "services/EscapedPath.h"

namespace talvor::sign {

void replaceKeyFile(const std::string& decodedPath, std::string_view content)
{
    try {
        replaceFile(fileSystemPath(decodedPath), content);
    } catch (const std::system_error& e) {
        throw SerializeException(e.what());
    }
}

std::ifstream openKeyFile(const std::string& decodedPath)
{
    return std::ifstream(fileSystemPath(decodedPath), std::ios::in | std::ios::binary);
}

std::string readKeyFile(const std::string& latin1Path)
{
    // Key files and their PKCS#12 are a few kilobytes.
    constexpr std::streamsize limit = 1 << 20;
    std::ifstream file = openKeyFile(latin1Path);
    std::string bytes(static_cast<size_t>(limit) + 1, '\0');
    file.read(bytes.data(), limit + 1);
    const std::streamsize read = file.gcount();
    return read > limit ? std::string() : bytes.substr(0, static_cast<size_t>(read));
}

} // namespace talvor::sign
