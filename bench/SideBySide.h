#pragma once

// Two ways of doing the same work, measured in turns: in every round both
// run once, each taking the first turn in every other round, so a change in
// the machine's load meets both. Each run gives its wall time and its CPU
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

// A program's whole run, from its start to its exit; throws when it fails.
Sample timedProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                    const std::filesystem::path& outputFile);

// A call in this process.
Sample timedCall(const std::function<void()>& call);

struct Comparison {
    std::vector<Sample> ours, theirs;
};

// `prepare` runs untimed before each round (fresh copies of what the runs change).
Comparison compareInTurns(int rounds, const std::function<void()>& prepare, const std::function<Sample()>& ours,
                          const std::function<Sample()>& theirs);

// Two lines, wall and CPU: each side's median (min-max) and the ratio of the
// medians, ours / theirs.
void printComparison(std::ostream& out, const std::string& label, const std::string& ourName,
                     const std::string& theirName, const Comparison& comparison);
