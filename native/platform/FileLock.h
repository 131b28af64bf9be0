#pragma once

// An exclusive turn shared by every process that locks the same file: while
// one holds it, the others wait. The lock is advisory (flock) and goes with
// its holder, however that process ends, so no turn is ever left taken.

#include <filesystem>

namespace talvor::platform {

class FileLock {
public:
    // Makes `file` (owner-only) and its folder when missing, then waits for
    // the turn. The file stays for later turns. A file that cannot be made,
    // opened (a symbolic link is not followed) or locked: std::system_error.
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace talvor::platform
