#include "model/IssueRequest.h"

using namespace json_fields;

Json IssueRequest::toJson() const
{
    Json object = Json::object();
    const std::pair<const char*, const QString*> fields[] = {
        {"comando", &comando},
        {"usuario", &usuario},
        {"dataProcessamento", &dataProcessamento},
        {"dataInicioValidade", &dataInicioValidade},
        {"emissor", &emissor},
        {"urlEmissor", &urlEmissor},
        {"urlRevGsc", &urlRevGsc},
        {"dn", &dn},
        {"san", &san},
        {"email", &email},
        {"certificateProfile", &certificateProfile},
        {"endEntityProfile", &endEntityProfile},
        {"acVersion", &acVersion},
        {"csr", &csr},
        {"assinatura", &assinatura},
    };
    for (const auto& [key, value] : fields)
        object[key] = json_fields::toJson(*value);
    return object;
}

QString IssueRequest::toString() const
{
    return QStringLiteral("IssueRequest{usuario: ") + usuario + QStringLiteral(", dataProcessamento: ") + dataProcessamento
        + QStringLiteral(", dataInicioValidade: ") + dataInicioValidade + QStringLiteral(", dn: ") + dn
        + QStringLiteral(", san: ") + san + QStringLiteral(", email: ") + email + QStringLiteral(", certificateProfile: ")
        + certificateProfile + QStringLiteral(", endEntityProfile: ") + endEntityProfile + QStringLiteral(", acVersion: ")
        + acVersion + QStringLiteral(", csr: ") + csr + QLatin1Char('}');
}
