#pragma once

// An exclusive turn shared by every process and thread that locks the same
// file or folder: while one holds it, the others wait. The lock is advisory
// (flock on an open file description): each lock opens its own description,
// so threads of one process take turns as processes do; it goes with its
// holder however that process ends, and the holder lets it go explicitly
// when it is done, so a child it forked keeps nothing.

#include <chrono>
#include <stdexcept>
#include <string>

#include "FileDescriptor.h"

namespace talvor::platform {

// The turn did not come: what() names the place, who holds it and for how long.
class TurnNotGiven : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FileLock {
public:
    // Waits for the turn on `place`, an open file or folder that the lock
    // keeps open while it holds it; `name` is how messages call the place.
    // A holder keeps the turn for seconds at most; one that keeps it for
    // `longest` is stuck, and the wait gives up with TurnNotGiven. The clock
    // starts again whenever the turn changes hands, so waiting behind several
    // holders is never cut short. A place that cannot be locked at all (a
    // file system without locks): std::system_error.
    FileLock(FileDescriptor place, std::string name, std::chrono::milliseconds longest = std::chrono::seconds(60));
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    FileDescriptor place_;
};

} // namespace talvor::platform
