#include "utilities/http.h"

#include "utilities/debug.h"
#include "utilities/exceptions.h"
#include "utilities/milestones.h"

#include <QHostAddress>
#include <QCoroNetworkReply>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace corvane {

namespace {

using std::chrono::milliseconds;

// --- Response bodies ---------------------------------------------------------

enum class Charset { Utf8, Latin1, Ascii };

// The charset parameter of a Content-Type, lower case and unquoted, if present.
std::optional<QString> charsetParameter(const QStringList& parameters) {
    for (const QString& parameter : parameters) {
        const qsizetype equals = parameter.indexOf(QLatin1Char('='));
        if (equals < 0 || parameter.left(equals).trimmed().compare(u"charset", Qt::CaseInsensitive) != 0)
            continue;
        QString value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2).trimmed();
        return value.toLower();
    }
    return std::nullopt;
}

// The encoding of a body with this Content-Type. JSON is UTF-8 by definition;
// HTTP's own default for text is ISO-8859-1, and so is the fallback for a
// charset we cannot decode, as every byte sequence is valid in it.
Charset charsetOf(const QString& contentType) {
    QStringList parts = contentType.split(QLatin1Char(';'));
    const QString mediaType = parts.takeFirst().trimmed().toLower();
    const std::optional<QString> charset = charsetParameter(parts);
    if (!charset)
        return mediaType == u"application/json" ? Charset::Utf8 : Charset::Latin1;

    static const QStringList utf8Names{QStringLiteral("utf-8"), QStringLiteral("utf8")};
    // US-ASCII and its registered aliases.
    static const QStringList asciiNames{QStringLiteral("us-ascii"),
                                        QStringLiteral("ascii"),
                                        QStringLiteral("us"),
                                        QStringLiteral("iso-ir-6"),
                                        QStringLiteral("ansi_x3.4-1968"),
                                        QStringLiteral("ansi_x3.4-1986"),
                                        QStringLiteral("iso_646.irv:1991"),
                                        QStringLiteral("iso646-us"),
                                        QStringLiteral("ibm367"),
                                        QStringLiteral("cp367"),
                                        QStringLiteral("csascii")};
    if (utf8Names.contains(*charset))
        return Charset::Utf8;
    if (asciiNames.contains(*charset))
        return Charset::Ascii;
    // "iso-8859-1", "iso_8859-1", "iso_8859-1:1987", "iso-ir-100", "latin1",
    // "l1", "ibm819", "cp819", "csisolatin1" and any other name: ISO-8859-1.
    return Charset::Latin1;
}

// Decodes what it can: invalid bytes become U+FFFD, and a sequence cut off at
// the end is left out.
QString decodeLeniently(QByteArrayView bytes, Charset charset) {
    if (charset == Charset::Utf8)
        return QStringDecoder(QStringConverter::Utf8).decode(bytes);
    return QString::fromLatin1(bytes);
}

QString decodeBody(const QByteArray& bytes, Charset charset) {
    switch (charset) {
    case Charset::Utf8: {
        // Stateless: a sequence cut off at the end is an error, not a pending state.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (decoder.hasError())
            throw Exception(QStringLiteral("FormatException: invalid utf-8 in response body"));
        return text;
    }
    case Charset::Ascii:
        if (std::any_of(bytes.cbegin(), bytes.cend(), [](char c) { return static_cast<uchar>(c) > 0x7f; }))
            throw Exception(QStringLiteral("FormatException: invalid ascii in response body"));
        return QString::fromLatin1(bytes);
    case Charset::Latin1:
        break;
    }
    return QString::fromLatin1(bytes);
}

// --- Requests ----------------------------------------------------------------

// A header name must be an HTTP token and a value must not break the header
// block: anything else could smuggle a header of its own into the request.
bool isToken(const QString& name) {
    static const QString separators = QStringLiteral("()<>@,;:\\\"/[]?={} \t");
    return !name.isEmpty() && std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7f && !separators.contains(c);
    });
}

bool isHeaderValue(const QString& value) {
    return std::none_of(value.cbegin(), value.cend(), [](QChar c) {
        return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0);
    });
}

bool isContentType(const QString& headerName) {
    return headerName.compare(u"content-type", Qt::CaseInsensitive) == 0;
}

// Headers that carry the caller's identity, kept away from other origins.
bool isCredential(const QString& headerName) {
    return headerName.compare(u"authorization", Qt::CaseInsensitive) == 0 ||
           headerName.compare(u"x-api-key", Qt::CaseInsensitive) == 0 ||
           headerName.compare(u"cookie", Qt::CaseInsensitive) == 0;
}

