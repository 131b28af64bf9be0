#include "utils/ProxyRefusal.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace {

constexpr qsizetype maxHeadBytes = 1024;
constexpr qsizetype maxReasonLength = 64;

// "403 Forbidden" from "HTTP/1.1 403 Forbidden"; empty for a status line
// that opens the tunnel or is no status line. The reason keeps its printable
// ASCII only: the proxy's text reaches the user's screen.
QString refusalOf(const QByteArray& statusLine)
{
    static const QRegularExpression status(QStringLiteral("^HTTP/\\d(?:\\.\\d)? ([1-9]\\d\\d)(?: (.*))?$"));
    const QRegularExpressionMatch match = status.match(QString::fromLatin1(statusLine));
    if (!match.hasMatch() || match.captured(1).startsWith(QLatin1Char('2')))
        return {};
    QString reason;
    for (const QChar c : match.captured(2)) {
        if (c >= QLatin1Char(' ') && c <= QLatin1Char('~'))
            reason += c;
    }
    reason = reason.left(maxReasonLength).trimmed();
    return reason.isEmpty() ? match.captured(1) : match.captured(1) + QLatin1Char(' ') + reason;
}

// What the probe waits for, shared with the socket's handlers: the first
// bytes of the answer, and whether the wait is over (the first line is in,
// the connection is gone or the time is up). The waiting coroutine is
// resumed from the event loop, never from inside one of the socket's signals.
struct Probe
{
    QByteArray head;
    bool reached = false;
    bool over = false;
    std::coroutine_handle<> waiting;

    void end(QObject* context)
    {
        if (over)
            return;
        over = true;
        if (waiting)
            QMetaObject::invokeMethod(context, [resume = waiting] { resume.resume(); }, Qt::QueuedConnection);
    }
};

// Awaits the end of a probe that the coroutine keeps alive.
struct ProbeOver
{
    Probe* probe;

    bool await_ready() const noexcept { return probe->over; }
    void await_suspend(std::coroutine_handle<> waiting) noexcept { probe->waiting = waiting; }
    void await_resume() const noexcept {}
};

// Connects socket to the proxy and asks for the tunnel.
std::shared_ptr<Probe> startProbe(QTcpSocket* socket, const QNetworkProxy& proxy, const QString& target,
                                  std::chrono::milliseconds timeout)
{
    auto probe = std::make_shared<Probe>();
    socket->setProxy(QNetworkProxy::NoProxy);
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, target, probe] {
        probe->reached = true;
        const QByteArray authority = target.toUtf8();
        socket->write("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, probe] {
        probe->head.append(socket->read(maxHeadBytes - probe->head.size()));
        if (probe->head.contains("\r\n") || probe->head.size() >= maxHeadBytes)
            probe->end(socket);
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, probe] { probe->end(socket); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, probe] { probe->end(socket); });
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, socket, [socket, probe] { probe->end(socket); });
    deadline->start(timeout);
    socket->connectToHost(proxy.hostName(), proxy.port());
    return probe;
}

} // namespace

QCoro::Task<ProxyRefusal> askProxyForTunnel(QNetworkProxy proxy, QString target, std::chrono::milliseconds timeout)
{
    if (timeout.count() <= 0)
        co_return ProxyRefusal{};
    // Deleted through the event loop: events for it may still be queued.
    const std::unique_ptr<QTcpSocket, void (*)(QTcpSocket*)> socket(new QTcpSocket, [](QTcpSocket* s) {
        s->abort();
        s->deleteLater();
    });
    const std::shared_ptr<Probe> probe = startProbe(socket.get(), proxy, target, timeout);
    // A named awaiter: GCC 12 may destroy a temporary in a co_await twice.
    ProbeOver over{probe.get()};
    co_await over;

    const qsizetype lineEnd = probe->head.indexOf("\r\n");
    co_return ProxyRefusal{probe->reached, lineEnd < 0 ? QString() : refusalOf(probe->head.left(lineEnd))};
}
