/*
 * Builds the inputs the later benchmark steps read: a three-level test chain, a key file made by
 * the library's own request service, and an end-entity certificate issued for that request's
 * public key, all written as files under the work folder. Every path and the password come from
 * the header's member initializers. Members are initialized in declaration order, and `folder` is
 * declared first, so the paths built from `folder` are in place before the body runs.
 */
#include "IssuedKeyFile.h"

#include "services/GenerateCsrA1Service.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

IssuedKeyFile::IssuedKeyFile(const std::filesystem::path& workFolder)
    : folder(workFolder)
    , environment(homeBelow(workFolder))
{
    // The application's chain: the root, a CA under it, and under that the
    // CA that issues the holder's certificate.
    EVP_PKEY* rootKey = testsupport::sharedRsaKey(1);
    EVP_PKEY* secondCaKey = testsupport::sharedRsaKey(2);
    EVP_PKEY* firstCaKey = testsupport::sharedRsaKey(3);
    const talvor::sign::X509Ptr rootCertificate = testsupport::makeRoot(rootKey);
    // pathlen:1 lets exactly one more CA sit under this one, the first CA, with the end entity
    // below it.
    const talvor::sign::X509Ptr secondCaCertificate =
        testsupport::issueCertificate({.subject = {{"C", "BR"}, {"O", "PKI de Teste"}, {"CN", "AC Segundo Nivel"}},
                                       .serialHex = "03",
                                       .basicConstraints = "critical,CA:TRUE,pathlen:1",
                                       .keyUsage = "critical,keyCertSign,cRLSign"},
                                      secondCaKey, rootCertificate.get(), rootKey);
    const talvor::sign::X509Ptr firstCaCertificate =
        testsupport::makeIntermediate(firstCaKey, secondCaCertificate.get(), secondCaKey, "AC Emissora");
    // The request service writes the key file at keyFile under the password. Only the request's
    // public key is used here, so the issued certificate belongs to the key in that file.
    const talvor::sign::CsrWithSignature request = talvor::sign::GenerateCsrA1Service().generate(
        "dGVybW9z", password, keyFile.string(), 2048, "certificadotalvor", "BR", "SP", "location", "Talvor", "ou", "cn");
    const talvor::sign::X509Ptr issued =
        testsupport::makeEndEntity(X509_REQ_get0_pubkey(request.request.get()), firstCaCertificate.get(), firstCaKey,
                                   {.subject = {{"CN", "Titular da Medida"}}, .serialHex = "7F01"});
    // The certificate goes out twice: as one line of Base64 for library_steps, and as PEM for
    // openssl.
    testsupport::writeFile(certificate, testsupport::toBase64(issued.get()));
    testsupport::writeFile(certificatePem, testsupport::toPem(issued.get()));
    testsupport::writeFile(firstCa, testsupport::toPem(firstCaCertificate.get()));
    testsupport::writeFile(secondCa, testsupport::toPem(secondCaCertificate.get()));
    testsupport::writeFile(root, testsupport::toPem(rootCertificate.get()));
    // The chain runs from the issuing CA up to the root, the order opensslPkcs12Export passes it
    // to -certfile.
    testsupport::writeFile(chain, testsupport::toPem(firstCaCertificate.get()) +
                                      testsupport::toPem(secondCaCertificate.get()) +
                                      testsupport::toPem(rootCertificate.get()));
}
