/*
 * Maps an order's product code to its profile by exact lookup in two fixed code lists, the first
 * list checked first.
 */
#include "utils/ProductProfile.h"

#include <QStringList>

ProductProfile productProfile(const QString& productCode)
{
    static const QStringList ecpfCodes = {
        QStringLiteral("0769"), QStringLiteral("0759"), QStringLiteral("4346"), QStringLiteral("4347"),
        QStringLiteral("4350"), QStringLiteral("4366"), QStringLiteral("4390"), QStringLiteral("0021"),
        QStringLiteral("4907"), QStringLiteral("4911"), QStringLiteral("3843"), QStringLiteral("3845"),
    };
    static const QStringList companyCodes = {
        QStringLiteral("1296"), QStringLiteral("4376"), QStringLiteral("0022"), QStringLiteral("4326"),
        QStringLiteral("1286"), QStringLiteral("4400"), QStringLiteral("1295"),
    };
    if (ecpfCodes.contains(productCode))
        return ProductProfile::Ecpf;
    if (companyCodes.contains(productCode))
        return ProductProfile::Company;
    // Any code in neither list, the empty code included and "769" without its leading zero too,
    // comes out as Ecnpj.
    return ProductProfile::Ecnpj;
}
