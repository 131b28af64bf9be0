#include "support/CapturedStdout.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace testsupport {

namespace {

// std::cout hands its text to C stdio's buffer, which in turn holds it until flushed.
void flushStdout()
{
    std::cout.flush();
    std::fflush(stdout);
}

[[noreturn]] void fail(const char* call)
{
    throw std::runtime_error(std::string("capturing standard output: ") + call + ": " + std::strerror(errno));
}

} // namespace

CapturedStdout::CapturedStdout()
{
    flushStdout();
    file_ = std::tmpfile();
    if (file_ == nullptr)
        fail("tmpfile");
    saved_ = dup(STDOUT_FILENO);
    if (saved_ < 0) {
        std::fclose(file_);
        fail("dup");
    }
    if (dup2(fileno(file_), STDOUT_FILENO) < 0) {
        close(saved_);
        std::fclose(file_);
        fail("dup2");
    }
}

CapturedStdout::~CapturedStdout()
{
    restore();
    std::fclose(file_);
}

void CapturedStdout::restore()
{
    if (saved_ < 0)
        return;
    flushStdout();
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
}

std::string CapturedStdout::text()
{
    restore();
    const int fd = fileno(file_);
    if (lseek(fd, 0, SEEK_SET) < 0)
        fail("lseek");
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail("read");
        if (got == 0)
            return content;
        content.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace testsupport
