#pragma once

#include <string_view>

namespace talvor::sign {

// Whether `value` is an address an rfc822Name may hold: lower case only, a
// dot-atom or quoted local part, a host name or a bracketed address literal,
// and no longer than a mailbox may be (254 octets).
bool isEmailAddress(std::string_view value);

} // namespace talvor::sign
