// Installs a key file with its certificate and CA chain into the certificate
// database that VARENTIS_STORE_ROOT names, as the installation export does,
// for tests that kill an installation or run two at once. Exits 0 on success;
// prints the failure text and exits 1 otherwise.
//
//   store_installer KEY-FILE PASSWORD CERTIFICATE FIRST-CA SECOND-CA ROOT-CA
//   (the certificates as files of PEM or Base64 text)

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "ReadAll.h"
#include "services/InstallA1Service.h"

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::cerr << "usage: store_installer KEY-FILE PASSWORD CERTIFICATE FIRST-CA SECOND-CA ROOT-CA\n";
        return 2;
    }
    try {
        talvor::sign::InstallA1WithChainService().install(readAll(argv[3]), readAll(argv[4]), readAll(argv[5]),
                                                          readAll(argv[6]), argv[1], argv[2]);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
