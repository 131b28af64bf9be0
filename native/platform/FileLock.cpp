#include "FileLock.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace talvor::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, const fs::path& file)
{
    throw std::system_error(error, std::generic_category(), "Cannot lock " + file.string());
}

} // namespace

FileLock::FileLock(const fs::path& file)
{
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error)
        fail(error.value(), file);
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
        fail(errno, file);
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int cause = errno;
            ::close(fd_);
            fail(cause, file);
        }
    }
}

FileLock::~FileLock()
{
    // Closing the only descriptor of this opening ends the lock.
    ::close(fd_);
}

} // namespace talvor::platform
