/*
 * Maps the order lookup answer to OrderInformation. The nested data object's fourteen text fields
 * go through one key table, read and written by the shared TextField helpers. The outer message
 * and data go through readWithData and writeWithData.
 */
#include "model/OrderInformation.h"

using namespace json_fields;

namespace {

using D = OrderInformationData;
// The table's order is the key order of toJson's output; a key absent from the answer leaves its
// member empty.
const TextField<D> dataFields[] = {
    {"clientName", &D::clientName},
    {"productName", &D::productName},
    {"description", &D::description},
    {"protocolNumber", &D::protocolNumber},
    {"conferenceValidationDate", &D::conferenceValidationDate},
    {"id", &D::id},
    {"email", &D::email},
    {"attendanceType", &D::attendanceType},
    {"birthDate", &D::birthDate},
    {"cnpj", &D::cnpj},
    {"cpf", &D::cpf},
    {"productIdentifier", &D::productIdentifier},
    {"businessName", &D::businessName},
    {"cnpjAr", &D::cnpjAr},
};

} // namespace

OrderInformationData OrderInformationData::fromJson(const Json& object)
{
    OrderInformationData data;
    readTexts(data, object, dataFields);
    return data;
}

Json OrderInformationData::toJson() const
{
    Json object = Json::object();
    writeTexts(*this, object, dataFields);
    return object;
}

OrderInformation OrderInformation::fromJson(const Json& object)
{
    return readWithData<OrderInformation>(object);
}

Json OrderInformation::toJson() const
{
    return writeWithData(*this);
}
