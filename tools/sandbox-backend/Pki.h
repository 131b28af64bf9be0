#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <stdexcept>

// The sandbox's certification work: its TLS certificate, the test CA chains
// and certificates issued from PKCS#10 requests. Keys live in memory only.
namespace sandbox {

struct PkeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct X509Free { void operator()(X509* c) const { X509_free(c); } };
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// A refusal that the sandbox turns into a 400 answer.
class PkiError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct KeyAndCertificate
{
    PkeyPtr key;
    X509Ptr certificate;

    QByteArray certificatePem() const;
    QByteArray privateKeyPem() const; // unencrypted PKCS#8, for QSslKey in memory
};

PkeyPtr generateRsaKey(int bits);

// Self-signed server certificate for 127.0.0.1 and localhost.
KeyAndCertificate makeTlsCertificate();

// A CA certificate; issuer null makes it self-signed (a root).
KeyAndCertificate makeCaCertificate(const QString& commonName, const KeyAndCertificate* issuer, int pathLength);

// Issues an end-entity certificate for the request's public key. dn is
// "KEY=value,..." (C, ST, L, O, OU, CN; values as given, commas included);
// san is "rfc822Name=...,otherName=<oid>:<value>,...". Throws PkiError
// when the request is not valid PEM or its signature does not verify, or
// when a name cannot be built.
struct IssuedCertificate
{
    X509Ptr certificate;
    PkeyPtr requestKey;
};
IssuedCertificate issueFromRequest(const QByteArray& requestPem, const QString& dn, const QString& san,
                                   const KeyAndCertificate& issuer);

// SHA-256 with RSA (PKCS#1 v1.5) signature check.
bool verifySignature(EVP_PKEY* key, const QByteArray& data, const QByteArray& signature);

QByteArray toPem(X509* certificate);

// Splits "K=v,K=v" where values may hold commas: a piece that does not start
// with "KEY=" belongs to the value before it.
QList<QPair<QString, QString>> splitAssignments(const QString& text);

// Throws PkiError unless der is one certificate request and nothing after it.
void checkRequestDer(const QByteArray& der);

} // namespace sandbox
