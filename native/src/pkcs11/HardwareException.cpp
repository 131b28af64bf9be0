/*
 * Turns PKCS#11 return values into readable failure messages. ckrName looks a code up in a fixed
 * table of names and falls back to the code's decimal form. HardwareException builds its message
 * from that name, followed by the operation's name in parentheses when one is given.
 */
#include "pkcs11/HardwareException.h"

namespace talvor::sign {

namespace {

// One table entry: a return value and the name it prints as.
struct NamedValue {
    std::uint32_t code;
    const char* name;
};

// ckrName searches this table linearly, so a code listed twice would always give its first name.
// Codes missing here print as numbers.
constexpr NamedValue returnValueNames[] = {
    {0x002, "CKR_HOST_MEMORY"},
    {0x005, "CKR_GENERAL_ERROR"},
    {0x006, "CKR_FUNCTION_FAILED"},
    {0x007, "CKR_ARGUMENTS_BAD"},
    {0x010, "CKR_ATTRIBUTE_READ_ONLY"},
    {0x011, "CKR_ATTRIBUTE_SENSITIVE"},
    {0x012, "CKR_ATTRIBUTE_TYPE_INVALID"},
    {0x013, "CKR_ATTRIBUTE_VALUE_INVALID"},
    {0x030, "CKR_DEVICE_ERROR"},
    {0x031, "CKR_DEVICE_MEMORY"},
    {0x032, "CKR_DEVICE_REMOVED"},
    {0x054, "CKR_FUNCTION_NOT_SUPPORTED"},
    {0x060, "CKR_KEY_HANDLE_INVALID"},
    {0x062, "CKR_KEY_SIZE_RANGE"},
    {0x063, "CKR_KEY_TYPE_INCONSISTENT"},
    {0x068, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
    {0x070, "CKR_MECHANISM_INVALID"},
    {0x071, "CKR_MECHANISM_PARAM_INVALID"},
    {0x082, "CKR_OBJECT_HANDLE_INVALID"},
    {0x090, "CKR_OPERATION_ACTIVE"},
    {0x0A0, "CKR_PIN_INCORRECT"},
    {0x0A3, "CKR_PIN_EXPIRED"},
    {0x0A4, "CKR_PIN_LOCKED"},
    {0x0B0, "CKR_SESSION_CLOSED"},
    {0x0B3, "CKR_SESSION_HANDLE_INVALID"},
    {0x0B5, "CKR_SESSION_READ_ONLY"},
    {0x0B7, "CKR_SESSION_READ_ONLY_EXISTS"},
    {0x0D0, "CKR_TEMPLATE_INCOMPLETE"},
    {0x0D1, "CKR_TEMPLATE_INCONSISTENT"},
    {0x0E1, "CKR_TOKEN_NOT_RECOGNIZED"},
    {0x0E2, "CKR_TOKEN_WRITE_PROTECTED"},
    {0x100, "CKR_USER_ALREADY_LOGGED_IN"},
    {0x101, "CKR_USER_NOT_LOGGED_IN"},
    {0x102, "CKR_USER_PIN_NOT_INITIALIZED"},
    {0x103, "CKR_USER_TYPE_INVALID"},
    {0x105, "CKR_USER_TOO_MANY_TYPES"},
    {0x150, "CKR_BUFFER_TOO_SMALL"},
    {0x190, "CKR_CRYPTOKI_NOT_INITIALIZED"},
};

} // namespace

std::string ckrName(std::uint32_t code)
{
    for (const NamedValue& value : returnValueNames) {
        if (value.code == code)
            return value.name;
    }
    // Unknown codes print in decimal, not hex: 0x191 gives "(401)".
    return "(" + std::to_string(code) + ")";
}

HardwareException::HardwareException(std::uint32_t code, const char* operation) : message_(ckrName(code))
{
    // A null or empty operation leaves the name alone, "CKR_PIN_INCORRECT". The operation "login"
    // gives "CKR_PIN_INCORRECT (login)".
    if (operation != nullptr && *operation != '\0') {
        message_ += " (";
        message_ += operation;
        message_ += ")";
    }
}

} // namespace talvor::sign
