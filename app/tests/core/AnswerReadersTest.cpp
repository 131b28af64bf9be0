/*
 * Tests how backend answers turn into text and records. answer_text::decode chooses a decoding
 * from the Content-Type charset and falls back when none is named, while malformed text in a named
 * charset throws DecodingException. Decoded JSON feeds OrderInformation, IssueResponse and
 * IssueRequest, and json_fields refuses nesting from maxDepth upward. The last test sends canned
 * HTTPS answers through IssueService::getOrderInformation and checks that each one yields a
 * holder, a refusal message or an AppException with a known message start.
 */
#include "exception/AppException.h"
#include "model/BackendRecords.h"
#include "model/IssueRequest.h"
#include "model/OrderInformation.h"
#include "utils/AnswerText.h"
#include "utils/HttpClient.h"
#include "exception/ProtocolResponseException.h"
#include "services/IamService.h"
#include "services/IssueService.h"
#include "support/Await.h"
#include "support/BackendPaths.h"
#include "support/CannedHttpsServer.h"
#include "utils/DeploymentSettings.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

namespace {

// Takes an explicit size so that zero bytes inside the literal are kept instead of ending it; the
// UTF-16 and UTF-32 bodies need them.
QByteArray bytes(const char* data, qsizetype size)
{
    return QByteArray(data, size);
}

} // namespace

