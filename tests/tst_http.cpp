#include "utilities/exceptions.h"
#include "fixtures/await.h"
#include "utilities/http.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// How a request ended: its response, or the text of the Exception it failed with.
struct Outcome {
    std::optional<HttpResponse> response;
    QString failure;
};

// Runs a request to its end on a nested event loop.
Outcome run(QCoro::Task<HttpResponse> task) {
    try {
        return Outcome{fixtures::await(std::move(task)), {}};
    } catch (const Exception& e) {
        return Outcome{std::nullopt, e.text()};
    }
}

QCoro::Task<HttpResponse> call(CorvaneHttp& http, const QByteArray& method, const QUrl& url,
                               const HttpHeaders& headers, std::optional<QString> body = std::nullopt) {
    if (method == "POST")
        return http.post(url, headers, std::move(body));
    if (method == "PATCH")
        return http.patch(url, headers, std::move(body));
    if (method == "DELETE")
        return http.del(url, headers);
    return http.get(url, headers);
}

// A request as it arrived on the wire.
struct RawRequest {
    QByteArray requestLine;
    QList<QPair<QByteArray, QByteArray>> headers; // names as sent
    QByteArray body;

    QList<QByteArray> values(const QByteArray& name) const {
        QList<QByteArray> found;
        for (const auto& [headerName, value] : headers)
            if (headerName.compare(name, Qt::CaseInsensitive) == 0)
                found.append(value);
        return found;
    }
};

// A plain TCP server for what QHttpServer does not let a test control: it
// records every request exactly as it arrived and answers each one with canned
// bytes, or not at all.
class RawServer : public QObject {
  public:
    explicit RawServer(QByteArray answer = {}) : m_answer(std::move(answer)) {
        connect(&m_server, &QTcpServer::newConnection, this, &RawServer::accept);
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
    }

    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(pathAndQuery));
    }
    void setAnswer(QByteArray answer) { m_answer = std::move(answer); }
    // Closes each connection as soon as a request has arrived, without an answer.
    void setHangUp(bool hangUp) { m_hangUp = hangUp; }
    // Closes the connection of the next request without an answer, and answers the ones after.
    void hangUpOnce() { m_hangUpsLeft = 1; }
    // Answers each request by calling `answer` with its connection instead.
    void setAnswerer(std::function<void(QTcpSocket*)> answer) { m_answerer = std::move(answer); }

    QList<RawRequest> requests;
    QList<QPointer<QTcpSocket>> sockets;

  private:
    void accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            sockets.append(socket);
            auto pending = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, pending] {
                pending->append(socket->readAll());
                while (std::optional<RawRequest> request = take(*pending)) {
                    requests.append(*request);
                    if (m_hangUp || m_hangUpsLeft > 0) {
                        m_hangUpsLeft = std::max(0, m_hangUpsLeft - 1);
                        socket->abort();
                        return;
                    }
                    if (m_answerer)
                        m_answerer(socket);
                    else if (!m_answer.isEmpty())
                        socket->write(m_answer);
                }
            });
        }
    }

    // Takes one complete request (head and Content-Length bytes of body) off the buffer.
    static std::optional<RawRequest> take(QByteArray& buffer) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return std::nullopt;
        RawRequest request;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        request.requestLine = lines.first().trimmed();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].chopped(lines[i].endsWith('\r') ? 1 : 0);
            const qsizetype colon = line.indexOf(':');
            request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        const QList<QByteArray> length = request.values("Content-Length");
        const qsizetype total = headEnd + 4 + (length.isEmpty() ? 0 : length.first().toLongLong());
        if (buffer.size() < total)
            return std::nullopt;
        request.body = buffer.mid(headEnd + 4, total - headEnd - 4);
        buffer.remove(0, total);
        return request;
    }

    QTcpServer m_server;
    QByteArray m_answer;
    bool m_hangUp = false;
    int m_hangUpsLeft = 0;
    std::function<void(QTcpSocket*)> m_answerer;
};

