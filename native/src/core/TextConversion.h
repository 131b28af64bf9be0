#pragma once

// Width changes of the library's texts. Wide texts are 16-bit.
//
// Narrow arguments from the exports are widened byte by byte with sign
// extension, and narrowing keeps only the values 0 to 255, so a byte from
// 0x80 up never survives the round trip: such texts fail with "bad conversion".

#include <string>
#include <string_view>

namespace talvor::sign {

// Byte widening: each byte, taken as a signed 8-bit value, becomes one wide
// character (0x80 becomes 0xFF80).
std::u16string widenBytes(std::string_view bytes);

// Each wide character up to 255 becomes the byte of that value; any other
// value fails the whole text with std::range_error "bad conversion".
std::string narrow(std::u16string_view text);

// Each byte becomes the wide character of the same value (0 to 255).
std::u16string widen(std::string_view bytes);

// Each byte taken as an ISO-8859-1 letter, written as UTF-8.
std::string latin1ToUtf8(std::string_view bytes);

} // namespace talvor::sign
