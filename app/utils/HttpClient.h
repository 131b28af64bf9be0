#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkProxy>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

class QNetworkAccessManager;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpResponse
{
    int status = 0;
    QString reasonPhrase;
    QByteArray contentType;
    QByteArray body;

    // The body as text in the answer's charset; without one, UTF-8 when the
    // bytes are valid UTF-8, else ISO-8859-1. Throws DecodingException for an
    // unknown charset or bytes that the charset does not allow.
    QString text() const;
};

// One client per request: made by HttpClientFactory::create(), closed after
// its request (or when destroyed).
class HttpClient
{
public:
    explicit HttpClient(std::optional<QNetworkProxy> proxy);
    ~HttpClient();

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Answers are read whole; one larger than this is refused.
    static constexpr qint64 maxAnswerBytes = 32 * 1024 * 1024;

    // Sends a POST with exactly these headers, in order. Any HTTP answer
    // completes the task, whatever its status; a request that gets no
    // complete answer throws NetworkException saying what failed (a proxy's
    // refusal with its status, asked again within what is left of timeout),
    // also when the whole exchange took longer than timeout: one that had
    // secured nothing by then says whether the server (or the proxy) took no
    // connection, the proxy left the tunnel request unanswered or TLS never
    // completed, as a connection of its own over the call's last stretch
    // found. An answer larger than
    // maxAnswerBytes throws DecodingException. The extra CA certificates of
    // the deployment settings are trusted besides the system's: a server
    // whose chain has no root in the one tried first is tried once under the
    // other, and each server's is remembered for later requests.
    QCoro::Task<HttpResponse> post(QUrl url, HttpHeaders headers, QByteArray body, std::chrono::milliseconds timeout);

    void close();

    const std::optional<QNetworkProxy>& proxy() const { return m_proxy; }

private:
    // Closes the manager and makes a new one for what is left to send.
    void renewManager();

    std::optional<QNetworkProxy> m_proxy;
    QNetworkAccessManager* m_manager = nullptr;
};
