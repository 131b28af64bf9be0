/*
 * Creates a uniquely named temporary file or directory and holds an exclusive flock on it for the
 * object's lifetime. It is removed on destruction unless moveTo renamed it away. removeLeftovers
 * works the other side: it deletes entries with the same prefix whose lock it can take, meaning no
 * live owner holds them. After locking, the constructor checks that the path still names the
 * opened inode, so a cleaner that deleted it in the gap forces a new attempt.
 */
#include "LockedTemporary.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvor::platform {

namespace fs = std::filesystem;

LockedTemporary::LockedTemporary(const fs::path& folder, const std::string& prefix, Kind kind)
{
    for (int attempt = 0; attempt < 3 && fd_ < 0; ++attempt) {
        std::string pattern = (folder / (prefix + "XXXXXX")).string();
        // A directory cannot be created already open, so mkdtemp is followed by an open with
        // O_DIRECTORY to get a descriptor to lock.
        const int fd = kind == Kind::File ? ::mkstemp(pattern.data())
                       : ::mkdtemp(pattern.data()) != nullptr
                           ? ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : -1;
        // Failing to create throws at once; only a lost race with a cleaner uses up an attempt.
        if (fd < 0)
            throw std::system_error(errno, std::generic_category(), "Cannot create " + pattern);
        path_ = pattern;
        // A cleaner may take it for a leftover before it is locked: then try
        // again. On a file system without locks it stays unlocked, and no
        // cleaner there can tell a leftover: it is left alone.
        struct stat opened {}, named {};
        // This blocks only while a cleaner briefly holds the lock. The errno values for
        // unsupported locks count as locked, matching the comment above.
        const bool locked = ::flock(fd, LOCK_EX) == 0 || errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL;
        // Comparing inodes catches a path that was removed, or removed and replaced, between
        // creation and locking.
        if (locked && ::fstat(fd, &opened) == 0 && ::stat(pattern.c_str(), &named) == 0 &&
            opened.st_ino == named.st_ino)
            fd_ = fd;
        else
            ::close(fd);
    }
    // Three lost races in a row end in EAGAIN.
    if (fd_ < 0)
        throw std::system_error(EAGAIN, std::generic_category(), "Cannot create a place in " + folder.string());
}

LockedTemporary::~LockedTemporary()
{
    std::error_code ignored;
    if (!moved_)
        fs::remove_all(path_, ignored);
    ::close(fd_);
}

bool LockedTemporary::moveTo(const fs::path& target)
{
    // If rename fails, moved_ stays false and the destructor still removes the temporary.
    moved_ = ::rename(path_.c_str(), target.c_str()) == 0;
    return moved_;
}

void LockedTemporary::removeLeftovers(const fs::path& folder, const std::string& prefix)
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // Only names of the prefix plus exactly six characters, the length that mkstemp and
        // mkdtemp fill in, are considered.
        if (!name.starts_with(prefix) || name.size() != prefix.size() + 6)
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // LOCK_NB makes a held lock fail at once, so entries of live owners are skipped instead of
        // waited on.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            fs::remove_all(entry.path(), error);
        ::close(fd);
    }
}

} // namespace talvor::platform
