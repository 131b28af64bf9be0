#pragma once

// The two files of the file store: the key file (a PEM public key followed by
// the private key as password-protected PKCS#8) and the PKCS#12 file. Their
// algorithms are part of the formats and are set explicitly, since OpenSSL 3's
// defaults differ from them.

#include <istream>
#include <string>

#include <openssl/pkcs12.h>

#include "core/OpenSsl.h"

namespace talvor::sign {

// Cuts the next PEM block, marker lines included, out of `stream`. Lines
// before a "-----BEGIN" line are skipped; the first "-----END" line ends the
// block (and is kept without its line feed). At the end of the stream the text
// collected so far is returned.
std::string readPemBlock(std::istream& stream);

// Writes the public key as "PUBLIC KEY", then narrows the password and writes
// the private key as "ENCRYPTED PRIVATE KEY" (PBES2: PBKDF2-HMAC-SHA1, 8-byte
// salt, 2048 iterations; AES-128-CBC). OpenSSL failures are ArchiveException.
void writeKeyFile(BIO* out, EVP_PKEY* key, const std::u16string& password);

// Reads a key file: the first block must be a readable public key, the second
// is the private key under `password`. OpenSSL failures are ArchiveException.
EvpPkeyPtr readKeyFile(std::istream& stream, const std::u16string& password);

// A PKCS#12 of the key and its certificate, followed by the CA certificates:
// certificate bags under pbeWithSHAAnd40BitRC2-CBC, the key bag under
// pbeWithSHAAnd3-KeyTripleDES-CBC, 2048 iterations each, HMAC-SHA1 MAC with one
// iteration; certificate and key named by `friendlyName` and tied by the
// SHA-1 of the certificate. Failure: ArchiveException.
Pkcs12Ptr createPkcs12(const std::string& password, const std::string& friendlyName, EVP_PKEY* key, X509* certificate,
                       STACK_OF(X509) * caCertificates);

} // namespace talvor::sign
