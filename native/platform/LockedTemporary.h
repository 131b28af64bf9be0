#pragma once

// A new file or folder made beside the place it is meant for, so that a
// process killed while making it never leaves that place half made. It is
// held locked while it lives and removed when it goes, unless it was moved
// into place. A killed process's lock goes with it: that is how the next
// maker tells a leftover from another process's work in progress; where the
// file system has no locks, leftovers stay.

#include <filesystem>
#include <string>

namespace talvor::platform {

class LockedTemporary {
public:
    enum class Kind { File, Folder };

    // "<prefix>XXXXXX" in `folder`, owner-only. Failure: std::system_error.
    LockedTemporary(const std::filesystem::path& folder, const std::string& prefix, Kind kind);
    ~LockedTemporary();
    LockedTemporary(const LockedTemporary&) = delete;
    LockedTemporary& operator=(const LockedTemporary&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Open for writing while it lives (a file's content, a folder's lock).
    int descriptor() const { return fd_; }
    // Takes the place of `target`; false, and it stays to be removed, when it cannot.
    bool moveTo(const std::filesystem::path& target);

    // Removes the "<prefix>XXXXXX" entries of `folder` that nobody holds.
    static void removeLeftovers(const std::filesystem::path& folder, const std::string& prefix);

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool moved_ = false;
};

} // namespace talvor::platform
