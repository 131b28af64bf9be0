/*
 * Redirects one stdio stream's file descriptor into a temporary file, so that stdio, the C++
 * streams and direct descriptor writes all land there. The constructor flushes, opens the
 * temporary file, duplicates the real descriptor into saved_ and puts the file in its place.
 * restore() flushes and swaps the descriptor back. text() first calls restore(), then reads the
 * file from its start. saved_ set to -1 marks a capture that has ended, so restore() may run more
 * than once.
 */
#include "support/CapturedOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace testsupport {

namespace {

// The C++ streams hand their text to C stdio's buffers, which in turn hold it until flushed.
void flush(std::FILE* stream)
{
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(stream);
}

[[noreturn]] void fail(const char* call)
{
    throw std::runtime_error(std::string("capturing output: ") + call + ": " + std::strerror(errno));
}

} // namespace

CapturedOutput::CapturedOutput(std::FILE* stream)
    : stream_(stream)
    , descriptor_(fileno(stream))
{
    // Text buffered before the capture starts is flushed first, so it reaches the real destination
    // and not the file.
    flush(stream_);
    file_ = std::tmpfile();
    if (file_ == nullptr)
        fail("tmpfile");
    // A constructor that throws gets no destructor call, so each failure branch undoes the steps
    // already taken.
    saved_ = dup(descriptor_);
    if (saved_ < 0) {
        std::fclose(file_);
        fail("dup");
    }
    if (dup2(fileno(file_), descriptor_) < 0) {
        close(saved_);
        std::fclose(file_);
        fail("dup2");
    }
}

CapturedOutput::~CapturedOutput()
{
    restore();
    std::fclose(file_);
}

void CapturedOutput::restore()
{
    // text() and then the destructor both call restore(); only the first call switches the
    // descriptor back.
    if (saved_ < 0)
        return;
    // Buffered captured text must reach the file before the descriptor points elsewhere again.
    flush(stream_);
    dup2(saved_, descriptor_);
    close(saved_);
    saved_ = -1;
}

std::string CapturedOutput::text()
{
    restore();
    const int fd = fileno(file_);
    // Writes left the shared file offset at the end, so it is rewound to read everything.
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
