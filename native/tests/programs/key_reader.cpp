// Reads one outside file the way the library does, for tests that must run
// the readers in a process of their own (under a terminal, or without the
// legacy provider). Prints the failure text and exits 1 when reading fails.
//
//   key_reader key-file FILE PASSWORD   the key-file reader
//   key_reader certificate FILE         the certificate text reader
//   key_reader pkcs12                   a new key and certificate saved as PKCS#12

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <openssl/x509.h>

#include "ReadAll.h"
#include "certificate/DigitalCertificate.h"
#include "core/TextConversion.h"
#include "repository/FileRepository.h"

using namespace talvor::sign;

namespace {


// A key pair and a self-signed certificate for it in a file store, then the
// PKCS#12 of both.
void savePkcs12()
{
    FileRepository store;
    store.generateKeyPair(u"chave", 1024);
    X509Ptr certificate(X509_new());
    EVP_PKEY* key = store.impl()->key.get();
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Teste"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key);
    if (X509_sign(certificate.get(), key, EVP_sha256()) <= 0)
        throw std::runtime_error("cannot sign the test certificate");
    store.installCertificate(DigitalCertificate(std::move(certificate)));
    std::ostringstream out;
    store.savePkcs12(u"senha", out);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "key-file" && argc == 4) {
            std::ifstream in(argv[2], std::ios::binary);
            FileRepository store(widenBytes(argv[3]), in, u"");
        } else if (command == "certificate" && argc == 3) {
            DigitalCertificate certificate(readAll(argv[2]));
        } else if (command == "pkcs12" && argc == 2) {
            savePkcs12();
        } else {
            std::cerr << "usage: key_reader key-file FILE PASSWORD | certificate FILE | pkcs12\n";
            return 2;
        }
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
        return 1;
    }
    std::cout << "read" << std::endl;
    return 0;
}