bool isRedirect(int statusCode) {
    return statusCode == 301 || statusCode == 302 || statusCode == 303 || statusCode == 307 ||
           statusCode == 308;
}

bool isHttpUrl(const QUrl& url) {
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
}

QString redacted(const QUrl& url) {
    return redact::url(url.toString(QUrl::FullyEncoded));
}

// Errors that QNetworkReply reports for a response that did arrive whole, only
// because of its status code. Every other error means that no complete response
// arrived.
bool standsForStatus(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::NoError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

// The text of a size limit: "32 MiB", or bytes when it is no whole number of MiB.
QString sizeText(qint64 bytes) {
    constexpr qint64 mebibyte = 1024 * 1024;
    if (bytes > 0 && bytes % mebibyte == 0)
        return QStringLiteral("%1 MiB").arg(bytes / mebibyte);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// The body of a request that must not go out twice. Qt reads a request body
// from the start again before it sends the request once more on its own
// (after its connection closed without an answer); this body refuses that, and
// Qt then ends the request with ContentReSendError instead of sending it. A
// request without a body gets an empty one, so that it is guarded too.
class SingleUseBody final : public QIODevice {
  public:
    explicit SingleUseBody(QByteArray bytes) : m_bytes(std::move(bytes)) { open(QIODevice::ReadOnly); }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_bytes.size(); }
    bool reset() override { return false; }

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 count = std::min(maxSize, m_bytes.size() - pos());
        if (count <= 0)
            return 0;
        std::memcpy(data, m_bytes.constData() + pos(), size_t(count));
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    const QByteArray m_bytes;
};

// A fixed text per network failure. QNetworkReply::errorString() is not used:
// it may quote the whole URL, query included.
QString failureName(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Connection refused");
    case QNetworkReply::RemoteHostClosedError:
    // The connection closed before an answer, and the request was not sent again.
    case QNetworkReply::ContentReSendError:
        return QStringLiteral("Connection closed");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Host not found");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("Connection timed out");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("Request cancelled");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("TLS handshake failed");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("Network unavailable");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return QStringLiteral("Proxy failure");
    case QNetworkReply::ProtocolUnknownError:
        return QStringLiteral("Unsupported protocol");
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("Invalid response");
    default:
        return QStringLiteral("Network error %1").arg(int(error));
    }
}

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace

HttpHeaders responseHeaders(const QList<std::pair<QByteArray, QByteArray>>& raw) {
    HttpHeaders headers;
    for (const auto& [rawName, rawValue] : raw) {
        const QString name = QString::fromLatin1(rawName).toLower();
        QString value = QString::fromLatin1(rawValue);
        // QNetworkReply joins repeated Set-Cookie values with a line break and
        // all others with ", "; here every header is joined the same way.
        if (name == u"set-cookie")
            value.replace(QLatin1Char('\n'), QStringLiteral(", "));
        auto existing = headers.find(name);
        if (existing == headers.end())
            headers.insert(name, value);
        else
            *existing += QStringLiteral(", ") + value;
    }
    return headers;
}

QString HttpResponse::body() const {
    return decodeBody(bodyBytes, charsetOf(headers.value(QStringLiteral("content-type"))));
}

QString HttpResponse::bodyExcerpt() const {
    // Enough bytes for one character more than an excerpt shows, so that it
    // sees where the body is cut.
    const QByteArrayView start =
        QByteArrayView(bodyBytes).first(std::min(bodyBytes.size(), 4 * (redact::kExcerptLength + 1)));
    return redact::excerpt(decodeLeniently(start, charsetOf(headers.value(QStringLiteral("content-type")))));
}

CorvaneHttp::CorvaneHttp() : CorvaneHttp(Policy{}) {}

CorvaneHttp::CorvaneHttp(Policy policy) : m_policy(policy) {}

CorvaneHttp::~CorvaneHttp() = default;

QNetworkAccessManager& CorvaneHttp::inner() {
    if (!_inner) {
        _inner = std::make_unique<QNetworkAccessManager>();
        _inner->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        _inner->setAutoDeleteReplies(false);
    }
    return *_inner;
}

// Each form names its request before awaiting it: GCC 12 mis-compiles a braced
// temporary inside a co_await expression.
QCoro::Task<HttpResponse> CorvaneHttp::get(QUrl url, HttpHeaders headers, milliseconds timeout) {
    HttpRequest request{"GET", std::move(url), std::move(headers), std::nullopt, timeout};
    co_return co_await send(std::move(request));
}

