/*
 * Checks, against the sandbox backend, that badly formed or mismatched requests are refused with
 * an exact status and message. The local post helper builds its client and headers the way the
 * application does, then swaps only the body and the Content-Type, so each case differs from a
 * real call in one respect. The first test sends loosely formed order lookups. The second fetches
 * a real order, sends issuance requests each altered in one field, issues the certificate, then
 * steps the final update through mismatches to a success and a replay. That second test relies on
 * order state: the signature and final update get 409 before issuance, and a repeated update gets
 * 409 again.
 */
#include "model/IssueRequest.h"
#include "model/JsonFields.h"
#include "repository/HttpClientFactory.h"
#include "services/IamService.h"
#include "services/IssueService.h"
#include "support/Await.h"
#include "support/BackendPaths.h"
#include "support/SandboxFixture.h"
#include "support/TestPki.h"
#include "utils/CertificateUtils.h"
#include "utils/DeploymentSettings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <functional>

using test_support::await;
using test_support::issuePath;
using test_support::jsonUtf8;
using test_support::orderPath;
using test_support::signaturePath;
using test_support::updatePath;

namespace {

// The message is empty whenever the body is not a JSON object or has no text "message" field,
// because fromJson, object() and toString() each fall back to an empty value.
struct Answer
{
    int status = 0;
    QString message;
};

// A POST with the bearer token, as the application sends it, but with the
// body and Content-Type given.
Answer post(const QString& path, const QByteArray& body, const QByteArray& contentType = jsonUtf8)
{
    std::unique_ptr<HttpClient> client = await(HttpClientFactory::create());
    // The token source is set before defaultHeaders is awaited, because those awaited headers are
    // the only ones sent.
    HttpClientFactory::setAccessTokenSource(IamService::instance());
    HttpHeaders headers = await(HttpClientFactory::defaultHeaders());
    // Only an existing Content-Type header is overwritten; if the defaults had none, none is
    // added.
    for (auto& [name, value] : headers) {
        if (name == "Content-Type")
            value = contentType;
    }
    // The path is appended as is, so it must start with a slash, as every path in BackendPaths
    // does.
    const QUrl url(QStringLiteral("https://") + DeploymentSettings::current().backendHost + path);
    const HttpResponse response = await(client->post(url, headers, body, DeploymentSettings::current().backendTimeout));
    // Error statuses are returned rather than thrown, so the cases can compare 4xx answers
    // directly.
    return {response.status, QJsonDocument::fromJson(response.body).object().value(QStringLiteral("message")).toString()};
}

// Single-line JSON with no whitespace, so a case's bytes are exactly what the server parses.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The protocol number is fixed, so the lookup cases differ only in the password's encoding.
QByteArray lookup(const QString& password)
{
    return compact({{"protocolNumber", "1000001"}, {"password", password}});
}

} // namespace

using SandboxBackendTest = SandboxFixture;

