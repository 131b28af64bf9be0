#include "FileLock.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace talvor::platform {

namespace {

[[noreturn]] void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

using FileId = std::pair<dev_t, ino_t>;

FileId idOf(const FileDescriptor& place)
{
    struct stat status {};
    if (::fstat(place.get(), &status) != 0)
        fail(errno, "The lock's place cannot be read");
    return {status.st_dev, status.st_ino};
}

// How often each place was taken in this process: threads of one process
// share its process id, so this tells their turns apart.
class Handovers {
public:
    unsigned long count(const FileId& id)
    {
        const std::lock_guard hold(lock_);
        return counts_[id];
    }
    void taken(const FileId& id)
    {
        const std::lock_guard hold(lock_);
        ++counts_[id];
    }

private:
    std::mutex lock_;
    std::map<FileId, unsigned long> counts_;
};

Handovers& handovers()
{
    static Handovers counted;
    return counted;
}

// The process holding a flock on the file, from the kernel's table of locks:
// 0 when the table lists none, nothing when it cannot be read. Lines read "1: FLOCK  ADVISORY  WRITE 1234
// 08:01:5678 0 EOF", the device as hexadecimal major and minor numbers.
std::optional<pid_t> holderProcess(const FileId& id)
{
    const FileDescriptor table(::open("/proc/locks", O_RDONLY | O_CLOEXEC));
    if (table.get() < 0)
        return std::nullopt;
    const std::optional<std::string> text = readUpTo(table, 256 * 1024);
    if (!text)
        return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    pid_t sameInode = 0;
    while (std::getline(lines, line)) {
        char kind[16] = {}, mode[16] = {};
        long pid = 0;
        unsigned major = 0, minor = 0;
        uintmax_t inode = 0;
        // Waiters of a blocking lock are listed with "->" and are not holders.
        if (line.find("->") != std::string::npos ||
            std::sscanf(line.c_str(), "%*[^:]: %15s %*s %15s %ld %x:%x:%" SCNuMAX, kind, mode, &pid, &major, &minor,
                        &inode) != 6 ||
            std::string(kind) != "FLOCK" || inode != id.second)
            continue;
        if (major == ::major(id.first) && minor == ::minor(id.first))
            return static_cast<pid_t>(pid);
        // Stacked file systems may list the lower device.
        sameInode = static_cast<pid_t>(pid);
    }
    return sameInode;
}

std::string processName(pid_t pid)
{
    const FileDescriptor comm(::open(("/proc/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
    std::optional<std::string> name = comm.get() >= 0 ? readUpTo(comm, 64) : std::nullopt;
    if (!name)
        return {};
    name->erase(std::find(name->begin(), name->end(), '\n'), name->end());
    return *name;
}

std::string describe(pid_t pid)
{
    if (pid == 0)
        return {};
    std::string text = "process " + std::to_string(pid);
    if (const std::string name = processName(pid); !name.empty())
        text += " (" + name + ")";
    if (pid == ::getpid())
        text += ", this one";
    return text;
}

} // namespace

FileLock::FileLock(FileDescriptor place, std::string name, std::chrono::milliseconds longest)
    : place_(std::move(place))
{
    using Clock = std::chrono::steady_clock;
    const FileId id = idOf(place_);
    // A holder is a process and, within this one, one turn of its threads.
    std::pair<pid_t, unsigned long> holder{-1, 0};
    Clock::time_point since = Clock::now();
    auto pause = std::chrono::milliseconds(1);
    while (::flock(place_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            fail(errno, "Cannot lock " + name);
        const std::optional<pid_t> listed = holderProcess(id);
        const pid_t pid = listed.value_or(0);
        const std::pair<pid_t, unsigned long> now{pid, pid == ::getpid() ? handovers().count(id) : 0};
        // Free a moment ago: the turn changed hands, though it may be the
        // same process that took it again.
        if (listed == 0 || now != holder) {
            holder = now;
            since = Clock::now();
        } else if (Clock::now() - since >= longest) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count();
            const std::string who = describe(pid);
            throw TurnNotGiven(name + " is kept by " + (who.empty() ? "another process" : who) + " for " +
                               std::to_string(seconds) + " s and more; stopped waiting for the turn");
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    handovers().taken(id);
}

FileLock::~FileLock()
{
    // Let go of the description itself: a child forked while the turn was
    // held shares it and would otherwise keep the turn until it exits.
    ::flock(place_.get(), LOCK_UN);
}

} // namespace talvor::platform
