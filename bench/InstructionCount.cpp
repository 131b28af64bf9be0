#include "InstructionCount.h"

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
        if (fields.size() >= 3 && fields[2].starts_with("instructions")) {
            if (fields[0].empty() || fields[0].find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            return std::stoull(fields[0]);
        }
    }
    return std::nullopt;
}

// The sum of the "summary:" lines of callgrind's output files, one per process.
uint64_t callgrindCount(const fs::path& folder)
{
    uint64_t total = 0;
    for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
        if (!file.path().filename().string().starts_with("callgrind.out."))
            continue;
        std::istringstream lines(testsupport::readFile(file.path()));
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("summary:"))
                total += std::stoull(line.substr(8));
    }
    return total;
}

} // namespace

InstructionCounter::InstructionCounter()
{
    const testsupport::TempDir scratch;
    try {
        run({"perf", "stat", "-x", ",", "-o", (scratch / "perf.csv").string(), "-e", "instructions:u", "--", "true"}, {},
            scratch / "perf.log");
        perf_ = perfCount(scratch / "perf.csv").has_value();
    } catch (const std::exception&) {
        perf_ = false;
    }
}

uint64_t InstructionCounter::count(const std::vector<std::string>& arguments, const Environment& environment,
                                   const fs::path& scratch) const
{
    std::vector<std::string> counted;
    if (perf_)
        counted = {"perf", "stat", "-x", ",", "-o", (scratch / "perf.csv").string(), "-e", "instructions:u", "--"};
    else
        counted = {"valgrind", "--tool=callgrind", "--trace-children=yes",
                   "--callgrind-out-file=" + (scratch / "callgrind.out.%p").string(), "--"};
    counted.insert(counted.end(), arguments.begin(), arguments.end());
    run(counted, environment, scratch / "counted.log");
    const uint64_t total = perf_ ? perfCount(scratch / "perf.csv").value_or(0) : callgrindCount(scratch);
    if (total == 0)
        throw std::runtime_error(std::string(tool()) + " counted no instructions of " + arguments.front());
    return total;
}
