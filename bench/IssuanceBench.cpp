// The steps of an issuance that cost the most, each beside the command doing
// the same work, whole process against whole process and measured in turns
// (SideBySide.h):
// - the request with its new key pair, with the key generation alone as the
//   floor and the instructions outside key generation (RequestComparison.h);
// - the PKCS#12 of key, certificate and chain with the legacy algorithms
//   (Pkcs12Comparison.h);
// - the installation into databases of several sizes, beside pk12util and
//   beside the pipeline a user would script, with the instructions of every
//   side (InstallComparison.h).
// The run keeps HOME and the data folders below its own temporary folder.
//
//   varentis_bench [--request_rounds=N] [--pkcs12_rounds=N] [--install_rounds=N]
//                  [--install_sizes=0,1000,5000]      (N = 0 leaves that part out)

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "InstallComparison.h"
#include "IssuedKeyFile.h"
#include "Pkcs12Comparison.h"
#include "RequestComparison.h"
#include "support/TempDir.h"

namespace {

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
    std::map<std::string, std::string> options = {{"request_rounds", "101"},
                                                  {"pkcs12_rounds", "101"},
                                                  {"install_rounds", "15"},
                                                  {"install_sizes", "0,1000,5000"}};
    for (int n = 1; n < argc; ++n) {
        const std::string argument = argv[n];
        const size_t equals = argument.find('=');
        if (!argument.starts_with("--") || equals == std::string::npos || !options.count(argument.substr(2, equals - 2))) {
            std::cerr << "usage: varentis_bench [--request_rounds=N] [--pkcs12_rounds=N] [--install_rounds=N] "
                         "[--install_sizes=0,1000,5000]\n";
            return 2;
        }
        options[argument.substr(2, equals - 2)] = argument.substr(equals + 1);
    }

    // Nothing of the user's: the day log, the store root's neighbours and
    // every file the run writes stay in the work folder.
    const testsupport::TempDir work;
    const Environment home = homeBelow(work.path());
    for (const auto& [name, value] : home)
        setenv(name.c_str(), value.c_str(), 1);
    try {
        compareRequests(std::cout, work.path(), std::stoi(options["request_rounds"]));
        const IssuedKeyFile issued(work / "issued");
        comparePkcs12(std::cout, issued, std::stoi(options["pkcs12_rounds"]));
        compareInstallations(std::cout, issued, sizesFrom(options["install_sizes"]),
                             std::stoi(options["install_rounds"]));
    } catch (const std::exception& e) {
        std::cerr << "comparison failed: " << e.what() << "\n";
        return 1;
    }
}
