// Installs a certificate on the token that the library's settings name, as
// the token installation export does, for tests that run two at once. It
// starts its work at the given moment, so that two started together overlap.
// Exits 0 on success; prints the failure text and exits 1 otherwise.
//
//   token_installer CERTIFICATE PIN START-AT
//   (the certificate as a file of PEM or Base64 text; START-AT in
//   milliseconds since the epoch)

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "ReadAll.h"
#include "services/TokenServices.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: token_installer CERTIFICATE PIN START-AT\n";
        return 2;
    }
    try {
        const std::string certificate = readAll(argv[1]);
        std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::milliseconds(std::stoll(argv[3]))));
        talvor::sign::TokenServices().InstallA3Service(certificate, argv[2]);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
