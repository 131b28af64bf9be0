#pragma once

// Inputs and result of request building.

#include <memory>
#include <string>
#include <vector>

#include <openssl/x509.h>

namespace talvor::sign {

// One attribute of a subject or directory name.
struct SubjectField {
    std::string field; // OpenSSL short or long name, or a dotted OID
    std::string extra; // not read by request building
    std::string value; // UTF-8
};

// One entry of the subject alternative names.
struct AltNameEntry {
    std::string extension; // only entries naming subjectAltName are used
    std::string kind;      // general-name kind as decimal text, 0 otherName ... 8 registeredID
    std::string objectId;  // kind 0: type OID or name; kind 8: "OID=short name=long name"
    std::string value;     // kinds 0, 1, 2, 6, 7
    std::vector<SubjectField> directoryName; // kind 4
};

struct CsrWithSignature {
    CsrWithSignature(std::shared_ptr<X509_REQ> request, std::string signature)
        : request(std::move(request)), signature(std::move(signature))
    {
    }

    std::shared_ptr<X509_REQ> request;
    std::string signature; // Base64 over the caller's data; empty where no data is signed
};

} // namespace talvor::sign