QByteArray rawResponse(const QByteArray& extraHeaders, const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\n" + extraHeaders + "Content-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// A QHttpServer on loopback with the routes the redirect and status tests use:
//   /echo            the request's headers as a JSON object (lower-case names)
//   /item/<n>        the text "item <n>"
//   /status?code=N   status N with a small JSON body
//   /go?code=N&to=U  redirect N to U
//   /chain/<n>       n more redirects, then /echo
class TestServer {
  public:
    // With a certificate and key, the server speaks https.
    explicit TestServer(const QSslCertificate& certificate = QSslCertificate(),
                        const QSslKey& key = QSslKey()) {
        if (!certificate.isNull())
            server.sslSetup(certificate, key);
        server.route("/echo", [this](const QHttpServerRequest& request) {
            ++echoes;
            QJsonObject headers;
            for (const auto& [name, value] : request.headers())
                headers.insert(QString::fromLatin1(name).toLower(), QString::fromLatin1(value));
            return QHttpServerResponse(headers);
        });
        server.route("/item/<arg>",
                     [](int n) { return QHttpServerResponse(QStringLiteral("item %1").arg(n)); });
        server.route("/status", [](const QHttpServerRequest& request) {
            const QUrlQuery query(request.url());
            const int code = query.queryItemValue(QStringLiteral("code")).toInt();
            QHttpServerResponse response("application/json",
                                         QByteArray(R"({"status":)") + QByteArray::number(code) + "}",
                                         QHttpServerResponder::StatusCode(code));
            const QString challenge = query.queryItemValue(QStringLiteral("challenge"));
            if (!challenge.isEmpty())
                response.addHeader("WWW-Authenticate", challenge.toLatin1());
            return response;
        });
        server.route("/go", [](const QHttpServerRequest& request) {
            const QUrlQuery query(request.url());
            QHttpServerResponse response(
                QHttpServerResponder::StatusCode(query.queryItemValue(QStringLiteral("code")).toInt()));
            response.addHeader("Location",
                               query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded).toUtf8());
            return response;
        });
        server.route("/chain/<arg>", [](int n) {
            QHttpServerResponse response(QHttpServerResponder::StatusCode::Found);
            response.addHeader("Location", n > 0 ? "/chain/" + QByteArray::number(n - 1) : "/echo");
            return response;
        });
        port = server.listen(QHostAddress::LocalHost, 0);
    }

    QUrl url(const QString& pathAndQuery, const QString& host = QStringLiteral("127.0.0.1"),
             const QString& scheme = QStringLiteral("http")) const {
        return QUrl(QStringLiteral("%1://%2:%3%4").arg(scheme, host).arg(port).arg(pathAndQuery));
    }
    // A redirect through /go with `code` to `target`.
    QUrl redirect(int code, const QUrl& target, const QString& scheme = QStringLiteral("http")) const {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("code"), QString::number(code));
        query.addQueryItem(QStringLiteral("to"),
                           QString::fromUtf8(QUrl::toPercentEncoding(target.toString())));
        QUrl url = this->url(QStringLiteral("/go"), QStringLiteral("127.0.0.1"), scheme);
        url.setQuery(query);
        return url;
    }

    QHttpServer server;
    quint16 port = 0;
    int echoes = 0;
};

QJsonObject echoed(const HttpResponse& response) {
    return QJsonDocument::fromJson(response.bodyBytes).object();
}

// A self-signed certificate for 127.0.0.1, valid 2000-2999, made for these tests only.
constexpr char kTestCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBUDCB9qADAgECAhRJ6IsZtX3O/7LYzWAbvPmFnjOuXTAKBggqhkjOPQQDAjAU
MRIwEAYDVQQDDAkxMjcuMC4wLjEwIBcNMDAwMTAxMDAwMDAwWhgPMjk5OTEyMzEw
MDAwMDBaMBQxEjAQBgNVBAMMCTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49
AwEHA0IABE4guvv+/K63RXrS7PEaTUc26jEBJx1XTqeIAgCWcNwHWJ0H/kAjhSvl
OvzEmYlYB7TyDEcOmQZy5/NmrSoMye+jJDAiMA8GA1UdEQQIMAaHBH8AAAEwDwYD
VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNJADBGAiEAvWUCg5DhNsSdD2I7QgnE
Fln+/tkYbixjcXjA1wZ49ksCIQC1cuo+1HrackJ80bD7b9Q822qANFSASoUayNQ0
V10aqw==
-----END CERTIFICATE-----
)";
constexpr char kTestPrivateKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgulGUNN4o6cQwLAPe
brZPBn2zT1yO0bNykO7Wf1TtBwqhRANCAAROILr7/vyut0V60uzxGk1HNuoxAScd
V06niAIAlnDcB1idB/5AI4Ur5Tr8xJmJWAe08gxHDpkGcufzZq0qDMnv
-----END PRIVATE KEY-----
)";

} // namespace

class TstHttp : public QObject {
    Q_OBJECT

  private slots:
    void decodesBodyByCharset_data();
    void decodesBodyByCharset();
    void rejectsBodyInvalidInItsCharset_data();
    void rejectsBodyInvalidInItsCharset();
    void setsContentTypeOnlyForBodies_data();
    void setsContentTypeOnlyForBodies();
    void sendsCallerHeadersUnchangedAndNoneOfItsOwn();
    void refusesHeadersThatWouldBreakTheRequest_data();
    void refusesHeadersThatWouldBreakTheRequest();
    void namesResponseHeadersInLowerCase();
    void endsRequestsWithoutAResponse_data();
    void endsRequestsWithoutAResponse();
    void failsWhenTheConnectionIsNotMade();
    void reportsNetworkFailuresWithoutTheQuery_data();
    void reportsNetworkFailuresWithoutTheQuery();
    void completesErrorStatusesWithTheirBody_data();
    void completesErrorStatusesWithTheirBody();
    void followsRedirectsOfGet_data();
    void followsRedirectsOfGet();
    void returnsRedirectsOfOtherMethods_data();
    void returnsRedirectsOfOtherMethods();
    void limitsRedirects_data();
    void limitsRedirects();
    void refusesRedirectFromHttpsToHttp();
    void reusesConnectionsAndClosesThemWhenIdle();
    void completesManyRequestsAtOnce();
    void limitsTheResponseSize_data();
    void limitsTheResponseSize();
    void sendsOtherMethodsAtMostOnce_data();
    void sendsOtherMethodsAtMostOnce();
};

