/*
 * Tunnels CONNECT requests on a loopback port. Each client's bytes collect until the request head
 * ends, and its target is recorded. The proxy then stays quiet, sends the refusal, or connects
 * upstream and relays bytes both ways. The client is deleted on disconnect, taking with it its
 * child upstream socket and, through destroyed, its head buffer.
 */
#include "support/ConnectProxy.h"

#include <QTcpSocket>

ConnectProxy::ConnectProxy(QByteArray refusal)
    : m_refusal(std::move(refusal))
{
    // Port 0 lets the system choose a free port.
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, &ConnectProxy::accept);
}

ConnectProxy::ConnectProxy(Silent)
    : ConnectProxy()
{
    m_silent = true;
}

void ConnectProxy::accept()
{
    // One newConnection signal can stand for several queued clients, so all are taken.
    while (QTcpSocket* client = nextPendingConnection()) {
        auto* upstream = new QTcpSocket(client);
        auto* head = new QByteArray;
        connect(client, &QObject::destroyed, [head] { delete head; });
        connect(client, &QTcpSocket::readyRead, client, [this, client, upstream, head] {
            if (upstream->state() != QAbstractSocket::UnconnectedState) {
                upstream->write(client->readAll());
                return;
            }
            head->append(client->readAll());
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // For example, "CONNECT example.test:443 HTTP/1.1" splits into three parts and gives
            // "example.test:443" as the target.
            const QList<QByteArray> requestLine = head->left(head->indexOf("\r\n")).split(' ');
            if (requestLine.size() < 2 || requestLine[0] != "CONNECT") {
                client->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            const QByteArray target = requestLine[1];
            // Recorded before the silent and refusal checks, so targets lists every well-formed
            // request in every mode.
            targets << target;
            if (m_silent)
                return;
            if (!m_refusal.isEmpty()) {
                client->write(m_refusal);
                client->disconnectFromHost();
                return;
            }
            const qsizetype colon = target.lastIndexOf(':');
            upstream->connectToHost(QString::fromLatin1(target.left(colon)), target.mid(colon + 1).toUShort());
        });
        // The 200 answer waits until the upstream connection is made.
        connect(upstream, &QTcpSocket::connected, client,
                [client] { client->write("HTTP/1.1 200 Connection established\r\n\r\n"); });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, client, [client] { client->deleteLater(); });
    }
}
