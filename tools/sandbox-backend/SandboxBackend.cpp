/*
 * Stands in, over HTTPS on localhost, for an identity service and a certificate-issuing backend,
 * driven by a bundled order book. The constructor builds a TLS certificate and two CA chains under
 * one root, and start() listens through RequestLimitServer and then writes the CA certificates and
 * deployment.ini with the real port. handleRequest journals each call and routes it: login hands
 * out bearer tokens kept in m_tokens, and the backend paths need a live token and a JSON object
 * body. An order moves through lookup, terms, issuance (which records an Issued entry in m_issued
 * by order id), terms signature and final update; the last two need that entry. An order's "fault"
 * field picks silent or failing answers, and silent or delayed replies wait in m_unanswered.
 */
#include "SandboxBackend.h"

#include "RequestLimit.h"
#include "WireText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QTimer>

using Status = QHttpServerResponder::StatusCode;
using Reply = SandboxBackend::Reply;

namespace {

// The default type for answers; jsonWithoutCharset is used for the 406 answers of order lookup and
// for orders whose fault is "no-charset".
const QByteArray jsonUtf8 = QByteArrayLiteral("application/json; charset=utf-8");
const QByteArray jsonWithoutCharset = QByteArrayLiteral("application/json");
// Caps the responders held by send(); when a 65th reply must be held, the oldest waiting
// connection is aborted first.
constexpr std::size_t maxUnanswered = 64;

// Paths are matched exactly by handleRequest. Login is the only path served without a bearer
// token; the other five are the backend paths.
const QString loginPath = QStringLiteral("/security/iam/v1/client-identities/login");
const QString orderPath = QStringLiteral("/zeq/quillon-bff/v1/ordered");
const QString termsPath = QStringLiteral("/zeq/quillon-bff/v1/tut");
const QString issuancePath = QStringLiteral("/zeq/quillon-bff/v1/certificate/issueance");
const QString signaturePath = QStringLiteral("/zeq/quillon-bff/v1/tut/signature");
const QString updatePath = QStringLiteral("/zeq/quillon-bff/v1/certificate");

QString randomHex(int bytes)
{
    QByteArray random(bytes, Qt::Uninitialized);
    // fillRange writes bytes / 4 whole words, so bytes must be a multiple of 4 to fill the buffer;
    // callers pass 12 and 32. toHex doubles the length, so 12 bytes become 24 hex characters.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), bytes / 4);
    return QString::fromLatin1(random.toHex());
}

QByteArray message(const QString& text)
{
    // Every answer body has this shape, e.g. {"message":"Not found"} in compact form.
    return QJsonDocument(QJsonObject{{QStringLiteral("message"), text}}).toJson(QJsonDocument::Compact);
}

// A message with the data the call asked for.
QByteArray message(const QString& text, const QJsonValue& data)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("message"), text}, {QStringLiteral("data"), data}})
        .toJson(QJsonDocument::Compact);
}

// Reply is status, body and content type in that order; type defaults to UTF-8 JSON.
Reply json(int status, const QByteArray& body, const QByteArray& type = jsonUtf8)
{
    return Reply{status, body, type};
}

Reply refusal(int status, const QString& text)
{
    return json(status, message(text));
}

Reply silence()
{
    // A silent reply has no body; send() holds its responder and never writes, so the client waits
    // until it gives up.
    Reply reply;
    reply.silent = true;
    return reply;
}

void writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    // QSaveFile writes to a temporary file and only replaces the target on commit, so a reader
    // never sees half a file. Permissions are set before commit so the final file has them from
    // the start; any failure throws runtime_error out of the constructor chain or start().
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    file.setPermissions(permissions);
    if (!file.commit())
        throw std::runtime_error("cannot write " + path.toStdString());
}

void appendLine(const QString& path, const QJsonObject& record)
{
    QFile file(path);
    // One compact JSON object per line (JSON Lines). If the file cannot be opened the record is
    // dropped and no error is raised.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
}

QJsonArray orderBook()
{
    // Reads from the Qt resource bundle. A missing book throws; a book that is not valid JSON
    // yields an empty array, because the null document gives an empty object.
    QFile book(QStringLiteral(":/sandbox/orders.json"));
    if (!book.open(QIODevice::ReadOnly))
        throw std::runtime_error("order book missing");
    return QJsonDocument::fromJson(book.readAll()).object().value(QStringLiteral("orders")).toArray();
}

