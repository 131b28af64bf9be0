/*
 * Times the library's PKCS#12 step against openssl's export of the same inputs, each as a separate
 * process, and builds the openssl command line for the export. Both sides read the encrypted key
 * file and the certificates that IssuedKeyFile wrote. Each writes its own output file and log
 * under the same folder.
 */
#include "Pkcs12Comparison.h"

#include "IssuedKeyFile.h"
#include "SideBySide.h"

std::vector<std::string> opensslPkcs12Export(const IssuedKeyFile& inputs, const std::filesystem::path& key,
                                             bool keyEncrypted, const std::filesystem::path& pkcs12)
{
    // One MAC iteration, as the library's PKCS#12 has.
    std::vector<std::string> arguments = {"openssl", "pkcs12", "-export", "-legacy", "-nomaciter", "-in",
                                          inputs.certificatePem.string(), "-inkey", key.string()};
    // A key file that is not encrypted takes no input password.
    if (keyEncrypted)
        arguments.insert(arguments.end(), {"-passin", "pass:" + inputs.password});
    arguments.insert(arguments.end(), {"-certfile", inputs.chain.string(), "-name", "cn", "-passout",
                                       "pass:" + inputs.password, "-out", pkcs12.string()});
    return arguments;
}

void comparePkcs12(std::ostream& out, const IssuedKeyFile& inputs, int rounds)
{
    // With zero or negative rounds, nothing is run or printed.
    if (rounds <= 0)
        return;
    const std::filesystem::path& folder = inputs.folder;
    // Nothing needs preparing between rounds. compareInTurns alternates which side runs first.
    const std::vector<Samples> samples = compareInTurns(
        rounds, [] {},
        {[&] {
             // The library side takes the one-line Base64 certificate and the three CA files
             // separately. The openssl side takes the PEM certificate and the combined chain file.
             return timedProcess({VARENTIS_LIBRARY_STEPS_PATH, "pkcs12", inputs.keyFile.string(), inputs.password,
                                  inputs.certificate.string(), inputs.firstCa.string(), inputs.secondCa.string(),
                                  inputs.root.string(), (folder / "library.p12").string()},
                                 inputs.environment, folder / "library.log");
         },
         [&] {
             return timedProcess(opensslPkcs12Export(inputs, inputs.keyFile, true, folder / "openssl.p12"),
                                 inputs.environment, folder / "openssl.log");
         }});
    out << "\nPKCS#12 of key, certificate and chain, whole process against whole process: library_steps pkcs12 and\n"
           "openssl pkcs12 -export -legacy, both from the encrypted key file; "
        << rounds << " runs each, in turns; median (min-max):\n";
    // The samples follow the order of the sides list, so samples[0] is the library and samples[1]
    // is openssl. The ratio is the library over openssl.
    printComparison(out, "PKCS#12", "library", samples[0], "openssl pkcs12", samples[1]);
}
