#pragma once

#include "model/JsonFields.h"

#include <optional>

// The smaller records of the backend calls: terms of use, terms signature,
// issuance answer, final update, and the order lookup's refusal.

struct DataTutResponse
{
    std::optional<QString> tutContent; // Base64 of the UTF-8 HTML terms

    static DataTutResponse fromJson(const json_fields::Json& object);
    json_fields::Json toJson() const;
};

struct TutResponse
{
    std::optional<QString> message;
    std::optional<DataTutResponse> data;

    static TutResponse fromJson(const json_fields::Json& object);
    json_fields::Json toJson() const;
};

struct TutSignedRequest
{
    std::optional<QString> signedTut;
    std::optional<QString> id;

    static TutSignedRequest fromJson(const json_fields::Json& object);
    json_fields::Json toJson() const;
    QString toString() const;
};

struct TutSignedResponse
{
    std::optional<QString> message;

    static TutSignedResponse fromJson(const json_fields::Json& object);
    json_fields::Json toJson() const;
};

struct IssueResponse
{
    // Only csr, the issued certificate as PEM, is used.
    struct Data
    {
        std::optional<QString> comando;
        std::optional<QString> usuario;
        std::optional<QString> dataProcessamento;
        std::optional<QString> codigo;
        std::optional<QString> mensagem;
        std::optional<QString> csr;

        static Data fromJson(const json_fields::Json& object);
        json_fields::Json toJson() const;
    };

    std::optional<QString> message;
    std::optional<Data> data;

    static IssueResponse fromJson(const json_fields::Json& object);
    json_fields::Json toJson() const;
};

struct CertificateUpdateRequest
{
    std::optional<QString> csr;  // request, Base64
    std::optional<QString> x509; // issued certificate, Base64
    std::optional<QString> id;
    std::optional<QString> protocolNumber;

    static CertificateUpdateRequest fromJson(const json_fields::Json& object);
    json_fields::Json toJson() const;
    QString toString() const;
};

struct ProtocolErrorResponse
{
    std::optional<QString> message;

    static ProtocolErrorResponse fromJson(const json_fields::Json& object);
    json_fields::Json toJson() const;
};
