#pragma once

#include <QByteArray>

// Holds what the process writes to its standard output (file descriptor 1)
// while it lives, in an anonymous in-memory file, and then hands every byte
// on to the real standard output unchanged. The native library says why an
// installation failed only there; this lets the caller read it too.
//
// One at a time in the process, on the thread that makes the call. Another
// thread's writes meanwhile are held too and handed on late, never lost.
// A process without standard output gets one for that time, if descriptor 1
// is still free when it is taken, and loses it again after; what was held is
// then only read. When no in-memory file can be made, nothing is held.
class StdoutTap
{
public:
    StdoutTap();
    // Gives the standard output back when release() was not called.
    ~StdoutTap();

    // Gives the standard output back, writes the held bytes to it (a broken
    // pipe or a full disk there loses them, as it would have anyway, without
    // a signal) and returns the text after the last `marker` in them, up to
    // the end of its line and at most maxBytes long; empty when the marker
    // was not written or nothing was held.
    QByteArray release(const QByteArray& marker, qsizetype maxBytes);

    StdoutTap(const StdoutTap&) = delete;
    StdoutTap& operator=(const StdoutTap&) = delete;

private:
    bool m_taken = false; // descriptor 1 is the in-memory file
    int m_held = -1;      // the in-memory file
    int m_stdout = -1;    // the standard output meanwhile; none when it was closed
};
