/*
 * Helps with certificate and request texts, and picks a product's CA chain files. Both PEM helpers
 * use stripPem, and isBase64 checks the form of what they return. The chain paths depend on
 * ownCaChain, which asks productProfile whether the product code belongs to the Company profile.
 */
#include "utils/CertificateUtils.h"

#include "utils/ProductProfile.h"

#include <QRegularExpression>

namespace {

QString stripPem(QString text, QLatin1String begin, QLatin1String end)
{
    // QString::remove drops every occurrence of the text, not only the ones at the ends. Markers
    // or blanks in the middle of the text go too.
    text.remove(begin);
    text.remove(end);
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char(' '));
    return text;
}

bool ownCaChain(const QString& productCode)
{
    return productProfile(productCode) == ProductProfile::Company;
}

} // namespace

QString CertificateUtils::pemToBase64(const QString& text)
{
    return stripPem(text, QLatin1String("-----BEGIN CERTIFICATE-----"), QLatin1String("-----END CERTIFICATE-----"));
}

QString CertificateUtils::pemCsrToBase64(const QString& text)
{
    return stripPem(text, QLatin1String("-----BEGIN CERTIFICATE REQUEST-----"),
                    QLatin1String("-----END CERTIFICATE REQUEST-----"));
}

bool CertificateUtils::isBase64(const QString& text)
{
    // \z, not $: "$" would also match before a final line feed.
    static const QRegularExpression base64(
        QStringLiteral("\\A(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?\\z"));
    // The pattern accepts zero groups, so the empty text needs its own check.
    return !text.isEmpty() && base64.match(text).hasMatch();
}

QString CertificateUtils::assetAc1Certificate(const QString& productCode)
{
    // A Company product gets the first path, and every other product code gets the second,
    // including one productProfile does not recognise.
    return ownCaChain(productCode) ? QStringLiteral("assets/certificados/talvor_cd_v5_p.txt")
                                   : QStringLiteral("assets/certificados/talvor_rfb_v5_p.txt");
}

QString CertificateUtils::assetAc2Certificate(const QString& productCode)
{
    return ownCaChain(productCode) ? QStringLiteral("assets/certificados/talvor_ac_v5_p.txt")
                                   : QStringLiteral("assets/certificados/rfb_v5_p.txt");
}

QString CertificateUtils::assetRootCertificate()
{
    return QStringLiteral("assets/certificados/root_certificate_p.txt");
}
