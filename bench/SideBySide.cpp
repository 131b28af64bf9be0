/*
 * Runs benchmark commands as child processes, measures each run's wall time and child CPU time,
 * and summarizes the samples with medians and rank-based intervals. timedProcess yields one
 * Sample. compareInTurns gathers the Samples of every side, rotating the order each round.
 * printComparison and printFloor summarize the samples through spreadOf.
 */
#include "SideBySide.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "support/BackgroundProcess.h"

namespace {

double milliseconds(const timeval& time)
{
    // For example, 1 s and 250000 µs give 1250 ms.
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
}

// CPU time of the children this process has waited for, in all.
double childrenCpuMs()
{
    rusage usage{};
    // RUSAGE_CHILDREN is a running total over children already waited for. timedProcess takes the
    // difference of two readings to get one child's share.
    getrusage(RUSAGE_CHILDREN, &usage);
    return milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
}

// The median, the extremes, and the median's 99% confidence interval by
// rank: the order statistics n/2 -+ 1.29 sqrt(n), which holds whatever the
// times' distribution (key generation's is far from normal). 99%, not 95%:
// the load of other programs on the machine makes the runs less alike than
// the interval assumes.
struct Spread {
    double median, low, high;
    double medianLow, medianHigh;
};

Spread spreadOf(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const size_t middle = times.size() / 2;
    // For an even count, the median is the mean of the two middle values.
    const double median = times.size() % 2 == 1 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
    const double count = static_cast<double>(times.size());
    // For n = 20, reach is 1.29 × 4.47 = 5.77. The low rank is floor(10 − 5.77) − 1 = 3 and the
    // high rank is ceil(15.77) = 16. For n = 4, the ranks -2 and 5 clamp to 0 and 3, so with few
    // runs the interval spans all the samples.
    const double reach = 1.29 * std::sqrt(count);
    const auto rank = [&](double place) {
        return times[static_cast<size_t>(std::clamp(place, 0.0, count - 1))];
    };
    return {median, times.front(), times.back(), rank(std::floor(count / 2 - reach) - 1),
            rank(std::ceil(count / 2 + reach))};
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

// The "cpu " label is padded to four characters so it lines up with "wall".
const std::pair<const char*, double Sample::*> measures[] = {{"wall", &Sample::wallMs}, {"cpu ", &Sample::cpuMs}};

std::string ratio(double ours, double theirs)
{
    char text[32];
    // The ratio is ours over theirs, so a value above 1 means our side took longer.
    std::snprintf(text, sizeof text, "%.2f", ours / theirs);
    return text;
}

} // namespace

Environment homeBelow(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder / "home");
    // HOME and the XDG folders point below `folder`, so the programs read and write their home
    // data there. Only the home folder itself is created here.
    return {{"HOME", (folder / "home").string()},
            {"XDG_DATA_HOME", (folder / "home" / "data").string()},
            {"XDG_CONFIG_HOME", (folder / "home" / "config").string()}};
}

Sample timedProcess(const std::vector<std::string>& arguments, const Environment& environment,
                    const std::filesystem::path& outputFile)
{
    // The child's CPU time is the total after it is reaped minus this reading.
    const double cpuBefore = childrenCpuMs();
    const auto start = std::chrono::steady_clock::now();
    std::optional<int> status;
    std::string output;
    {
        testsupport::BackgroundProcess process(arguments, outputFile, environment);
        status = process.waitForExit();
        // The output is read only on failure, for the error message.
        if (status != 0)
            output = process.output();
    } // reaped here, and only then counted among the children
    // Wall time covers the whole span from before the process starts until after it is reaped.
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
            // Each round rotates the starting side. With three sides, round 0 runs 0,1,2, round 1
            // runs 1,2,0, and round 2 runs 2,0,1, so no side always runs first.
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
        // The label appears on the wall line only. The cpu line gets blanks of the same width, so
        // the columns line up.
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
        // A side's cost above the floor, where its median lies above the
        // floor's beyond both medians' intervals; else the two cannot be told
        // apart, and no side costs less than the floor.
        const auto above = [&](const std::string& name, const Samples& samples) {
            const Spread side = spreadOf(samples, measure);
            char text[96];
            // The comparison is strict: where the side's interval touches or overlaps the floor's,
            // it counts as noise.
            if (side.medianLow > base.medianHigh)
                std::snprintf(text, sizeof text, "%s +%.1f ms (%.2fx it)", name.c_str(), side.median - base.median,
                              side.median / base.median);
            else
                std::snprintf(text, sizeof text, "%s inside the noise", name.c_str());
            return std::string(text);
        };
        out << "  " << (measure == &Sample::wallMs ? floorName : std::string(floorName.size(), ' ')) << "  " << what
            << "  " << described(base) << "  " << above(ourName, ours) << ", " << above(theirName, theirs) << "\n";
    }
    out.flush();
}
