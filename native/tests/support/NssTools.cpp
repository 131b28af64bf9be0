#include "support/NssTools.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

namespace testsupport {

CommandResult runTool(const std::string& command)
{
    CommandResult result;
    FILE* pipe = popen((command + " </dev/null 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char chunk[4096];
    for (size_t read; (read = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        result.output.append(chunk, read);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

namespace {

std::string quoted(const std::filesystem::path& path)
{
    return "'sql:" + path.string() + "'";
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

} // namespace

std::map<std::string, std::string> listedTrust(const std::filesystem::path& database)
{
    // After the heading lines, each line is the nickname, blanks, and the trust text.
    std::map<std::string, std::string> listed;
    std::istringstream lines(runTool("certutil -L -d " + quoted(database)).output);
    for (std::string line; std::getline(lines, line);) {
        line = trimmed(line);
        const size_t gap = line.rfind(' ');
        if (gap == std::string::npos || line.find(',', gap) == std::string::npos || line.find("S/MIME") != std::string::npos)
            continue;
        listed[trimmed(line.substr(0, gap))] = line.substr(gap + 1);
    }
    return listed;
}

std::multimap<std::string, std::string> listedKeys(const std::filesystem::path& database)
{
    // "< 0> rsa      <CKA_ID in hexadecimal>   <nickname>"
    std::multimap<std::string, std::string> keys;
    std::istringstream lines(runTool("certutil -K -d " + quoted(database) + " -f /dev/null").output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("<"))
            continue;
        std::istringstream fields(line.substr(line.find('>') + 1));
        std::string type, id, rest;
        fields >> type >> id;
        std::getline(fields, rest);
        keys.emplace(trimmed(rest), id);
    }
    return keys;
}

} // namespace testsupport
