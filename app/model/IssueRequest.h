#pragma once

#include "model/JsonFields.h"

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

    json_fields::Json toJson() const;
    QString toString() const;
};