TEST_F(SandboxBackendTest, LooseFormsAreRefusedWithAMessage)
{
    struct Case
    {
        const char* what;
        QByteArray body;
        QByteArray contentType;
        int status;
        QString message;
    };
    // Every Base64 refusal shares this message; only the status and the case name tell those cases
    // apart.
    const QString notBase64 = QStringLiteral("Senha não está em Base64");
    // Content-Type refusals give 415, JSON syntax and type faults give 400, and the strict Base64
    // checks give 400. The size case is 1024 * 1024 + 1 = 1048577 bytes, one over the 1048576
    // quoted in the 413 message.
    const Case cases[] = {
        {"text content type", lookup("c2VuaGExMjM="), "text/plain", 415, QStringLiteral("Content-Type deve ser application/json")},
        {"other charset", lookup("c2VuaGExMjM="), "application/json; charset=iso-8859-1", 415,
         QStringLiteral("Content-Type deve ser application/json")},
        {"cut JSON", R"({"protocolNumber":"1000001")", jsonUtf8, 400, QStringLiteral("Corpo JSON inválido")},
        {"Latin-1 byte in JSON", "{\"protocolNumber\":\"1000001\xe9\",\"password\":\"\"}", jsonUtf8, 400,
         QStringLiteral("Corpo JSON inválido")},
        {"number for a text", R"({"protocolNumber":1000001,"password":"c2VuaGExMjM="})", jsonUtf8, 400,
         QStringLiteral("Campo ausente ou inválido: protocolNumber")},
        {"padding left out", lookup("c2VuaGExMjM"), jsonUtf8, 400, notBase64},
        {"blank inside", lookup("c2Vu aGExMjM="), jsonUtf8, 400, notBase64},
        {"line feed at the end", lookup("c2VuaGExMjM=\n"), jsonUtf8, 400, notBase64},
        {"pad bits set", lookup("c2VuaGExMjN="), jsonUtf8, 400, notBase64},
        {"URL alphabet", lookup("-_-_"), jsonUtf8, 400, notBase64},
        {"body over the limit", QByteArray(1024 * 1024 + 1, ' '), jsonUtf8, 413,
         QStringLiteral("Corpo maior que o limite de 1048576 bytes")},
    };
    // Each case is a separate request, and c.what tags any failed expectation with the case name.
    for (const Case& c : cases) {
        const Answer answer = post(orderPath, c.body, c.contentType);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.message, c.message) << c.what;
    }
    // The exact form passes, and the server still answers after the refusals.
    const Answer found = post(orderPath, lookup("c2VuaGExMjM="));
    // A 201 here shows that the strict form passes and that the earlier refusals left the server
    // able to answer.
    EXPECT_EQ(found.status, 201);
    EXPECT_EQ(found.message, QStringLiteral("Pedido encontrado"));
}

