/*
 * Maps dotted ICP-Brasil policy and practice-statement identifiers to display titles through a
 * constant table searched by binary search. oidName widens the narrow identifier, runs
 * std::lower_bound over kOidNames with oidLess as the ordering, and confirms the hit by exact text
 * equality. oidLess splits both identifiers into components and compares them one by one, turning
 * to a numeric comparison through toNumber at the first component that differs as text. The order
 * of the table must agree with oidLess, or lower_bound can step past rows that are present.
 */
#include "certificate/OidNames.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "core/TextConversion.h"

namespace talvor::sign {

namespace {

// One table entry; both views point at string literals, so the constexpr table needs no
// construction at startup and the views stay valid for the whole run of the program.
struct OidRow {
    std::u16string_view oid;
    std::u16string_view name;
};

// Sorted by oidLess; the search below depends on it.
constexpr OidRow kOidNames[] = {
    {u"2.16.76.1.1", u"DPC"},
    {u"2.16.76.1.1.0", u"DPC da AC Raiz"},
    {u"2.16.76.1.1.1", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 1"},
    {u"2.16.76.1.1.2", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 2"},
    {u"2.16.76.1.1.3", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 3"},
    {u"2.16.76.1.1.4", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 4"},
    {u"2.16.76.1.1.5", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 5"},
    {u"2.16.76.1.1.6", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 6"},
    {u"2.16.76.1.1.7", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 7"},
    {u"2.16.76.1.1.8", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 8"},
    {u"2.16.76.1.1.9", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 9"},
    {u"2.16.76.1.1.10", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 10"},
    {u"2.16.76.1.1.11", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 11"},
    {u"2.16.76.1.1.12", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 12"},
    {u"2.16.76.1.1.13", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 13"},
    {u"2.16.76.1.1.14", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 14"},
    {u"2.16.76.1.1.15", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 15"},
    {u"2.16.76.1.1.16", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 16"},
    {u"2.16.76.1.1.17", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 17"},
    {u"2.16.76.1.1.18", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 18"},
    {u"2.16.76.1.1.19", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 19"},
    {u"2.16.76.1.1.20", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 20"},
    {u"2.16.76.1.1.21", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 21"},
    {u"2.16.76.1.1.22", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 22"},
    {u"2.16.76.1.1.23", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 23"},
    {u"2.16.76.1.1.24", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 24"},
    {u"2.16.76.1.1.25", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 25"},
    {u"2.16.76.1.1.26", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 26"},
    {u"2.16.76.1.1.27", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 27"},
    {u"2.16.76.1.1.28", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 28"},
    {u"2.16.76.1.1.29", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 29"},
    {u"2.16.76.1.1.30", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 30"},
    {u"2.16.76.1.1.31", u"VAGO"},
    {u"2.16.76.1.1.32", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 32"},
    {u"2.16.76.1.1.33", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 33"},
    {u"2.16.76.1.1.34", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 34"},
    {u"2.16.76.1.1.35", u"Declara\u00C3\u00A7\u00C3\u00A3o de Pr\u00C3\u00A1ticas de Certifica\u00C3\u00A7\u00C3\u00A3o n\u00C3\u00BAmero 35"},
    {u"2.16.76.1.2", u"PC"},
    {u"2.16.76.1.2.1", u"A1"},
    {u"2.16.76.1.2.1.1", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 1"},
    {u"2.16.76.1.2.1.2", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 2"},
    {u"2.16.76.1.2.1.3", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 3"},
    {u"2.16.76.1.2.1.4", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 4"},
    {u"2.16.76.1.2.1.5", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 5"},
    {u"2.16.76.1.2.1.6", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 6"},
    {u"2.16.76.1.2.1.7", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 7"},
    {u"2.16.76.1.2.1.8", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 8"},
    {u"2.16.76.1.2.1.9", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 9"},
    {u"2.16.76.1.2.1.10", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 10"},
    {u"2.16.76.1.2.1.11", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 11"},
    {u"2.16.76.1.2.1.12", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 12"},
    {u"2.16.76.1.2.1.13", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 13"},
    {u"2.16.76.1.2.1.14", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 14"},
    {u"2.16.76.1.2.1.15", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 15"},
    {u"2.16.76.1.2.1.16", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 16"},
    {u"2.16.76.1.2.1.17", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 17"},
    {u"2.16.76.1.2.1.18", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 18"},
    {u"2.16.76.1.2.1.19", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 19"},
    {u"2.16.76.1.2.1.20", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 20"},
    {u"2.16.76.1.2.1.21", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 21"},
    {u"2.16.76.1.2.1.22", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 22"},
    {u"2.16.76.1.2.1.23", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 23"},
    {u"2.16.76.1.2.1.24", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 24"},
    {u"2.16.76.1.2.1.25", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 25"},
    {u"2.16.76.1.2.1.26", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 26"},
    {u"2.16.76.1.2.1.27", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 27"},
    {u"2.16.76.1.2.1.28", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 28"},
    {u"2.16.76.1.2.1.29", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 29"},
    {u"2.16.76.1.2.1.30", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A1 n\u00C3\u00BAmero 30"},
    {u"2.16.76.1.2.2", u"A2"},
    {u"2.16.76.1.2.2.1", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A2 n\u00C3\u00BAmero 1"},
    {u"2.16.76.1.2.2.2", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A2 n\u00C3\u00BAmero 2"},
    {u"2.16.76.1.2.2.3", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A2 n\u00C3\u00BAmero 3"},
    {u"2.16.76.1.2.2.4", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A2 n\u00C3\u00BAmero 4"},
    {u"2.16.76.1.2.2.5", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A2 n\u00C3\u00BAmero 5"},
    {u"2.16.76.1.2.2.6", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A2 n\u00C3\u00BAmero 6"},
    {u"2.16.76.1.2.2.7", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A2 n\u00C3\u00BAmero 7"},
    {u"2.16.76.1.2.3", u"A3"},
    {u"2.16.76.1.2.3.1", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 1"},
    {u"2.16.76.1.2.3.2", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 2"},
    {u"2.16.76.1.2.3.3", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 3"},
    {u"2.16.76.1.2.3.4", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 4"},
    {u"2.16.76.1.2.3.5", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 5"},
    {u"2.16.76.1.2.3.6", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 6"},
    {u"2.16.76.1.2.3.7", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 7"},
    {u"2.16.76.1.2.3.8", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 8"},
    {u"2.16.76.1.2.3.9", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 9"},
    {u"2.16.76.1.2.3.10", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 10"},
    {u"2.16.76.1.2.3.11", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 11"},
    {u"2.16.76.1.2.3.12", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 12"},
    {u"2.16.76.1.2.3.13", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 13"},
    {u"2.16.76.1.2.3.14", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 14"},
    {u"2.16.76.1.2.3.15", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 15"},
    {u"2.16.76.1.2.3.16", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 16"},
    {u"2.16.76.1.2.3.17", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 17"},
    {u"2.16.76.1.2.3.18", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 18"},
    {u"2.16.76.1.2.3.19", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 19"},
    {u"2.16.76.1.2.3.20", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 20"},
    {u"2.16.76.1.2.3.21", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 21"},
    {u"2.16.76.1.2.3.22", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 22"},
    {u"2.16.76.1.2.3.23", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 23"},
    {u"2.16.76.1.2.3.24", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 24"},
    {u"2.16.76.1.2.3.25", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 25"},
    {u"2.16.76.1.2.3.26", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 26"},
    {u"2.16.76.1.2.3.27", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A3 n\u00C3\u00BAmero 27"},
    {u"2.16.76.1.2.4", u"A4"},
    {u"2.16.76.1.2.4.1", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A4 n\u00C3\u00BAmero 1"},
    {u"2.16.76.1.2.4.2", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A4 n\u00C3\u00BAmero 2"},
    {u"2.16.76.1.2.4.3", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A4 n\u00C3\u00BAmero 3"},
    {u"2.16.76.1.2.4.4", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A4 n\u00C3\u00BAmero 4"},
    {u"2.16.76.1.2.4.5", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A4 n\u00C3\u00BAmero 5"},
    {u"2.16.76.1.2.4.6", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A4 n\u00C3\u00BAmero 6"},
    {u"2.16.76.1.2.4.7", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A4 n\u00C3\u00BAmero 7"},
    {u"2.16.76.1.2.4.8", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A4 n\u00C3\u00BAmero 8"},
    {u"2.16.76.1.2.4.9", u"VAGO"},
    {u"2.16.76.1.2.4.10", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A4 n\u00C3\u00BAmero 10"},
    {u"2.16.76.1.2.4.11", u"VAGO"},
    {u"2.16.76.1.2.4.12", u"Pol\u00C3\u00ADtica de Certificado de Assinatura Digital Tipo A4 n\u00C3\u00BAmero 12"},
    {u"2.16.76.1.2.101", u"S1"},
    {u"2.16.76.1.2.101.1", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S1 n\u00C3\u00BAmero 1"},
    {u"2.16.76.1.2.101.2", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S1 n\u00C3\u00BAmero 2"},
    {u"2.16.76.1.2.101.3", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S1 n\u00C3\u00BAmero 3"},
    {u"2.16.76.1.2.101.4", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S1 n\u00C3\u00BAmero 4"},
    {u"2.16.76.1.2.101.5", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S1 n\u00C3\u00BAmero 5"},
    {u"2.16.76.1.2.101.6", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S1 n\u00C3\u00BAmero 6"},
    {u"2.16.76.1.2.101.7", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S1 n\u00C3\u00BAmero 7"},
    {u"2.16.76.1.2.101.8", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S1 n\u00C3\u00BAmero 8"},
    {u"2.16.76.1.2.101.9", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S1 n\u00C3\u00BAmero 9"},
    {u"2.16.76.1.2.102", u"S2"},
    {u"2.16.76.1.2.102.1", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S2 n\u00C3\u00BAmero 1"},
    {u"2.16.76.1.2.102.2", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S2 n\u00C3\u00BAmero 2"},
    {u"2.16.76.1.2.102.3", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S2 n\u00C3\u00BAmero 3"},
    {u"2.16.76.1.2.102.4", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S2 n\u00C3\u00BAmero 4"},
    {u"2.16.76.1.2.102.5", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S2 n\u00C3\u00BAmero 5"},
    {u"2.16.76.1.2.102.6", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S2 n\u00C3\u00BAmero 6"},
    {u"2.16.76.1.2.103", u"S3"},
    {u"2.16.76.1.2.103.1", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S3 n\u00C3\u00BAmero 1"},
    {u"2.16.76.1.2.103.2", u"VAGO"},
    {u"2.16.76.1.2.103.3", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S3 n\u00C3\u00BAmero 3"},
    {u"2.16.76.1.2.103.4", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S3 n\u00C3\u00BAmero 4"},
    {u"2.16.76.1.2.103.5", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S3 n\u00C3\u00BAmero 5"},
    {u"2.16.76.1.2.103.6", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S3 n\u00C3\u00BAmero 6"},
    {u"2.16.76.1.2.103.7", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S3 n\u00C3\u00BAmero 7"},
    {u"2.16.76.1.2.103.8", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S3 n\u00C3\u00BAmero 8"},
    {u"2.16.76.1.2.104", u"S4"},
    {u"2.16.76.1.2.104.1", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S4 n\u00C3\u00BAmero 1"},
    {u"2.16.76.1.2.104.2", u"VAGO"},
    {u"2.16.76.1.2.104.3", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S4 n\u00C3\u00BAmero 3"},
    {u"2.16.76.1.2.104.4", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S4 n\u00C3\u00BAmero 4"},
    {u"2.16.76.1.2.104.5", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S4 n\u00C3\u00BAmero 5"},
    {u"2.16.76.1.2.104.6", u"Pol\u00C3\u00ADtica de Certificado de Sigilo Tipo S4 n\u00C3\u00BAmero 6"},
    {u"2.16.76.1.2.201", u"PC de AC"},
    {u"2.16.76.1.2.201.1", u"Pol\u00C3\u00ADtica de Certificado de AC n\u00C3\u00BAmero 1"},
    {u"2.16.76.1.2.201.2", u"Pol\u00C3\u00ADtica de Certificado de AC n\u00C3\u00BAmero 2"},
    {u"2.16.76.1.2.201.3", u"Pol\u00C3\u00ADtica de Certificado de AC n\u00C3\u00BAmero 3"},
    {u"2.16.76.1.2.201.4", u"Pol\u00C3\u00ADtica de Certificado de AC n\u00C3\u00BAmero 4"},
    {u"2.16.76.1.2.201.5", u"Pol\u00C3\u00ADtica de Certificado de AC n\u00C3\u00BAmero 5"},
    {u"2.16.76.1.2.201.6", u"Pol\u00C3\u00ADtica de Certificado de AC n\u00C3\u00BAmero 6"},
    {u"2.16.76.1.2.201.7", u"Pol\u00C3\u00ADtica de Certificado de AC n\u00C3\u00BAmero 7"},
    {u"2.16.76.1.2.303", u"PC de Carimbo de Tempo T3"},
    {u"2.16.76.1.2.303.1", u"PC de Carimbo de Tempo T3"},
    {u"2.16.76.1.2.303.2", u"PC de Carimbo de Tempo T3"},
    {u"2.16.76.1.2.303.3", u"PC de Carimbo de Tempo T3"},
    {u"2.16.76.1.2.303.4", u"PC de Carimbo de Tempo T3"},
    {u"2.16.76.1.2.303.5", u"PC de Carimbo de Tempo T3"},
    {u"2.16.76.1.2.303.6", u"PC de Carimbo de Tempo T3"},
    {u"2.16.76.1.2.303.7", u"PC de Carimbo de Tempo T3"},
    {u"2.16.76.1.2.304", u"PC de Carimbo de Tempo T4"},
    {u"2.16.76.1.2.304.1", u"PC de Carimbo de Tempo T4"},
    {u"2.16.76.1.2.304.2", u"PC de Carimbo de Tempo T4"},
    {u"2.16.76.1.2.304.3", u"PC de Carimbo de Tempo T4"},
    {u"2.16.76.1.2.304.4", u"PC de Carimbo de Tempo T4"},
    {u"2.16.76.1.2.304.5", u"PC de Carimbo de Tempo T4"},
    {u"2.16.76.1.2.304.6", u"PC de Carimbo de Tempo T4"},
    {u"2.16.76.1.2.304.7", u"PC de Carimbo de Tempo T4"},
};

// Splits an identifier at each dot into views of the caller's text, so the result is only valid
// while that text lives. Empty components, from a leading, trailing or doubled dot, are dropped:
// "1..2." gives {"1", "2"}, and "" or "." gives an empty vector.
std::vector<std::u16string_view> components(std::u16string_view oid)
{
    std::vector<std::u16string_view> parts;
    while (!oid.empty()) {
        // find returns npos when no dot remains; clamping to size makes the last component run to
        // the end of the text.
        const size_t dot = std::min(oid.find(u'.'), oid.size());
        // dot is 0 only when the remaining text starts with a dot; skipping that case is how empty
        // components are left out.
        if (dot != 0)
            parts.push_back(oid.substr(0, dot));
        // Drops the component and its dot. On the last component dot equals size, and the clamp
        // removes just the rest of the text instead of one more character than exists.
        oid.remove_prefix(std::min(dot + 1, oid.size()));
    }
    return parts;
}

// An optional sign, then decimal digits only, within -32768 to 32767. Read
// by hand: the value stops growing as soon as it leaves that range, so no
// component, however long or odd, can overflow.
bool toNumber(std::u16string_view text, std::int16_t& number)
{
    // A single leading '+' or '-' is accepted; only '-' makes the result negative, and "+-5" fails
    // on the second sign at the digit check.
    bool negative = false;
    if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    // Rejects both an empty text and a bare sign such as "+" or "-", leaving number unchanged as
    // every failure path does.
    if (text.empty())
        return false;
    // The bound is one larger for negatives, so "-32768", the int16 minimum, is accepted, while
    // "32768" is rejected after its last digit.
    const std::int32_t limit = negative ? 32768 : 32767;
    std::int32_t value = 0;
    // Every character must be an ASCII digit; a space, a stray dot or any other character rejects
    // the whole component.
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
        // The check runs after each digit, so "40000" stops at its fifth digit: after "4000" value
        // is 4000, then 40000 exceeds 32767 and the call returns false.
        if (value > limit)
            return false;
    }
    // The negation happens in int32 before narrowing, so -32768 is formed without int16 overflow,
    // and the cast is exact for every value that passed the limit check.
    number = static_cast<std::int16_t>(negative ? -value : value);
    return true;
}

} // namespace

// Builds the full component lists of both sides on every call, so each probe of the binary search
// in oidName splits the key again. Components that match as text are passed over without parsing;
// only the first differing pair is read as numbers.
bool oidLess(std::u16string_view a, std::u16string_view b)
{
    const auto left = components(a);
    const auto right = components(b);
    // mismatch compares the views as text and stops at the first pair that differs, or where the
    // shorter list ends; l and r point at that position in each list.
    const auto [l, r] = std::mismatch(left.begin(), left.end(), right.begin(), right.end());
    // Both lists still have a component here, so the identifiers differ within their shared
    // length: "2.16.76.1.1.9" against "2.16.76.1.1.10" stop at "9" and "10".
    if (l != left.end() && r != right.end()) {
        std::int16_t x = 0;
        std::int16_t y = 0;
        if (!toNumber(*l, x) || !toNumber(*r, y))
            return true;
        // As numbers, 9 comes before 10, where text order would put "10" first; that is why the
        // table lists 2.16.76.1.1.9 before 2.16.76.1.1.10, and 2.16.76.1.2.4 before
        // 2.16.76.1.2.101. Components with the same value but different text, such as "01" and
        // "1", come out neither less than the other.
        return x < y;
    }
    // One list ran out. The shorter identifier is less only when it is the left one, so a parent
    // such as "2.16.76.1.2" sorts before "2.16.76.1.2.1", and two identical identifiers give false
    // in both directions.
    return l == left.end() && r != right.end();
}

// Looks up the title of one identifier; an identifier not in the table comes back wrapped in
// parentheses, so the caller always gets text to show.
std::u16string oidName(std::string_view oid)
{
    // The table and the search work on char16_t text, so the key is converted once here and reused
    // for the search, the equality check and the fallback.
    const std::u16string wide = widen(oid);
    // lower_bound returns the first row that is not less than the key under oidLess. For
    // "2.16.76.1.2.5", every 2.16.76.1.2.4.x row is less (4 < 5) and "2.16.76.1.2.101" is not (101
    // > 5), so the search stops at that S1 row.
    const auto row = std::lower_bound(std::begin(kOidNames), std::end(kOidNames), wide,
                                      [](const OidRow& row, const std::u16string& key) { return oidLess(row.oid, key); });
    // The search only gives a candidate position, so exact text equality decides the hit. In the
    // example above "2.16.76.1.2.101" differs from the key. A key such as "2.16.76.1.02.1", whose
    // components equal table rows by number, lands on "2.16.76.1.2" and still misses. An empty oid
    // lands on the first row and fails here as well. A row with an empty name also falls through
    // to the fallback.
    if (row != std::end(kOidNames) && row->oid == wide && !row->name.empty())
        return std::u16string(row->name);
    // Fallback: "1.2.3" gives "(1.2.3)", and an empty oid gives "()".
    return u"(" + wide + u")";
}

} // namespace talvor::sign
