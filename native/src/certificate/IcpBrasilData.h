#pragma once

// Person and company data that ICP-Brasil certificates carry in otherName
// entries of their subjectAltName. Fields hold the value's bytes as they stand
// in the certificate; absent data leaves a field empty.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "certificate/DigitalCertificate.h"

namespace talvor::sign {

enum class IcpKind : std::int32_t {
    None = 0,
    Person = 1,  // the data is a PersonData
    Company = 2, // the data is a CompanyData
};

struct IdentityFields {
    std::string birthDate; // 8, ddmmyyyy
    std::string cpf;       // 11
    std::string nis;       // 11, PIS/PASEP
    std::string rg;        // 15
    std::string rgIssuer;  // 6, issuing body and state
};

struct VoterFields {
    std::string voterNumber;  // 12
    std::string voterZone;    // 3
    std::string voterSection; // 4
    std::string voterCity;    // 22, municipality and state
};

struct PersonData {
    IdentityFields identity; // 2.16.76.1.3.1
    std::string cei;         // 2.16.76.1.3.6
    VoterFields voter;       // 2.16.76.1.3.5
};

struct CompanyData {
    IdentityFields responsible;  // 2.16.76.1.3.4
    std::string responsibleName; // 2.16.76.1.3.2
    std::string cnpj;            // 2.16.76.1.3.3
    std::string cei;             // 2.16.76.1.3.7
};

// The record `data` refers to, or null when `kind` says it is another one.
template <class Record>
const Record* icpRecord(IcpKind kind, const std::shared_ptr<const void>& data)
{
    constexpr IcpKind wanted = std::is_same_v<Record, PersonData> ? IcpKind::Person : IcpKind::Company;
    return kind == wanted ? static_cast<const Record*>(data.get()) : nullptr;
}

struct IcpBrasilData {
    std::shared_ptr<const void> data; // a PersonData or a CompanyData, as `kind` says
    IcpKind kind = IcpKind::None;
};

// The records of the certificate's subjectAltName. Only OCTET STRING and
// PrintableString values are read; a certificate that mixes both families
// ends with the family of its last such name.
IcpBrasilData readIcpBrasilData(const DigitalCertificate& certificate);

// The `width` bytes at `cursor`, moving it past them; an empty text, and the
// cursor left alone, when they do not fit before `end`.
std::string takeField(const unsigned char*& cursor, std::size_t width, const unsigned char* end);

} // namespace talvor::sign
