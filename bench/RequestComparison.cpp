/*
 * Times the library's request step, openssl req -newkey and openssl genpkey as whole processes
 * taken in turns, and prints the medians and each side's cost above the genpkey floor. It then
 * counts the instructions of one run of each command outside key generation. All three commands
 * run with HOME below the work folder's request subfolder.
 */
#include "RequestComparison.h"

#include <cstdio>
#include <string>
#include <vector>

#include "InstructionCount.h"
#include "SideBySide.h"
#include "core/Base64.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

void compareRequests(std::ostream& out, const fs::path& workFolder, int rounds)
{
    if (rounds <= 0)
        return;
    const fs::path folder = workFolder / "request";
    const Environment environment = homeBelow(folder);
    const fs::path terms = folder / "terms.b64";
    // The terms file holds the Base64 of 4096 'x' bytes, so every round signs the same input.
    testsupport::writeFile(terms, talvor::sign::encodeBase64(talvor::sign::Bytes(4096, 'x')));
    const std::string password = "senha123";

    const std::vector<std::string> library = {VARENTIS_LIBRARY_STEPS_PATH, "request", terms.string(), password,
                                              (folder / "key.pem").string(), (folder / "request.pem").string()};
    // The subject uses the same values the library step passes to the request service (BR, SP,
    // location, Talvor, ou, cn), so both requests carry the same subject.
    const std::vector<std::string> openssl = {"openssl", "req", "-new", "-newkey", "rsa:2048", "-sha256", "-subj",
                                              "/C=BR/ST=SP/L=location/O=Talvor/OU=ou/CN=cn", "-passout",
                                              "pass:" + password, "-keyout", (folder / "cmd-key.pem").string(),
                                              "-out", (folder / "cmd-request.pem").string()};
    const std::vector<std::string> genpkey = {"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                              "rsa_keygen_bits:2048", "-out", (folder / "floor-key.pem").string()};
    // The samples follow the sides list: 0 is the library, 1 is openssl req, 2 is genpkey.
    const std::vector<Samples> samples = compareInTurns(
        rounds, [] {},
        {[&] { return timedProcess(library, environment, folder / "library.log"); },
         [&] { return timedProcess(openssl, environment, folder / "openssl.log"); },
         [&] { return timedProcess(genpkey, environment, folder / "openssl.log"); }});
    out << "\nRequest with a new 2048-bit key, whole process against whole process: library_steps request (key, "
           "request,\nterms signature, key file) and openssl req -newkey; openssl genpkey alone as the floor; "
        << rounds << " runs each, in turns;\nmedian (min-max); a side's cost above the floor where the 99% intervals "
           "of the two medians\nlie apart, else \"inside the noise\":\n";
    printComparison(out, "request", "library", samples[0], "openssl req", samples[1]);
    // printFloor reports a side's extra cost only where its median's interval lies wholly above
    // genpkey's.
    printFloor(out, "genpkey", samples[2], "library", samples[0], "openssl req", samples[1]);

    // Key generation's time varies from key to key far more than the rest
    // costs; the instructions outside it are the same from run to run.
    const char* keyGeneration = "EVP_PKEY_generate";
    // The scratch folder is emptied and recreated before each count, so no count sees files left
    // by an earlier one.
    const auto counted = [&](const std::vector<std::string>& arguments) {
        const fs::path scratch = folder / "counter";
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        return countOutside(keyGeneration, arguments, environment, scratch);
    };
    const uint64_t ours = counted(library);
    const uint64_t theirs = counted(openssl);
    const uint64_t floor = counted(genpkey);
    char line[200];
    // The ratio is the library's count over openssl req's, taken from the same single runs as the
    // printed counts.
    std::snprintf(line, sizeof line, "  request  library %s  openssl req %s  ratio %.2f  (openssl genpkey %s)\n",
                  millions(ours).c_str(), millions(theirs).c_str(),
                  static_cast<double>(ours) / static_cast<double>(theirs), millions(floor).c_str());
    out << "\nInstructions of one run each outside key generation (callgrind; " << keyGeneration
        << " and all it calls left out):\n"
        << line;
    out.flush();
}
