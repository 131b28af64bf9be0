/*
 * Reads from a descriptor into a string, bounded, retrying reads that a signal interrupts.
 */
#include "FileDescriptor.h"

#include <cerrno>

namespace talvor::platform {

std::optional<std::string> readUpTo(const FileDescriptor& file, std::size_t limit)
{
    // One byte past the limit shows an oversized file: with limit 4, a 9-byte file returns 5
    // bytes.
    std::string text(limit + 1, '\0');
    std::size_t length = 0;
    while (length < text.size()) {
        const ssize_t got = ::read(file.get(), text.data() + length, text.size() - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    text.resize(length);
    return text;
}

} // namespace talvor::platform
