#pragma once

// Titles of the ICP-Brasil practice statements and certificate policies.

#include <string>
#include <string_view>

namespace talvor::sign {

// The title of a policy or practice-statement identifier, or "(" + the
// identifier + ")" when the table has none. Titles hold each byte of their
// UTF-8 form as one wide character.
std::u16string oidName(std::string_view oid);

// Strict order of dotted identifiers: component by component, numerically at
// the first component that differs as text. A component that is not a 16-bit
// number answers true either way.
bool oidLess(std::u16string_view a, std::u16string_view b);

} // namespace talvor::sign
