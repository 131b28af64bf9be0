#pragma once

// Instructions a program's whole run executes (its child processes included),
// steadier than any time on a machine that others use too. Counted by
// `perf stat -e instructions:u` where perf counts on this machine, else by
// valgrind's callgrind (the program then runs some fifty times slower).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "SideBySide.h"

class InstructionCounter {
public:
    // Finds out whether perf counts here.
    InstructionCounter();

    // "perf" or "callgrind".
    const char* tool() const { return perf_ ? "perf" : "callgrind"; }

    // Throws when the program fails or nothing was counted. `scratch` is an
    // empty folder for the counter's own files.
    uint64_t count(const std::vector<std::string>& arguments, const Environment& environment,
                   const std::filesystem::path& scratch) const;

private:
    bool perf_ = false;
};

// The instructions of a program's whole run (its child processes included)
// outside `function` and all it calls, which must be entered; counted by
// callgrind on every machine, since perf cannot leave a function out. Throws
// like InstructionCounter::count, and when the function was never entered.
uint64_t countOutside(const std::string& function, const std::vector<std::string>& arguments,
                      const Environment& environment, const std::filesystem::path& scratch);

// A count in millions, "%9.1f M".
std::string millions(uint64_t count);
