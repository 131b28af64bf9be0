#pragma once

// A program started for the length of a test (a TLS server, a browser): its
// standard output and error go to one file, standard input is empty, and it
// runs in a process group of its own, which is killed whole when the object
// goes, whatever the program started meanwhile.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class BackgroundProcess {
public:
    // `arguments` starts with the program (looked up in PATH); `environment`
    // adds to or replaces variables of this process's environment.
    BackgroundProcess(const std::vector<std::string>& arguments, const std::filesystem::path& outputFile,
                      const std::map<std::string, std::string>& environment = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Everything the program has written so far.
    std::string output() const;

    // Waits until the output holds `text`; false when the program ended first
    // or `limit` passed.
    bool waitForOutput(const std::string& text, std::chrono::seconds limit);

    // Waits for the program to end; its exit status, or nothing when it was
    // killed by a signal or `limit` passed (it is then still running).
    std::optional<int> waitForExit(std::chrono::seconds limit);
    // The same without a limit, returning the moment the program ends (for timing it).
    std::optional<int> waitForExit();

private:
    bool ended(bool block = false);

    pid_t pid_ = -1;
    std::filesystem::path outputFile_;
    bool ended_ = false;
    std::optional<int> exitStatus_;
};

} // namespace testsupport
