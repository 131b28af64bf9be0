/*
 * Replaces a file by writing its new content into a locked temporary file in the same folder,
 * syncing it to disk, and then moving it onto the target. Leftovers that earlier interrupted
 * writes left under the same prefix are removed first.
 */
#include "core/FileOutput.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "LockedTemporary.h"

namespace talvor::sign {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Where the new content is written before it takes the target's place.
std::string temporaryPrefix(const fs::path& target)
{
    // For "key.pem" the prefix is ".key.pem.new-", a hidden name beside the target.
    return "." + target.filename().string() + ".new-";
}

void writeAll(int fd, std::string_view content, const std::string& path)
{
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        // A write interrupted by a signal is retried; a partial write loops on the remaining
        // bytes.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            fail("Cannot write " + path);
        content.remove_prefix(static_cast<size_t>(written));
    }
    // The content is synced before the move, so it is on disk before it takes the target's name.
    if (::fsync(fd) != 0)
        fail("Cannot write " + path);
}

} // namespace

void replaceFile(const std::filesystem::path& path, std::string_view content)
{
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    platform::LockedTemporary::removeLeftovers(folder, temporaryPrefix(path));
    platform::LockedTemporary file(folder, temporaryPrefix(path), platform::LockedTemporary::Kind::File);
    writeAll(file.descriptor(), content, file.path().string());
    if (!file.moveTo(path))
        fail("Cannot replace " + path.string());
}

} // namespace talvor::sign
