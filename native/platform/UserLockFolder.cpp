#include "UserLockFolder.h"

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvor::platform {

namespace {

[[noreturn]] void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

FileDescriptor openFolder(int parent, const std::string& name)
{
    // A symbolic link in the folder's place is not followed: it fails here.
    return FileDescriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Why what stands at a place is not a real folder of this user's that nobody
// else may read, write or enter (no one but the user could put a lock file of
// their own in it); empty when it is one.
std::string notOwnClosedFolder(const struct stat& status)
{
    if (S_ISLNK(status.st_mode))
        return "is a symbolic link";
    if (!S_ISDIR(status.st_mode))
        return "is not a folder";
    if (status.st_uid != ::geteuid())
        return "belongs to another user";
    if ((status.st_mode & 077) != 0)
        return "is open to other users";
    return {};
}

bool ownClosedFolder(const FileDescriptor& folder)
{
    struct stat status {};
    return folder.get() >= 0 && ::fstat(folder.get(), &status) == 0 && notOwnClosedFolder(status).empty();
}

// The folder `name` in the folder open as `parent` (AT_FDCWD with an absolute
// name), made owner-only where missing; `shown` is its path for messages.
FileDescriptor ownFolder(int parent, const std::string& name, const std::string& shown)
{
    const bool made = ::mkdirat(parent, name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST)
        fail(errno, "Cannot create the folder " + shown);
    FileDescriptor folder = openFolder(parent, name);
    struct stat status {};
    if (folder.get() < 0) {
        const int error = errno;
        // What stands there says more than the failed opening.
        if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
            if (const std::string why = notOwnClosedFolder(status); !why.empty())
                throw std::runtime_error(shown + " " + why);
        fail(error, "Cannot open the folder " + shown);
    }
    // The umask may have taken the owner's own rights from a folder just made.
    if (made)
        ::fchmod(folder.get(), 0700);
    if (::fstat(folder.get(), &status) != 0)
        fail(errno, "Cannot read the folder " + shown);
    if (const std::string why = notOwnClosedFolder(status); !why.empty())
        throw std::runtime_error(shown + " " + why);
    return folder;
}

} // namespace

FileDescriptor openUserLockFile(const std::string& name)
{
    const uid_t user = ::geteuid();
    // The session's runtime folder is the user's alone and goes with the last
    // session; without one (a service, a login without a session manager)
    // the same name in /tmp, which no one else can take over once made there.
    const std::string runtime = "/run/user/" + std::to_string(user);
    std::string shown;
    std::optional<FileDescriptor> folder;
    if (const FileDescriptor session = openFolder(AT_FDCWD, runtime); ownClosedFolder(session)) {
        shown = runtime + "/varentisco";
        folder.emplace(ownFolder(session.get(), "varentisco", shown));
    } else {
        shown = "/tmp/varentisco-" + std::to_string(user);
        folder.emplace(ownFolder(AT_FDCWD, shown, shown));
    }
    shown += "/" + name;

    FileDescriptor file(::openat(folder->get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        const int error = errno;
        struct stat status {};
        if (::fstatat(folder->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
            throw std::runtime_error(shown + " is a symbolic link");
        fail(error, "Cannot open " + shown);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != user)
        throw std::runtime_error(shown + " is not a file of this user's");
    return file;
}

} // namespace talvor::platform