void TstHttp::decodesBodyByCharset_data() {
    QTest::addColumn<QByteArray>("contentType"); // null: no Content-Type header
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    const QByteArray eAcuteUtf8 = "caf\xc3\xa9";
    const QByteArray eAcuteLatin1 = "caf\xe9";
    QTest::addRow("json without charset is utf-8")
        << QByteArray("application/json") << eAcuteUtf8 << QStringLiteral("café");
    QTest::addRow("json type in any case")
        << QByteArray("Application/JSON") << eAcuteUtf8 << QStringLiteral("café");
    QTest::addRow("text without charset is latin-1")
        << QByteArray("text/plain") << eAcuteUtf8 << QStringLiteral("cafÃ©");
    QTest::addRow("no content type is latin-1") << QByteArray() << eAcuteLatin1 << QStringLiteral("café");
    QTest::addRow("json-like type is not json")
        << QByteArray("application/problem+json") << eAcuteUtf8 << QStringLiteral("cafÃ©");
    QTest::addRow("charset=utf-8") << QByteArray("text/plain; charset=utf-8") << eAcuteUtf8
                                   << QStringLiteral("café");
    QTest::addRow("charset quoted, upper case")
        << QByteArray("text/html;charset=\"UTF-8\"") << eAcuteUtf8 << QStringLiteral("café");
    QTest::addRow("charset=utf8") << QByteArray("text/plain; charset=utf8") << eAcuteUtf8
                                  << QStringLiteral("café");
    QTest::addRow("charset after another parameter")
        << QByteArray("text/plain; format=flowed; Charset=UTF-8") << eAcuteUtf8 << QStringLiteral("café");
    QTest::addRow("charset=iso-8859-1")
        << QByteArray("text/plain; charset=iso-8859-1") << eAcuteLatin1 << QStringLiteral("café");
    QTest::addRow("charset=latin1") << QByteArray("text/plain; charset=latin1") << eAcuteLatin1
                                    << QStringLiteral("café");
    QTest::addRow("json with charset=iso-8859-1")
        << QByteArray("application/json; charset=ISO-8859-1") << eAcuteLatin1 << QStringLiteral("café");
    QTest::addRow("charset=us-ascii")
        << QByteArray("text/plain; charset=us-ascii") << QByteArray("plain") << QStringLiteral("plain");
    QTest::addRow("unknown charset is latin-1")
        << QByteArray("text/plain; charset=x-unheard-of") << eAcuteUtf8 << QStringLiteral("cafÃ©");
    QTest::addRow("unsupported charset is latin-1")
        << QByteArray("application/json; charset=utf-16") << eAcuteLatin1 << QStringLiteral("café");
    QTest::addRow("empty body") << QByteArray("application/json") << QByteArray() << QString();
}

void TstHttp::decodesBodyByCharset() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    RawServer server(
        rawResponse(contentType.isNull() ? QByteArray() : "Content-Type: " + contentType + "\r\n", bytes));
    CorvaneHttp http;
    const Outcome outcome = run(http.get(server.url()));
    QVERIFY2(outcome.response, qPrintable(outcome.failure));
    QCOMPARE(outcome.response->bodyBytes, bytes);
    QCOMPARE(outcome.response->body(), expected);
}

void TstHttp::rejectsBodyInvalidInItsCharset_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("failure");

    const QString utf8 = QStringLiteral("FormatException: invalid utf-8 in response body");
    QTest::addRow("json with a stray byte")
        << QByteArray("application/json") << QByteArray("{\"a\":\"\xff\"}") << utf8;
    QTest::addRow("utf-8 cut off at the end")
        << QByteArray("text/plain; charset=utf-8") << QByteArray("secret \xe2\x82") << utf8;
    QTest::addRow("overlong utf-8") << QByteArray("application/json") << QByteArray("\"\xc0\xaf\"") << utf8;
    QTest::addRow("latin-1 byte in ascii")
        << QByteArray("text/plain; charset=US-ASCII") << QByteArray("secret caf\xe9")
        << QStringLiteral("FormatException: invalid ascii in response body");
}

void TstHttp::rejectsBodyInvalidInItsCharset() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, failure);

    RawServer server(rawResponse("Content-Type: " + contentType + "\r\n", bytes));
    CorvaneHttp http;
    const Outcome outcome = run(http.get(server.url()));
    QVERIFY2(outcome.response, qPrintable(outcome.failure));
    // The raw bytes stay available; only decoding them fails.
    QCOMPARE(outcome.response->bodyBytes, bytes);
    try {
        outcome.response->body();
        QFAIL("body() decoded invalid bytes");
    } catch (const Exception& e) {
        QCOMPARE(e.text(), failure);
    }
}

