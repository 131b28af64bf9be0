/*
 * Probes how far a route gets on a plain socket of its own: straight to the server, or to the
 * proxy with a CONNECT tunnel request, recording whether a connection was taken, a status line
 * came back and what refusal it held. Socket signals and a deadline feed read() and end(), which
 * finishes once and resumes the awaiting coroutine through the event loop.
 */
#include "utils/RouteProbe.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

constexpr qsizetype maxHeadBytes = 1024;
constexpr qsizetype maxReasonLength = 64;

// The status of "HTTP/1.1 403 Forbidden" as "403 Forbidden", or nothing for a
// line that is no status line. The reason keeps its printable ASCII only: the
// proxy's text reaches the user's screen.
std::optional<QString> statusOf(const QByteArray& statusLine)
{
    // Example: "HTTP/1.1 407 Proxy Authentication Required" gives "407 Proxy Authentication
    // Required"; a line without the "HTTP/" version or with a status below 100 does not match.
    static const QRegularExpression status(QStringLiteral("^HTTP/\\d(?:\\.\\d)? ([1-9]\\d\\d)(?: (.*))?$"));
    const QRegularExpressionMatch match = status.match(QString::fromLatin1(statusLine));
    if (!match.hasMatch())
        return std::nullopt;
    QString reason;
    for (const QChar c : match.captured(2)) {
        if (c >= QLatin1Char(' ') && c <= QLatin1Char('~'))
            reason += c;
    }
    // A line of "HTTP/1.1 403", or one whose reason holds only control characters, gives just
    // "403".
    reason = reason.left(maxReasonLength).trimmed();
    return reason.isEmpty() ? match.captured(1) : match.captured(1) + QLatin1Char(' ') + reason;
}

} // namespace

void RouteProbe::end()
{
    // Every socket signal, the deadline and the socket's destruction may each call this; only the
    // first counts.
    if (m_over)
        return;
    m_over = true;
    // Resumed later from the event loop, not from inside the socket's signal that ended the probe.
    if (m_waiting)
        QMetaObject::invokeMethod(QCoreApplication::instance(), [resume = m_waiting] { resume.resume(); },
                                  Qt::QueuedConnection);
}

void RouteProbe::read(const QByteArray& bytes)
{
    // Keeps at most 1024 bytes in all, however many arrive.
    m_head.append(bytes.left(maxHeadBytes - m_head.size()));
    const qsizetype lineEnd = m_head.indexOf("\r\n");
    // Waits for more until a line ends or the head is full.
    if (lineEnd < 0 && m_head.size() < maxHeadBytes)
        return;
    if (const std::optional<QString> status = statusOf(m_head.left(lineEnd))) {
        m_finding.answered = true;
        // "200 Connection established" counts as answered with no refusal; any other status is
        // kept as the refusal.
        if (!status->startsWith(QLatin1Char('2')))
            m_finding.refusal = *status;
    }
    end();
}

std::shared_ptr<RouteProbe> RouteProbe::start(QObject* owner, const std::optional<QNetworkProxy>& proxy,
                                              const QString& target, std::chrono::milliseconds timeout)
{
    auto probe = std::make_shared<RouteProbe>();
    auto* socket = new QTcpSocket(owner);
    socket->setProxy(QNetworkProxy::NoProxy);
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, proxy, target, probe] {
        probe->m_finding.reached = true;
        // Straight to the server, being connected is all there is to find.
        if (!proxy) {
            probe->end();
            return;
        }
        const QByteArray authority = target.toUtf8();
        socket->write("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, probe] {
        if (!probe->m_over)
            probe->read(socket->read(maxHeadBytes));
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [probe] { probe->end(); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [probe] { probe->end(); });
    // Its owner may go first; whoever awaits the end is then let go.
    QObject::connect(socket, &QObject::destroyed, [probe] { probe->end(); });
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, socket, [socket, probe] {
        probe->end();
        socket->abort();
    });
    deadline->start(timeout);
    if (proxy) {
        socket->connectToHost(proxy->hostName(), proxy->port());
    } else {
        QUrl server;
        server.setAuthority(target);
        socket->connectToHost(server.host(), quint16(server.port()));
    }
    return probe;
}

QCoro::Task<RouteFinding> askProxyForTunnel(QNetworkProxy proxy, QString target, std::chrono::milliseconds timeout)
{
    // With no time left nothing is tried and the finding is empty.
    if (timeout.count() <= 0)
        co_return RouteFinding{};
    // Deleted through the event loop: events for it may still be queued.
    const std::unique_ptr<QObject, void (*)(QObject*)> owner(new QObject, [](QObject* o) { o->deleteLater(); });
    const std::shared_ptr<RouteProbe> probe = RouteProbe::start(owner.get(), proxy, target, timeout);
    // A named awaiter: GCC 12 may destroy a temporary in a co_await twice.
    RouteProbe::Over over{probe.get()};
    co_await over;
    co_return probe->finding();
}
