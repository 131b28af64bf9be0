/*
 * Times the installer against pk12util and against a scripted openssl-and-pk12util pipeline at
 * each database size, then counts each side's instructions once. Installations holds the paths and
 * builds the command lines; its constructor runs the installer once into an empty scratch database
 * to obtain the PKCS#12 that pk12util imports. For each size a base database is populated, and
 * compareInTurns runs the three sides with prepare() supplying fresh copies. The medians are
 * printed per size, and the instruction counts are printed together at the end.
 */
#include "InstallComparison.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "InstructionCount.h"
#include "IssuedKeyFile.h"
#include "Pkcs12Comparison.h"
#include "PopulatedDatabase.h"
#include "SideBySide.h"

namespace fs = std::filesystem;

namespace {

// remove_all comes first so that nothing from an earlier round remains and the recursive copy
// never meets existing files.
void freshCopy(const fs::path& from, const fs::path& to)
{
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

// The command lines: the installer from a copy of the key file; pk12util of
// the PKCS#12 one installation made of it; and the pipeline a user would
// script for the installation's result from the key file itself.
struct Installations {
    // This is a reference, so the IssuedKeyFile must outlive this object. The paths below are
    // initialised from it in declaration order, so it must stay the first member.
    const IssuedKeyFile& inputs;
    fs::path keyFile = inputs.folder / "key-file";
    fs::path pkcs12 = inputs.folder / "installed.p12";
    fs::path passwordFile = inputs.folder / "p12-password";
    fs::path scriptedKey = inputs.folder / "scripted-key.pem";
    fs::path scriptedPkcs12 = inputs.folder / "scripted.p12";

    explicit Installations(const IssuedKeyFile& issued) : inputs(issued)
    {
        // pk12util reads the PKCS#12 password from this file through -w.
        std::ofstream(passwordFile) << inputs.password << "\n";
        const fs::path scratch = inputs.folder / "scratch";
        // Size 0 gives an empty database for this one setup installation.
        makePopulatedDatabase(scratch, 0);
        fs::copy_file(inputs.keyFile, keyFile, fs::copy_options::overwrite_existing);
        timedProcess(ours(), withDatabase(scratch), inputs.folder / "installer.log");
        // Whatever the installer leaves at the copied key file's path is kept as the PKCS#12 that
        // theirs() imports. prepare() copies the key file back before every round.
        fs::rename(keyFile, pkcs12);
        fs::remove_all(scratch);
    }

    Environment withDatabase(const fs::path& database) const
    {
        Environment environment = inputs.environment;
        // The installer finds its database through this variable, while pk12util gets it through
        // -d, so the other sides use the plain environment.
        environment["VARENTIS_STORE_ROOT"] = database.string();
        return environment;
    }

    std::vector<std::string> ours() const
    {
        return {VARENTIS_STORE_INSTALLER_PATH, keyFile.string(),       inputs.password,
                inputs.certificate.string(),   inputs.firstCa.string(), inputs.secondCa.string(),
                inputs.root.string()};
    }

    std::vector<std::string> pk12util(const fs::path& file, const fs::path& database) const
    {
        return {"pk12util", "-i", file.string(), "-d", "sql:" + database.string(), "-w", passwordFile.string()};
    }

    std::vector<std::string> theirs(const fs::path& database) const { return pk12util(pkcs12, database); }

    std::vector<std::vector<std::string>> scripted(const fs::path& database) const
    {
        // The steps must run in this order, because the export reads the decrypted key that the
        // first command writes and pk12util imports the export's output.
        return {{"openssl", "pkey", "-in", inputs.keyFile.string(), "-passin", "pass:" + inputs.password, "-out",
                 scriptedKey.string()},
                opensslPkcs12Export(inputs, scriptedKey, false, scriptedPkcs12),
                pk12util(scriptedPkcs12, database)};
    }

    // Fresh copies of the database for every side and of the key file.
    void prepare(const fs::path& base, const std::vector<fs::path>& databases) const
    {
        for (const fs::path& database : databases)
            freshCopy(base, database);
        fs::copy_file(inputs.keyFile, keyFile, fs::copy_options::overwrite_existing);
        // The copies reach the disk now, not during the next run's first flush.
        sync();
    }
};

// The programs one after the other, their times summed.
Sample timedPipeline(const std::vector<std::vector<std::string>>& commands, const Environment& environment,
                     const fs::path& outputFile)
{
    Sample total;
    for (const std::vector<std::string>& command : commands) {
        const Sample sample = timedProcess(command, environment, outputFile);
        // Wall and CPU times add up across the processes, so the pipeline is charged for every
        // process start-up.
        total.wallMs += sample.wallMs;
        total.cpuMs += sample.cpuMs;
    }
    return total;
}

struct Instructions {
    int size;
    uint64_t ours, theirs, scripted;
};

std::string signedMillions(uint64_t to, uint64_t from)
{
    char text[48];
    // For example, going from 120 M to 150 M prints "+30.0 M (1.25x)". The divisor comes from
    // InstructionCounter::count, which throws rather than return zero.
    std::snprintf(text, sizeof text, "%+.1f M (%.2fx)", (static_cast<double>(to) - static_cast<double>(from)) / 1e6,
                  static_cast<double>(to) / static_cast<double>(from));
    return text;
}

std::string ratio(uint64_t ours, uint64_t theirs)
{
    char text[32];
    // For example, 200 M over 80 M prints "2.50"; anything above 1 means store_installer executed
    // more instructions.
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(ours) / static_cast<double>(theirs));
    return text;
}

} // namespace

