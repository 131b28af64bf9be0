/*
 * Runs the software-key half of an issuance. A FileRepository is logged in and generates the key
 * pair and request. The store then writes its key as PEM into memory, and only then does that text
 * replace the key file. Progress is written to the day log along the way. csrToPem renders a
 * request through an OpenSSL memory BIO.
 */
#include "services/GenerateCsrA1Service.h"

#include <sstream>

#include <openssl/pem.h>

#include "core/DayLog.h"
#include "core/OpenSsl.h"
#include "core/SignExceptions.h"
#include "core/TextConversion.h"
#include "repository/FileRepository.h"
#include "services/KeyFileStorage.h"

namespace talvor::sign {

CsrWithSignature GenerateCsrA1Service::generate(std::string terms, std::string password, std::string keyFilePath,
                                                int32_t keySize, std::string keyLabel, std::string c, std::string st,
                                                std::string l, std::string o, std::string ou, std::string cn) const
{
    DayLog& log = dayLog();
    log.write("tutContent:" + terms + " path:" + keyFilePath + " alias: " + keyLabel + "\n");

    const std::u16string widePassword = widenBytes(password);
    const std::u16string wideLabel = widenBytes(keyLabel);

    FileRepository store;
    log.write("Antes de login\n");
    store.login(widePassword);
    log.write("Ap\xF3s login\n");

    // `terms` is moved into the store and is not read again below.
    CsrWithSignature result = store.generateCsr(std::move(terms), wideLabel, widenBytes(c), widenBytes(st),
                                                widenBytes(l), widenBytes(o), widenBytes(ou), widenBytes(cn), keySize);
    log.write("Ap\xF3s csr: " + csrToPem(result.request.get()));

    // The whole key file is made in memory first: a password that cannot be
    // narrowed, or a failed write, leaves an earlier key file as it was.
    std::ostringstream keyFile(std::ios::out | std::ios::binary);
    store.savePem(widePassword, keyFile);
    // view() points into keyFile's buffer, which lives and stays unchanged until replaceKeyFile
    // returns.
    replaceKeyFile(keyFilePath, keyFile.view());

    // An exception in any earlier step leaves this method before close is reached.
    store.close();
    return result;
}

std::string csrToPem(X509_REQ* request)
{
    const BioPtr buffer(BIO_new(BIO_s_mem()));
    if (!buffer)
        throw ArchiveException(takeOpenSslError("Memory allocation failure"), "BIO_new");
    // PEM_write_bio_X509_REQ signals success only with 1; anything else becomes ArchiveException.
    if (PEM_write_bio_X509_REQ(buffer.get(), request) != 1)
        throw ArchiveException(takeOpenSslError(), "PEM_write_bio_X509_REQ");
    std::string pem;
    char chunk[2048];
    // The loop drains the memory BIO until BIO_read returns 0 or less. A 3000-byte PEM, for
    // example, comes out as 2048 bytes then 952.
    for (int read; (read = BIO_read(buffer.get(), chunk, sizeof chunk)) > 0;)
        pem.append(chunk, static_cast<size_t>(read));
    return pem;
}

} // namespace talvor::sign
