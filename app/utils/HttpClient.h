#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkProxy>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpResponse
{
    int status = 0;
    QString reasonPhrase;
    QByteArray contentType;
    QByteArray body;

    // The charset parameter of the Content-Type, lower case; empty when none.
    QByteArray charset() const;

    // The body as text in the answer's charset, ISO-8859-1 when it names
    // none. Throws DecodingException for an unknown charset or bytes that
    // the charset does not allow.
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

    // Sends a POST with exactly these headers, in order. Any HTTP answer
    // completes the task, whatever its status; a request that gets no answer
    // throws NetworkException. The extra CA certificates of the deployment
    // settings are trusted besides the system's.
    QCoro::Task<HttpResponse> post(QUrl url, HttpHeaders headers, QByteArray body);

    void close();

    const std::optional<QNetworkProxy>& proxy() const { return m_proxy; }

private:
    std::optional<QNetworkProxy> m_proxy;
    QNetworkAccessManager* m_manager = nullptr;
};
