/*
 * Pulls ICP-Brasil person and company fields out of the otherName entries of a certificate's
 * subjectAltName. readIcpBrasilData walks the names and keeps only OCTET STRING and
 * PrintableString values. It turns each identifier into dotted text and cuts the value into
 * fixed-width fields with takeField, or takes all of it with takeAll. A Collector holds the one
 * record being filled and its kind, and replaces that record when a name of the other family
 * arrives.
 */
#include "certificate/IcpBrasilData.h"

#include <cstring>

#include <openssl/objects.h>

namespace talvor::sign {

std::string takeField(const unsigned char*& cursor, std::size_t width, const unsigned char* end)
{
    if (static_cast<std::size_t>(end - cursor) < width)
        return {};
    std::string field(reinterpret_cast<const char*>(cursor), width);
    cursor += width;
    return field;
}

namespace {

// A field that does not fit leaves the cursor where it was, so a later, shorter field can still
// read. A 40-byte value fills birthDate, cpf and nis with its first 30 bytes, leaves rg empty, and
// gives rgIssuer bytes 31 to 36.
void takeIdentity(IdentityFields& fields, const unsigned char*& cursor, const unsigned char* end)
{
    fields.birthDate = takeField(cursor, 8, end);
    fields.cpf = takeField(cursor, 11, end);
    fields.nis = takeField(cursor, 11, end);
    fields.rg = takeField(cursor, 15, end);
    fields.rgIssuer = takeField(cursor, 6, end);
}

// The width is exactly what remains, so this never fails; an empty value gives an empty text.
std::string takeAll(const unsigned char*& cursor, const unsigned char* end)
{
    return takeField(cursor, static_cast<std::size_t>(end - cursor), end);
}

// The record being filled; a name of the other family starts that family afresh.
class Collector {
public:
    PersonData& person() { return record<PersonData>(IcpKind::Person); }
    CompanyData& company() { return record<CompanyData>(IcpKind::Company); }
    IcpBrasilData result() const { return {data_, kind_}; }

private:
    template <class Record>
    Record& record(IcpKind kind)
    {
        // Names of the same family reuse one record, so fields from several names add up; the
        // first name of the other family drops everything read so far.
        if (kind_ != kind) {
            // make_shared<Record> stores a deleter for Record, so the record is destroyed as its
            // own type even though it is held through void.
            data_ = std::make_shared<Record>();
            kind_ = kind;
        }
        return *static_cast<Record*>(data_.get());
    }

    std::shared_ptr<void> data_;
    IcpKind kind_ = IcpKind::None;
};

} // namespace

IcpBrasilData readIcpBrasilData(const DigitalCertificate& certificate)
{
    Collector collected;
    const GeneralNamesPtr names = certificate.subjectAltNames();
    if (!names)
        return collected.result();
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type != GEN_OTHERNAME)
            continue;
        const ASN1_TYPE* value = name->d.otherName->value;
        if (value == nullptr || (value->type != V_ASN1_OCTET_STRING && value->type != V_ASN1_PRINTABLESTRING))
            continue;
        char buffer[500] = {};
        OBJ_obj2txt(buffer, sizeof buffer, name->d.otherName->type_id, 0);
        const std::string oid = buffer;

        const ASN1_STRING* bytes = value->value.asn1_string;
        const unsigned char* cursor = ASN1_STRING_get0_data(bytes);
        const unsigned char* const end = cursor + ASN1_STRING_length(bytes);

        if (oid == "2.16.76.1.3.1") {
            takeIdentity(collected.person().identity, cursor, end);
        } else if (oid == "2.16.76.1.3.6") {
            collected.person().cei = takeAll(cursor, end);
        } else if (oid == "2.16.76.1.3.5") {
            VoterFields& voter = collected.person().voter;
            voter.voterNumber = takeField(cursor, 12, end);
            voter.voterZone = takeField(cursor, 3, end);
            voter.voterSection = takeField(cursor, 4, end);
            voter.voterCity = takeField(cursor, 22, end);
        } else if (oid == "2.16.76.1.3.4") {
            takeIdentity(collected.company().responsible, cursor, end);
        } else if (oid == "2.16.76.1.3.2") {
            collected.company().responsibleName = takeAll(cursor, end);
        } else if (oid == "2.16.76.1.3.3") {
            collected.company().cnpj = takeAll(cursor, end);
        } else if (oid == "2.16.76.1.3.7") {
            collected.company().cei = takeAll(cursor, end);
        }
    }
    return collected.result();
}

} // namespace talvor::sign
