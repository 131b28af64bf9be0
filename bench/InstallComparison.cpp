#include "InstallComparison.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "InstructionCount.h"
#include "IssuedKeyFile.h"
#include "PopulatedDatabase.h"
#include "SideBySide.h"

namespace fs = std::filesystem;

namespace {

void freshCopy(const fs::path& from, const fs::path& to)
{
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

// The two programs' command lines: the installer from a copy of the key
// file, and pk12util of the PKCS#12 one installation made of it.
struct Installations {
    const IssuedKeyFile& inputs;
    fs::path keyFile = inputs.folder / "key-file";
    fs::path pkcs12 = inputs.folder / "installed.p12";
    fs::path passwordFile = inputs.folder / "p12-password";

    explicit Installations(const IssuedKeyFile& issued) : inputs(issued)
    {
        std::ofstream(passwordFile) << inputs.password << "\n";
        const fs::path scratch = inputs.folder / "scratch";
        makePopulatedDatabase(scratch, 0);
        fs::copy_file(inputs.keyFile, keyFile, fs::copy_options::overwrite_existing);
        timedProcess(ours(), withDatabase(scratch), inputs.folder / "installer.log");
        fs::rename(keyFile, pkcs12);
        fs::remove_all(scratch);
    }

    Environment withDatabase(const fs::path& database) const
    {
        Environment environment = inputs.environment;
        environment["VARENTIS_STORE_ROOT"] = database.string();
        return environment;
    }

    std::vector<std::string> ours() const
    {
        return {VARENTIS_STORE_INSTALLER_PATH, keyFile.string(),    inputs.password,    inputs.certificate.string(),
                inputs.ca.string(),            inputs.ca.string(), inputs.root.string()};
    }

    std::vector<std::string> theirs(const fs::path& database) const
    {
        return {"pk12util", "-i", pkcs12.string(), "-d", "sql:" + database.string(), "-w", passwordFile.string()};
    }

    // Fresh copies of the database for both sides and of the key file.
    void prepare(const fs::path& base, const fs::path& ourDatabase, const fs::path& theirDatabase) const
    {
        freshCopy(base, ourDatabase);
        freshCopy(base, theirDatabase);
        fs::copy_file(inputs.keyFile, keyFile, fs::copy_options::overwrite_existing);
        // The copies reach the disk now, not during the next run's first flush.
        sync();
    }
};

struct Instructions {
    int size;
    uint64_t ours, theirs;
};

std::string millions(uint64_t count)
{
    char text[32];
    std::snprintf(text, sizeof text, "%9.1f M", static_cast<double>(count) / 1e6);
    return text;
}

std::string signedMillions(uint64_t to, uint64_t from)
{
    char text[48];
    std::snprintf(text, sizeof text, "%+.1f M (%.2fx)", (static_cast<double>(to) - static_cast<double>(from)) / 1e6,
                  static_cast<double>(to) / static_cast<double>(from));
    return text;
}

} // namespace

void compareInstallations(std::ostream& out, const IssuedKeyFile& inputs, const std::vector<int>& sizes, int rounds)
{
    if (rounds <= 0 || sizes.empty())
        return;
    const Installations installations(inputs);
    const InstructionCounter counter;
    out << "\nInstallation, whole process against whole process: store_installer, and pk12util -i of the PKCS#12\n"
           "it makes, each into a fresh copy of the same database; "
        << rounds << " runs each, in turns; median (min-max):\n";
    const fs::path ourDatabase = inputs.folder / "ours";
    const fs::path theirDatabase = inputs.folder / "theirs";
    const fs::path scratch = inputs.folder / "counter";
    std::vector<Instructions> counts;
    for (const int size : sizes) {
        const fs::path base = inputs.folder / ("base-" + std::to_string(size));
        makePopulatedDatabase(base, size);
        const auto prepare = [&] { installations.prepare(base, ourDatabase, theirDatabase); };
        const std::vector<Samples> samples = compareInTurns(
            rounds, prepare,
            {[&] { return timedProcess(installations.ours(), installations.withDatabase(ourDatabase),
                                       inputs.folder / "installer.log"); },
             [&] { return timedProcess(installations.theirs(theirDatabase), inputs.environment,
                                       inputs.folder / "pk12util.log"); }});
        char label[48];
        std::snprintf(label, sizeof label, "%5d certificates", size);
        printComparison(out, label, "store_installer", samples[0], "pk12util", samples[1]);

        const auto counted = [&](const std::vector<std::string>& arguments, const Environment& environment) {
            fs::remove_all(scratch);
            fs::create_directories(scratch);
            return counter.count(arguments, environment, scratch);
        };
        prepare();
        const uint64_t ours = counted(installations.ours(), installations.withDatabase(ourDatabase));
        const uint64_t theirs = counted(installations.theirs(theirDatabase), inputs.environment);
        counts.push_back({size, ours, theirs});
        fs::remove_all(base);
    }

    out << "\nInstructions of one run each (" << counter.tool() << "):\n";
    for (const Instructions& count : counts) {
        char line[160];
        std::snprintf(line, sizeof line, "  %5d certificates  store_installer %s  pk12util %s  ratio %.2f\n",
                      count.size, millions(count.ours).c_str(), millions(count.theirs).c_str(),
                      static_cast<double>(count.ours) / static_cast<double>(count.theirs));
        out << line;
    }
    if (counts.size() > 1) {
        const Instructions& first = counts.front();
        const Instructions& last = counts.back();
        out << "  growth " << first.size << " -> " << last.size << " certificates: store_installer "
            << signedMillions(last.ours, first.ours) << ", pk12util " << signedMillions(last.theirs, first.theirs)
            << "\n";
    }
    out.flush();
}
