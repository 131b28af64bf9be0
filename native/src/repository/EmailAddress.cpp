#include "repository/EmailAddress.h"

#include <regex>

namespace talvor::sign {

namespace {

// Addresses that an rfc822Name may hold: lower case only.
//
// In an address literal's tagged content a back slash is an ordinary
// character as well as the start of a quoted pair, so written as two
// alternatives every run of back slashes could be split in exponentially many
// ways. The content is written here with one reading of each string: any
// character of the literal but the back slash, or a back slash with the tab or
// space that only a quoted pair may bring. It accepts exactly the same strings.
const char* const emailPattern = R"re((?:[a-z0-9!#$%&'*+/=?^_{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_{|}~-]+)*|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*")@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5b\x5d-\x7f]|\\[\x09\x20]?)+)\]))re";

// RFC 5321: a path is at most 256 octets with its angle brackets. The
// matcher recurses once per character, so the bound also keeps a long
// value from exhausting the stack.
constexpr std::string_view::size_type maximumLength = 254;

} // namespace

bool isEmailAddress(std::string_view value)
{
    static const std::regex email(emailPattern, std::regex::ECMAScript);
    return value.size() <= maximumLength && std::regex_match(value.begin(), value.end(), email);
}

} // namespace talvor::sign
