#include "SandboxBackend.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QTimer>

using Status = QHttpServerResponder::StatusCode;

namespace {

const QByteArray jsonUtf8 = QByteArrayLiteral("application/json; charset=utf-8");

QString randomHex(int bytes)
{
    QByteArray random(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), bytes / 4);
    return QString::fromLatin1(random.toHex());
}

QByteArray message(const QString& text)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("message"), text}}).toJson(QJsonDocument::Compact);
}

void answer(QHttpServerResponder& responder, int status, const QByteArray& body, const QByteArray& type = jsonUtf8)
{
    responder.write(body, type, static_cast<Status>(status));
}

void writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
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
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace

SandboxBackend::SandboxBackend(QString outFolder, qint64 tokenLifetimeSeconds, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_outFolder(std::move(outFolder))
    , m_tokenLifetime(tokenLifetimeSeconds)
    , m_clientId(randomHex(12))
    , m_clientSecret(randomHex(12))
{
    QFile book(QStringLiteral(":/sandbox/orders.json"));
    if (!book.open(QIODevice::ReadOnly))
        throw std::runtime_error("order book missing");
    m_orders = QJsonDocument::fromJson(book.readAll()).object().value(QStringLiteral("orders")).toArray();

    using namespace sandbox;
    m_tls = makeTlsCertificate();
    m_root = makeCaCertificate(QStringLiteral("Sandbox Raiz Brasileira v5"), nullptr, 2);
    m_rfbIntermediate = makeCaCertificate(QStringLiteral("Sandbox AC Secretaria da Receita Federal do Brasil v5"), &m_root, 1);
    m_rfbIssuing = makeCaCertificate(QStringLiteral("Sandbox AC TALVOR RFB v5"), &m_rfbIntermediate, 0);
    m_ownIntermediate = makeCaCertificate(QStringLiteral("Sandbox AC TALVOR v5"), &m_root, 1);
    m_ownIssuing = makeCaCertificate(QStringLiteral("Sandbox AC TALVOR Certificadora Digital v5"), &m_ownIntermediate, 0);

    sslSetup(QSslCertificate(m_tls.certificatePem(), QSsl::Pem),
             QSslKey(m_tls.privateKeyPem(), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey));
}

quint16 SandboxBackend::start(quint16 port)
{
    const quint16 listening = listen(QHostAddress::LocalHost, port);
    if (listening != 0)
        writeFiles(listening);
    return listening;
}

QString SandboxBackend::settingsFile() const
{
    return QDir(m_outFolder).absoluteFilePath(QStringLiteral("deployment.ini"));
}

void SandboxBackend::writeFiles(quint16 port)
{
    QDir out(m_outFolder);
    out.mkpath(QStringLiteral("assets/certificados"));
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QString assets = out.absoluteFilePath(QStringLiteral("assets/certificados/"));
    writeFile(assets + QStringLiteral("root_certificate_p.txt"), m_root.certificatePem(), readable);
    writeFile(assets + QStringLiteral("rfb_v5_p.txt"), m_rfbIntermediate.certificatePem(), readable);
    writeFile(assets + QStringLiteral("talvor_rfb_v5_p.txt"), m_rfbIssuing.certificatePem(), readable);
    writeFile(assets + QStringLiteral("talvor_ac_v5_p.txt"), m_ownIntermediate.certificatePem(), readable);
    writeFile(assets + QStringLiteral("talvor_cd_v5_p.txt"), m_ownIssuing.certificatePem(), readable);
    writeFile(out.absoluteFilePath(QStringLiteral("sandbox-tls.pem")), m_tls.certificatePem(), readable);

    const QString host = QStringLiteral("127.0.0.1:%1").arg(port);
    const QString settings = QStringLiteral(
        "[identity]\nhost=%1\nclientId=%2\nclientSecret=%3\n\n"
        "[backend]\nhost=%1\n\n"
        "[help]\ncentreHost=help.sandbox.test\nsupportChatLink=https://chat.sandbox.test/send?phone=5500000000000\n\n"
        "[ca]\nissuerServiceUrl=https://ca-issuer.sandbox.test:48443/ws?wsdl\n"
        "revocationServiceUrl=https://ca-revocation.sandbox.test:49443/ws?wsdl\n\n"
        "[tls]\nextraCaFile=sandbox-tls.pem\n").arg(host, m_clientId, m_clientSecret);
    // The client secret is in there: owner only.
    writeFile(settingsFile(), settings.toUtf8(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void SandboxBackend::journal(const QHttpServerRequest& request)
{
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
    journal(request);
    QHttpServerResponder responder = makeResponder(request, socket);
    const QString path = request.url().path();
    if (request.method() != QHttpServerRequest::Method::Post) {
        answer(responder, 405, message(QStringLiteral("Method not allowed")));
        return true;
    }
    if (path == QLatin1String("/security/iam/v1/client-identities/login")) {
        login(request, responder);
        return true;
    }

    static const QStringList backendPaths{
        QStringLiteral("/zeq/quillon-bff/v1/ordered"), QStringLiteral("/zeq/quillon-bff/v1/tut"),
        QStringLiteral("/zeq/quillon-bff/v1/certificate/issueance"), QStringLiteral("/zeq/quillon-bff/v1/tut/signature"),
        QStringLiteral("/zeq/quillon-bff/v1/certificate")};
    if (!backendPaths.contains(path)) {
        answer(responder, 404, message(QStringLiteral("Not found")));
        return true;
    }
    if (!hasValidBearer(request)) {
        answer(responder, 401, message(QStringLiteral("Unauthorized")));
        return true;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        answer(responder, 400, message(QStringLiteral("Corpo JSON inválido")));
        return true;
    }
    const QJsonObject body = document.object();
    if (path.endsWith(QLatin1String("/ordered")))
        orderLookup(body, std::move(responder), socket);
    else if (path.endsWith(QLatin1String("/tut")))
        terms(body, responder);
    else if (path.endsWith(QLatin1String("/issueance")))
        issuance(body, responder);
    else if (path.endsWith(QLatin1String("/tut/signature")))
        termsSignature(body, responder);
    else
        finalUpdate(body, responder);
    return true;
}

void SandboxBackend::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    Q_UNUSED(socket);
}

bool SandboxBackend::hasValidBearer(const QHttpServerRequest& request) const
{
    const QByteArray authorization = request.value("Authorization");
    if (!authorization.startsWith("Bearer "))
        return false;
    const auto found = m_tokens.constFind(QString::fromLatin1(authorization.mid(7)));
    return found != m_tokens.constEnd() && *found > QDateTime::currentSecsSinceEpoch();
}

void SandboxBackend::login(const QHttpServerRequest& request, QHttpServerResponder& responder)
{
    const QByteArray authorization = request.value("Authorization");
    const QByteArray expected = (m_clientId + QLatin1Char(':') + m_clientSecret).toUtf8().toBase64();
    if (authorization != "Basic " + expected) {
        answer(responder, 401, message(QStringLiteral("Invalid client credentials")));
        return;
    }
    const QString token = randomHex(32);
    const qint64 expiry = QDateTime::currentSecsSinceEpoch() + m_tokenLifetime;
    m_tokens.insert(token, expiry);
    const QJsonObject body{
        {QStringLiteral("accessToken"), token},
        {QStringLiteral("tokenType"), QStringLiteral("Bearer")},
        {QStringLiteral("expiresIn"), QString::number(expiry)}, // absolute, in seconds
        {QStringLiteral("scope"), QJsonArray{QStringLiteral("issuance")}},
    };
    answer(responder, 201, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

void SandboxBackend::orderLookup(const QJsonObject& body, QHttpServerResponder&& responder, QTcpSocket* socket)
{
    const QString protocol = body.value(QStringLiteral("protocolNumber")).toString();
    const QString password = QString::fromUtf8(QByteArray::fromBase64(body.value(QStringLiteral("password")).toString().toLatin1()));

    QJsonObject found;
    for (const QJsonValue& entry : m_orders)
        if (entry[QStringLiteral("protocolNumber")].toString() == protocol)
            found = entry.toObject();

    if (found.isEmpty()) {
        answer(responder, 406, message(QStringLiteral("Pedido não encontrado")), "application/json");
        return;
    }
    const QJsonObject failure = found.value(QStringLiteral("failure")).toObject();
    if (!failure.isEmpty()) {
        const int status = failure.value(QStringLiteral("status")).toInt();
        const QString charset = failure.value(QStringLiteral("charset")).toString();
        const QByteArray type = charset.isEmpty() ? QByteArrayLiteral("application/json")
                                                  : "application/json; charset=" + charset.toLatin1();
        const QByteArray text = failure.contains(QStringLiteral("message"))
            ? message(failure.value(QStringLiteral("message")).toString())
            : QByteArrayLiteral("{}");
        answer(responder, status, text, type);
        return;
    }
    if (found.value(QStringLiteral("password")).toString() != password) {
        answer(responder, 406, message(QStringLiteral("Senha do pedido não confere")), "application/json");
        return;
    }
    const QByteArray ok = QJsonDocument(QJsonObject{{QStringLiteral("message"), QStringLiteral("Pedido encontrado")},
                                                    {QStringLiteral("data"), found.value(QStringLiteral("data"))}})
                              .toJson(QJsonDocument::Compact);
    const int delay = found.value(QStringLiteral("delayMs")).toInt();
    if (delay <= 0) {
        answer(responder, 201, ok);
        return;
    }
    // Only this order is slow; the rest of the server keeps answering.
    auto later = std::make_shared<QHttpServerResponder>(std::move(responder));
    QPointer<QTcpSocket> connection(socket);
    QTimer::singleShot(delay, this, [later, connection, ok] {
        if (connection)
            answer(*later, 201, ok);
    });
}

std::optional<QJsonObject> SandboxBackend::orderById(const QString& id) const
{
    for (const QJsonValue& entry : m_orders) {
        const QJsonObject data = entry[QStringLiteral("data")].toObject();
        if (!id.isEmpty() && data.value(QStringLiteral("id")).toString() == id)
            return entry.toObject();
    }
    return std::nullopt;
}

QByteArray SandboxBackend::termsHtml(const QJsonObject& order) const
{
    const QJsonObject data = order.value(QStringLiteral("data")).toObject();
    QString html = QStringLiteral("<html><head><meta charset=\"utf-8\"><title>Termo de titularidade</title></head><body>"
                                  "<h1>Termo de titularidade e responsabilidade</h1><p>Titular: %1 &mdash; protocolo %2</p>")
                       .arg(data.value(QStringLiteral("clientName")).toString().toHtmlEscaped(),
                            data.value(QStringLiteral("protocolNumber")).toString().toHtmlEscaped());
    for (int clause = 1; clause <= 40; ++clause)
        html += QStringLiteral("<h2>Cláusula %1</h2><p>O titular declara ter lido e compreendido as obrigações "
                               "de guarda e uso da chave privada, comprometendo-se a protegê-la com senha e a "
                               "solicitar a revogação do certificado em caso de comprometimento, perda ou "
                               "alteração de dados. Informações sobre emissão, validade e revogação estão "
                               "disponíveis na política de certificação.</p>").arg(clause);
    html += QStringLiteral("<p>Fim do termo.</p></body></html>");
    return html.toUtf8();
}

void SandboxBackend::terms(const QJsonObject& body, QHttpServerResponder& responder)
{
    const std::optional<QJsonObject> order = orderById(body.value(QStringLiteral("id")).toString());
    if (!order) {
        answer(responder, 404, message(QStringLiteral("Pedido não encontrado")));
        return;
    }
    const QJsonObject data{{QStringLiteral("tutContent"), QString::fromLatin1(termsHtml(*order).toBase64())}};
    answer(responder, 201, QJsonDocument(QJsonObject{{QStringLiteral("message"), QStringLiteral("OK")},
                                                     {QStringLiteral("data"), data}})
                               .toJson(QJsonDocument::Compact));
}

void SandboxBackend::issuance(const QJsonObject& body, QHttpServerResponder& responder)
{
    const QString user = body.value(QStringLiteral("usuario")).toString();
    QString orderId;
    for (const QJsonValue& entry : m_orders) {
        const QJsonObject data = entry[QStringLiteral("data")].toObject();
        if (!user.isEmpty() && data.value(QStringLiteral("protocolNumber")).toString() == user)
            orderId = data.value(QStringLiteral("id")).toString();
    }
    const QString issuerName = body.value(QStringLiteral("emissor")).toString();
    const sandbox::KeyAndCertificate* issuer = issuerName == QLatin1String("talvorrfb_v5") ? &m_rfbIssuing
        : issuerName == QLatin1String("talvorcd_v5")                                     ? &m_ownIssuing
                                                                                           : nullptr;
    if (body.value(QStringLiteral("comando")).toString() != QLatin1String("emitir") || orderId.isEmpty() || !issuer) {
        answer(responder, 400, message(QStringLiteral("Pedido de emissão inválido")));
        return;
    }
    try {
        auto issued = sandbox::issueFromRequest(body.value(QStringLiteral("csr")).toString().toUtf8(),
                                                body.value(QStringLiteral("dn")).toString(),
                                                body.value(QStringLiteral("san")).toString(), *issuer);
        m_requestKeys[orderId] = std::move(issued.requestKey);
        const QJsonObject data{
            {QStringLiteral("comando"), QStringLiteral("emitir")},
            {QStringLiteral("usuario"), user},
            {QStringLiteral("dataProcessamento"), body.value(QStringLiteral("dataProcessamento"))},
            {QStringLiteral("codigo"), QStringLiteral("0")},
            {QStringLiteral("mensagem"), QStringLiteral("Certificado emitido")},
            {QStringLiteral("csr"), QString::fromLatin1(sandbox::toPem(issued.certificate.get()))},
        };
        answer(responder, 201, QJsonDocument(QJsonObject{{QStringLiteral("message"), QStringLiteral("OK")},
                                                         {QStringLiteral("data"), data}})
                                   .toJson(QJsonDocument::Compact));
    } catch (const sandbox::PkiError& error) {
        answer(responder, 400, message(QString::fromStdString(error.what())));
    }
}

void SandboxBackend::termsSignature(const QJsonObject& body, QHttpServerResponder& responder)
{
    const QString id = body.value(QStringLiteral("id")).toString();
    const std::optional<QJsonObject> order = orderById(id);
    const auto key = m_requestKeys.find(id);
    if (!order || key == m_requestKeys.end()) {
        answer(responder, 400, message(QStringLiteral("Nenhum certificado emitido para o pedido")));
        return;
    }
    const QByteArray signature = QByteArray::fromBase64(body.value(QStringLiteral("signedTut")).toString().toLatin1());
    if (!sandbox::verifySignature(key->second.get(), termsHtml(*order), signature)) {
        answer(responder, 400, message(QStringLiteral("Assinatura do termo inválida")));
        return;
    }
    answer(responder, 201, message(QStringLiteral("Assinatura registrada")));
}

void SandboxBackend::finalUpdate(const QJsonObject& body, QHttpServerResponder& responder)
{
    if (!orderById(body.value(QStringLiteral("id")).toString())) {
        answer(responder, 404, message(QStringLiteral("Pedido não encontrado")));
        return;
    }
    appendLine(QDir(m_outFolder).absoluteFilePath(QStringLiteral("final-updates.jsonl")), body);
    answer(responder, 201, message(QStringLiteral("Certificado atualizado")));
}
