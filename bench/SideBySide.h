#pragma once

// Ways of doing the same work, measured in turns: in every round each runs
// once, and each takes the first turn equally often, so a change in the
// machine's load meets them all. Each run gives its wall time and its CPU
// time (user and system); the CPU time hardly moves when other programs share
// the machine, the wall time is what a user waits.

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

struct Sample {
    double wallMs = 0;
    double cpuMs = 0;
};

using Environment = std::map<std::string, std::string>;

// HOME and the data folders below `folder` (made here), so that a program's
// day log and files stay there.
Environment homeBelow(const std::filesystem::path& folder);

// A program's whole run, from its start to its exit; throws when it fails.
Sample timedProcess(const std::vector<std::string>& arguments, const Environment& environment,
                    const std::filesystem::path& outputFile);

using Samples = std::vector<Sample>;

// The samples of each side, in the order of `sides`. `prepare` runs untimed
// before each round (fresh copies of what the runs change).
std::vector<Samples> compareInTurns(int rounds, const std::function<void()>& prepare,
                                    const std::vector<std::function<Sample()>>& sides);

// Two lines, wall and CPU: each side's median (min-max) and the ratio of the
// medians, ours / theirs.
void printComparison(std::ostream& out, const std::string& label, const std::string& ourName, const Samples& ours,
                     const std::string& theirName, const Samples& theirs);

// Two lines, wall and CPU: the median (min-max) of the work both sides cannot
// do without, and beside it what each side's median costs above it, as the
// difference and the ratio, or "inside the noise" where the 99% confidence
// intervals of the two medians meet.
void printFloor(std::ostream& out, const std::string& floorName, const Samples& floor, const std::string& ourName,
                const Samples& ours, const std::string& theirName, const Samples& theirs);
