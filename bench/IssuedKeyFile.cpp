#include "IssuedKeyFile.h"

#include "services/GenerateCsrA1Service.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

IssuedKeyFile::IssuedKeyFile(const std::filesystem::path& workFolder)
    : folder(workFolder)
    , environment(homeBelow(workFolder))
{
    EVP_PKEY* rootKey = testsupport::sharedRsaKey(1);
    EVP_PKEY* caKey = testsupport::sharedRsaKey(2);
    const talvor::sign::X509Ptr rootCertificate = testsupport::makeRoot(rootKey);
    const talvor::sign::X509Ptr caCertificate = testsupport::makeIntermediate(caKey, rootCertificate.get(), rootKey);
    const talvor::sign::CsrWithSignature request = talvor::sign::GenerateCsrA1Service().generate(
        "dGVybW9z", password, keyFile.string(), 2048, "certificadotalvor", "BR", "SP", "location", "Talvor", "ou", "cn");
    const talvor::sign::X509Ptr issued =
        testsupport::makeEndEntity(X509_REQ_get0_pubkey(request.request.get()), caCertificate.get(), caKey,
                                   {.subject = {{"CN", "Titular da Medida"}}, .serialHex = "7F01"});
    testsupport::writeFile(certificate, testsupport::toBase64(issued.get()));
    testsupport::writeFile(certificatePem, testsupport::toPem(issued.get()));
    testsupport::writeFile(ca, testsupport::toPem(caCertificate.get()));
    testsupport::writeFile(root, testsupport::toPem(rootCertificate.get()));
    testsupport::writeFile(chain, testsupport::toPem(caCertificate.get()) + testsupport::toPem(rootCertificate.get()));
}
