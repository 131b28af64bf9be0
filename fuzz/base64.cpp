// Base64 text as the exports receive it (terms of use, certificates): decoding
// either fails with an exception or gives bytes that encode and decode back
// to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace talvor::sign;
    Bytes decoded;
    try {
        decoded = decodeBase64(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0;
    }
    if (decodeBase64(encodeBase64(decoded)) != decoded)
        std::abort();
    return 0;
}
