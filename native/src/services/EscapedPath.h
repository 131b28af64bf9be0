#pragma once

// Key-file paths arrive escaped: each of 34 accented Latin letters stands as
// ";u00" plus its ISO-8859-1 code in two upper-case hexadecimal digits.

#include <filesystem>
#include <string>

namespace talvor::sign {

// Replaces every token of the 34 letters by its single ISO-8859-1 byte. The
// tokens match literally and case-sensitively; anything else stays as it is.
std::string unescapeLatin1(const std::string& escaped);

// The file-system name of a decoded path. The path's bytes are ISO-8859-1, as
// a narrow file name is read on the system the callers were written for; here
// file names are UTF-8, so each byte becomes the UTF-8 form of its letter.
std::filesystem::path fileSystemPath(const std::string& latin1Path);

} // namespace talvor::sign
