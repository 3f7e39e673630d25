#pragma once

#include "utilities/exceptions.h"

#include <QByteArray>
#include <QList>
#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace corvane {

// Header names to values. Request headers go out exactly as given; response
// headers are keyed by their lower-case names.
using HttpHeaders = QMap<QString, QString>;

// One complete response. Every status counts as a response: a 404 or a 500 is
// not a failure here, the caller decides what it means.
struct HttpResponse {
    int statusCode = 0;
    // Lower-case names; several values of one header are joined with ", ".
    HttpHeaders headers;
    QByteArray bodyBytes;

    // The body decoded by the charset of the Content-Type: UTF-8 for
    // "application/json" without a charset, ISO-8859-1 for any other type
    // without one or for a charset not known here. Bytes invalid in the chosen
    // encoding throw an Exception ("FormatException: ...").
    QString body() const;
    // The start of the body for a failure text or the log (redact::excerpt),
    // decoded the same way but with invalid bytes replaced: it never fails and
    // reads only what it shows.
    QString bodyExcerpt() const;
};

// The headers of a response from the name/value pairs as they arrived.
HttpHeaders responseHeaders(const QList<std::pair<QByteArray, QByteArray>>& raw);

// One request as it goes out. `timeout` bounds the whole exchange, redirects
// included, from the send to the last byte of the response.
struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    // Sent as its UTF-8 bytes. Without a Content-Type from the caller, a body
    // goes out as "text/plain; charset=utf-8".
    std::optional<QString> body;
    std::chrono::milliseconds timeout{30'000};
};

// The one HTTP client of the program, on QNetworkAccessManager.
//
// It sends exactly the caller's headers (plus what HTTP/1.1 itself needs), reads
// the whole response, follows redirects of GET requests only, and retries
// nothing. Every request ends: a connection that is not made, or a response that
// does not arrive in time or is too large, fails the task with an Exception.
//
// A request other than a GET goes out at most once. Qt's HTTP layer sends a
// request again by itself when its connection closes before an answer (for a
// kept-alive connection and a new one alike); for a request that changes
// something, the server may have acted on the first one, so here that ends the
// request with "Connection closed" instead.
//
// Event-loop thread only. An instance must outlive the requests it runs.
class CorvaneHttp {
  public:
    struct Policy {
        // A connection not made within this time fails the request.
        std::chrono::milliseconds connectTimeout{8'000};
        // Pooled connections left idle this long are closed.
        std::chrono::seconds idleConnectionExpiry{16};
        // The longest a request may take; a caller may only ask for less.
        std::chrono::milliseconds maxResponseTimeout{30'000};
        // Redirects followed for one GET before it fails.
        int maxRedirects = 5;
        // The largest response body taken, of any request and status; a longer
        // one, or one announced longer, is cut off as it arrives and fails.
        // The status record of a device in a network of 5,000 members is
        // about 5 MiB.
        qint64 maxResponseBytes = 32 * 1024 * 1024;
    };

    static constexpr std::chrono::milliseconds kDefaultTimeout{30'000};

    CorvaneHttp();
    explicit CorvaneHttp(Policy policy);
    ~CorvaneHttp();
    CorvaneHttp(const CorvaneHttp&) = delete;
    CorvaneHttp& operator=(const CorvaneHttp&) = delete;

    const Policy& policy() const { return m_policy; }
    // Applies to requests sent after the call.
    void setPolicy(const Policy& policy) { m_policy = policy; }

    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers = {},
                                  std::chrono::milliseconds timeout = kDefaultTimeout);
    QCoro::Task<HttpResponse> post(QUrl url, HttpHeaders headers, std::optional<QString> body,
                                   std::chrono::milliseconds timeout = kDefaultTimeout);
    QCoro::Task<HttpResponse> patch(QUrl url, HttpHeaders headers, std::optional<QString> body,
                                    std::chrono::milliseconds timeout = kDefaultTimeout);
    QCoro::Task<HttpResponse> del(QUrl url, HttpHeaders headers = {},
                                  std::chrono::milliseconds timeout = kDefaultTimeout);

    QCoro::Task<HttpResponse> send(HttpRequest request);

  private:
    // One exchange without redirects; `timeout` is what is left of the request's.
    QCoro::Task<HttpResponse> exchange(const HttpRequest& request, std::chrono::milliseconds timeout);
    QNetworkAccessManager& inner();

    Policy m_policy;
    // Made on the first send and kept, so that connections are pooled.
    std::unique_ptr<QNetworkAccessManager> _inner;
};

// A request that got no complete answer. The text names the failure and the
// (redacted) address; `ownText` is the failure's name alone, which is what
// rules that read failure texts look at: an address is not part of the failure.
class TransportException : public Exception {
public:
    TransportException(QString failure, const QString& address)
        : Exception(failure + QLatin1String(": ") + address), m_ownText(std::move(failure)) {}
    const QString& ownText() const { return m_ownText; }
    void raise() const override { throw *this; }
    TransportException* clone() const override { return new TransportException(*this); }

private:
    QString m_ownText;
};

// The process-wide client: made on first use, lives for the process.
CorvaneHttp& xhttp();

// "localhost" or a loopback address (127.0.0.0/8, ::1).
bool isLoopbackHost(const QString& host);
// Where credentials may go: https, or http to a loopback host.
bool isSecureOrLoopback(const QUrl& url);
// Both are valid and have one origin: scheme, host (in any case) and port
// (the scheme's default when none is given).
bool sameOrigin(const QUrl& a, const QUrl& b);
// `a` and `b` name one account service: the same origin, the same path once
// trailing slashes are dropped, and the same query. Blanks around either do
// not count; two texts that are not URLs are the same only when equal.
bool sameServer(const QString& a, const QString& b);

} // namespace corvane
