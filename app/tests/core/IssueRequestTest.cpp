/*
 * Tests how IssueRequest::from turns an order and a CSR into the issuance request, and how
 * CertificateUtils names chain files and handles Base64 and PEM text. The fixture test fetches
 * each sandbox order through IssueService, builds its request and checks every field. It then has
 * the sandbox issue a certificate from that request and verifies the certificate against the chain
 * files CertificateUtils names for the product code. The table test builds orders offline through
 * orderWith, changing one field per case, to show which profile, DN start and birth text follow
 * and which inputs throw FormatException.
 */
#include "exception/AppException.h"
#include "model/IssueRequest.h"
#include "services/IssueService.h"
#include "support/Await.h"
#include "support/SandboxFixture.h"
#include "support/SandboxOrders.h"
#include "support/TestPki.h"
#include "utils/CertificateUtils.h"
#include "utils/DeploymentSettings.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using test_support::await;
using test_support::SandboxOrder;
using test_support::sandboxOrders;
using test_support::verifyChain;

namespace {

// Fills every field with a valid value, then lets the caller's edit change or reset fields, so
// each table case differs from a known-good order only by its edit.
OrderInformation orderWith(std::function<void(OrderInformationData&)> edit)
{
    OrderInformationData data;
    data.clientName = QStringLiteral("ANA");
    data.protocolNumber = QStringLiteral("7");
    data.email = QStringLiteral("ana@example.com");
    data.attendanceType = QStringLiteral("Presencial");
    data.birthDate = QStringLiteral("1980-05-20");
    data.cnpj = QStringLiteral("12345678000195");
    data.cpf = QStringLiteral("12345678909");
    data.productIdentifier = QStringLiteral("3400");
    data.businessName = QStringLiteral("ANA ME");
    data.cnpjAr = QStringLiteral("11222333000181");
    // The edit runs on the local data before it is stored, so a reset optional field arrives in
    // the order as absent.
    edit(data);
    OrderInformation order;
    order.data = data;
    return order;
}

} // namespace

using IssueRequestProfileTest = SandboxFixture;

// Each product profile of the sandbox's order book: the request texts, the
// CA profiles and the chain files, and a certificate the sandbox issues from
// them that chains up through exactly those files.
TEST_F(IssueRequestProfileTest, OrdersOfEachProductGiveTheirSubjectAlternativeNamesProfilesAndChain)
{
    // Processing time is local time to the second with a fixed -0300 offset and a space, not a T,
    // before the time: "2026-03-07 17:05:09-0300" matches.
    static const QRegularExpression dateInit(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}-0300$"));

    for (const SandboxOrder& c : sandboxOrders()) {
        // Tags each failed expectation with the order's protocol, since every order runs through
        // the same checks.
        SCOPED_TRACE(c.protocol);
        const OrderInformation order =
            await(IssueService::instance().getOrderInformation(QString::fromLatin1(c.protocol), QStringLiteral("senha123")));
        // A new key per order gives each request its own CSR.
        const TestKey key;
        const QString csr = QString::fromLatin1(key.requestPem());
        const IssueRequest request = IssueRequest::from(order, csr);

        EXPECT_EQ(request.comando, QStringLiteral("emitir"));
        EXPECT_EQ(request.usuario, QString::fromLatin1(c.protocol));
        EXPECT_TRUE(dateInit.match(request.dataProcessamento).hasMatch()) << request.dataProcessamento.toStdString();
        EXPECT_EQ(request.dataInicioValidade, request.dataProcessamento);
        EXPECT_EQ(request.emissor, QLatin1String(c.emissor));
        EXPECT_EQ(request.urlEmissor, DeploymentSettings::current().caIssuerServiceUrl);
        EXPECT_EQ(request.urlRevGsc, DeploymentSettings::current().caRevocationServiceUrl);
        // Without this check, both settings being empty would let the two equality checks above
        // pass.
        EXPECT_FALSE(request.urlEmissor.isEmpty() || request.urlRevGsc.isEmpty());
        EXPECT_EQ(request.dn, c.dn);
        EXPECT_EQ(request.san, c.san);
        EXPECT_EQ(request.email, order.data->email);
        EXPECT_EQ(request.certificateProfile, QLatin1String(c.certificateProfile));
        EXPECT_EQ(request.endEntityProfile, QLatin1String(c.endEntityProfile));
        EXPECT_EQ(request.acVersion, QStringLiteral("V5"));
        EXPECT_EQ(request.csr, csr);
        EXPECT_EQ(request.assinatura, QString());

        // Dereferenced unchecked: each sandbox order carries a product code.
        const QString code = *order.data->productIdentifier;
        EXPECT_EQ(CertificateUtils::assetAc1Certificate(code), QLatin1String(c.issuingCa));
        EXPECT_EQ(CertificateUtils::assetAc2Certificate(code), QLatin1String(c.intermediateCa));

        // The issued certificate comes back as PEM text in the response's csr field.
        const IssueResponse issued = await(IssueService::instance().issueCertificate(request));
        ASSERT_TRUE(issued.data && issued.data->csr);
        const QByteArray certificate = issued.data->csr->toUtf8();
        EXPECT_EQ(subjectText(certificate), c.dn);
        EXPECT_EQ(alternativeNamesText(certificate), c.san);
        const QString out = outFolder() + QLatin1Char('/');
        // The chain files are read from the fixture's output folder; verifyChain's text ends in ":
        // OK" only when the certificate chains through issuing CA, intermediate CA and root.
        EXPECT_TRUE(verifyChain(certificate, out + CertificateUtils::assetAc1Certificate(code),
                                out + CertificateUtils::assetAc2Certificate(code),
                                out + CertificateUtils::assetRootCertificate())
                        .endsWith(QLatin1String(": OK")));
    }
}

