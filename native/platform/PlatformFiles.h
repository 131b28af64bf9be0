#pragma once

// The UTF-16 texts some of the library's system calls take, as UTF-8 and back.

#include <string>
#include <string_view>

namespace talvor::platform::detail {

std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);

} // namespace talvor::platform::detail
