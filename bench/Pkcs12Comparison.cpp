#include "Pkcs12Comparison.h"

#include "IssuedKeyFile.h"
#include "SideBySide.h"

void comparePkcs12(std::ostream& out, const IssuedKeyFile& inputs, int rounds)
{
    if (rounds <= 0)
        return;
    const std::filesystem::path& folder = inputs.folder;
    const std::vector<Samples> samples = compareInTurns(
        rounds, [] {},
        {[&] {
             return timedProcess({VARENTIS_LIBRARY_STEPS_PATH, "pkcs12", inputs.keyFile.string(), inputs.password,
                                  inputs.certificate.string(), inputs.ca.string(), inputs.root.string(),
                                  (folder / "library.p12").string()},
                                 inputs.environment, folder / "library.log");
         },
         // One MAC iteration, as the library's PKCS#12 has.
         [&] {
             return timedProcess({"openssl", "pkcs12", "-export", "-legacy", "-nomaciter", "-in",
                                  inputs.certificatePem.string(), "-inkey", inputs.keyFile.string(), "-passin",
                                  "pass:" + inputs.password, "-certfile", inputs.chain.string(), "-name", "cn",
                                  "-passout", "pass:" + inputs.password, "-out", (folder / "openssl.p12").string()},
                                 inputs.environment, folder / "openssl.log");
         }});
    out << "\nPKCS#12 of key, certificate and chain, whole process against whole process: library_steps pkcs12 and\n"
           "openssl pkcs12 -export -legacy, both from the encrypted key file; "
        << rounds << " runs each, in turns; median (min-max):\n";
    printComparison(out, "PKCS#12", "library", samples[0], "openssl pkcs12", samples[1]);
}
