#pragma once

// Lock files that every process of the user finds at one place, however it
// was started: the place follows from the user id alone, never from HOME or
// any other variable of the environment, so a service without a home and a
// desktop program take the same turn.

#include <string>

#include "FileDescriptor.h"

namespace talvor::platform {

// The lock file `name` in the user's lock folder, opened to be locked and
// made where missing. The folder is "varentisco" in /run/user/<uid> when that
// is a real folder of the user's that others cannot enter, else
// /tmp/varentisco-<uid>; it is made owner-only where missing. A folder that
// is there but is not a real folder of the user's closed to others, and a
// lock file that is not a regular file of the user's, are refused and left
// as they are. Failure: std::runtime_error naming the place (std::system_error
// where a system call failed).
FileDescriptor openUserLockFile(const std::string& name);

} // namespace talvor::platform