void TstHttp::setsContentTypeOnlyForBodies_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<HttpHeaders>("headers");
    QTest::addColumn<bool>("hasBody");
    QTest::addColumn<QByteArray>("expected"); // the Content-Type line; empty for none

    const HttpHeaders none;
    const HttpHeaders json{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    const HttpHeaders lowerJson{{QStringLiteral("content-type"), QStringLiteral("application/json")}};
    const HttpHeaders form{
        {QStringLiteral("CONTENT-TYPE"), QStringLiteral("application/x-www-form-urlencoded")}};
    const QByteArray textPlain = "Content-Type: text/plain; charset=utf-8";

    QTest::addRow("caller's json type")
        << QByteArray("POST") << json << true << QByteArray("Content-Type: application/json");
    QTest::addRow("caller's type, lower-case name")
        << QByteArray("PATCH") << lowerJson << true << QByteArray("content-type: application/json");
    QTest::addRow("caller's form type") << QByteArray("POST") << form << true
                                        << QByteArray("CONTENT-TYPE: application/x-www-form-urlencoded");
    QTest::addRow("post body without a type") << QByteArray("POST") << none << true << textPlain;
    QTest::addRow("patch body without a type") << QByteArray("PATCH") << none << true << textPlain;
    QTest::addRow("post without a body") << QByteArray("POST") << none << false << QByteArray();
    QTest::addRow("patch without a body") << QByteArray("PATCH") << none << false << QByteArray();
    QTest::addRow("get") << QByteArray("GET") << none << false << QByteArray();
    QTest::addRow("delete") << QByteArray("DELETE") << none << false << QByteArray();
    QTest::addRow("delete with caller's type")
        << QByteArray("DELETE") << json << false << QByteArray("Content-Type: application/json");
}

void TstHttp::setsContentTypeOnlyForBodies() {
    QFETCH(QByteArray, method);
    QFETCH(HttpHeaders, headers);
    QFETCH(bool, hasBody);
    QFETCH(QByteArray, expected);

    RawServer server(rawResponse({}, "ok"));
    CorvaneHttp http;
    const QString body = QStringLiteral(R"({"name":"Zoë ✓"})");
    const Outcome outcome = run(call(http, method, server.url(QStringLiteral("/thing")), headers,
                                     hasBody ? std::optional<QString>(body) : std::nullopt));
    QVERIFY2(outcome.response, qPrintable(outcome.failure));
    QCOMPARE(server.requests.size(), 1);
    const RawRequest& request = server.requests.first();
    QCOMPARE(request.requestLine, method + " /thing HTTP/1.1");

    QList<QByteArray> lines;
    for (const auto& [name, value] : request.headers)
        if (name.compare("content-type", Qt::CaseInsensitive) == 0)
            lines.append(name + ": " + value);
    QCOMPARE(lines, expected.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{expected});
    QCOMPARE(request.body, hasBody ? body.toUtf8() : QByteArray());
}

void TstHttp::sendsCallerHeadersUnchangedAndNoneOfItsOwn() {
    // The server sets a cookie and asks for credentials; neither may come back
    // on its own in the next request.
    RawServer server(rawResponse("Set-Cookie: session=s3cr3t; Path=/\r\n", "ok"));
    const HttpHeaders headers{
        {QStringLiteral("Authorization"), QStringLiteral("Bearer abc.def")},
        {QStringLiteral("X-API-KEY"), QStringLiteral("key-123")},
        {QStringLiteral("If-None-Match"), QStringLiteral("\"etag-1\"")},
        {QStringLiteral("x-lower-case"), QStringLiteral("Mixed Value, with; punctuation")},
        {QStringLiteral("Accept"), QStringLiteral("application/json")},
        {QStringLiteral("X-Empty"), QString()},
    };
    // What Qt's HTTP/1.1 layer itself writes.
    const QList<QByteArray> qtDefaults{
        "host", "content-length", "connection", "accept-encoding", "accept-language", "user-agent"};

    CorvaneHttp http;
    for (int round = 0; round < 2; ++round) {
        const Outcome outcome = run(http.get(server.url(), headers));
        QVERIFY2(outcome.response, qPrintable(outcome.failure));
    }
    QCOMPARE(server.requests.size(), 2);
    for (const RawRequest& request : std::as_const(server.requests)) {
        for (auto header = headers.cbegin(); header != headers.cend(); ++header) {
            const QPair<QByteArray, QByteArray> line{header.key().toLatin1(), header.value().toUtf8()};
            QCOMPARE(request.headers.count(line), 1);
            QCOMPARE(request.values(header.key().toLatin1()).size(), 1);
        }
        for (const auto& [name, value] : request.headers) {
            const bool callers = headers.contains(QString::fromLatin1(name));
            QVERIFY2(callers || qtDefaults.contains(name.toLower()), name.constData());
        }
        QVERIFY(request.values("Cookie").isEmpty());
    }
}

