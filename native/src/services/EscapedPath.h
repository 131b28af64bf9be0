#pragma once

// Key-file paths arrive escaped: each of 34 accented Latin letters stands as
// ";u00" plus its ISO-8859-1 code in two upper-case hexadecimal digits; the
// rest of the path is UTF-8.

#include <string>

namespace talvor::sign {

// The path in UTF-8, the file system's own names: every token of the 34
// letters becomes that letter in UTF-8. The tokens match literally and
// case-sensitively; every other byte stays as it came, so letters the caller
// sent as UTF-8 (õ, ñ, ü, any script) pass unchanged.
std::string decodeEscapedPath(const std::string& escaped);

} // namespace talvor::sign
