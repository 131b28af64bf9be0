#pragma once

#include <QString>

// Certificate and request texts, and the CA chain files of a product.
class CertificateUtils
{
public:
    // The PEM body alone: markers, line feeds and blanks removed; carriage
    // returns stay.
    static QString pemToBase64(const QString& text);
    static QString pemCsrToBase64(const QString& text);

    // Standard Base64 with padding only at the end; false for the empty text
    // and for any trailing line feed.
    static bool isBase64(const QString& text);

    // Asset paths of the product's first and second CA certificate, and of
    // the root every chain ends in.
    static QString assetAc1Certificate(const QString& productCode);
    static QString assetAc2Certificate(const QString& productCode);
    static QString assetRootCertificate();
};
