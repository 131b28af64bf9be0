#pragma once

// An open file descriptor, closed when it goes.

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
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return descriptor_; }
    // Hands the descriptor over; it is no longer closed here.
    int release() { return std::exchange(descriptor_, -1); }

private:
    int descriptor_;
};

} // namespace talvor::platform
