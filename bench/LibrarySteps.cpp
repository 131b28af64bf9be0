// The library's issuance steps as a program of their own, so that the
// benchmarks can set each beside the openssl command doing the same work,
// whole process against whole process. Exits 0 on success; prints the failure
// and exits 1 otherwise.
//
//   library_steps request TERMS-FILE PASSWORD KEY-FILE REQUEST-FILE
//       a new 2048-bit key pair, the request, the terms signature and the key
//       file, as the request export makes them; the request's PEM goes to
//       REQUEST-FILE
//   library_steps pkcs12 KEY-FILE PASSWORD CERTIFICATE FIRST-CA SECOND-CA ROOT PKCS12-FILE
//       the PKCS#12 of the key file's key with the certificate and its chain,
//       as the installation makes it

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "programs/ReadAll.h"
#include "certificate/DigitalCertificate.h"
#include "core/TextConversion.h"
#include "repository/FileRepository.h"
#include "services/GenerateCsrA1Service.h"

using namespace talvor::sign;

namespace {

void writeTo(const char* path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush())
        throw std::runtime_error(std::string("cannot write ") + path);
}

void request(char** arguments)
{
    const CsrWithSignature result = GenerateCsrA1Service().generate(
        readAll(arguments[0]), arguments[1], arguments[2], 2048, "certificadotalvor", "BR", "SP", "location", "Talvor",
        "ou", "cn");
    if (result.signature.empty())
        throw std::runtime_error("no terms signature");
    writeTo(arguments[3], csrToPem(result.request.get()));
}

void pkcs12(char** arguments)
{
    const std::u16string password = widenBytes(arguments[1]);
    std::istringstream keyFile(readAll(arguments[0]));
    FileRepository store(password, keyFile, std::u16string());
    store.login(password);
    for (const char* certificate : {arguments[2], arguments[3], arguments[4], arguments[5]})
        store.installCertificate(DigitalCertificate(readAll(certificate)));
    std::ostringstream out(std::ios::out | std::ios::binary);
    store.savePkcs12(password, out);
    writeTo(arguments[6], out.str());
}

} // namespace

int main(int argc, char** argv)
{
    const std::string step = argc > 1 ? argv[1] : "";
    try {
        if (step == "request" && argc == 6)
            request(argv + 2);
        else if (step == "pkcs12" && argc == 9)
            pkcs12(argv + 2);
        else {
            std::cerr << "usage: library_steps request TERMS-FILE PASSWORD KEY-FILE REQUEST-FILE\n"
                         "       library_steps pkcs12 KEY-FILE PASSWORD CERTIFICATE FIRST-CA SECOND-CA ROOT "
                         "PKCS12-FILE\n";
            return 2;
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << step << " failed: " << e.what() << "\n";
        return 1;
    }
}
