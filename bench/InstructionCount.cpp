/*
 * Counts a program's user-space instructions with perf stat when a probe at construction shows
 * perf counting, and otherwise with valgrind's callgrind following child processes. Both paths run
 * the command through run(), which throws on a non-zero exit, and then parse the counter's output
 * files in the scratch folder. counted() turns a zero total into an error. countOutside always
 * uses callgrind and toggles collection around one function.
 */
#include "InstructionCount.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "support/BackgroundProcess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

void run(const std::vector<std::string>& arguments, const Environment& environment, const fs::path& log)
{
    testsupport::BackgroundProcess process(arguments, log, environment);
    if (process.waitForExit() != 0)
        throw std::runtime_error(arguments.front() + " failed:\n" + process.output());
}

// The count of `perf stat -x ,` output: "<count>,<unit>,instructions:u,...";
// nothing when perf could not count ("<not supported>", "<not counted>").
std::optional<uint64_t> perfCount(const fs::path& output)
{
    std::istringstream lines(testsupport::readFile(output));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            fields.push_back(cell);
        // For example, a line "1234567,,instructions:u,..." gives fields[0] "1234567". A field
        // such as "<not counted>" contains non-digits and yields nothing.
        if (fields.size() >= 3 && fields[2].starts_with("instructions")) {
            if (fields[0].empty() || fields[0].find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            return std::stoull(fields[0]);
        }
    }
    return std::nullopt;
}

// The sum of the "summary:" lines of callgrind's output files, one per
// process and part; whether any part was dumped by `trigger`.
struct CallgrindCount {
    uint64_t total = 0;
    bool triggered = false;
};

// Every callgrind.out.* file in the folder is summed, and with child tracing each process writes
// its own file (%p is its pid). The folder must therefore hold only this run's files.
CallgrindCount callgrindCount(const fs::path& folder, const std::string& trigger)
{
    CallgrindCount count;
    for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
        if (!file.path().filename().string().starts_with("callgrind.out."))
            continue;
        std::istringstream lines(testsupport::readFile(file.path()));
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("summary:"))
                count.total += std::stoull(line.substr(8));
            else if (!trigger.empty() && line == "desc: Trigger: " + trigger)
                count.triggered = true;
        }
    }
    return count;
}

uint64_t counted(uint64_t total, const char* tool, const std::vector<std::string>& arguments)
{
    // A zero total means nothing was counted, as when perf printed no number (value_or(0) in
    // count) or callgrind wrote no summary.
    if (total == 0)
        throw std::runtime_error(std::string(tool) + " counted no instructions of " + arguments.front());
    return total;
}

// `arguments` run under callgrind with `options` and their children traced.
CallgrindCount underCallgrind(const std::vector<std::string>& options, const std::string& trigger,
                              const std::vector<std::string>& arguments, const Environment& environment,
                              const fs::path& scratch)
{
    std::vector<std::string> command = {"valgrind", "--tool=callgrind", "--trace-children=yes",
                                        "--callgrind-out-file=" + (scratch / "callgrind.out.%p").string()};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back("--");
    command.insert(command.end(), arguments.begin(), arguments.end());
    // Callgrind's own report goes to counted.log; the counts are read only from the output files.
    run(command, environment, scratch / "counted.log");
    return callgrindCount(scratch, trigger);
}

} // namespace

InstructionCounter::InstructionCounter()
{
    const testsupport::TempDir scratch;
    try {
        run({"perf", "stat", "-x", ",", "-o", (scratch / "perf.csv").string(), "-e", "instructions:u", "--", "true"}, {},
            scratch / "perf.log");
        // perf is used only if it both runs "true" successfully and writes a numeric count; any
        // throw from run or parsing falls back to callgrind.
        perf_ = perfCount(scratch / "perf.csv").has_value();
    } catch (const std::exception&) {
        perf_ = false;
    }
}

uint64_t InstructionCounter::count(const std::vector<std::string>& arguments, const Environment& environment,
                                   const fs::path& scratch) const
{
    // Without perf, callgrind counts the whole run, with no extra options and no trigger.
    if (!perf_)
        return counted(underCallgrind({}, "", arguments, environment, scratch).total, tool(), arguments);
    std::vector<std::string> command = {"perf", "stat", "-x", ",", "-o", (scratch / "perf.csv").string(),
                                        "-e", "instructions:u", "--"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    run(command, environment, scratch / "counted.log");
    return counted(perfCount(scratch / "perf.csv").value_or(0), tool(), arguments);
}

std::string millions(uint64_t count)
{
    char text[32];
    // For example, 123456789 prints "    123.5 M", padded to nine characters before the unit.
    std::snprintf(text, sizeof text, "%9.1f M", static_cast<double>(count) / 1e6);
    return text;
}

uint64_t countOutside(const std::string& function, const std::vector<std::string>& arguments,
                      const Environment& environment, const fs::path& scratch)
{
    // Collection stops on entering the function and starts again on leaving
    // it; a dump on entering it shows that it was entered at all.
    const std::string trigger = "--dump-before=" + function;
    const CallgrindCount count = underCallgrind({"--toggle-collect=" + function, "--collect-atstart=yes", trigger},
                                                trigger, arguments, environment, scratch);
    // Without the trigger's dump the function never ran, and the total would be the whole run's,
    // so that case is an error.
    if (!count.triggered)
        throw std::runtime_error(arguments.front() + " never entered " + function + ": nothing was left out");
    return counted(count.total, "callgrind", arguments);
}
