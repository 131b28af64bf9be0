#include "utils/StdoutTap.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// What stdio and iostreams still buffer goes where descriptor 1 points now.
void flushStdout()
{
    std::cout.flush();
    std::fflush(stdout);
}

// Writes it all, or stops at the first failure.
bool writeAll(int descriptor, const char* bytes, ssize_t size)
{
    while (size > 0) {
        const ssize_t written = write(descriptor, bytes, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= written;
    }
    return true;
}

// A write to a pipe nobody reads any more raises SIGPIPE, which would end the
// process: while this lives, it is held back on this thread and taken away.
class NoBrokenPipeSignal
{
public:
    NoBrokenPipeSignal()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_pendingBefore = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    }
    ~NoBrokenPipeSignal()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!m_pendingBefore && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{};
            sigtimedwait(&m_pipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    NoBrokenPipeSignal(const NoBrokenPipeSignal&) = delete;
    NoBrokenPipeSignal& operator=(const NoBrokenPipeSignal&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_pendingBefore = false;
};

} // namespace

StdoutTap::StdoutTap()
{
    m_held = memfd_create("stdout", MFD_CLOEXEC);
    if (m_held >= 0 && m_held <= STDERR_FILENO) {
        // It got a standard descriptor that was closed: out of their way.
        const int moved = fcntl(m_held, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(m_held);
        m_held = moved;
    }
    if (m_held < 0)
        return;
    flushStdout();
    if (fcntl(STDOUT_FILENO, F_GETFD) != -1) {
        m_stdout = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (m_stdout >= 0 && dup2(m_held, STDOUT_FILENO) == STDOUT_FILENO) {
            m_taken = true;
            return;
        }
        if (m_stdout >= 0)
            close(m_stdout);
        m_stdout = -1;
    } else {
        // No standard output: the held file takes descriptor 1 only while it
        // is free, so a file that another thread opens meanwhile is never
        // replaced.
        const int at = fcntl(m_held, F_DUPFD, STDOUT_FILENO);
        if (at == STDOUT_FILENO) {
            m_taken = true;
            return;
        }
        if (at >= 0)
            close(at);
    }
    close(m_held);
    m_held = -1;
}

StdoutTap::~StdoutTap()
{
    if (m_taken)
        release({}, 0);
}

QByteArray StdoutTap::release(const QByteArray& marker, qsizetype maxBytes)
{
    if (!m_taken)
        return {};
    m_taken = false;
    flushStdout();
    const bool handOn = m_stdout >= 0;
    if (handOn) {
        dup2(m_stdout, STDOUT_FILENO);
        close(m_stdout);
        m_stdout = -1;
    } else {
        close(STDOUT_FILENO); // closed again, as it was
    }

    // Handed on piece by piece; only where the last marker began is kept.
    off_t lastMarker = -1;
    {
        const NoBrokenPipeSignal quiet;
        bool handingOn = handOn;
        QByteArray carry; // the end of the piece before, where a marker may begin
        off_t offset = 0;
        char piece[64 * 1024];
        lseek(m_held, 0, SEEK_SET);
        for (;;) {
            const ssize_t size = read(m_held, piece, sizeof piece);
            if (size < 0 && errno == EINTR)
                continue;
            if (size <= 0)
                break;
            handingOn = handingOn && writeAll(STDOUT_FILENO, piece, size);
            if (!marker.isEmpty()) {
                const QByteArray window = carry + QByteArray(piece, size);
                const qsizetype at = window.lastIndexOf(marker);
                if (at >= 0)
                    lastMarker = offset - carry.size() + at;
                carry = window.right(marker.size() - 1);
            }
            offset += size;
        }
    }

    QByteArray text;
    if (lastMarker >= 0 && maxBytes > 0) {
        text.resize(maxBytes);
        const ssize_t size = pread(m_held, text.data(), static_cast<size_t>(maxBytes), lastMarker + marker.size());
        text.resize(size > 0 ? size : 0);
        const qsizetype end = text.indexOf('\n');
        if (end >= 0)
            text.truncate(end);
        if (text.endsWith('\r'))
            text.chop(1);
    }
    close(m_held);
    m_held = -1;
    return text;
}
