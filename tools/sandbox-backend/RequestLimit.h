#pragma once

#include <QSslServer>

// A TLS server whose connections refuse an oversized request before its body
// is read: the HTTP server keeps a whole body in memory, more than once.
class RequestLimitServer : public QSslServer
{
    Q_OBJECT

public:
    RequestLimitServer(qint64 maxBody, QObject* parent = nullptr);

    QTcpSocket* nextPendingConnection() override;

private:
    qint64 m_maxBody;
};
