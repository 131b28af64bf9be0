#pragma once

// Leaks of system libraries that the leak sanitizer passes over, for a test
// program to include in exactly one of its files:
// - the X platform's D-Bus connection keeps a buffer until the process ends;
// - fontconfig loses two buffers while it reads its configuration when HOME
//   is a long path (a checkout or TMPDIR some folders deep); built without
//   frame pointers, its stack ends in the library itself.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}
