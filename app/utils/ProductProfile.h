#pragma once

#include <QString>

// The three certificate products an order's product code stands for; the
// code decides the subject texts, the CA profiles and the CA chain.
enum class ProductProfile {
    Ecpf,    // person certificate under the federal revenue CA
    Company, // company certificate under the own CA
    Ecnpj,   // company certificate under the federal revenue CA: every other code
};

// Compared as text: leading zeros count.
ProductProfile productProfile(const QString& productCode);