// Needs no backend: IssueRequest::from works on the order alone, so each case checks what one
// changed field does to the profile, DN and alternative names.
TEST(IssueRequestTest, ProfileAttendanceAndBirthTextFollowTheOrder)
{
    struct Case
    {
        const char* name;
        std::function<void(OrderInformationData&)> edit;
        const char* endEntityProfile;
        QString dnStart; // through the CN
        QString birth;   // as it appears in the alternative names
    };
    // The e-CNPJ DN up to the OU holding the attendance type, and from the following OU through
    // "CN=".
    const QString ecnpjStart = QStringLiteral("C=BR,O=ICP-Brasil,ST=SP,L=Sao Paulo,OU=");
    const QString ecnpjRest = QStringLiteral(",OU=11222333000181,OU=AC TALVOR RFB,OU=RFB e-CNPJ A1,"
                                             "OU=Secretaria da Receita Federal do Brasil - RFB,CN=");
    // Attendance falls back to VIDEOCONFERENCIA when absent or not exactly "Presencial". Without a
    // business name the CN holds ":" and the CNPJ. "769" is not read as "0769". 23:30 at -03:00 is
    // 02:30 UTC on the 21st, so the birth text becomes 21051980. A time without offset keeps its
    // own date. Code 1295 gives pj_v5 and code 3845 gives ecpf_v5, each with a shorter DN start.
    const Case cases[] = {
        {"attendance matched case-sensitively", [](auto& d) { d.attendanceType = QStringLiteral("presencial"); },
         "ecnpj_v5", ecnpjStart + QStringLiteral("VIDEOCONFERENCIA") + ecnpjRest + QStringLiteral("ANA ME:"), QStringLiteral("20051980")},
        {"no attendance", [](auto& d) { d.attendanceType.reset(); }, "ecnpj_v5",
         ecnpjStart + QStringLiteral("VIDEOCONFERENCIA") + ecnpjRest, QStringLiteral("20051980")},
        {"no business name", [](auto& d) { d.businessName.reset(); }, "ecnpj_v5",
         ecnpjStart + QStringLiteral("PRESENCIAL") + ecnpjRest + QStringLiteral(":12345678000195"), QStringLiteral("20051980")},
        {"no product code", [](auto& d) { d.productIdentifier.reset(); }, "ecnpj_v5", ecnpjStart, QStringLiteral("20051980")},
        {"leading zero counts", [](auto& d) { d.productIdentifier = QStringLiteral("769"); }, "ecnpj_v5", ecnpjStart,
         QStringLiteral("20051980")},
        {"offset converted to UTC", [](auto& d) { d.birthDate = QStringLiteral("1980-05-20T23:30:00-03:00"); }, "ecnpj_v5",
         ecnpjStart, QStringLiteral("21051980")},
        {"date-time without offset", [](auto& d) { d.birthDate = QStringLiteral("1980-05-20T23:30:00"); }, "ecnpj_v5",
         ecnpjStart, QStringLiteral("20051980")},
        {"own-CA company code", [](auto& d) { d.productIdentifier = QStringLiteral("1295"); }, "pj_v5",
         QStringLiteral("C=BR,O=ICP-Brasil,OU=PRESENCIAL,"), QStringLiteral("20051980")},
        {"e-CPF code", [](auto& d) { d.productIdentifier = QStringLiteral("3845"); }, "ecpf_v5",
         QStringLiteral("C=BR,O=ICP-Brasil,OU=PRESENCIAL,"), QStringLiteral("otherName=2.16.76.1.3.1:20051980")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IssueRequest request = IssueRequest::from(orderWith(c.edit), QStringLiteral("csr"));
        EXPECT_EQ(request.endEntityProfile, QLatin1String(c.endEntityProfile));
        // Only the DN start is compared, because cases whose dnStart ends before the CN leave the
        // CN to the other cases.
        EXPECT_TRUE(request.dn.startsWith(c.dnStart)) << request.dn.toStdString();
        EXPECT_TRUE(request.san.contains(c.birth)) << request.san.toStdString();
    }

    // An empty text, a day-first date, month 13 and a word all fail to parse as a date.
    for (const char* birth : {"", "20/05/1980", "1980-13-01", "yesterday"}) {
        const OrderInformation order = orderWith([&](auto& d) { d.birthDate = QString::fromLatin1(birth); });
        EXPECT_THROW(IssueRequest::from(order, QString()), FormatException) << birth;
    }
    EXPECT_THROW(IssueRequest::from(orderWith([](auto& d) { d.birthDate.reset(); }), QString()), FormatException);
    // An order with no data at all is refused the same way as a missing birth date.
    EXPECT_THROW(IssueRequest::from(OrderInformation{}, QString()), FormatException);
}

TEST(CertificateUtilsTest, Base64TestAndPemBodies)
{
    struct Case
    {
        QString text;
        bool base64;
    };
    // Valid texts have a length that is a multiple of four with at most two '=' at the end. Each
    // invalid one breaks a single rule: empty, length three, '=' inside the text, padding followed
    // by more text, three '=', a trailing newline, or the URL-safe '-' and '_'.
    const Case cases[] = {
        {QStringLiteral("QUJD"), true},
        {QStringLiteral("QUI="), true},
        {QStringLiteral("QQ=="), true},
        {QStringLiteral("ab+/QQ=="), true},
        {QString(), false},
        {QStringLiteral("QUJ"), false},
        {QStringLiteral("Q=JD"), false},
        {QStringLiteral("QQ==QUJD"), false},
        {QStringLiteral("Q==="), false},
        {QStringLiteral("QUJD\n"), false},
        {QStringLiteral("QU-_"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CertificateUtils::isBase64(c.text), c.base64) << c.text.toStdString();

    // A body on two lines: pemToBase64 drops both markers and every '\n', joining it into one
    // line.
    const QString body = QStringLiteral("TUlJQm9n\nQUJD");
    const QString pem = QStringLiteral("-----BEGIN CERTIFICATE-----\n") + body + QStringLiteral("\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(CertificateUtils::pemToBase64(pem), QStringLiteral("TUlJQm9nQUJD"));
    EXPECT_TRUE(CertificateUtils::isBase64(CertificateUtils::pemToBase64(pem)));
    // Carriage returns stay, so a CRLF PEM is no Base64 text.
    QString crlf = pem;
    crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    // With CRLF, each '\n' goes but each '\r' stays: one before the body, one in its middle, and
    // two where the end marker's line breaks were.
    EXPECT_EQ(CertificateUtils::pemToBase64(crlf), QStringLiteral("\rTUlJQm9n\rQUJD\r\r"));
    EXPECT_FALSE(CertificateUtils::isBase64(CertificateUtils::pemToBase64(crlf)));

    // The space before the request's final newline is gone from the result, so pemCsrToBase64 also
    // strips spaces.
    const QString request = QStringLiteral("-----BEGIN CERTIFICATE REQUEST-----\n") + body
        + QStringLiteral(" \n-----END CERTIFICATE REQUEST-----\n");
    EXPECT_EQ(CertificateUtils::pemCsrToBase64(request), QStringLiteral("TUlJQm9nQUJD"));
    // Each conversion knows its own markers only.
    EXPECT_FALSE(CertificateUtils::isBase64(CertificateUtils::pemToBase64(request)));
}
