// The two steps of an issuance that cost the most, beside the openssl command
// doing the same work:
// - a 2048-bit key, its signed request, the terms signature and the key file;
// - the PKCS#12 of key, certificate and chain with the legacy algorithms.
// The command pays for starting a process too, so a ratio below 1 is expected;
// the point is to notice when the library becomes slower than that.
// Like the library, the run writes the request service's lines to the day log
// of the user's data folder when that folder exists.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <openssl/pem.h>

#include "certificate/DigitalCertificate.h"
#include "core/Base64.h"
#include "repository/FileRepository.h"
#include "services/GenerateCsrA1Service.h"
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

void runCommand(benchmark::State& state, const std::string& command)
{
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the openssl command failed");
            return;
        }
    }
}

void LibraryRequestAndKeyFile(benchmark::State& state)
{
    const std::string terms = encodeBase64(Bytes(4096, 'x'));
    for (auto _ : state) {
        const CsrWithSignature result = GenerateCsrA1Service().generate(
            terms, "senha123", path("key.pfx"), 2048, "certificadotalvor", "BR", "SP", "location", "Talvor", "ou",
            "cn");
        benchmark::DoNotOptimize(result.signature.data());
    }
}

void OpensslRequestAndKeyFile(benchmark::State& state)
{
    runCommand(state, "openssl req -new -newkey rsa:2048 -sha256 -subj /C=BR/ST=SP/L=location/O=Talvor/OU=ou/CN=cn"
                      " -passout pass:senha123 -keyout " + path("cmd-key.pem") + " -out " + path("cmd-req.pem") +
                          " 2>/dev/null");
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
    runCommand(state, "openssl pkcs12 -export -legacy -in " + path("cert.pem") + " -inkey " + path("plain-key.pem") +
                          " -certfile " + path("chain.pem") + " -name cn -passout pass:senha123 -out " +
                          path("cmd.pfx"));
}

BENCHMARK(LibraryRequestAndKeyFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OpensslRequestAndKeyFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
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
        ratio("request and key file", "LibraryRequestAndKeyFile/min_time:2.000", "OpensslRequestAndKeyFile/min_time:2.000");
        ratio("PKCS#12", "LibraryPkcs12", "OpensslPkcs12");
    }

private:
    void ratio(const char* what, const std::string& library, const std::string& command)
    {
        if (times_.count(library) && times_.count(command))
            GetOutputStream() << "ratio library/openssl, " << what << ": " << times_[library] / times_[command] << "\n";
    }
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(workFolder());
}
