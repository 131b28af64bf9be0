#pragma once

// Shared by the fuzz targets.

#include <exception>

namespace fuzz {

// Runs one reader: an exception is the clear failure its callers expect; a
// crash, a leak or undefined behaviour is what the fuzzer reports.
template <class Read>
void tolerate(Read read)
{
    try {
        read();
    } catch (const std::exception&) {
    }
}

} // namespace fuzz
