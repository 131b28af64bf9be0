#include "SideBySide.h"

#include <sys/resource.h>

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

const std::pair<const char*, double Sample::*> measures[] = {{"wall", &Sample::wallMs}, {"cpu ", &Sample::cpuMs}};

std::string ratio(double ours, double theirs)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ours / theirs);
    return text;
}

} // namespace

Environment homeBelow(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder / "home");
    return {{"HOME", (folder / "home").string()},
            {"XDG_DATA_HOME", (folder / "home" / "data").string()},
            {"XDG_CONFIG_HOME", (folder / "home" / "config").string()}};
}

Sample timedProcess(const std::vector<std::string>& arguments, const Environment& environment,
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

std::vector<Samples> compareInTurns(int rounds, const std::function<void()>& prepare,
                                    const std::vector<std::function<Sample()>>& sides)
{
    std::vector<Samples> samples(sides.size());
    for (int round = 0; round < rounds; ++round) {
        prepare();
        for (size_t turn = 0; turn < sides.size(); ++turn) {
            const size_t side = (static_cast<size_t>(round) + turn) % sides.size();
            samples[side].push_back(sides[side]());
        }
    }
    return samples;
}

void printComparison(std::ostream& out, const std::string& label, const std::string& ourName, const Samples& ours,
                     const std::string& theirName, const Samples& theirs)
{
    for (const auto& [what, measure] : measures) {
        const Spread our = spreadOf(ours, measure);
        const Spread their = spreadOf(theirs, measure);
        out << "  " << (measure == &Sample::wallMs ? label : std::string(label.size(), ' ')) << "  " << what << "  "
            << ourName << described(our) << "  " << theirName << described(their) << "  ratio "
            << ratio(our.median, their.median) << "\n";
    }
    out.flush();
}

void printFloor(std::ostream& out, const std::string& floorName, const Samples& floor, const std::string& ourName,
                const Samples& ours, const std::string& theirName, const Samples& theirs)
{
    for (const auto& [what, measure] : measures) {
        const Spread base = spreadOf(floor, measure);
        const double our = spreadOf(ours, measure).median;
        const double their = spreadOf(theirs, measure).median;
        char above[160];
        std::snprintf(above, sizeof above, "  %s %+.1f ms (%.2fx it), %s %+.1f ms (%.2fx it)", ourName.c_str(),
                      our - base.median, our / base.median, theirName.c_str(), their - base.median,
                      their / base.median);
        out << "  " << (measure == &Sample::wallMs ? floorName : std::string(floorName.size(), ' ')) << "  " << what
            << "  " << described(base) << above << "\n";
    }
    out.flush();
}
