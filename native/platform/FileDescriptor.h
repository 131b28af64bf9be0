#pragma once

// An open file descriptor, closed when it goes, and bounded reading from one.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include <unistd.h>

namespace talvor::platform {

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return descriptor_; }
    // Hands the descriptor over; it is no longer closed here.
    int release() { return std::exchange(descriptor_, -1); }

private:
    int descriptor_;
};

// What the descriptor has left to read, up to `limit` bytes and one more, so
// that a caller tells a file over its bound; none when reading fails.
std::optional<std::string> readUpTo(const FileDescriptor& file, std::size_t limit);

} // namespace talvor::platform