TEST_F(SandboxBackendTest, IssuanceAndFinalUpdateMustFitTheOrderAndWhatWasIssued)
{
    const OrderInformation order =
        await(IssueService::instance().getOrderInformation(QStringLiteral("1000003"), QStringLiteral("senha123")));
    // A fresh key per run, so its request belongs to this run alone.
    const TestKey key;
    const IssueRequest valid = IssueRequest::from(order, QString::fromLatin1(key.requestPem()));
    // The order's id ties the later signature and update calls to this order.
    const QString id = *order.data->id;

    // id is captured by reference and stays fixed for the whole test.
    const auto finalUpdate = [&](const QString& csr, const QString& x509, const QString& protocol) {
        return post(updatePath, compact({{"csr", csr}, {"x509", x509}, {"id", id}, {"protocolNumber", protocol}}));
    };
    const QString requestBase64 = CertificateUtils::pemCsrToBase64(valid.csr);
    // The request's Base64 stands in for both the csr and the x509 here; nothing has been issued,
    // so the state check answers 409 first.
    EXPECT_EQ(finalUpdate(requestBase64, requestBase64, QStringLiteral("1000003")).status, 409) << "never issued";
    EXPECT_EQ(post(signaturePath, compact({{"signedTut", "c2ln"}, {"id", id}})).status, 409) << "never issued";

    struct Case
    {
        const char* what;
        std::function<void(IssueRequest&)> change;
        int status;
        QString message;
    };
    const QString pemRefused = QStringLiteral("A requisição deve ser exatamente um PEM de CERTIFICATE REQUEST");
    // Each case alters exactly one field of a copy of the valid request and expects the check for
    // that field to refuse it.
    const Case cases[] = {
        {"order not known", [](IssueRequest& r) { r.usuario = QStringLiteral("7000001"); }, 404,
         QStringLiteral("Pedido não encontrado")},
        {"issuer of another product", [](IssueRequest& r) { r.emissor = QStringLiteral("talvorcd_v5"); }, 400,
         QStringLiteral("Emissor não corresponde ao produto do pedido")},
        {"profile of another product", [](IssueRequest& r) { r.endEntityProfile = QStringLiteral("ecpf_v5"); }, 400,
         QStringLiteral("Perfil não corresponde ao produto do pedido")},
        {"another holder in the dn",
         [](IssueRequest& r) { r.dn.replace(QStringLiteral("OFICINA EXEMPLO ME"), QStringLiteral("OUTRA EMPRESA")); }, 400,
         QStringLiteral("Titular do dn não corresponde ao pedido")},
        // The holder's UTF-8 read as ISO-8859-1.
        {"holder garbled in the san",
         [](IssueRequest& r) {
             // Each accented letter becomes two characters: Á is the UTF-8 bytes C3 81, which read
             // as Latin-1 give Ã followed by U+0081.
             r.san.replace(QStringLiteral("PEDRO ÁLVARES NUNES"), QString::fromLatin1(QStringLiteral("PEDRO ÁLVARES NUNES").toUtf8()));
         },
         400, QStringLiteral("Titular do san não corresponde ao pedido")},
        {"another e-mail", [](IssueRequest& r) { r.email = QStringLiteral("outro@example.com"); }, 400,
         QStringLiteral("E-mail não corresponde ao pedido")},
        {"failed generation's text after the PEM",
         [](IssueRequest& r) { r.csr += QStringLiteral("  -  os: Debian GNU/Linux 12  - filepah: /tmp/certificado_1000003.pfx"); },
         400, pemRefused},
        {"blank line before the PEM", [](IssueRequest& r) { r.csr.prepend(QLatin1Char('\n')); }, 400, pemRefused},
        {"CRLF line ends", [](IssueRequest& r) { r.csr.replace(QStringLiteral("\n"), QStringLiteral("\r\n")); }, 400, pemRefused},
        {"diagnostic text alone",
         [](IssueRequest& r) { r.csr = QStringLiteral("Error - Generation key fail - bad conversion  -  os: x  - filepah: y"); },
         400, pemRefused},
    };
    // Copying valid on each pass keeps one case's change out of the next.
    for (const Case& c : cases) {
        IssueRequest request = valid;
        c.change(request);
        // The request's own JSON serialization is used, so only the changed field differs from
        // what the application sends.
        const Answer answer = post(issuePath, json_fields::compact(request.toJson()));
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.message, c.message) << c.what;
    }

    // This real issuance moves the order to issued, which the update cases below depend on; the
    // ASSERT ends the test if no certificate comes back.
    const IssueResponse issued = await(IssueService::instance().issueCertificate(valid));
    ASSERT_TRUE(issued.data && issued.data->csr);
    // The issued certificate's PEM comes in the response's csr field.
    const QString certificateBase64 = CertificateUtils::pemToBase64(*issued.data->csr);
    // toBase64 pads its output to a multiple of four characters, so chopping the last one leaves
    // text that cannot be valid Base64.
    EXPECT_EQ(post(signaturePath, compact({{"signedTut", QString::fromLatin1(key.sign("x").toBase64()).chopped(1)}, {"id", id}})).message,
              QStringLiteral("Assinatura não está em Base64"));

    // Order matters: the matching pair succeeds once, and the identical update right after it must
    // get 409.
    const struct
    {
        const char* what;
        QString csr;
        QString x509;
        QString protocol;
        int status;
    } updates[] = {
        {"another protocol", requestBase64, certificateBase64, QStringLiteral("1000001"), 400},
        {"another request", CertificateUtils::pemCsrToBase64(QString::fromLatin1(TestKey().requestPem())), certificateBase64,
         QStringLiteral("1000003"), 400},
        {"another certificate", requestBase64, requestBase64, QStringLiteral("1000003"), 400},
        {"the issued pair", requestBase64, certificateBase64, QStringLiteral("1000003"), 201},
        {"the same update again", requestBase64, certificateBase64, QStringLiteral("1000003"), 409},
    };
    // The updates run in array order against the same order id.
    for (const auto& u : updates)
        EXPECT_EQ(finalUpdate(u.csr, u.x509, u.protocol).status, u.status) << u.what;
}