void TstHttp::refusesHeadersThatWouldBreakTheRequest_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("failure");

    const QString badName = QStringLiteral("Invalid request header name");
    QTest::addRow("line break in a value") << QStringLiteral("X-Note") << QStringLiteral("a\r\nX-Injected: 1")
                                           << QStringLiteral("Invalid value of request header X-Note");
    QTest::addRow("bare line feed in a value") << QStringLiteral("X-Note") << QStringLiteral("a\nb")
                                               << QStringLiteral("Invalid value of request header X-Note");
    QTest::addRow("space in a name") << QStringLiteral("X Note") << QStringLiteral("a") << badName;
    QTest::addRow("colon in a name") << QStringLiteral("X-Note:") << QStringLiteral("a") << badName;
    QTest::addRow("empty name") << QString() << QStringLiteral("a") << badName;
}

void TstHttp::refusesHeadersThatWouldBreakTheRequest() {
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, failure);

    RawServer server(rawResponse({}, "ok"));
    CorvaneHttp http;
    const Outcome outcome = run(http.get(server.url(), {{name, value}}));
    QVERIFY(!outcome.response);
    QCOMPARE(outcome.failure, failure);
    QTest::qWait(50);
    QVERIFY(server.requests.isEmpty());
}

void TstHttp::namesResponseHeadersInLowerCase() {
    RawServer server(rawResponse("ETag: x\r\n"
                                 "Content-Type: text/plain\r\n"
                                 "X-Repeated: a\r\n"
                                 "x-repeated: b\r\n"
                                 "Set-Cookie: one=1\r\n"
                                 "Set-Cookie: two=2\r\n",
                                 "ok"));
    CorvaneHttp http;
    const Outcome outcome = run(http.get(server.url()));
    QVERIFY2(outcome.response, qPrintable(outcome.failure));
    const HttpHeaders& headers = outcome.response->headers;
    QCOMPARE(headers.value(QStringLiteral("etag")), QStringLiteral("x"));
    QCOMPARE(headers.value(QStringLiteral("content-type")), QStringLiteral("text/plain"));
    QCOMPARE(headers.value(QStringLiteral("x-repeated")), QStringLiteral("a, b"));
    QCOMPARE(headers.value(QStringLiteral("set-cookie")), QStringLiteral("one=1, two=2"));
    for (auto header = headers.cbegin(); header != headers.cend(); ++header)
        QCOMPARE(header.key(), header.key().toLower());
}

void TstHttp::endsRequestsWithoutAResponse_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("policyLimitMs");
    QTest::addColumn<int>("timeoutMs");

    QTest::addRow("server never answers") << QByteArray() << 30'000 << 300;
    QTest::addRow("body never completes")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial") << 30'000 << 300;
    QTest::addRow("caller asks for more than the limit") << QByteArray() << 300 << 60'000;
}

void TstHttp::endsRequestsWithoutAResponse() {
    QFETCH(QByteArray, answer);
    QFETCH(int, policyLimitMs);
    QFETCH(int, timeoutMs);

    RawServer server(answer);
    CorvaneHttp::Policy policy;
    policy.maxResponseTimeout = std::chrono::milliseconds(policyLimitMs);
    CorvaneHttp http(policy);

    QElapsedTimer elapsed;
    elapsed.start();
    const Outcome outcome = run(http.get(server.url(), {}, std::chrono::milliseconds(timeoutMs)));
    QVERIFY(!outcome.response);
    QCOMPARE(outcome.failure, QStringLiteral("Request timed out"));
    QCOMPARE_GE(elapsed.elapsed(), 250);
    QCOMPARE_LT(elapsed.elapsed(), 3'000);
    QCOMPARE(server.requests.size(), 1);
}

void TstHttp::failsWhenTheConnectionIsNotMade() {
    // A listener whose queue of unaccepted connections is full: the system
    // drops further connection attempts, so they neither succeed nor fail.
    QTcpServer listener;
    listener.setListenBacklogSize(0);
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    listener.pauseAccepting();
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    bool queueFull = false;
    for (int i = 0; i < 8 && !queueFull; ++i) {
        auto& filler = fillers.emplace_back(std::make_unique<QTcpSocket>());
        filler->connectToHost(QHostAddress::LocalHost, listener.serverPort());
        queueFull = !filler->waitForConnected(300);
    }
    if (!queueFull)
        QSKIP("this system accepts connections beyond the listen queue");

    CorvaneHttp::Policy policy;
    policy.connectTimeout = 300ms;
    policy.maxResponseTimeout = 5s;
    CorvaneHttp http(policy);
    QElapsedTimer elapsed;
    elapsed.start();
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/slow?token=hidden").arg(listener.serverPort()));
    const Outcome outcome = run(http.get(url));
    QVERIFY(!outcome.response);
    QCOMPARE(outcome.failure,
             QStringLiteral("Connection timed out: http://127.0.0.1:%1/slow").arg(listener.serverPort()));
    QCOMPARE_LT(elapsed.elapsed(), 3'000);
}

void TstHttp::reportsNetworkFailuresWithoutTheQuery_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("failure"); // "%1" stands for the redacted URL

    QTest::addRow("closed port") << QStringLiteral("closed") << QStringLiteral("Connection refused: %1");
    QTest::addRow("server hangs up") << QStringLiteral("hang-up") << QStringLiteral("Connection closed: %1");
    QTest::addRow("not http") << QStringLiteral("ftp") << QStringLiteral("Unsupported address: %1");
}

void TstHttp::reportsNetworkFailuresWithoutTheQuery() {
    QFETCH(QString, kind);
    QFETCH(QString, failure);

    RawServer server;
    server.setHangUp(true);
    QUrl url = server.url(QStringLiteral("/path?token=hidden"));
    if (kind == u"closed") {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        url.setPort(probe.serverPort());
        probe.close();
    } else if (kind == u"ftp") {
        url.setScheme(QStringLiteral("ftp"));
    }

    CorvaneHttp http;
    const Outcome outcome = run(http.get(url));
    QVERIFY(!outcome.response);
    QCOMPARE(outcome.failure, failure.arg(url.adjusted(QUrl::RemoveQuery).toString()));
    QVERIFY(!outcome.failure.contains(u"hidden"));
}

void TstHttp::completesErrorStatusesWithTheirBody_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("challenge"); // a WWW-Authenticate value, or empty

    for (int status : {400, 403, 404, 405, 409, 410, 422, 429, 500, 501, 502, 503})
        QTest::addRow("GET %d", status) << QByteArray("GET") << status << QString();
    QTest::addRow("GET 401 without a challenge") << QByteArray("GET") << 401 << QString();
    QTest::addRow("GET 401 with a challenge") << QByteArray("GET") << 401 << QStringLiteral("Bearer");
    QTest::addRow("POST 404") << QByteArray("POST") << 404 << QString();
    QTest::addRow("PATCH 409") << QByteArray("PATCH") << 409 << QString();
    QTest::addRow("DELETE 500") << QByteArray("DELETE") << 500 << QString();
}