QCoro::Task<HttpResponse> CorvaneHttp::post(QUrl url, HttpHeaders headers, std::optional<QString> body,
                                            milliseconds timeout) {
    HttpRequest request{"POST", std::move(url), std::move(headers), std::move(body), timeout};
    co_return co_await send(std::move(request));
}

QCoro::Task<HttpResponse> CorvaneHttp::patch(QUrl url, HttpHeaders headers, std::optional<QString> body,
                                             milliseconds timeout) {
    HttpRequest request{"PATCH", std::move(url), std::move(headers), std::move(body), timeout};
    co_return co_await send(std::move(request));
}

QCoro::Task<HttpResponse> CorvaneHttp::del(QUrl url, HttpHeaders headers, milliseconds timeout) {
    HttpRequest request{"DELETE", std::move(url), std::move(headers), std::nullopt, timeout};
    co_return co_await send(std::move(request));
}

QCoro::Task<HttpResponse> CorvaneHttp::send(HttpRequest request) {
    // One deadline for the whole request, redirects included.
    const QDeadlineTimer deadline(std::min(request.timeout, m_policy.maxResponseTimeout));

    for (int redirects = 0;; ++redirects) {
        if (!isHttpUrl(request.url))
            throw TransportException(QStringLiteral("Unsupported address"), redacted(request.url));

        const auto left = std::chrono::duration_cast<milliseconds>(deadline.remainingTimeAsDuration());
        HttpResponse response = co_await exchange(request, std::max(milliseconds(0), left));

        if (request.method != "GET" || !isRedirect(response.statusCode) ||
            response.headers.value(QStringLiteral("location")).isEmpty()) {
            milestones::reach(milestones::Point::AnswerRead, request.url.path());
            co_return response;
        }
        const QString location = response.headers.value(QStringLiteral("location"));
        if (redirects == m_policy.maxRedirects)
            throw TransportException(QStringLiteral("Too many redirects"), redacted(request.url));

        const QUrl target = request.url.resolved(QUrl(location));
        if (request.url.scheme() == u"https" && target.scheme() == u"http")
            throw Exception(QStringLiteral("Redirect to an insecure address refused"));
        if (!sameOrigin(request.url, target))
            request.headers.removeIf([](const auto& header) { return isCredential(header.key()); });
        qCDebug(lcHttp).noquote() << "redirect" << response.statusCode << "to" << redacted(target);
        request.url = target;
    }
}

