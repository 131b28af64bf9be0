#include "RequestComparison.h"

#include <string>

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
    testsupport::writeFile(terms, talvor::sign::encodeBase64(talvor::sign::Bytes(4096, 'x')));
    const std::string password = "senha123";

    const std::vector<Samples> samples = compareInTurns(
        rounds, [] {},
        {[&] {
             return timedProcess({VARENTIS_LIBRARY_STEPS_PATH, "request", terms.string(), password,
                                  (folder / "key.pem").string(), (folder / "request.pem").string()},
                                 environment, folder / "library.log");
         },
         [&] {
             return timedProcess({"openssl", "req", "-new", "-newkey", "rsa:2048", "-sha256", "-subj",
                                  "/C=BR/ST=SP/L=location/O=Talvor/OU=ou/CN=cn", "-passout", "pass:" + password,
                                  "-keyout", (folder / "cmd-key.pem").string(), "-out",
                                  (folder / "cmd-request.pem").string()},
                                 environment, folder / "openssl.log");
         },
         [&] {
             return timedProcess({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                  "-out", (folder / "floor-key.pem").string()},
                                 environment, folder / "openssl.log");
         }});
    out << "\nRequest with a new 2048-bit key, whole process against whole process: library_steps request (key, "
           "request,\nterms signature, key file) and openssl req -newkey; openssl genpkey alone as the floor; "
        << rounds << " runs each, in turns;\nmedian (min-max):\n";
    printComparison(out, "request", "library", samples[0], "openssl req", samples[1]);
    printFloor(out, "genpkey", samples[2], "library", samples[0], "openssl req", samples[1]);
}
