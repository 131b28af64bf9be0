#pragma once

// Key files on disk, by their decoded (UTF-8) path.

#include <fstream>
#include <string>
#include <string_view>

namespace talvor::sign {

// Puts `content` in place of the file at `decodedPath` in one step (mode 0600).
// On failure the file stays as it was and SerializeException tells why.
void replaceKeyFile(const std::string& decodedPath, std::string_view content);

// The key file opened for binary reading; a file that cannot be opened gives a
// stream that reads nothing.
std::ifstream openKeyFile(const std::string& decodedPath);

// The key file's bytes; a file that cannot be read, or one far larger than
// any key file, gives nothing.
std::string readKeyFile(const std::string& decodedPath);

} // namespace talvor::sign