void TstHttp::completesErrorStatusesWithTheirBody() {
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(QString, challenge);

    TestServer server;
    QString path = QStringLiteral("/status?code=%1").arg(status);
    if (!challenge.isEmpty())
        path += QStringLiteral("&challenge=") + challenge;
    CorvaneHttp http;
    const Outcome outcome = run(call(http, method, server.url(path), {}, QStringLiteral("{}")));
    QVERIFY2(outcome.response, qPrintable(outcome.failure));
    QCOMPARE(outcome.response->statusCode, status);
    QCOMPARE(outcome.response->body(), QStringLiteral(R"({"status":%1})").arg(status));
}

void TstHttp::followsRedirectsOfGet_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("target"); // "same", "relative", "other port", "other host"
    QTest::addColumn<bool>("keepsCredentials");

    for (int status : {301, 302, 303, 307, 308})
        QTest::addRow("%d same origin", status) << status << QStringLiteral("same") << true;
    QTest::addRow("302 relative location") << 302 << QStringLiteral("relative") << true;
    QTest::addRow("302 other port") << 302 << QStringLiteral("other port") << false;
    QTest::addRow("308 other port") << 308 << QStringLiteral("other port") << false;
    QTest::addRow("307 other host") << 307 << QStringLiteral("other host") << false;
}

void TstHttp::followsRedirectsOfGet() {
    QFETCH(int, status);
    QFETCH(QString, target);
    QFETCH(bool, keepsCredentials);

    TestServer server;
    TestServer other;
    QUrl to = server.url(QStringLiteral("/echo"));
    if (target == u"relative")
        to = QUrl(QStringLiteral("/echo"));
    else if (target == u"other port")
        to = other.url(QStringLiteral("/echo"));
    else if (target == u"other host")
        to = server.url(QStringLiteral("/echo"), QStringLiteral("localhost"));

    const HttpHeaders headers{
        {QStringLiteral("Authorization"), QStringLiteral("Bearer abc")},
        {QStringLiteral("x-api-key"), QStringLiteral("key-123")},
        {QStringLiteral("Cookie"), QStringLiteral("session=1")},
        {QStringLiteral("X-Trace"), QStringLiteral("t-1")},
    };
    CorvaneHttp http;
    const Outcome outcome = run(http.get(server.redirect(status, to), headers));
    QVERIFY2(outcome.response, qPrintable(outcome.failure));
    QCOMPARE(outcome.response->statusCode, 200);
    QCOMPARE(server.echoes + other.echoes, 1);

    const QJsonObject received = echoed(*outcome.response);
    QCOMPARE(received.value(u"x-trace").toString(), QStringLiteral("t-1"));
    for (const char* credential : {"authorization", "x-api-key", "cookie"})
        QVERIFY2(received.contains(QLatin1String(credential)) == keepsCredentials, credential);
    if (keepsCredentials)
        QCOMPARE(received.value(u"authorization").toString(), QStringLiteral("Bearer abc"));
}

