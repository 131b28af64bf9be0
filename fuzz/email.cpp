// The e-mail check of request building: every rfc822Name value of an
// alternative-name list from a caller goes through it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "repository/EmailAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    // A mailbox holds at most 254 octets; longer values must fail like any invalid one.
    if (talvor::sign::isEmailAddress(value) && size > 254)
        std::abort();
    return 0;
}
