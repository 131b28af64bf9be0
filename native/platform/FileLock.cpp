#include "FileLock.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileDescriptor.h"

namespace talvor::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

} // namespace

void makeOwnerOnlyFolders(const fs::path& folder)
{
    std::error_code error;
    if (folder.empty() || fs::is_directory(folder, error))
        return;
    makeOwnerOnlyFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        fail(errno, "Cannot create the folder " + folder.string());
}

FileLock::FileLock(const fs::path& file, std::chrono::milliseconds longest)
{
    makeOwnerOnlyFolders(file.parent_path());
    FileDescriptor descriptor(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (descriptor.get() < 0)
        fail(errno, "Cannot lock " + file.string());
    const auto until = std::chrono::steady_clock::now() + longest;
    auto pause = std::chrono::milliseconds(1);
    while (::flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            fail(errno, "Cannot lock " + file.string());
        if (std::chrono::steady_clock::now() > until)
            fail(EWOULDBLOCK, "Another process keeps " + file.string() + " locked");
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    fd_ = descriptor.release();
}

FileLock::~FileLock()
{
    // Closing the only descriptor of this opening ends the lock.
    ::close(fd_);
}

} // namespace talvor::platform
