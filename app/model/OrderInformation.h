/*
 * Declares the order records read from the backend. Every data field is an optional text that
 * stays empty when its key is missing or null, and the data object itself may be absent.
 */
#pragma once

#include "model/JsonFields.h"

#include <optional>

// The order, as the backend's order lookup gives it; handed from screen to
// screen and into the issuance.
struct OrderInformationData
{
    std::optional<QString> clientName;
    std::optional<QString> productName;
    std::optional<QString> description;
    std::optional<QString> protocolNumber;
    std::optional<QString> conferenceValidationDate;
    std::optional<QString> id;
    std::optional<QString> email;
    std::optional<QString> attendanceType;
    std::optional<QString> birthDate;
    std::optional<QString> cnpj;
    std::optional<QString> cpf;
    std::optional<QString> productIdentifier;
    std::optional<QString> businessName;
    std::optional<QString> cnpjAr;

    static OrderInformationData fromJson(const json_fields::Json& object);
    json_fields::Json toJson() const;
};

struct OrderInformation
{
    std::optional<QString> message;
    // Empty when the answer has no data object or holds null there.
    std::optional<OrderInformationData> data;

    static OrderInformation fromJson(const json_fields::Json& object);
    json_fields::Json toJson() const;
};