void compareInstallations(std::ostream& out, const IssuedKeyFile& inputs, const std::vector<int>& sizes, int rounds)
{
    // When there is nothing to run, nothing is printed, not even the heading.
    if (rounds <= 0 || sizes.empty())
        return;
    // These are built before the heading is printed, so the setup installation and the counter's
    // perf probe run first.
    const Installations installations(inputs);
    const InstructionCounter counter;
    out << "\nInstallation, whole process against whole process, each into a fresh copy of the same database:\n"
           "store_installer against pk12util -i of the PKCS#12 it makes, and against the pipeline a user would\n"
           "script for the same result (openssl pkey decrypting the key file, openssl pkcs12 -export -legacy,\n"
           "pk12util -i; the three processes summed); "
        << rounds << " runs each, in turns; median (min-max):\n";
    const fs::path ourDatabase = inputs.folder / "ours";
    const fs::path theirDatabase = inputs.folder / "theirs";
    const fs::path scriptedDatabase = inputs.folder / "scripted";
    const fs::path scratch = inputs.folder / "counter";
    std::vector<Instructions> counts;
    for (const int size : sizes) {
        const fs::path base = inputs.folder / ("base-" + std::to_string(size));
        makePopulatedDatabase(base, size);
        const auto prepare = [&] { installations.prepare(base, {ourDatabase, theirDatabase, scriptedDatabase}); };
        // The samples come back in the order of the lambdas: 0 is the installer, 1 is pk12util and
        // 2 is the pipeline.
        const std::vector<Samples> samples = compareInTurns(
            rounds, prepare,
            {[&] { return timedProcess(installations.ours(), installations.withDatabase(ourDatabase),
                                       inputs.folder / "installer.log"); },
             [&] { return timedProcess(installations.theirs(theirDatabase), inputs.environment,
                                       inputs.folder / "pk12util.log"); },
             [&] { return timedPipeline(installations.scripted(scriptedDatabase), inputs.environment,
                                        inputs.folder / "scripted.log"); }});
        char label[48];
        std::snprintf(label, sizeof label, "%5d certificates", size);
        printComparison(out, label, "store_installer", samples[0], "pk12util", samples[1]);
        // A blank label as wide as the first aligns the second comparison under it.
        printComparison(out, std::string(std::strlen(label), ' '), "store_installer", samples[0], "pipeline",
                        samples[2]);

        const auto counted = [&](const std::vector<std::string>& arguments, const Environment& environment) {
            // Each count gets an emptied scratch folder. count() expects it empty, and callgrind's
            // per-process files would otherwise add up across counts.
            fs::remove_all(scratch);
            fs::create_directories(scratch);
            return counter.count(arguments, environment, scratch);
        };
        // One more prepare, so the counted runs start from the same fresh databases and key-file
        // copy as the timed ones.
        prepare();
        Instructions count{size, counted(installations.ours(), installations.withDatabase(ourDatabase)),
                           counted(installations.theirs(theirDatabase), inputs.environment), 0};
        for (const std::vector<std::string>& command : installations.scripted(scriptedDatabase))
            count.scripted += counted(command, inputs.environment);
        counts.push_back(count);
        // The base database is removed once its size is done; the per-side copies are overwritten
        // at the next size.
        fs::remove_all(base);
    }

    out << "\nInstructions of one run each (" << counter.tool() << "):\n";
    for (const Instructions& count : counts) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "  %5d certificates  store_installer %s  pk12util %s  ratio %s  pipeline %s  ratio %s\n", count.size,
                      millions(count.ours).c_str(), millions(count.theirs).c_str(),
                      ratio(count.ours, count.theirs).c_str(), millions(count.scripted).c_str(),
                      ratio(count.ours, count.scripted).c_str());
        out << line;
    }
    // Growth needs at least two sizes and compares only the first and the last, whatever lies
    // between.
    if (counts.size() > 1) {
        const Instructions& first = counts.front();
        const Instructions& last = counts.back();
        out << "  growth " << first.size << " -> " << last.size << " certificates: store_installer "
            << signedMillions(last.ours, first.ours) << ", pk12util " << signedMillions(last.theirs, first.theirs)
            << ", pipeline " << signedMillions(last.scripted, first.scripted) << "\n";
    }
    out.flush();
}
