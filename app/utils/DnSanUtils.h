#pragma once

#include <QString>

// The subject and alternative-name texts of an issuance request. Values go
// in as the order gives them, unescaped. `attendance` is the attendance word
// ("PRESENCIAL" or "VIDEOCONFERENCIA"); `birth` is ddMMyyyy.
class DnSanUtils
{
public:
    static QString generateEcpfDn(const QString& attendance, const QString& cnpjAr, const QString& clientName,
                                  const QString& cpf);
    static QString generateECnpjDn(const QString& attendance, const QString& cnpjAr, const QString& businessName,
                                   const QString& cnpj);
    static QString generateNfeDN(const QString& attendance, const QString& cnpjAr, const QString& clientName,
                                 const QString& cpf);
    static QString generateEcpfSan(const QString& email, const QString& birth, const QString& cpf);
    static QString generateEcnpjSan(const QString& email, const QString& clientName, const QString& cnpj,
                                    const QString& birth, const QString& cpf);

    // Local date and time with the CA's fixed "-0300" offset, e.g.
    // "2026-03-07 17:05:09-0300".
    static QString generateDateInit();
};