void TstHttp::returnsRedirectsOfOtherMethods_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");

    QTest::addRow("POST 302") << QByteArray("POST") << 302;
    QTest::addRow("POST 303") << QByteArray("POST") << 303;
    QTest::addRow("PATCH 307") << QByteArray("PATCH") << 307;
    QTest::addRow("DELETE 301") << QByteArray("DELETE") << 301;
}

void TstHttp::returnsRedirectsOfOtherMethods() {
    QFETCH(QByteArray, method);
    QFETCH(int, status);

    TestServer server;
    const QUrl to = server.url(QStringLiteral("/echo"));
    CorvaneHttp http;
    const Outcome outcome = run(call(http, method, server.redirect(status, to), {}, QStringLiteral("{}")));
    QVERIFY2(outcome.response, qPrintable(outcome.failure));
    QCOMPARE(outcome.response->statusCode, status);
    QCOMPARE(outcome.response->headers.value(QStringLiteral("location")), to.toString());
    QCOMPARE(server.echoes, 0);
}

void TstHttp::limitsRedirects_data() {
    QTest::addColumn<int>("redirects");
    QTest::addColumn<bool>("followed");

    QTest::addRow("5 redirects") << 5 << true;
    QTest::addRow("6 redirects") << 6 << false;
}

void TstHttp::limitsRedirects() {
    QFETCH(int, redirects);
    QFETCH(bool, followed);

    TestServer server;
    CorvaneHttp http;
    // /chain/n answers with a redirect n + 1 times in all.
    const QUrl url = server.url(QStringLiteral("/chain/%1?token=hidden").arg(redirects - 1));
    const Outcome outcome = run(http.get(url));
    if (followed) {
        QVERIFY2(outcome.response, qPrintable(outcome.failure));
        QCOMPARE(outcome.response->statusCode, 200);
        QCOMPARE(server.echoes, 1);
    } else {
        QVERIFY(!outcome.response);
        QVERIFY2(outcome.failure.startsWith(u"Too many redirects: "), qPrintable(outcome.failure));
        QCOMPARE(server.echoes, 0);
    }
}

void TstHttp::refusesRedirectFromHttpsToHttp() {
    const QSslCertificate certificate(QByteArray(kTestCertificate), QSsl::Pem);
    const QSslKey key(QByteArray(kTestPrivateKey), QSsl::Ec, QSsl::Pem);
    QVERIFY(!certificate.isNull());
    QVERIFY(!key.isNull());
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    const QSslConfiguration original = trusting;
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(original); });

    TestServer secure(certificate, key);
    TestServer plain;
    CorvaneHttp http;

    // The secure server works, and redirects within https are followed.
    const QUrl secureEcho =
        secure.url(QStringLiteral("/echo"), QStringLiteral("127.0.0.1"), QStringLiteral("https"));
    const Outcome followed = run(http.get(secure.redirect(302, secureEcho, QStringLiteral("https"))));
    QVERIFY2(followed.response, qPrintable(followed.failure));
    QCOMPARE(followed.response->statusCode, 200);

    const Outcome refused =
        run(http.get(secure.redirect(302, plain.url(QStringLiteral("/echo")), QStringLiteral("https"))));
    QVERIFY(!refused.response);
    QCOMPARE(refused.failure, QStringLiteral("Redirect to an insecure address refused"));
    QCOMPARE(plain.echoes, 0);
}

void TstHttp::reusesConnectionsAndClosesThemWhenIdle() {
    RawServer server(rawResponse({}, "ok"));
    CorvaneHttp::Policy policy;
    policy.idleConnectionExpiry = 1s;
    CorvaneHttp http(policy);

    for (int round = 0; round < 2; ++round) {
        const Outcome outcome = run(http.get(server.url()));
        QVERIFY2(outcome.response, qPrintable(outcome.failure));
    }
    QCOMPARE(server.requests.size(), 2);
    QCOMPARE(server.sockets.size(), 1);
    const QPointer<QTcpSocket> socket = server.sockets.first();
    QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    // Qt keeps an idle connection for two minutes unless told otherwise.
    QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 5'000);
}

void TstHttp::completesManyRequestsAtOnce() {
    TestServer server;
    CorvaneHttp http;
    constexpr int count = 40;
    std::vector<QCoro::Task<HttpResponse>> tasks;
    for (int i = 0; i < count; ++i)
        tasks.push_back(http.get(server.url(QStringLiteral("/item/%1").arg(i))));
    for (int i = 0; i < count; ++i) {
        const Outcome outcome = run(std::move(tasks[i]));
        QVERIFY2(outcome.response, qPrintable(outcome.failure));
        QCOMPARE(outcome.response->statusCode, 200);
        QCOMPARE(outcome.response->body(), QStringLiteral("item %1").arg(i));
    }
}

