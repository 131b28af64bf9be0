#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct ChildResult {
    bool finished = false; // false: still running at the time limit, then killed
    int exitCode = -1;     // when it finished by exiting
    std::string output;    // everything it wrote to its terminal
};

// Runs `arguments` (the program first) in a new session whose controlling
// terminal is a fresh pseudo-terminal, as when a user starts it from a shell.
// Whatever it writes is collected; nothing is ever typed into the terminal.
ChildResult runUnderTerminal(const std::vector<std::string>& arguments, std::chrono::seconds limit);

} // namespace testsupport
