#include "SideBySide.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "support/BackgroundProcess.h"

namespace {

double milliseconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
}

// CPU time of the children this process has waited for, in all.
double childrenCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
}

double ownCpuMs()
{
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

struct Spread {
    double median, low, high;
};

Spread spreadOf(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const size_t middle = times.size() / 2;
    const double median = times.size() % 2 == 1 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
    return {median, times.front(), times.back()};
}

Spread spreadOf(const std::vector<Sample>& samples, double Sample::*measure)
{
    std::vector<double> times;
    for (const Sample& sample : samples)
        times.push_back(sample.*measure);
    return spreadOf(times);
}

std::string described(const Spread& spread)
{
    char text[96];
    std::snprintf(text, sizeof text, "%8.1f ms (%.1f-%.1f)", spread.median, spread.low, spread.high);
    return text;
}

} // namespace

Sample timedProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                    const std::filesystem::path& outputFile)
{
    const double cpuBefore = childrenCpuMs();
    const auto start = std::chrono::steady_clock::now();
    std::optional<int> status;
    std::string output;
    {
        testsupport::BackgroundProcess process(arguments, outputFile, environment);
        status = process.waitForExit();
        if (status != 0)
            output = process.output();
    } // reaped here, and only then counted among the children
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
    if (status != 0)
        throw std::runtime_error(arguments.front() + " failed:\n" + output);
    return {wall.count(), childrenCpuMs() - cpuBefore};
}

Sample timedCall(const std::function<void()>& call)
{
    const double cpuBefore = ownCpuMs();
    const auto start = std::chrono::steady_clock::now();
    call();
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
    return {wall.count(), ownCpuMs() - cpuBefore};
}

Comparison compareInTurns(int rounds, const std::function<void()>& prepare, const std::function<Sample()>& ours,
                          const std::function<Sample()>& theirs)
{
    Comparison comparison;
    for (int round = 0; round < rounds; ++round) {
        prepare();
        if (round % 2 == 0) {
            comparison.ours.push_back(ours());
            comparison.theirs.push_back(theirs());
        } else {
            comparison.theirs.push_back(theirs());
            comparison.ours.push_back(ours());
        }
    }
    return comparison;
}

void printComparison(std::ostream& out, const std::string& label, const std::string& ourName,
                     const std::string& theirName, const Comparison& comparison)
{
    for (const auto& [what, measure] : {std::pair{"wall", &Sample::wallMs}, std::pair{"cpu ", &Sample::cpuMs}}) {
        const Spread our = spreadOf(comparison.ours, measure);
        const Spread their = spreadOf(comparison.theirs, measure);
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.2f", our.median / their.median);
        out << "  " << (measure == &Sample::wallMs ? label : std::string(label.size(), ' ')) << "  " << what << "  "
            << ourName << described(our) << "  " << theirName << described(their) << "  ratio " << ratio << "\n";
    }
    out.flush();
}
