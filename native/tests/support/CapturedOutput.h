#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

// While the object lives, whatever is written to `stream` (stdout or stderr:
// through C stdio, the matching C++ streams or the file descriptor itself)
// goes to a temporary file instead of the terminal. text() ends the capture
// and returns what was written; the destructor ends it too, dropping the text.
class CapturedOutput {
public:
    explicit CapturedOutput(std::FILE* stream);
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::string text();

private:
    void restore();

    std::FILE* stream_;
    int descriptor_;
    std::FILE* file_ = nullptr;
    int saved_ = -1; // the real stream while capturing
};

} // namespace testsupport
