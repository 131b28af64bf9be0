#pragma once

#include <QByteArrayList>
#include <QTcpServer>

// A minimal HTTP proxy that only tunnels (CONNECT), for checking that
// requests really travel through the configured proxy.
class ConnectProxy : public QTcpServer
{
public:
    // With a refusal (a whole HTTP answer), every CONNECT gets that answer
    // instead of a tunnel.
    explicit ConnectProxy(QByteArray refusal = {});

    // Takes every connection and never answers its CONNECT.
    struct Silent {};
    explicit ConnectProxy(Silent);

    // "host:port" of every tunnel asked for, oldest first.
    QByteArrayList targets;

private:
    void accept();

    QByteArray m_refusal;
    bool m_silent = false;
};
