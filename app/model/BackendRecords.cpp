/*
 * Gives each backend record its JSON reading and writing by listing its text fields once, as key
 * and member pointer, in a table. readRecord and writeRecord run readTexts and writeTexts over
 * such a table, so a key is named in one place for both directions. Records with a nested data
 * object go through readWithData and writeWithData instead.
 */
#include "model/BackendRecords.h"

using namespace json_fields;

namespace {

// Each entry pairs a JSON key with the optional member it fills. A new field needs only a new
// entry here to reach both fromJson and toJson.
const TextField<DataTutResponse> tutDataFields[] = {{"tutContent", &DataTutResponse::tutContent}};
const TextField<TutSignedRequest> tutSignedFields[] = {{"signedTut", &TutSignedRequest::signedTut},
                                                       {"id", &TutSignedRequest::id}};
const TextField<TutSignedResponse> tutSignedResponseFields[] = {{"message", &TutSignedResponse::message}};
using IssueData = IssueResponse::Data;
const TextField<IssueData> issueDataFields[] = {
    {"comando", &IssueData::comando},   {"usuario", &IssueData::usuario}, {"dataProcessamento", &IssueData::dataProcessamento},
    {"codigo", &IssueData::codigo},     {"mensagem", &IssueData::mensagem}, {"csr", &IssueData::csr},
};
using Update = CertificateUpdateRequest;
const TextField<Update> updateFields[] = {
    {"csr", &Update::csr}, {"x509", &Update::x509}, {"id", &Update::id}, {"protocolNumber", &Update::protocolNumber}};
const TextField<ProtocolErrorResponse> protocolErrorFields[] = {{"message", &ProtocolErrorResponse::message}};

// The array reference lets N be deduced from the table, so no count is passed. The record starts
// with every optional field empty before readTexts fills what it finds.
template<typename Record, std::size_t N>
Record readRecord(const Json& object, const TextField<Record> (&fields)[N])
{
    Record record;
    readTexts(record, object, fields);
    return record;
}

template<typename Record, std::size_t N>
Json writeRecord(const Record& record, const TextField<Record> (&fields)[N])
{
    // Starting from Json::object() makes the result an object even when the table writes nothing.
    Json object = Json::object();
    writeTexts(record, object, fields);
    return object;
}

} // namespace

DataTutResponse DataTutResponse::fromJson(const Json& object) { return readRecord(object, tutDataFields); }
Json DataTutResponse::toJson() const { return writeRecord(*this, tutDataFields); }

// TutResponse and IssueResponse carry message plus a nested data record, so they use the shared
// data helpers rather than a table.
TutResponse TutResponse::fromJson(const Json& object) { return readWithData<TutResponse>(object); }
Json TutResponse::toJson() const { return writeWithData(*this); }

TutSignedRequest TutSignedRequest::fromJson(const Json& object) { return readRecord(object, tutSignedFields); }
Json TutSignedRequest::toJson() const { return writeRecord(*this, tutSignedFields); }
QString TutSignedRequest::toString() const
{
    return QStringLiteral("TutSignedRequest{signedTut: ") + orNull(signedTut) + QStringLiteral(", id: ") + orNull(id)
        + QLatin1Char('}');
}

TutSignedResponse TutSignedResponse::fromJson(const Json& object) { return readRecord(object, tutSignedResponseFields); }
Json TutSignedResponse::toJson() const { return writeRecord(*this, tutSignedResponseFields); }

// IssueData is the alias for IssueResponse::Data declared above.
IssueData IssueData::fromJson(const Json& object) { return readRecord(object, issueDataFields); }
Json IssueData::toJson() const { return writeRecord(*this, issueDataFields); }

IssueResponse IssueResponse::fromJson(const Json& object) { return readWithData<IssueResponse>(object); }
Json IssueResponse::toJson() const { return writeWithData(*this); }

Update Update::fromJson(const Json& object) { return readRecord(object, updateFields); }
Json Update::toJson() const { return writeRecord(*this, updateFields); }
QString Update::toString() const
{
    // The order id stays out of the log line.
    return QStringLiteral("CertificateUpdateRequest{csr: ") + orNull(csr) + QStringLiteral(", x509: ") + orNull(x509)
        + QStringLiteral(", protocolNumber: ") + orNull(protocolNumber) + QLatin1Char('}');
}

ProtocolErrorResponse ProtocolErrorResponse::fromJson(const Json& object) { return readRecord(object, protocolErrorFields); }
Json ProtocolErrorResponse::toJson() const { return writeRecord(*this, protocolErrorFields); }
