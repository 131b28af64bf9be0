#pragma once

#include <QCoroTask>
#include <QNetworkProxy>
#include <QString>

#include <chrono>

// What an HTTP proxy says to a tunnel request.
struct ProxyRefusal
{
    bool reached = false; // a connection to the proxy was made
    QString status;       // its refusal, as "403 Forbidden"; empty when it gave none
};

// Asks the proxy once more, on a connection of its own, for a tunnel to
// target ("host:port"): Qt reports the proxy's refusals without their status,
// and a proxy that cannot be reached as one of them. The status is empty when
// the proxy answers no status line within timeout, closes the connection
// instead, or now opens the tunnel. Reads at most the answer's first 1 KiB.
QCoro::Task<ProxyRefusal> askProxyForTunnel(QNetworkProxy proxy, QString target, std::chrono::milliseconds timeout);
