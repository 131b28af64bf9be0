#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

// While the object lives, whatever is written to standard output (through C
// stdio, std::cout or file descriptor 1 itself) goes to a temporary file
// instead of the terminal. text() ends the capture and returns what was
// written; the destructor ends it too, dropping the text.
class CapturedStdout {
public:
    CapturedStdout();
    ~CapturedStdout();
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

    std::string text();

private:
    void restore();

    std::FILE* file_ = nullptr;
    int saved_ = -1; // the real standard output while capturing
};

} // namespace testsupport