// The refusal naming the first of the keys that is missing or not a text;
// none when all are texts.
std::optional<Reply> refuseMissing(const QJsonObject& body, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        // A number, null or absent value all fail isString, so {"id": 5} is refused with "Campo
        // ausente ou inválido: id". Keys are checked in the listed order.
        if (!body.value(QLatin1String(key)).isString())
            return refusal(400, QStringLiteral("Campo ausente ou inválido: ") + QLatin1String(key));
    }
    return std::nullopt;
}

QString text(const QJsonObject& object, const char* key)
{
    // Absent or non-text values come back as an empty string, which callers then compare against.
    return object.value(QLatin1String(key)).toString();
}

QJsonObject data(const QJsonObject& order)
{
    return order.value(QStringLiteral("data")).toObject();
}

QString fault(const QJsonObject& order)
{
    // The order book's fault names one deliberate misbehaviour for that order; an empty string
    // means the order behaves normally.
    return text(order, "fault");
}

// An order may have its answers name no charset, as some backends do.
QByteArray answerType(const QJsonObject& order)
{
    return fault(order) == QLatin1String("no-charset") ? jsonWithoutCharset : jsonUtf8;
}

// What the CA issues for each kind of product, and whom the certificate names.
struct Profile
{
    // kind matches the order's "profile"; the other three are the values an issuance call must
    // send for that kind.
    QLatin1String kind;
    QLatin1String emissor;
    QLatin1String certificateProfile;
    QLatin1String endEntityProfile;
};

const Profile* profileOf(const QJsonObject& order)
{
    // Two kinds share the RFB emissor and certificate profile and differ only in end-entity
    // profile; "company" uses the own-chain emissor.
    static const Profile profiles[] = {
        {QLatin1String("ecpf"), QLatin1String("talvorrfb_v5"), QLatin1String("a1_srf_v5"), QLatin1String("ecpf_v5")},
        {QLatin1String("company"), QLatin1String("talvorcd_v5"), QLatin1String("a1_v5"), QLatin1String("pj_v5")},
        {QLatin1String("ecnpj"), QLatin1String("talvorrfb_v5"), QLatin1String("a1_srf_v5"), QLatin1String("ecnpj_v5")},
    };
    const QString kind = text(order, "profile");
    for (const Profile& profile : profiles) {
        if (kind == profile.kind)
            return &profile;
    }
    // An order with an unknown or absent profile is treated by issuance as not found (404).
    return nullptr;
}

// The subject's common name: the person with the CPF, or the company with the CNPJ.
QString holderCommonName(const Profile& profile, const QJsonObject& order)
{
    const QJsonObject fields = data(order);
    // With clientName N and cpf D: ecpf gives "N:D", company gives "N D" (space, still the cpf),
    // and any other kind gives businessName and cnpj joined by a colon.
    if (profile.kind == QLatin1String("ecpf"))
        return text(fields, "clientName") + QLatin1Char(':') + text(fields, "cpf");
    if (profile.kind == QLatin1String("company"))
        return text(fields, "clientName") + QLatin1Char(' ') + text(fields, "cpf");
    return text(fields, "businessName") + QLatin1Char(':') + text(fields, "cnpj");
}

// Every value a name text gives for a key, in order.
QStringList valuesOf(const QString& names, const QString& key)
{
    QStringList values;
    // splitAssignments keeps commas inside values, so "rfc822Name=a@b,otherName=1.2:x" gives
    // ["a@b"] for key rfc822Name. Duplicates are all returned, which lets callers demand exactly
    // one.
    for (const auto& [name, value] : sandbox::splitAssignments(names)) {
        if (name == key)
            values << value;
    }
    return values;
}

// The person responsible for a company travels as this other-name field.
const QString responsibleName = QStringLiteral("2.16.76.1.3.2:");

} // namespace

