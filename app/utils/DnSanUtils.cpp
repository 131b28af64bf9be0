/*
 * Builds the subject DN and alternative-name strings for certificate requests. Each one is a
 * comma-separated list of "type=value" parts. Every generator only joins fixed parts with the
 * caller's values in the order given, and checks none of them. generateDateInit gives the current
 * local time as text.
 */
#include "utils/DnSanUtils.h"

#include <QDateTime>
#include <QDebug>

namespace {

// Zeros fill the ICP-Brasil alternative-name fields the application leaves unset.
QString zeros(int count)
{
    // For example, zeros(3) gives "000".
    return QString(count, QLatin1Char('0'));
}

} // namespace

QString DnSanUtils::generateEcpfDn(const QString& attendance, const QString& cnpjAr, const QString& clientName,
                                   const QString& cpf)
{
    // The CN joins the name and the CPF with a colon: "Ana" and "123" give "CN=Ana:123".
    return QStringLiteral("C=BR,O=ICP-Brasil,OU=") + attendance + QStringLiteral(",OU=") + cnpjAr
        + QStringLiteral(",OU=AC TALVOR RFB,OU=RFB e-CPF A1,OU=Secretaria da Receita Federal do Brasil - RFB,CN=")
        + clientName + QLatin1Char(':') + cpf;
}

QString DnSanUtils::generateECnpjDn(const QString& attendance, const QString& cnpjAr, const QString& businessName,
                                    const QString& cnpj)
{
    // Unlike the e-CPF DN, this adds fixed ST and L parts before the OUs.
    return QStringLiteral("C=BR,O=ICP-Brasil,ST=SP,L=Sao Paulo,OU=") + attendance + QStringLiteral(",OU=") + cnpjAr
        + QStringLiteral(",OU=AC TALVOR RFB,OU=RFB e-CNPJ A1,OU=Secretaria da Receita Federal do Brasil - RFB,CN=")
        + businessName + QLatin1Char(':') + cnpj;
}

QString DnSanUtils::generateNfeDN(const QString& attendance, const QString& cnpjAr, const QString& clientName,
                                  const QString& cpf)
{
    // Here the CN joins the name and the CPF with a blank rather than a colon.
    return QStringLiteral("C=BR,O=ICP-Brasil,OU=") + attendance + QStringLiteral(",OU=") + cnpjAr
        + QStringLiteral(",OU=TALVOR Certificadora Digital,OU=(EM BRANCO),OU=(EM BRANCO),OU=(EM BRANCO),CN=")
        + clientName + QLatin1Char(' ') + cpf;
}

QString DnSanUtils::generateEcpfSan(const QString& email, const QString& birth, const QString& cpf)
{
    // The first otherName value is birth, then cpf, then 32 zeros joined without separators. Its
    // length is therefore the two input lengths plus 32.
    return QStringLiteral("rfc822Name=") + email + QStringLiteral(",otherName=2.16.76.1.3.1:") + birth + cpf + zeros(32)
        + QStringLiteral(",otherName=2.16.76.1.3.5:") + zeros(19) + QStringLiteral(",otherName=2.16.76.1.3.6:")
        + zeros(12);
}

QString DnSanUtils::generateEcnpjSan(const QString& email, const QString& clientName, const QString& cnpj,
                                     const QString& birth, const QString& cpf)
{
    // clientName goes into its own otherName. Birth, cpf and 32 zeros are joined without
    // separators, as in the e-CPF name.
    return QStringLiteral("rfc822Name=") + email + QStringLiteral(",otherName=2.16.76.1.3.2:") + clientName
        + QStringLiteral(",otherName=2.16.76.1.3.3:") + cnpj + QStringLiteral(",otherName=2.16.76.1.3.4:") + birth
        + cpf + zeros(32) + QStringLiteral(",otherName=2.16.76.1.3.7:") + zeros(12);
}

QString DnSanUtils::generateDateInit()
{
    // The offset is fixed text appended to the local time; it is not taken from the system's time
    // zone.
    const QString date =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("-0300");
    // The date is written to debug output before it is returned.
    qDebug().noquote() << date;
    return date;
}
