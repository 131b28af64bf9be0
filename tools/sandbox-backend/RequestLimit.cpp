#include "RequestLimit.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTimer>

namespace {

constexpr qsizetype maxHeaderBlock = 32 * 1024;
constexpr int dropGraceMs = 10000;

// Follows the request stream of one connection ahead of the HTTP server: it
// sees each block of bytes first (its slot was connected first) and only
// peeks, so the server reads the same bytes after it.
class RequestLimit : public QObject
{
public:
    RequestLimit(QTcpSocket* socket, qint64 maxBody)
        : QObject(socket)
        , m_socket(socket)
        , m_maxBody(maxBody)
    {
        connect(socket, &QIODevice::readyRead, this, &RequestLimit::inspect);
    }

private:
    void inspect()
    {
        const QByteArray fresh = m_socket->peek(m_socket->bytesAvailable());
        qsizetype at = 0;
        while (at < fresh.size() && !m_refused) {
            if (m_bodyLeft > 0) {
                const qsizetype take = qsizetype(std::min<qint64>(m_bodyLeft, fresh.size() - at));
                m_bodyLeft -= take;
                at += take;
                continue;
            }
            const qsizetype before = m_head.size();
            m_head += fresh.sliced(at);
            const qsizetype end = m_head.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_head.size() > maxHeaderBlock)
                    refuse(431, "Request Header Fields Too Large", QStringLiteral("Cabeçalhos grandes demais"), -1);
                return;
            }
            at += end + 4 - before;
            const QByteArray head = m_head.left(end);
            m_head.clear();
            if (end > maxHeaderBlock) {
                refuse(431, "Request Header Fields Too Large", QStringLiteral("Cabeçalhos grandes demais"), -1);
                return;
            }
            headerBlock(head, fresh.size() - at);
        }
    }

    // bodyHere: bytes of this block already received after the header block.
    void headerBlock(const QByteArray& head, qint64 bodyHere)
    {
        qint64 length = 0;
        for (const QByteArray& line : head.split('\n').mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "transfer-encoding") {
                // Its length is unknown until it has all been read.
                refuse(411, "Length Required", QStringLiteral("Corpo sem Content-Length"), -1);
                return;
            }
            if (name == "content-length") {
                bool ok = false;
                length = value.toLongLong(&ok);
                if (!ok || length < 0) {
                    refuse(400, "Bad Request", QStringLiteral("Content-Length inválido"), -1);
                    return;
                }
            }
        }
        if (length > m_maxBody) {
            refuse(413, "Payload Too Large",
                   QStringLiteral("Corpo maior que o limite de %1 bytes").arg(m_maxBody), length - bodyHere);
            return;
        }
        m_bodyLeft = length;
    }

    // Answers at once and takes the request away from the HTTP server. The
    // rest of the body is read and dropped, so that the client, still sending,
    // gets to read the answer; then the connection closes. bodyLeft < 0: unknown.
    void refuse(int status, const char* reason, const QString& message, qint64 bodyLeft)
    {
        m_refused = true;
        QObject::disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
        if (m_socket->isTransactionStarted())
            m_socket->commitTransaction();
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("message"), message}}).toJson(QJsonDocument::Compact);
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
                        + "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: "
                        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        m_dropLeft = bodyLeft;
        connect(m_socket, &QIODevice::readyRead, this, &RequestLimit::drop);
        drop();
        // A client that keeps sending past what it announced is cut off.
        QTimer::singleShot(bodyLeft < 0 ? 1000 : dropGraceMs, this, [this] { m_socket->disconnectFromHost(); });
    }

    void drop()
    {
        const qint64 dropped = m_socket->skip(m_socket->bytesAvailable());
        if (m_dropLeft >= 0) {
            m_dropLeft -= std::max<qint64>(dropped, 0);
            if (m_dropLeft <= 0)
                m_socket->disconnectFromHost();
        }
    }

    QTcpSocket* m_socket;
    qint64 m_maxBody;
    QByteArray m_head;
    qint64 m_bodyLeft = 0;
    qint64 m_dropLeft = -1;
    bool m_refused = false;
};

} // namespace

RequestLimitServer::RequestLimitServer(qint64 maxBody, QObject* parent)
    : QSslServer(parent)
    , m_maxBody(maxBody)
{
}

QTcpSocket* RequestLimitServer::nextPendingConnection()
{
    QTcpSocket* socket = QSslServer::nextPendingConnection();
    if (socket)
        new RequestLimit(socket, m_maxBody);
    return socket;
}
