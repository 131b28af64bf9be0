#pragma once

#include "model/JsonFields.h"
#include "model/OrderInformation.h"

#include <QString>

// What the backend is asked to issue; its JSON is the issuance call's body.
struct IssueRequest
{
    QString comando = QStringLiteral("emitir");
    QString usuario;
    QString dataProcessamento;
    QString dataInicioValidade;
    QString emissor;
    QString urlEmissor;
    QString urlRevGsc;
    QString dn;
    QString san;
    QString email;
    QString certificateProfile;
    QString endEntityProfile;
    QString acVersion = QStringLiteral("V5");
    QString csr;
    QString assinatura;

    // The request for an order: subject, alternative names and CA profiles
    // by the order's product code, the CA web services from the deployment
    // settings. Throws FormatException when the birth date is absent or not
    // an ISO 8601 date or date-time.
    static IssueRequest from(const OrderInformation& order, const QString& csr);

    json_fields::Json toJson() const;
    QString toString() const;
};
