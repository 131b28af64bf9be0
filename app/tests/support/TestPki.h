#pragma once

#include <QByteArray>
#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

#include <QString>

// A pass-phrase callback for OpenSSL's PEM readers that refuses, so an
// encrypted block fails instead of asking on the terminal.
int refusePassphrase(char* buffer, int size, int writing, void* userData);

// The subject of a PEM certificate as "KEY=value,..." in entry order, and its
// alternative names as "rfc822Name=...,otherName=<oid>:<value>,...": the
// texts an issuance request carries.
QString subjectText(const QByteArray& certificatePem);
QString alternativeNamesText(const QByteArray& certificatePem);

// A fresh RSA key with a PKCS#10 request, made in memory for a test.
class TestKey
{
public:
    TestKey();
    ~TestKey();

    // A signed request (SHA-256) with a small fixed subject, as PEM.
    QByteArray requestPem() const;
    // SHA-256 with RSA over data.
    QByteArray sign(const QByteArray& data) const;

private:
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> m_key;
};

// A certificate and its key, as PEM.
struct TlsIdentity
{
    QByteArray certificatePem;
    QByteArray keyPem;
};

struct TlsIdentityOptions
{
    // The subjectAltName, in OpenSSL's configuration syntax.
    QByteArray altName = "IP:127.0.0.1";
    bool expired = false;
    // The CA that signs the certificate; without one it is self-signed.
    const TlsIdentity* issuer = nullptr;
};

// A server certificate and its key.
TlsIdentity tlsIdentity(const TlsIdentityOptions& options = {});

// A root CA that signs server certificates, named commonName.
TlsIdentity rootCaIdentity(const char* commonName);

// The name OpenSSL looks a CA certificate up by in a certificate folder
// ("<subject hash>.0").
QString hashedCertificateFileName(const QByteArray& certificatePem);
