/*
 * Reads and replaces key files by path. Replacement is delegated to replaceFile, with its system
 * errors turned into SerializeException. Reading caps a file at one mebibyte.
 */
#include "services/KeyFileStorage.h"

#include <system_error>

#include "core/SignExceptions.h"
#include "core/FileOutput.h"

namespace talvor::sign {

void replaceKeyFile(const std::string& decodedPath, std::string_view content)
{
    try {
        replaceFile(decodedPath, content);
    } catch (const std::system_error& e) {
        throw SerializeException(e.what());
    }
}

std::ifstream openKeyFile(const std::string& decodedPath)
{
    // No open check: a failed open yields a stream whose reads set failbit and count 0.
    return std::ifstream(decodedPath, std::ios::in | std::ios::binary);
}

std::string readKeyFile(const std::string& decodedPath)
{
    // Key files and their PKCS#12 are a few kilobytes.
    constexpr std::streamsize limit = 1 << 20;
    std::ifstream file = openKeyFile(decodedPath);
    // Asking for limit+1 bytes tells an oversized file apart. A file of exactly 1,048,576 bytes is
    // returned whole, while one of 1,048,577 gives an empty string, as does a missing file.
    std::string bytes(static_cast<size_t>(limit) + 1, '\0');
    file.read(bytes.data(), limit + 1);
    const std::streamsize read = file.gcount();
    return read > limit ? std::string() : bytes.substr(0, static_cast<size_t>(read));
}

} // namespace talvor::sign
