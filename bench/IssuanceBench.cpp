// The steps of an issuance that cost the most, beside the command doing the
// same work:
// - a 2048-bit key, its signed request, the terms signature and the key file
//   (openssl req);
// - the PKCS#12 of key, certificate and chain with the legacy algorithms
//   (openssl pkcs12);
// - the installation of key file, certificate and chain into a fresh NSS
//   database (pk12util -i of the same PKCS#12 into a fresh database).
// The command pays for starting a process too, so a ratio below 1 is expected;
// the point is to notice when the library becomes slower than that.
// Like the library, the run writes the request service's lines to the day log
// of the user's data folder when that folder exists.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include <openssl/pem.h>

#include "certificate/DigitalCertificate.h"
#include "core/Base64.h"
#include "repository/FileRepository.h"
#include "services/GenerateCsrA1Service.h"
#include "services/InstallA1Service.h"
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

// A key file with its issued certificate and chain, and the PKCS#12 an
// installation makes of them, for both installation benchmarks.
struct InstallInputs {
    std::string certificate, ca, root;
    InstallInputs()
    {
        EVP_PKEY* rootKey = testsupport::sharedRsaKey(1);
        EVP_PKEY* caKey = testsupport::sharedRsaKey(2);
        const X509Ptr rootCertificate = testsupport::makeRoot(rootKey);
        const X509Ptr caCertificate = testsupport::makeIntermediate(caKey, rootCertificate.get(), rootKey);
        const CsrWithSignature request = GenerateCsrA1Service().generate(
            "dGVybW9z", "senha123", path("install-key.pem"), 2048, "certificadotalvor", "BR", "SP", "location",
            "Talvor", "ou", "cn");
        std::filesystem::copy_file(path("install-key.pem"), path("pristine-key.pem"),
                                   std::filesystem::copy_options::overwrite_existing);
        const X509Ptr issued = testsupport::makeEndEntity(X509_REQ_get0_pubkey(request.request.get()),
                                                          caCertificate.get(), caKey,
                                                          {.subject = {{"CN", "Titular da Medida"}}});
        certificate = testsupport::toBase64(issued.get());
        ca = testsupport::toPem(caCertificate.get());
        root = testsupport::toPem(rootCertificate.get());
        setenv("VARENTIS_STORE_ROOT", path("db").c_str(), 1);
        freshDatabase();
        install();
        std::filesystem::copy_file(path("install-key.pem"), path("installed.p12"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::ofstream(path("p12-password")) << "senha123\n";
    }

    // An empty database with the empty password, as certutil makes it.
    static bool freshDatabase()
    {
        std::filesystem::remove_all(path("db"));
        std::filesystem::create_directories(path("db"));
        return std::system(("certutil -N --empty-password -d sql:" + path("db")).c_str()) == 0;
    }

    void install() const
    {
        // The import's progress lines are not part of the measure.
        std::ostringstream quiet;
        std::streambuf* console = std::cout.rdbuf(quiet.rdbuf());
        InstallA1WithChainService().install(certificate, ca, ca, root, path("install-key.pem"), "senha123");
        std::cout.rdbuf(console);
    }
};

InstallInputs& installInputs()
{
    static InstallInputs inputs;
    return inputs;
}

void LibraryInstallation(benchmark::State& state)
{
    const InstallInputs& inputs = installInputs();
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(path("pristine-key.pem"), path("install-key.pem"),
                                   std::filesystem::copy_options::overwrite_existing);
        const bool fresh = InstallInputs::freshDatabase();
        state.ResumeTiming();
        if (!fresh) {
            state.SkipWithError("certutil could not make a database");
            return;
        }
        inputs.install();
    }
}

void Pk12utilInstallation(benchmark::State& state)
{
    installInputs();
    for (auto _ : state) {
        state.PauseTiming();
        const bool fresh = InstallInputs::freshDatabase();
        state.ResumeTiming();
        const std::string command = "pk12util -i " + path("installed.p12") + " -d sql:" + path("db") + " -w " +
                                    path("p12-password") + " >/dev/null 2>&1";
        if (!fresh || std::system(command.c_str()) != 0) {
            state.SkipWithError("pk12util failed");
            return;
        }
    }
}

BENCHMARK(LibraryRequestAndKeyFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OpensslRequestAndKeyFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(LibraryPkcs12)->Unit(benchmark::kMillisecond);
BENCHMARK(OpensslPkcs12)->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryInstallation)->Unit(benchmark::kMillisecond);
BENCHMARK(Pk12utilInstallation)->Unit(benchmark::kMillisecond);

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
        ratio("installation into a fresh NSS database (pk12util)", "LibraryInstallation", "Pk12utilInstallation");
    }

private:
    void ratio(const char* what, const std::string& library, const std::string& command)
    {
        if (times_.count(library) && times_.count(command))
            GetOutputStream() << "ratio library/command, " << what << ": " << times_[library] / times_[command] << "\n";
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