// Client id and secret are random on each run and reach clients only through deployment.ini.
// orderBook() may throw here, before any certificate is made.
SandboxBackend::SandboxBackend(QString outFolder, Options options, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_outFolder(std::move(outFolder))
    , m_options(options)
    , m_clientId(randomHex(12))
    , m_clientSecret(randomHex(12))
    , m_issuerServiceUrl(QStringLiteral("https://ca-issuer.sandbox.test:48443/ws?wsdl"))
    , m_revocationServiceUrl(QStringLiteral("https://ca-revocation.sandbox.test:49443/ws?wsdl"))
    , m_orders(orderBook())
{
    using namespace sandbox;
    // Chains are built top-down because each CA needs its issuer to exist: root (path length 2),
    // then an intermediate (1), then an issuing CA (0). The RFB chain and the own chain share the
    // root.
    m_tls = makeTlsCertificate();
    m_root = makeCaCertificate(QStringLiteral("Sandbox Raiz Brasileira v5"), nullptr, 2);
    m_rfbIntermediate = makeCaCertificate(QStringLiteral("Sandbox AC Secretaria da Receita Federal do Brasil v5"), &m_root, 1);
    m_rfbIssuing = makeCaCertificate(QStringLiteral("Sandbox AC TALVOR RFB v5"), &m_rfbIntermediate, 0);
    m_ownIntermediate = makeCaCertificate(QStringLiteral("Sandbox AC TALVOR v5"), &m_root, 1);
    m_ownIssuing = makeCaCertificate(QStringLiteral("Sandbox AC TALVOR Certificadora Digital v5"), &m_ownIntermediate, 0);

    m_tlsConfiguration = QSslConfiguration::defaultConfiguration();
    m_tlsConfiguration.setLocalCertificate(QSslCertificate(m_tls.certificatePem(), QSsl::Pem));
    m_tlsConfiguration.setPrivateKey(QSslKey(m_tls.privateKeyPem(), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey));
    // The server asks connecting clients for no certificate.
    m_tlsConfiguration.setPeerVerifyMode(QSslSocket::VerifyNone);
}

SandboxBackend::~SandboxBackend()
{
    // Close the calls still waiting; nothing looks them up any more.
    auto unanswered = std::move(m_unanswered);
    // A moved-from vector is valid but not guaranteed empty; clear() makes it so.
    m_unanswered.clear();
    for (auto& [socket, responder] : unanswered) {
        if (socket)
            socket->abort();
    }
}

quint16 SandboxBackend::start(quint16 port)
{
    // The body limit is enforced per connection before the HTTP server reads a body.
    auto* server = new RequestLimitServer(maxBodyBytes, this);
    server->setSslConfiguration(m_tlsConfiguration);
    // Port 0 lets the system pick a free port; serverPort() then reports the chosen one. On
    // failure the server is deleted and 0 is returned.
    if (!server->listen(QHostAddress::LocalHost, port)) {
        delete server;
        return 0;
    }
    bind(server);
    // Files are written only after listening, so deployment.ini carries the real port. writeFile
    // can throw from here.
    writeFiles(server->serverPort());
    return server->serverPort();
}

QString SandboxBackend::settingsFile() const
{
    return QDir(m_outFolder).absoluteFilePath(QStringLiteral("deployment.ini"));
}

QString SandboxBackend::orderList()
{
    QString list = QStringLiteral("Orders (protocol number, password, what it shows):\n");
    // Reads the resource again rather than m_orders, so it also works without an instance.
    for (const QJsonValue& entry : orderBook()) {
        const QJsonObject order = entry.toObject();
        const QString password = order.contains(QStringLiteral("password")) ? text(order, "password")
                                                                             : QStringLiteral("(any)");
        // A negative field width left-aligns: protocol padded to 8 characters, password to 9, then
        // the description.
        list += QStringLiteral("  %1  %2  %3\n").arg(text(order, "protocolNumber"), -8).arg(password, -9).arg(text(order, "shows"));
    }
    list += QStringLiteral("Start with --silent-identity for an identity service that never answers.\n");
    return list;
}

void SandboxBackend::writeFiles(quint16 port)
{
    QDir out(m_outFolder);
    out.mkpath(QStringLiteral("assets/certificados"));
    // Certificates are public, so 0644; the settings file below gets 0600.
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QString assets = out.absoluteFilePath(QStringLiteral("assets/certificados/"));
    writeFile(assets + QStringLiteral("root_certificate_p.txt"), m_root.certificatePem(), readable);
    writeFile(assets + QStringLiteral("rfb_v5_p.txt"), m_rfbIntermediate.certificatePem(), readable);
    writeFile(assets + QStringLiteral("talvor_rfb_v5_p.txt"), m_rfbIssuing.certificatePem(), readable);
    writeFile(assets + QStringLiteral("talvor_ac_v5_p.txt"), m_ownIntermediate.certificatePem(), readable);
    writeFile(assets + QStringLiteral("talvor_cd_v5_p.txt"), m_ownIssuing.certificatePem(), readable);
    writeFile(out.absoluteFilePath(QStringLiteral("sandbox-tls.pem")), m_tls.certificatePem(), readable);

    const QString host = QStringLiteral("127.0.0.1:%1").arg(port);
    // The identity and backend hosts are the same server; %1 to %5 fill host, client id, client
    // secret and the two CA service URLs.
    const QString settings = QStringLiteral(
        "[identity]\nhost=%1\nclientId=%2\nclientSecret=%3\n\n"
        "[backend]\nhost=%1\n\n"
        "[help]\ncentreHost=help.sandbox.test\nsupportChatLink=https://chat.sandbox.test/send?phone=5500000000000\n\n"
        "[ca]\nissuerServiceUrl=%4\nrevocationServiceUrl=%5\n\n"
        "[tls]\nextraCaFile=sandbox-tls.pem\n").arg(host, m_clientId, m_clientSecret, m_issuerServiceUrl, m_revocationServiceUrl);
    // The client secret is in there: owner only.
    writeFile(settingsFile(), settings.toUtf8(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void SandboxBackend::journal(const QHttpServerRequest& request)
{
    // Only the scheme word of Authorization is kept, e.g. "Bearer", not the token. A value with no
    // space gives indexOf -1, and left(-1) keeps the whole value. The body is base64 so any bytes
    // survive in the JSON line.
    const QByteArray authorization = request.value("Authorization");
    QJsonObject record{
        {QStringLiteral("path"), request.url().path()},
        {QStringLiteral("contentType"), QString::fromLatin1(request.value("Content-Type"))},
        {QStringLiteral("authorization"), QString::fromLatin1(authorization.left(authorization.indexOf(' ')))},
        {QStringLiteral("body"), QString::fromLatin1(request.body().toBase64())},
    };
    appendLine(QDir(m_outFolder).absoluteFilePath(QStringLiteral("requests.jsonl")), record);
}

bool SandboxBackend::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Every request is journaled, including refused ones, before any checks.
    journal(request);
    QHttpServerResponder responder = makeResponder(request, socket);
    const QString path = request.url().path();
    static const QStringList backendPaths{orderPath, termsPath, issuancePath, signaturePath, updatePath};

    Reply reply;
    // Check order decides the status: a GET to login is 405, an unknown path is 404 before any
    // token check, then 401, then 415, and only then the body is parsed.
    if (request.method() != QHttpServerRequest::Method::Post) {
        reply = refusal(405, QStringLiteral("Method not allowed"));
    } else if (path == loginPath) {
        reply = login(request);
    } else if (!backendPaths.contains(path)) {
        reply = refusal(404, QStringLiteral("Not found"));
    } else if (!hasValidBearer(request)) {
        reply = refusal(401, QStringLiteral("Unauthorized"));
    } else if (!sandbox::isJsonContentType(request.value("Content-Type"))) {
        reply = refusal(415, QStringLiteral("Content-Type deve ser application/json"));
    } else {
        QJsonParseError parseError;
        const QByteArray body = request.body();
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        // Bytes that are not UTF-8 are refused even if the parser accepted them, and a JSON array
        // or scalar body is refused too.
        if (!sandbox::isUtf8(body) || parseError.error != QJsonParseError::NoError || !document.isObject())
            reply = refusal(400, QStringLiteral("Corpo JSON inválido"));
        else
            reply = backendCall(path, document.object());
    }
    send(std::move(responder), socket, reply);
    // Returning true for every request means the server never falls back to missingHandler.
    return true;
}

void SandboxBackend::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    // Nothing to do, since handleRequest claims every request.
    Q_UNUSED(socket);
}

void SandboxBackend::send(QHttpServerResponder&& responder, QTcpSocket* socket, const Reply& reply)
{
    // Normal replies are written at once; only silent or delayed ones are held.
    if (!reply.silent && reply.delayMs <= 0) {
        responder.write(reply.body, reply.contentType, static_cast<Status>(reply.status));
        return;
    }
    // Held until answered, until the client gives up, or until the sandbox stops;
    // the oldest is closed when too many wait.
    if (m_unanswered.size() >= maxUnanswered) {
        // QPointer is null if the socket is already gone, so the abort is skipped.
        QPointer<QTcpSocket> oldest = m_unanswered.front().first;
        m_unanswered.erase(m_unanswered.begin());
        if (oldest)
            oldest->abort();
    }
    // The responder is owned on the heap and its address serves as the key, since vector positions
    // shift as entries are erased.
    auto held = std::make_unique<QHttpServerResponder>(std::move(responder));
    QHttpServerResponder* const key = held.get();
    m_unanswered.emplace_back(socket, std::move(held));
    // Whichever of the timer and the disconnect runs first removes the entry; the second finds
    // nothing and gets nullptr, so a reply is never written after the client left or twice.
    const auto take = [this, key]() -> std::unique_ptr<QHttpServerResponder> {
        const auto found = std::find_if(m_unanswered.begin(), m_unanswered.end(),
                                        [key](const auto& entry) { return entry.second.get() == key; });
        if (found == m_unanswered.end())
            return nullptr;
        auto responder = std::move(found->second);
        m_unanswered.erase(found);
        return responder;
    };
    // Dropped while its socket still exists: the server deletes it later.
    connect(socket, &QAbstractSocket::disconnected, this, [take] { take(); });
    if (!reply.silent) {
        // Silent replies get no timer and wait for disconnect, eviction or destruction. With
        // delayMs 3000 the answer is written three seconds later if the client is still connected.
        QTimer::singleShot(reply.delayMs, this, [take, reply] {
            if (auto responder = take())
                responder->write(reply.body, reply.contentType, static_cast<Status>(reply.status));
        });
    }
}

bool SandboxBackend::hasValidBearer(const QHttpServerRequest& request) const
{
    const QByteArray authorization = request.value("Authorization");
    // "Bearer " is 7 characters, so mid(7) is the token itself.
    if (!authorization.startsWith("Bearer "))
        return false;
    const auto found = m_tokens.constFind(QString::fromLatin1(authorization.mid(7)));
    // A token is valid only while its expiry is strictly later than now; expired tokens stay in
    // the map but fail here.
    return found != m_tokens.constEnd() && *found > QDateTime::currentSecsSinceEpoch();
}

Reply SandboxBackend::login(const QHttpServerRequest& request)
{
    // With silentIdentity every login call is held unanswered.
    if (m_options.silentIdentity)
        return silence();
    const QByteArray authorization = request.value("Authorization");
    // Basic credentials are base64 of "id:secret", compared byte for byte with the whole header.
    const QByteArray expected = (m_clientId + QLatin1Char(':') + m_clientSecret).toUtf8().toBase64();
    if (authorization != "Basic " + expected)
        return refusal(401, QStringLiteral("Invalid client credentials"));
    const QString token = randomHex(32);
    const qint64 expiry = QDateTime::currentSecsSinceEpoch() + m_options.tokenLifetimeSeconds;
    m_tokens.insert(token, expiry);
    const QJsonObject body{
        {QStringLiteral("accessToken"), token},
        {QStringLiteral("tokenType"), QStringLiteral("Bearer")},
        {QStringLiteral("expiresIn"), QString::number(expiry)}, // absolute, in seconds
        {QStringLiteral("scope"), QJsonArray{QStringLiteral("issuance")}},
    };
    return json(201, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

Reply SandboxBackend::backendCall(const QString& path, const QJsonObject& body)
{
    if (path == orderPath)
        return orderLookup(body);
    if (path == termsPath)
        return terms(body);
    if (path == issuancePath)
        return issuance(body);
    if (path == signaturePath)
        return termsSignature(body);
    // Only the five backend paths reach here, so anything else is the update path.
    return finalUpdate(body);
}

std::optional<QJsonObject> SandboxBackend::orderBy(const QString& key, const QString& value) const
{
    // An empty value never matches, so a blank id cannot hit an order whose field is missing and
    // reads as empty.
    if (value.isEmpty())
        return std::nullopt;
    for (const QJsonValue& entry : m_orders) {
        const QJsonObject order = entry.toObject();
        // Matches inside each order's data object; the first matching order wins.
        if (data(order).value(key).toString() == value)
            return order;
    }
    return std::nullopt;
}

Reply SandboxBackend::orderLookup(const QJsonObject& body) const
{
    if (const auto refused = refuseMissing(body, {"protocolNumber", "password"}))
        return *refused;
    // The password arrives base64-encoded and must decode strictly before any lookup.
    const std::optional<QByteArray> password = sandbox::decodeStrictBase64(text(body, "password").toLatin1());
    if (!password)
        return refusal(400, QStringLiteral("Senha não está em Base64"));
    const QString protocol = text(body, "protocolNumber");

    QJsonObject found;
    for (const QJsonValue& entry : m_orders) {
        // No early exit: if two entries share a protocol number, the later one wins.
        if (entry[QStringLiteral("protocolNumber")].toString() == protocol)
            found = entry.toObject();
    }
    if (found.isEmpty())
        return json(406, message(QStringLiteral("Pedido não encontrado")), jsonWithoutCharset);
    const QJsonObject failure = found.value(QStringLiteral("failure")).toObject();
    // A failure entry replaces the normal answer before the password is checked, with its own
    // status, charset and message; no charset gives a bare JSON type and no message gives "{}".
    if (!failure.isEmpty()) {
        const QString charset = text(failure, "charset");
        const QByteArray type = charset.isEmpty() ? jsonWithoutCharset : "application/json; charset=" + charset.toLatin1();
        const QByteArray answer = failure.contains(QStringLiteral("message")) ? message(text(failure, "message"))
                                                                               : QByteArrayLiteral("{}");
        return json(failure.value(QStringLiteral("status")).toInt(), answer, type);
    }
    // The decoded bytes are read as UTF-8 and compared with the order's password text.
    if (text(found, "password") != QString::fromUtf8(*password))
        return json(406, message(QStringLiteral("Senha do pedido não confere")), jsonWithoutCharset);
    if (fault(found) == QLatin1String("silent-order-lookup"))
        return silence();
    Reply reply = json(201, message(QStringLiteral("Pedido encontrado"), found.value(QStringLiteral("data"))),
                       answerType(found));
    // Orders without delayMs read 0 and are answered at once.
    reply.delayMs = found.value(QStringLiteral("delayMs")).toInt();
    return reply;
}

QByteArray SandboxBackend::termsHtml(const QJsonObject& order) const
{
    const QJsonObject fields = data(order);
    // The text depends only on the order, so termsSignature rebuilds the same bytes to verify the
    // client's signature. Names are HTML-escaped.
    QString html = QStringLiteral("<html><head><meta charset=\"utf-8\"><title>Termo de titularidade</title></head><body>"
                                  "<h1>Termo de titularidade e responsabilidade</h1><p>Titular: %1 &mdash; protocolo %2</p>")
                       .arg(text(fields, "clientName").toHtmlEscaped(), text(fields, "protocolNumber").toHtmlEscaped());
    // Forty identical clauses make the document long.
    for (int clause = 1; clause <= 40; ++clause)
        html += QStringLiteral("<h2>Cláusula %1</h2><p>O titular declara ter lido e compreendido as obrigações "
                               "de guarda e uso da chave privada, comprometendo-se a protegê-la com senha e a "
                               "solicitar a revogação do certificado em caso de comprometimento, perda ou "
                               "alteração de dados. Informações sobre emissão, validade e revogação estão "
                               "disponíveis na política de certificação.</p>").arg(clause);
    html += QStringLiteral("<p>Fim do termo.</p></body></html>");
    return html.toUtf8();
}

Reply SandboxBackend::terms(const QJsonObject& body) const
{
    if (const auto refused = refuseMissing(body, {"id"}))
        return *refused;
    const std::optional<QJsonObject> order = orderBy(QStringLiteral("id"), text(body, "id"));
    if (!order)
        return refusal(404, QStringLiteral("Pedido não encontrado"));
    if (fault(*order) == QLatin1String("silent-terms"))
        return silence();
    // The HTML travels base64-encoded in tutContent.
    const QJsonObject content{{QStringLiteral("tutContent"), QString::fromLatin1(termsHtml(*order).toBase64())}};
    return json(201, message(QStringLiteral("OK"), content), answerType(*order));
}

Reply SandboxBackend::issuance(const QJsonObject& body)
{
    // All fifteen fields must be texts before anything else is checked; assinatura included.
    if (const auto refused = refuseMissing(body, {"comando", "usuario", "dataProcessamento", "dataInicioValidade",
                                                  "emissor", "urlEmissor", "urlRevGsc", "dn", "san", "email",
                                                  "certificateProfile", "endEntityProfile", "acVersion", "csr",
                                                  "assinatura"}))
        return *refused;
    if (text(body, "comando") != QLatin1String("emitir"))
        return refusal(400, QStringLiteral("Comando inválido"));
    // usuario carries the order's protocol number.
    const std::optional<QJsonObject> order = orderBy(QStringLiteral("protocolNumber"), text(body, "usuario"));
    const Profile* profile = order ? profileOf(*order) : nullptr;
    if (!profile)
        return refusal(404, QStringLiteral("Pedido não encontrado"));
    if (fault(*order) == QLatin1String("silent-issuance"))
        return silence();

    const QJsonObject fields = data(*order);
    if (text(body, "emissor") != profile->emissor)
        return refusal(400, QStringLiteral("Emissor não corresponde ao produto do pedido"));
    if (text(body, "certificateProfile") != profile->certificateProfile
        || text(body, "endEntityProfile") != profile->endEntityProfile)
        return refusal(400, QStringLiteral("Perfil não corresponde ao produto do pedido"));
    if (text(body, "acVersion") != QLatin1String("V5"))
        return refusal(400, QStringLiteral("Versão da AC inválida"));
    if (text(body, "urlEmissor") != m_issuerServiceUrl || text(body, "urlRevGsc") != m_revocationServiceUrl)
        return refusal(400, QStringLiteral("Serviço da AC desconhecido"));
    // The format is four-digit year, month and day with dashes, a space, hours, minutes and
    // seconds, and a fixed -0300 offset; validity must start at the same instant.
    static const QRegularExpression processingDate(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}-0300$"));
    if (!processingDate.match(text(body, "dataProcessamento")).hasMatch()
        || text(body, "dataInicioValidade") != text(body, "dataProcessamento"))
        return refusal(400, QStringLiteral("Data de processamento inválida"));
    // assinatura must be present as a text but empty.
    if (text(body, "assinatura") != QString())
        return refusal(400, QStringLiteral("Assinatura inesperada"));

    const QString email = text(fields, "email");
    const QString dn = text(body, "dn");
    const QString san = text(body, "san");
    // Both the email field and exactly one rfc822Name in san must equal the order's email.
    if (text(body, "email") != email || valuesOf(san, QStringLiteral("rfc822Name")) != QStringList{email})
        return refusal(400, QStringLiteral("E-mail não corresponde ao pedido"));
    // The dn must hold exactly one CN, equal to the holder's common name built for this profile.
    if (valuesOf(dn, QStringLiteral("CN")) != QStringList{holderCommonName(*profile, *order)})
        return refusal(400, QStringLiteral("Titular do dn não corresponde ao pedido"));
    for (const QString& other : valuesOf(san, QStringLiteral("otherName"))) {
        // Only otherName values carrying the responsible-person prefix are checked, and the text
        // after the prefix must be the order's clientName; other otherNames pass.
        if (other.startsWith(responsibleName) && other.mid(responsibleName.size()) != text(fields, "clientName"))
            return refusal(400, QStringLiteral("Titular do san não corresponde ao pedido"));
    }

    const QByteArray csr = text(body, "csr").toUtf8();
    // The request's base64 body is kept for finalUpdate to compare against.
    const std::optional<QByteArray> requestBase64 = sandbox::exactPemBody(csr, "CERTIFICATE REQUEST");
    if (!requestBase64)
        return refusal(400, QStringLiteral("A requisição deve ser exatamente um PEM de CERTIFICATE REQUEST"));
    const sandbox::KeyAndCertificate& issuer =
        profile->emissor == QLatin1String("talvorcd_v5") ? m_ownIssuing : m_rfbIssuing;
    try {
        // Both PKI calls throw PkiError on bad input, which becomes a 400 with the error text.
        sandbox::checkRequestDer(QByteArray::fromBase64(*requestBase64));
        auto issued = sandbox::issueFromRequest(csr, dn, san, issuer);
        const QByteArray certificatePem = sandbox::toPem(issued.certificate.get());
        // Keyed by order id; issuing again for the same order replaces the earlier entry, key and
        // certificate included.
        m_issued[text(fields, "id")] = Issued{std::move(issued.requestKey), *requestBase64,
                                              *sandbox::exactPemBody(certificatePem, "CERTIFICATE")};
        const QByteArray type = answerType(*order);
        // Issued, but the answer leaves the certificate out.
        if (fault(*order) == QLatin1String("issuance-without-data"))
            return json(201, message(QStringLiteral("OK")), type);
        // The answer's "csr" field carries the issued certificate PEM, not the request.
        const QJsonObject answer{
            {QStringLiteral("comando"), QStringLiteral("emitir")},
            {QStringLiteral("usuario"), text(body, "usuario")},
            {QStringLiteral("dataProcessamento"), text(body, "dataProcessamento")},
            {QStringLiteral("codigo"), QStringLiteral("0")},
            {QStringLiteral("mensagem"), QStringLiteral("Certificado emitido")},
            {QStringLiteral("csr"), QString::fromLatin1(certificatePem)},
        };
        return json(201, message(QStringLiteral("OK"), answer), type);
    } catch (const sandbox::PkiError& error) {
        return refusal(400, QString::fromStdString(error.what()));
    }
}

SandboxBackend::IssuedOrder SandboxBackend::issuedOrder(const QJsonObject& body,
                                                        std::initializer_list<const char*> keys,
                                                        QLatin1String silentFault)
{
    IssuedOrder found;
    // Refusals come in order: missing field, unknown order (404), nothing issued yet (409), then
    // the silent fault.
    found.refused = refuseMissing(body, keys);
    if (found.refused)
        return found;
    const QString id = text(body, "id");
    const std::optional<QJsonObject> order = orderBy(QStringLiteral("id"), id);
    const auto issued = m_issued.find(id);
    if (!order)
        found.refused = refusal(404, QStringLiteral("Pedido não encontrado"));
    else if (issued == m_issued.end())
        found.refused = refusal(409, QStringLiteral("Nenhum certificado emitido para o pedido"));
    else if (fault(*order) == silentFault)
        found.refused = silence();
    else
        found = {*order, &issued->second, std::nullopt};
    return found;
}

Reply SandboxBackend::termsSignature(const QJsonObject& body)
{
    // The signature is verified with the public key of the request that was issued, over the terms
    // HTML.
    const IssuedOrder found = issuedOrder(body, {"signedTut", "id"}, QLatin1String("silent-terms-signature"));
    if (found.refused)
        return *found.refused;
    const QJsonObject& order = found.order;
    const std::optional<QByteArray> signature = sandbox::decodeStrictBase64(text(body, "signedTut").toLatin1());
    if (!signature)
        return refusal(400, QStringLiteral("Assinatura não está em Base64"));
    // This fault refuses before verification, so even a valid signature gets 422.
    if (fault(order) == QLatin1String("terms-signature-refused"))
        return refusal(422, QStringLiteral("Assinatura do termo recusada pela AC"));
    if (!sandbox::verifySignature(found.issued->requestKey.get(), termsHtml(order), *signature))
        return refusal(400, QStringLiteral("Assinatura do termo inválida"));
    return json(201, message(QStringLiteral("Assinatura registrada")), answerType(order));
}

Reply SandboxBackend::finalUpdate(const QJsonObject& body)
{
    const IssuedOrder found = issuedOrder(body, {"csr", "x509", "id", "protocolNumber"}, QLatin1String("silent-final-update"));
    if (found.refused)
        return *found.refused;
    const QJsonObject& order = found.order;
    Issued& issued = *found.issued;
    // Request and certificate are compared as exact base64 text with what issuance stored, with no
    // normalising of line breaks or padding.
    if (text(body, "protocolNumber") != text(data(order), "protocolNumber"))
        return refusal(400, QStringLiteral("Protocolo não corresponde ao pedido"));
    if (text(body, "csr").toLatin1() != issued.requestBase64)
        return refusal(400, QStringLiteral("Requisição não corresponde à emitida"));
    if (text(body, "x509").toLatin1() != issued.certificateBase64)
        return refusal(400, QStringLiteral("Certificado não corresponde ao emitido"));
    // Each issued certificate can be finished only once; a later call gets 409.
    if (issued.finished)
        return refusal(409, QStringLiteral("Certificado já atualizado"));
    // This fault leaves finished unset, so a retry after the 500 still meets the same fault.
    if (fault(order) == QLatin1String("final-update-500"))
        return refusal(500, QStringLiteral("Erro interno ao atualizar o certificado"));
    issued.finished = true;
    // The accepted body is appended as one line; a failed append still answers success.
    appendLine(QDir(m_outFolder).absoluteFilePath(QStringLiteral("final-updates.jsonl")), body);
    return json(201, message(QStringLiteral("Certificado atualizado")), answerType(order));
}
