#pragma once

// The NSS command-line tools as judges of a certificate database.

#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

struct CommandResult {
    int status = -1; // exit status, -1 when the command did not run to its end
    std::string output; // standard output and error together
};

// Runs a shell command line without a terminal (standard input is empty);
// unlike runCommand, a failing command is a result to look at, not an exception.
CommandResult runTool(const std::string& command);

// "certutil -L": each certificate's nickname with its trust text ("u,u,u", ",C,C", ",,").
std::map<std::string, std::string> listedTrust(const std::filesystem::path& database);

// "certutil -K": the nicknames of the keys, one entry per key.
std::multimap<std::string, std::string> listedKeys(const std::filesystem::path& database);

} // namespace testsupport
