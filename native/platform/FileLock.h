#pragma once

// An exclusive turn shared by every process that locks the same file: while
// one holds it, the others wait. The lock is advisory (flock) and goes with
// its holder, however that process ends, so no turn is ever left taken.

#include <chrono>
#include <filesystem>

namespace talvor::platform {

class FileLock {
public:
    // Makes `file` and its missing folders (owner-only), then waits for the
    // turn. The file stays for later turns. A holder keeps the turn for
    // seconds at most; one that keeps it past `longest` is stuck, and this one
    // gives up rather than wait with it. A file that cannot be made, opened (a
    // symbolic link is not followed) or locked: std::system_error.
    explicit FileLock(const std::filesystem::path& file, std::chrono::milliseconds longest = std::chrono::seconds(60));
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// The missing folders up to `folder`, each made owner-only. Failure: std::system_error.
void makeOwnerOnlyFolders(const std::filesystem::path& folder);

} // namespace talvor::platform