QCoro::Task<HttpResponse> CorvaneHttp::exchange(const HttpRequest& request, milliseconds timeout) {
    QNetworkRequest outgoing(request.url);
    // Exactly one exchange: no redirects followed by Qt, no stored cookies or
    // credentials added, no cache, HTTP/1.1 so that header names keep their case.
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    outgoing.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    outgoing.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    outgoing.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    outgoing.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    outgoing.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    outgoing.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    outgoing.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute,
                          int(m_policy.idleConnectionExpiry.count()));

    bool hasContentType = false;
    for (auto header = request.headers.cbegin(); header != request.headers.cend(); ++header) {
        if (!isToken(header.key()))
            throw Exception(QStringLiteral("Invalid request header name"));
        if (!isHeaderValue(header.value()))
            throw Exception(QStringLiteral("Invalid value of request header %1").arg(header.key()));
        hasContentType = hasContentType || isContentType(header.key());
        // A null value would remove the header; an empty one is sent as empty.
        QByteArray value = header.value().toUtf8();
        if (value.isNull())
            value = QByteArray("", 0);
        outgoing.setRawHeader(header.key().toLatin1(), value);
    }
    if (request.body && !hasContentType)
        outgoing.setRawHeader("Content-Type", "text/plain; charset=utf-8");

    QNetworkAccessManager& manager = inner();
    QNetworkReply* sent = nullptr;
    if (request.method == "GET") {
        sent = manager.sendCustomRequest(outgoing, request.method);
    } else {
        auto* upload = new SingleUseBody(request.body ? request.body->toUtf8() : QByteArray());
        sent = manager.sendCustomRequest(outgoing, request.method, upload);
        upload->setParent(sent);
    }
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(sent);

    enum class Ending { Finished, ConnectTimedOut, ResponseTimedOut, TooLarge };
    Ending ending = Ending::Finished;

    // The body is taken as it arrives, and Qt buffers little of it ahead: an
    // answer over the limit is aborted at the limit, or as soon as its
    // announced length is over it, and never held whole.
    const qint64 maxBytes = m_policy.maxResponseBytes;
    QByteArray body;
    reply->setReadBufferSize(std::min<qint64>(maxBytes + 1, 256 * 1024));
    const auto tooLarge = [&ending, raw = reply.get()] {
        ending = Ending::TooLarge;
        raw->abort();
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(),
                     [&body, maxBytes, tooLarge, raw = reply.get()] {
                         const qint64 announced =
                             raw->header(QNetworkRequest::ContentLengthHeader).toLongLong();
                         if (announced > maxBytes)
                             return tooLarge();
                         body.reserve(qsizetype(announced));
                     });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(),
                     [&body, maxBytes, tooLarge, raw = reply.get()] {
                         body += raw->read(maxBytes + 1 - body.size());
                         if (body.size() > maxBytes)
                             tooLarge();
                     });

    // The timers belong to the reply, which is deleted only after the
    // coroutine has moved on: aborting from inside a timer's signal is safe.
    auto* responseTimer = new QTimer(reply.get());
    responseTimer->setSingleShot(true);
    QObject::connect(responseTimer, &QTimer::timeout, reply.get(), [&ending, raw = reply.get()] {
        ending = Ending::ResponseTimedOut;
        raw->abort();
    });

    // The connection time-out runs from the moment a socket starts connecting
    // until the request has gone out on it; a pooled connection skips it.
    auto* connectTimer = new QTimer(reply.get());
    connectTimer->setSingleShot(true);
    QObject::connect(connectTimer, &QTimer::timeout, reply.get(), [&ending, raw = reply.get()] {
        ending = Ending::ConnectTimedOut;
        raw->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::socketStartedConnecting, connectTimer,
                     [connectTimer, limit = m_policy.connectTimeout] { connectTimer->start(limit); });
    QObject::connect(reply.get(), &QNetworkReply::requestSent, connectTimer, &QTimer::stop);

    responseTimer->start(timeout);
    co_await reply.get();
    responseTimer->stop();
    connectTimer->stop();
    if (ending == Ending::Finished) {
        body += reply->readAll();
        if (body.size() > maxBytes)
            ending = Ending::TooLarge;
    }

    const QByteArray& method = request.method;
    switch (ending) {
    case Ending::ResponseTimedOut:
        qCWarning(lcHttp).noquote() << method << redacted(request.url) << "timed out";
        throw Exception(QStringLiteral("Request timed out"));
    case Ending::ConnectTimedOut:
        qCWarning(lcHttp).noquote() << method << redacted(request.url) << "connection timed out";
        throw TransportException(QStringLiteral("Connection timed out"), redacted(request.url));
    case Ending::TooLarge:
        qCWarning(lcHttp).noquote() << method << redacted(request.url) << "response over"
                                    << sizeText(maxBytes);
        throw TransportException(QStringLiteral("Response too large (over %1)").arg(sizeText(maxBytes)),
                                 redacted(request.url));
    case Ending::Finished:
        break;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || !standsForStatus(reply->error())) {
        const QString failure = failureName(reply->error());
        qCWarning(lcHttp).noquote() << method << redacted(request.url) << "failed:" << failure;
        throw TransportException(failure, redacted(request.url));
    }

    HttpResponse response;
    response.statusCode = status.toInt();
    response.headers = responseHeaders(reply->rawHeaderPairs());
    response.bodyBytes = std::move(body);
    qCDebug(lcHttp).noquote() << method << redacted(request.url) << response.statusCode;
    co_return response;
}

CorvaneHttp& xhttp() {
    // Never destroyed: it lives as long as the process, past the application object.
    static CorvaneHttp* const instance = new CorvaneHttp();
    return *instance;
}

namespace {
int effectivePort(const QUrl& url) {
    if (url.port() != -1)
        return url.port();
    return url.scheme() == QLatin1String("https") ? 443 : url.scheme() == QLatin1String("http") ? 80 : -1;
}
} // namespace

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.isValid() && b.isValid() && !a.scheme().isEmpty() &&
           a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

bool sameServer(const QString& a, const QString& b) {
    const QString left = a.trimmed();
    const QString right = b.trimmed();
    if (left == right)
        return true;
    const QUrl one(left, QUrl::StrictMode);
    const QUrl other(right, QUrl::StrictMode);
    if (!sameOrigin(one, other) || one.userInfo() != other.userInfo() || one.query() != other.query() ||
        one.fragment() != other.fragment())
        return false;
    const auto trimmedPath = [](const QUrl& url) {
        QString path = url.path(QUrl::FullyDecoded);
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return path;
    };
    return trimmedPath(one) == trimmedPath(other);
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isSecureOrLoopback(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

} // namespace corvane
