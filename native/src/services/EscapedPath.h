#pragma once

// Key-file paths arrive escaped: each of 34 accented Latin letters stands as
// ";u00" plus its ISO-8859-1 code in two upper-case hexadecimal digits; the
// rest of the path is UTF-8.

#include <filesystem>
#include <string>

namespace talvor::sign {

// Replaces every token of the 34 letters by that letter in UTF-8. The tokens
// match literally and case-sensitively; every other byte stays as it came, so
// letters the caller sent as UTF-8 (õ, ñ, ü, any script) pass unchanged.
std::string unescapeLatin1(const std::string& escaped);

// The file-system name of a decoded path: file names here are UTF-8 bytes.
std::filesystem::path fileSystemPath(const std::string& decodedPath);

} // namespace talvor::sign
