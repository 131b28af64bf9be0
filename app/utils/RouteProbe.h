#pragma once

#include <QCoroTask>
#include <QNetworkProxy>
#include <QString>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

class QObject;

// What a connection of its own found on the way a request takes to a server:
// straight to it, or to the proxy with a request for a tunnel to it.
struct RouteFinding
{
    bool reached = false;  // the first hop (the proxy, or the server itself) took the connection
    bool answered = false; // the proxy answered the tunnel request with a status line
    QString refusal;       // that answer's refusal, as "403 Forbidden"; empty when it opened the tunnel
};

// A connection along a request's way, made beside the request's own, which Qt
// does not show: it tells a server that takes no connection from one that
// takes it and never completes TLS, and a proxy that never answers the tunnel
// request from one that opened it. It ends at the connection made (straight),
// the proxy's status line, the connection's loss or failure, or the timeout;
// what it found so far can be read at any time. Reads at most the answer's
// first 1 KiB.
class RouteProbe
{
public:
    // Connects now to proxy, asking for a tunnel to target ("host:port"), or
    // without one straight to target. The connection belongs to owner and
    // ends with it at the latest.
    static std::shared_ptr<RouteProbe> start(QObject* owner, const std::optional<QNetworkProxy>& proxy,
                                             const QString& target, std::chrono::milliseconds timeout);

    const RouteFinding& finding() const { return m_finding; }
    bool over() const { return m_over; }

    // Awaits the end while the owner lives; resumes from the event loop,
    // never from inside one of the connection's signals.
    struct Over
    {
        RouteProbe* probe;

        bool await_ready() const noexcept { return probe->m_over; }
        void await_suspend(std::coroutine_handle<> waiting) noexcept { probe->m_waiting = waiting; }
        void await_resume() const noexcept {}
    };

private:
    void end();
    // Takes the answer's first bytes; ends at its status line.
    void read(const QByteArray& bytes);

    RouteFinding m_finding;
    QByteArray m_head;
    bool m_over = false;
    std::coroutine_handle<> m_waiting;
};

// Asks the proxy once more, on a connection of its own, for a tunnel to
// target ("host:port"): Qt reports the proxy's refusals without their status,
// and a proxy that cannot be reached as one of them. The refusal is empty
// when the proxy answers no status line within timeout, closes the
// connection instead, or now opens the tunnel.
QCoro::Task<RouteFinding> askProxyForTunnel(QNetworkProxy proxy, QString target, std::chrono::milliseconds timeout);