void TstHttp::limitsTheResponseSize_data() {
    QTest::addColumn<QByteArray>("head"); // the status line and headers, without the empty line
    QTest::addColumn<qint64>("bodySize"); // bytes of body sent; -1: chunks without end
    QTest::addColumn<bool>("closes");     // the server closes the connection after the body
    QTest::addColumn<bool>("accepted");

    constexpr qint64 limit = 1024 * 1024;
    const QByteArray atLimit = "Content-Length: " + QByteArray::number(limit);
    QTest::addRow("body at the limit") << "HTTP/1.1 200 OK\r\n" + atLimit << limit << false << true;
    // Refused as soon as the length is announced, long before the body would end.
    QTest::addRow("announced length over the limit")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 104857600") << qint64(4096) << false << false;
    QTest::addRow("endless chunked body")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked") << qint64(-1) << false << false;
    QTest::addRow("body ended by closing, over the limit")
        << QByteArray("HTTP/1.1 200 OK") << limit + 1 << true << false;
    QTest::addRow("error answer over the limit")
        << "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + QByteArray::number(limit + 1)
        << limit + 1 << false << false;
}

void TstHttp::limitsTheResponseSize() {
    QFETCH(QByteArray, head);
    QFETCH(qint64, bodySize);
    QFETCH(bool, closes);
    QFETCH(bool, accepted);

    qint64 written = 0;
    RawServer server;
    server.setAnswerer([&](QTcpSocket* socket) {
        socket->write(head + "\r\n\r\n");
        if (bodySize >= 0) {
            socket->write(QByteArray(bodySize, 'x'));
            written = bodySize;
            if (closes)
                socket->disconnectFromHost();
            return;
        }
        // Chunks of 64 KiB for as long as the client reads them.
        const auto pump = [socket, &written] {
            while (socket->state() == QAbstractSocket::ConnectedState &&
                   socket->bytesToWrite() < 256 * 1024) {
                socket->write("10000\r\n" + QByteArray(0x10000, 'x') + "\r\n");
                written += 0x10000;
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        pump();
    });
    CorvaneHttp::Policy policy;
    policy.maxResponseBytes = 1024 * 1024;
    CorvaneHttp http(policy);

    QElapsedTimer elapsed;
    elapsed.start();
    const Outcome outcome = run(http.get(server.url(QStringLiteral("/big?token=hidden")), {}, 20s));
    if (accepted) {
        QVERIFY2(outcome.response, qPrintable(outcome.failure));
        QCOMPARE(outcome.response->bodyBytes.size(), bodySize);
        return;
    }
    QVERIFY(!outcome.response);
    QCOMPARE(outcome.failure,
             QStringLiteral("Response too large (over 1 MiB): %1").arg(server.url("/big").toString()));
    QCOMPARE_LT(elapsed.elapsed(), 5'000);
    // The client stopped reading near the limit: what the server got out is
    // the limit and what the sockets' buffers hold.
    QCOMPARE_LT(written, policy.maxResponseBytes + 16 * 1024 * 1024);
}

void TstHttp::sendsOtherMethodsAtMostOnce_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("hasBody");
    QTest::addColumn<bool>("pooled"); // on a connection kept alive from an earlier request
    QTest::addColumn<int>("sent");    // how often the request reaches the server

    for (const bool pooled : {false, true}) {
        const char* connection = pooled ? "kept-alive connection" : "new connection";
        QTest::addRow("POST, %s", connection) << QByteArray("POST") << true << pooled << 1;
        QTest::addRow("PATCH, %s", connection) << QByteArray("PATCH") << true << pooled << 1;
        QTest::addRow("POST without a body, %s", connection) << QByteArray("POST") << false << pooled << 1;
        QTest::addRow("DELETE, %s", connection) << QByteArray("DELETE") << false << pooled << 1;
        // A GET changes nothing: sending it again is Qt's to decide, and it does.
        QTest::addRow("GET, %s", connection) << QByteArray("GET") << false << pooled << 2;
    }
}

void TstHttp::sendsOtherMethodsAtMostOnce() {
    QFETCH(QByteArray, method);
    QFETCH(bool, hasBody);
    QFETCH(bool, pooled);
    QFETCH(int, sent);

    RawServer server(rawResponse({}, "ok"));
    CorvaneHttp http;
    if (pooled) {
        const Outcome warmUp = run(http.get(server.url(QStringLiteral("/warm-up"))));
        QVERIFY2(warmUp.response, qPrintable(warmUp.failure));
    }
    // The connection closes after the request arrived and before an answer.
    server.hangUpOnce();
    const QUrl url = server.url(QStringLiteral("/thing"));
    const Outcome outcome = run(
        call(http, method, url, {}, hasBody ? std::optional<QString>(QStringLiteral("{}")) : std::nullopt));
    QTest::qWait(100);
    const auto arrived =
        std::count_if(server.requests.cbegin(), server.requests.cend(),
                      [](const RawRequest& r) { return r.requestLine.contains(" /thing "); });
    QCOMPARE(arrived, sent);
    if (sent > 1) {
        QVERIFY2(outcome.response, qPrintable(outcome.failure));
    } else {
        QVERIFY(!outcome.response);
        QCOMPARE(outcome.failure, QStringLiteral("Connection closed: %1").arg(url.toString()));
    }
}

QTEST_MAIN(TstHttp)
#include "tst_http.moc"
