#pragma once

// The failure of a Cryptoki call: the return value's name, then the failed
// operation's name in parentheses.

#include <cstdint>
#include <exception>
#include <string>

namespace talvor::sign {

// The name of a PKCS#11 return value, "CKR_PIN_INCORRECT"; values without a
// name read as their decimal number in parentheses, "(401)".
std::string ckrName(std::uint32_t code);

class HardwareException : public std::exception {
public:
    // `operation` may be empty: the text is then the value's name alone.
    HardwareException(std::uint32_t code, const char* operation);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace talvor::sign
