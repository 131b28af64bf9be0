// The steps of an issuance that cost the most, beside the command doing the
// same work:
// - the PKCS#12 of key, certificate and chain with the legacy algorithms, in
//   this process against the openssl pkcs12 command (Google Benchmark; the
//   command pays for starting a process too, so a ratio below 1 is expected:
//   the point is to notice when the library becomes slower);
// - the request from pre-generated keys (RequestComparison.h) and the
//   installation into databases of several sizes, whole process against
//   whole process (InstallComparison.h), measured in turns (SideBySide.h).
// The run keeps HOME and the data folders below its own temporary folder.
//
//   varentis_bench [benchmark flags] [--request_rounds=N] [--install_rounds=N]
//                  [--install_sizes=0,200,1000]      (N = 0 leaves that part out)

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/pem.h>

#include "InstallComparison.h"
#include "RequestComparison.h"
#include "certificate/DigitalCertificate.h"
#include "core/Base64.h"
#include "repository/FileRepository.h"
#include "support/TestPki.h"

using namespace talvor::sign;

namespace {

const std::filesystem::path& workFolder()
{
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "varentis-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

std::string path(const char* name)
{
    return (workFolder() / name).string();
}

// One key with its certificate and a two-level chain, shared by both PKCS#12 benchmarks.
struct Pkcs12Inputs {
    FileRepository store;
    Pkcs12Inputs()
    {
        EVP_PKEY* rootKey = testsupport::sharedRsaKey(1);
        EVP_PKEY* caKey = testsupport::sharedRsaKey(2);
        const X509Ptr root = testsupport::makeRoot(rootKey);
        const X509Ptr ca = testsupport::makeIntermediate(caKey, root.get(), rootKey);
        const KeyPairInfo pair = store.generateKeyPair(u"certificadotalvor", 2048);
        EVP_PKEY* key = static_cast<EVP_PKEY*>(pair.privateKey.get());
        const X509Ptr issued = testsupport::makeEndEntity(key, ca.get(), caKey);
        store.installCertificate(DigitalCertificate(testsupport::duplicate(issued.get())));
        store.installCertificate(DigitalCertificate(testsupport::duplicate(ca.get())));
        store.installCertificate(DigitalCertificate(testsupport::duplicate(root.get())));

        std::ofstream(path("cert.pem")) << testsupport::toPem(issued.get());
        std::ofstream(path("chain.pem")) << testsupport::toPem(ca.get()) << testsupport::toPem(root.get());
        const BioPtr keyOut(BIO_new_file(path("plain-key.pem").c_str(), "w"));
        PEM_write_bio_PrivateKey(keyOut.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    }
};

Pkcs12Inputs& pkcs12Inputs()
{
    static Pkcs12Inputs inputs;
    return inputs;
}

void LibraryPkcs12(benchmark::State& state)
{
    Pkcs12Inputs& inputs = pkcs12Inputs();
    for (auto _ : state) {
        std::ostringstream out;
        inputs.store.savePkcs12(u"senha123", out);
        benchmark::DoNotOptimize(out.str().data());
    }
}

void OpensslPkcs12(benchmark::State& state)
{
    pkcs12Inputs();
    const std::string command = "openssl pkcs12 -export -legacy -in " + path("cert.pem") + " -inkey " +
                                path("plain-key.pem") + " -certfile " + path("chain.pem") +
                                " -name cn -passout pass:senha123 -out " + path("cmd.pfx");
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the openssl command failed");
            return;
        }
    }
}

BENCHMARK(LibraryPkcs12)->Unit(benchmark::kMillisecond);
BENCHMARK(OpensslPkcs12)->Unit(benchmark::kMillisecond);

// Prints the runs as usual, then library/command ratios of the real time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        ratio("PKCS#12", "LibraryPkcs12", "OpensslPkcs12");
    }

private:
    void ratio(const char* what, const std::string& library, const std::string& command)
    {
        if (times_.count(library) && times_.count(command))
            GetOutputStream() << "ratio library/command, " << what << ": " << times_[library] / times_[command] << "\n";
    }
    std::map<std::string, double> times_;
};

// The value of "--NAME=value" among the arguments benchmark::Initialize left.
std::string option(int argc, char** argv, const std::string& name, const std::string& fallback)
{
    const std::string prefix = "--" + name + "=";
    for (int n = 1; n < argc; ++n)
        if (std::string(argv[n]).starts_with(prefix))
            return std::string(argv[n]).substr(prefix.size());
    return fallback;
}

std::vector<int> sizesFrom(const std::string& text)
{
    std::vector<int> sizes;
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');)
        sizes.push_back(std::stoi(item));
    return sizes;
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing of the user's: the day log, the store root's neighbours and
    // every file the run writes stay in the work folder.
    setenv("HOME", path("home").c_str(), 1);
    setenv("XDG_DATA_HOME", path("home/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", path("home/config").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    try {
        compareRequests(std::cout, workFolder(), std::stoi(option(argc, argv, "request_rounds", "101")));
        compareInstallations(std::cout, workFolder(), sizesFrom(option(argc, argv, "install_sizes", "0,200,1000")),
                             std::stoi(option(argc, argv, "install_rounds", "15")));
    } catch (const std::exception& e) {
        std::cerr << "comparison failed: " << e.what() << "\n";
        std::filesystem::remove_all(workFolder());
        return 1;
    }
    std::filesystem::remove_all(workFolder());
}
