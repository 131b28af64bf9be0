/*
 * Starts a program through posix_spawnp with its input, output and process group set up, then
 * waits on it. Standard input comes from /dev/null, and standard output and error go to one file.
 * Waiting uses waitid with WNOWAIT, which records the end without reaping the child. Only the
 * destructor reaps it, after killing the whole group. The timed waits poll every 50 ms, re-reading
 * the output file each time.
 */
#include "support/BackgroundProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/TempDir.h"

extern char** environ;

namespace testsupport {

namespace {

// This process's environment with `changes` laid over it, as NAME=value texts.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes)
{
    // Inherited entries whose name appears in `changes` are dropped and the new values appended
    // after them. An entry without '=' is matched by its whole text.
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!changes.contains(text.substr(0, text.find('='))))
            entries.push_back(text);
    }
    for (const auto& [name, value] : changes)
        entries.push_back(name + "=" + value);
    return entries;
}

// The pointers point into `texts` and end with the null that argv and envp need. `texts` must
// outlive them and must not be resized.
std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

const auto pollInterval = std::chrono::milliseconds(50);

} // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments,
                                     const std::filesystem::path& outputFile,
                                     const std::map<std::string, std::string>& environment)
    : outputFile_(outputFile)
{
    std::vector<std::string> argumentTexts = arguments;
    std::vector<std::string> environmentTexts = environmentWith(environment);
    const std::vector<char*> argv = pointersTo(argumentTexts);
    const std::vector<char*> envp = pointersTo(environmentTexts);

    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attributes);
    // Descriptor 0 reads /dev/null, descriptor 1 is the output file, and descriptor 2 duplicates
    // 1, so both streams land in one file in write order.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // A group id of 0 makes the child's own pid its group id, which is what kill(-pid_) in the
    // destructor targets.
    posix_spawnattr_setpgroup(&attributes, 0);
    // posix_spawnp returns an error number rather than setting errno, hence strerror(failed)
    // below.
    const int failed = posix_spawnp(&pid_, argv[0], &files, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        throw std::runtime_error("cannot start " + arguments.front() + ": " + std::strerror(failed));
}

BackgroundProcess::~BackgroundProcess()
{
    // The leader is reaped only here, so until then its process group cannot
    // be taken over by an unrelated process; the group may outlive the leader
    // with helpers it left behind, so it is killed either way.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::string BackgroundProcess::output() const
{
    return readFile(outputFile_);
}

bool BackgroundProcess::ended(bool block)
{
    if (ended_)
        return true;
    siginfo_t info{};
    // WNOWAIT leaves the child waitable, so repeated calls and the destructor's waitpid still find
    // it.
    const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    int result;
    do
        result = waitid(P_PID, static_cast<id_t>(pid_), &info, options);
    while (result != 0 && errno == EINTR);
    // A failed wait means there is no such child left to wait for.
    ended_ = result != 0 || info.si_pid == pid_;
    // Only a normal exit sets exitStatus_; death by a signal leaves it empty.
    if (result == 0 && info.si_pid == pid_ && info.si_code == CLD_EXITED)
        exitStatus_ = info.si_status;
    return ended_;
}

bool BackgroundProcess::waitForOutput(const std::string& text, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Read once more after the end, for what was written just before it.
        const bool endedBefore = ended();
        if (output().find(text) != std::string::npos)
            return true;
        if (endedBefore || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pollInterval);
    }
}

// The exit status may still be empty here when a signal ended the program.
std::optional<int> BackgroundProcess::waitForExit(std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(pollInterval);
    }
    return exitStatus_;
}

std::optional<int> BackgroundProcess::waitForExit()
{
    // The blocking waitid returns as soon as the child ends.
    ended(true);
    return exitStatus_;
}

} // namespace testsupport
