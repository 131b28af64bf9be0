/*
 * Runs a program on a fresh pseudo-terminal and collects its output. The parent opens the primary
 * side and builds argv, then forks. The child starts a new session, makes the secondary side its
 * standard input, output and error, and execs the program. The parent polls the primary for output
 * and checks with waitpid, without blocking, whether the child has ended, until the deadline
 * passes.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

ChildResult runUnderTerminal(const std::vector<std::string>& arguments, std::chrono::seconds limit)
{
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
    const std::string secondary = ptsname(terminal);
    // argv points into the strings of `arguments`, which stay alive until execv copies them; it is
    // built before fork.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("cannot fork");
    if (child == 0) {
        // A session leader without a terminal takes the first one it opens.
        setsid();
        const int fd = open(secondary.c_str(), O_RDWR);
        // In the child, exit code 126 means the secondary could not be opened, and 127 means execv
        // returned.
        if (fd < 0)
            _exit(126);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        close(terminal);
        execv(argv[0], argv.data());
        _exit(127);
    }

    ChildResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{terminal, POLLIN, 0};
        // The 50 ms poll timeout keeps the loop returning to waitpid while the child writes
        // nothing.
        if (poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN) != 0) {
            char buffer[512];
            const ssize_t read = ::read(terminal, buffer, sizeof buffer);
            if (read > 0)
                result.output.append(buffer, static_cast<size_t>(read));
        }
        if (waitpid(child, &status, WNOHANG) == child) {
            result.finished = true;
            break;
        }
    }
    // A child still running at the deadline is killed and reaped, so no zombie remains; exitCode
    // stays -1. It also stays -1 for a child ended by a signal.
    if (!result.finished) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    } else if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    close(terminal);
    return result;
}

} // namespace testsupport