TEST(AnswerTextTest, DecodesByTheNamedCharsetAndUtf8WhenNoneIsNamed)
{
    const QByteArray utf8 = QStringLiteral("JOÃO").toUtf8();
    const QString smiley = QString::fromUcs4(U"a\U0001F600");
    struct Case
    {
        const char* contentType;
        QByteArray body;
        QString text;
    };
    // Each case pairs a Content-Type value with raw bytes and the exact text expected. The charset
    // parameter matches whatever its case or quoting, as the Charset="UTF-8" entry shows.
    const Case cases[] = {
        // No charset: UTF-8 when the bytes are UTF-8, else ISO-8859-1.
        {"application/json", utf8, QStringLiteral("JOÃO")},
        {"application/json", "JO\xc3O", QStringLiteral("JOÃO")},
        {"application/json", "a\xe7\xe3o", QStringLiteral("ação")},
        {"", "plain", QStringLiteral("plain")},
        {"application/json; charset=utf-8", utf8, QStringLiteral("JOÃO")},
        {"application/json;Charset=\"UTF-8\"", utf8, QStringLiteral("JOÃO")},
        {"application/json; charset=iso-8859-1", "a\xe7\xe3o", QStringLiteral("ação")},
        // UTF-16 and UTF-32: a byte order mark decides, big-endian without one.
        {"text/plain; charset=utf-16", bytes("\xff\xfe" "a\x00", 4), QStringLiteral("a")},
        {"text/plain; charset=utf-16", bytes("\x00" "a", 2), QStringLiteral("a")},
        {"text/plain; charset=utf-16le", bytes("a\x00=\xd8\x00\xde", 6), smiley},
        {"text/plain; charset=utf-16be", bytes("\x00" "a\xd8=\xde\x00", 6), smiley},
        {"text/plain; charset=utf-32", bytes("\x00\x00\x00" "a\x00\x01\xf6\x00", 8), smiley},
        {"text/plain; charset=utf-32", bytes("\xff\xfe\x00\x00" "a\x00\x00\x00", 8), QStringLiteral("a")},
        {"text/plain; charset=utf-32le", bytes("a\x00\x00\x00", 4), QStringLiteral("a")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answer_text::decode(c.contentType, c.body), c.text) << c.contentType << " " << c.body.toHex().constData();

    // HttpResponse::text must give the same result as decode for a UTF-8 body with no charset
    // named.
    HttpResponse response;
    response.contentType = "application/json";
    response.body = utf8;
    EXPECT_EQ(response.text(), QStringLiteral("JOÃO"));
}

TEST(AnswerTextTest, MalformedTextInANamedCharsetIsADecodingFailure)
{
    struct Case
    {
        const char* contentType;
        QByteArray body;
    };
    // Every case names a charset, so none of them may fall back the way the unnamed cases above
    // do; even an unknown charset name throws.
    const Case cases[] = {
        {"application/json; charset=utf-8", "a\xe7\xe3o"},
        {"application/json; charset=utf-8", "\xc3"},                      // cut-off sequence
        {"application/json; charset=utf-8", "\xed\xa0\x80"},              // encoded surrogate
        {"application/json; charset=no-such-charset", "x"},
        {"text/plain; charset=utf-16", bytes("\x00" "a\x00", 3)},          // odd length
        {"text/plain; charset=utf-16le", bytes("a", 1)},
        {"text/plain; charset=utf-16be", bytes("\xd8=\x00" "a", 4)},       // high surrogate alone
        {"text/plain; charset=utf-16be", bytes("\x00" "a\xd8=", 4)},       // high surrogate at the end
        {"text/plain; charset=utf-16le", bytes("\x00\xde" "a\x00", 4)},    // low surrogate alone
        {"text/plain; charset=utf-32", bytes("\x00\x00\x00" "a\x00\x00", 6)}, // truncated
        {"text/plain; charset=utf-32be", bytes("\x00\x00\xd8=", 4)},       // surrogate value
        {"text/plain; charset=utf-32be", bytes("\x00\x11\x00\x00", 4)},    // beyond Unicode
    };
    for (const Case& c : cases)
        EXPECT_THROW(answer_text::decode(c.contentType, c.body), DecodingException)
            << c.contentType << " " << c.body.toHex().constData();
}

TEST(AnswerRecordsTest, AnAccentedHolderWithoutCharsetReachesTheSubjectTexts)
{
    // The UTF-8 body comes with no charset named, so decode has to recognise it as UTF-8. Read as
    // ISO-8859-1, the accented letter would arrive garbled in clientName and then in the DN.
    const QByteArray answer = QStringLiteral(
        R"({"message":"ok","data":{"clientName":"JOÃO DA SILVA","protocolNumber":"1","birthDate":"1980-05-20",)"
        R"("cpf":"12345678909","email":"j@example.com","productIdentifier":"0769","attendanceType":"Presencial"}})")
                                  .toUtf8();
    const OrderInformation order =
        OrderInformation::fromJson(json_fields::parseObject(answer_text::decode("application/json", answer)));
    ASSERT_TRUE(order.data);
    EXPECT_EQ(order.data->clientName, QStringLiteral("JOÃO DA SILVA"));

    // The DN is built from the order, and its CN is the holder's name, a colon and the cpf; the
    // JSON form must keep the accented name as UTF-8 after compact.
    const IssueRequest request = IssueRequest::from(order, QStringLiteral("csr"));
    EXPECT_TRUE(request.dn.endsWith(QStringLiteral(",CN=JOÃO DA SILVA:12345678909"))) << request.dn.toStdString();
    EXPECT_TRUE(json_fields::compact(request.toJson()).contains(QStringLiteral("CN=JOÃO DA SILVA").toUtf8()));
}

TEST(AnswerRecordsTest, DeeplyNestedAnswersAreRefusedWithoutCrashing)
{
    // Wraps the value in depth objects inside "data", plus the outer object. For example, depth 2
    // gives {"message":"m","data":{"x":{"x":1}}}, which is three levels of objects in all.
    const auto nested = [](int depth) {
        QString text = QStringLiteral(R"({"message":"m","data":)");
        for (int i = 0; i < depth; ++i)
            text += QStringLiteral(R"({"x":)");
        text += QStringLiteral("1");
        for (int i = 0; i < depth; ++i)
            text += QLatin1Char('}');
        return text + QLatin1Char('}');
    };
    // Unknown fields inside "data" are fine up to the limit.
    const IssueResponse shallow = IssueResponse::fromJson(json_fields::parseObject(nested(json_fields::maxDepth - 1)));
    EXPECT_EQ(shallow.message, QStringLiteral("m"));
    ASSERT_TRUE(shallow.data);
    EXPECT_FALSE(shallow.data->csr);

    // maxDepth inner levels make one level too many. 50000 checks that very deep input is refused
    // with an exception instead of crashing.
    for (const int depth : {json_fields::maxDepth, 50000})
        EXPECT_THROW(IssueResponse::fromJson(json_fields::parseObject(nested(depth))), DecodingException) << depth;
    const QString deepArray = QString(50000, QLatin1Char('[')) + QString(50000, QLatin1Char(']'));
    // Arrays count toward the depth as objects do.
    EXPECT_THROW(json_fields::parseObject(QStringLiteral(R"({"data":)") + deepArray + QLatin1Char('}')), DecodingException);
}

TEST(AnswerReadersTest, OrderLookupReadsAnswersOfAnyShapeWithoutCrashing)
{
    QByteArray orderAnswer;
    // Every path other than the order path gets a token answer. The order path gets whatever
    // orderAnswer holds when the request arrives, and the loop sets it before each call.
    CannedHttpsServer backend([&](const QByteArray& path) -> std::optional<QByteArray> {
        if (path != test_support::orderPath.toUtf8())
            return CannedHttpsServer::answer(201, "application/json", R"({"accessToken":"t","expiresIn":"4102444800"})");
        return orderAnswer;
    });
    // Points the application at this server, then clears the shared IamService instance before the
    // requests; it is cleared again at the end.
    DeploymentSettings::load(backend.settingsFile());
    IamService::instance().clear();

    const QByteArray holder = QStringLiteral(R"({"data":{"clientName":"JOÃO DA SILVA"}})").toUtf8();
    const QByteArray refusal = QStringLiteral(R"({"message":"Pedido já emitido"})").toUtf8();
    QStringEncoder toUtf16(QStringEncoder::Utf16BE);
    // UTF-16 big-endian behind a byte order mark, sent under a plain utf-16 charset, so the mark
    // has to decide the byte order.
    const QByteArray utf16 = QByteArray("\xfe\xff", 2) + QByteArray(toUtf16.encode(QString::fromUtf8(holder)));
    const QByteArray deep = "{\"data\":" + QByteArray(50000, '[') + QByteArray(50000, ']') + "}";
    // The handler that runs decides which field is compared; the fields a case leaves empty stand
    // for outcomes it does not expect.
    struct Case
    {
        const char* name;
        QByteArray answer;
        QString holder;  // the order's holder, or
        QString refusal; // the refusal's message, or
        QString failure; // the start of the error text
    };
    // The size case sends maxAnswerBytes + 1 spaces, one byte over the bound, and its expected
    // message includes the server's host.
    const Case cases[] = {
        {"201 without charset", CannedHttpsServer::answer(201, "application/json", holder), QStringLiteral("JOÃO DA SILVA")},
        {"201 in UTF-16 with a byte order mark", CannedHttpsServer::answer(201, "application/json; charset=utf-16", utf16),
         QStringLiteral("JOÃO DA SILVA")},
        {"406 naming utf-8", CannedHttpsServer::answer(406, "application/json; charset=utf-8", refusal), {},
         QStringLiteral("Pedido já emitido")},
        {"406 without charset", CannedHttpsServer::answer(406, "application/json", refusal), {},
         QStringLiteral("Pedido já emitido")},
        {"201 nested 50,000 levels", CannedHttpsServer::answer(201, "application/json", deep), {}, {},
         QStringLiteral("The answer nests more than")},
        {"201 with a cut-off UTF-16 text", CannedHttpsServer::answer(201, "application/json; charset=utf-16", QByteArray("\0{\0", 3)),
         {}, {}, QStringLiteral("Invalid utf-16 data in the answer")},
        {"201 larger than the bound", CannedHttpsServer::answer(201, "application/json",
                                                                QByteArray(HttpClient::maxAnswerBytes + 1, ' ')),
         {}, {}, QStringLiteral("The answer of ") + backend.host() + QStringLiteral(" is larger than")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orderAnswer = c.answer;
        try {
            const OrderInformation order =
                test_support::await(IssueService::instance().getOrderInformation(QStringLiteral("1"), QStringLiteral("p")));
            // An order with no data or no clientName counts as an empty holder.
            EXPECT_EQ(order.data ? order.data->clientName.value_or(QString()) : QString(), c.holder);
        } catch (const ProtocolResponseException& error) {
            // ProtocolResponseException is caught before AppException, and its message must equal
            // the refusal text.
            EXPECT_EQ(error.message, c.refusal);
        } catch (const AppException& error) {
            // An empty failure field makes this check fail, so an AppException thrown in a holder
            // or refusal case is reported with its what() text.
            EXPECT_TRUE(!c.failure.isEmpty() && error.message().startsWith(c.failure)) << error.what();
        }
    }
    // Leaves the shared instance cleared for later tests.
    IamService::instance().clear();
}
