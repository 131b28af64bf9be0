/*
 * Builds the backend's issuance request from a looked-up order and a CSR, and writes it as JSON.
 * from() reads every order text with empty as the default and turns the birth date into ddMMyyyy.
 * It picks the CA issuer and profiles from the product code, then asks DnSanUtils for the subject
 * and alternative names that suit that product. toJson() walks a fixed key table, so the body's
 * keys always come out in one order.
 */
#include "model/IssueRequest.h"

#include "exception/AppException.h"
#include "utils/DeploymentSettings.h"
#include "utils/DnSanUtils.h"
#include "utils/ProductProfile.h"

#include <QDateTime>

using namespace json_fields;

namespace {

// ddMMyyyy; a date-time with a zone or offset counts in UTC.
QString birthText(const QString& birthDate)
{
    // Qt::ISODate accepts both a bare date and a date-time. An empty or absent birth date is
    // invalid here and throws. So does an order without data, since every field then defaults to
    // empty.
    QDateTime birth = QDateTime::fromString(birthDate, Qt::ISODate);
    if (!birth.isValid())
        throw FormatException(QStringLiteral("Invalid birth date: ") + birthDate);
    // For example, "1990-05-17T23:30:00-03:00" becomes 02:30 on the 18th in UTC and yields
    // "18051990". The bare date "1990-05-17" stays local and yields "17051990".
    if (birth.timeSpec() != Qt::LocalTime)
        birth = birth.toUTC();
    const QDate day = birth.date();
    // Day and month are zero-padded to two digits; the year is written as it is.
    return QStringLiteral("%1%2%3").arg(day.day(), 2, 10, QLatin1Char('0')).arg(day.month(), 2, 10, QLatin1Char('0')).arg(day.year());
}

// The CA's issuer and profiles of a product.
struct CaProfiles
{
    const char* emissor;
    const char* certificateProfile;
    const char* endEntityProfile;
};

// The three tables are function statics, so the returned reference stays valid after the call.
// Ecnpj, and any value outside the three cases, fall through to the ecnpj table.
const CaProfiles& caProfiles(ProductProfile profile)
{
    static const CaProfiles ecpf{"talvorrfb_v5", "a1_srf_v5", "ecpf_v5"};
    static const CaProfiles company{"talvorcd_v5", "a1_v5", "pj_v5"};
    static const CaProfiles ecnpj{"talvorrfb_v5", "a1_srf_v5", "ecnpj_v5"};
    switch (profile) {
    case ProductProfile::Ecpf:
        return ecpf;
    case ProductProfile::Company:
        return company;
    case ProductProfile::Ecnpj:
        break;
    }
    return ecnpj;
}

} // namespace

IssueRequest IssueRequest::from(const OrderInformation& order, const QString& csr)
{
    const OrderInformationData data = order.data.value_or(OrderInformationData{});
    const auto text = [](const std::optional<QString>& field) { return field.value_or(QString()); };
    const QString productCode = text(data.productIdentifier);
    const QString clientName = text(data.clientName);
    const QString cnpjAr = text(data.cnpjAr);
    const QString cpf = text(data.cpf);
    const QString cnpj = text(data.cnpj);
    const QString email = text(data.email);
    const QString businessName = text(data.businessName);

    // Converted before the request object exists, so a bad birth date throws before anything is
    // filled in.
    const QString birth = birthText(text(data.birthDate));
    const QString processingDate = DnSanUtils::generateDateInit();
    // Only the exact text "Presencial" counts as in person; any other value, absent included,
    // gives VIDEOCONFERENCIA.
    const QString attendance = data.attendanceType == QStringLiteral("Presencial") ? QStringLiteral("PRESENCIAL")
                                                                                    : QStringLiteral("VIDEOCONFERENCIA");

    IssueRequest request;
    request.usuario = text(data.protocolNumber);
    // One timestamp serves both as the processing date and as the start of validity.
    request.dataProcessamento = processingDate;
    request.dataInicioValidade = processingDate;
    request.urlEmissor = DeploymentSettings::current().caIssuerServiceUrl;
    request.urlRevGsc = DeploymentSettings::current().caRevocationServiceUrl;
    request.email = email;
    request.csr = csr;
    const ProductProfile profile = productProfile(productCode);
    const CaProfiles& ca = caProfiles(profile);
    request.emissor = QLatin1String(ca.emissor);
    request.certificateProfile = QLatin1String(ca.certificateProfile);
    request.endEntityProfile = QLatin1String(ca.endEntityProfile);
    // Company orders put the holder's name and CPF in the subject, and ECNPJ orders put the
    // business name and CNPJ there. Both use the same alternative-name call.
    switch (profile) {
    case ProductProfile::Ecpf:
        request.dn = DnSanUtils::generateEcpfDn(attendance, cnpjAr, clientName, cpf);
        request.san = DnSanUtils::generateEcpfSan(email, birth, cpf);
        break;
    case ProductProfile::Company:
        request.dn = DnSanUtils::generateNfeDN(attendance, cnpjAr, clientName, cpf);
        request.san = DnSanUtils::generateEcnpjSan(email, clientName, cnpj, birth, cpf);
        break;
    case ProductProfile::Ecnpj:
        request.dn = DnSanUtils::generateECnpjDn(attendance, cnpjAr, businessName, cnpj);
        request.san = DnSanUtils::generateEcnpjSan(email, clientName, cnpj, birth, cpf);
        break;
    }
    return request;
}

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
    // Json is the ordered variant, so keys are written in the table's order. Empty fields are
    // written as "" rather than null, because the QString overload is the one used.
    for (const auto& [key, value] : fields)
        object[key] = json_fields::toJson(*value);
    return object;
}

QString IssueRequest::toString() const
{
    // Leaves out comando, emissor, both service URLs and assinatura.
    return QStringLiteral("IssueRequest{usuario: ") + usuario + QStringLiteral(", dataProcessamento: ") + dataProcessamento
        + QStringLiteral(", dataInicioValidade: ") + dataInicioValidade + QStringLiteral(", dn: ") + dn
        + QStringLiteral(", san: ") + san + QStringLiteral(", email: ") + email + QStringLiteral(", certificateProfile: ")
        + certificateProfile + QStringLiteral(", endEntityProfile: ") + endEntityProfile + QStringLiteral(", acVersion: ")
        + acVersion + QStringLiteral(", csr: ") + csr + QLatin1Char('}');
}
