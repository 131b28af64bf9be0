#pragma once

#include <string>

namespace talvor::sign {

// The text that describes the failure being handled, for a caller that only
// gets text back: "Dynamic exception type: " with the run-time type name, then
// "std::exception::what: " with its what(), one line each (Boost's verbose
// diagnostic information, unchanged). Call it only inside a catch block.
std::string diagnosticText();

} // namespace talvor::sign
