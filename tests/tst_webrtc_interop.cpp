// The client against a WebRTC stack that is not its own: a page in the web
// engine (fixtures/browser_peer/peer.html) plays the second device with the
// engine's own RTCPeerConnection and its fake camera and microphone. The
// client calls the page and the page calls the client, a chat and a video
// call each way (the page's video call also with its codecs numbered as
// other engines number them), and the client makes the offer to the page in
// a conference; each side must decode the other's pictures.
//
// Device A, the client, is at 127.0.0.2 with its listener on port 3000. The
// browser device W is at 127.0.0.1: the web engine gathers candidates on the
// loopback address alone. A page can neither listen nor open a WebSocket
// without an Origin (which the listener refuses), so a bridge plays W's
// listener on 127.0.0.1:3000 and dials for the page from W's address, frame
// for frame. In a conference the page speaks to the conference server
// itself. Everything runs in the private network namespace
// (fixtures/netns.h), where nothing can leave loopback.

#include "fixtures/await.h"
#include "fixtures/colours.h"
#include "fixtures/conference_server.h"
#include "fixtures/netns.h"
#include "fixtures/records.h"
#include "fixtures/step.h"

#include "api/config.h"
#include "calls/call_service.h"
#include "calls/conference_service.h"
#include "calls/gst_media.h"
#include "calls/gst_webrtc_engine.h"
#include "models/message.h"
#include "platform/web_views.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebSocket>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>

using namespace corvane;

namespace {

constexpr int kLimitMs = 15000;
const QString kNetId = QStringLiteral("net-lab");
const QHostAddress kClientAddress(QStringLiteral("127.0.0.2"));
const QHostAddress kBrowserAddress(QStringLiteral("127.0.0.1"));
const QString kBrowserDevice = QStringLiteral("devW");

// A's and W's memberships of "lab", enabled, conferences allowed.
std::shared_ptr<const Message> clientStatus() {
    fixtures::Json network{
        {"netName", "lab"}, {"netid", kNetId.toStdString()}, {"description", nullptr}, {"vpns", fixtures::Json::array()}};
    for (const auto& [device, address, n] : {std::tuple{"devA", "127.0.0.2/8", 1}, std::tuple{"devW", "127.0.0.1/8", 2}}) {
        fixtures::Json vpn = fixtures::vpn(std::string("vpn-") + device, device, "lab", n);
        vpn["enable"] = true;
        vpn["conferenceEnabled"] = true;
        vpn["current"]["address"] = {address};
        network["vpns"].push_back(vpn);
    }
    fixtures::Json status = fixtures::message(0, 0);
    status["device"] = fixtures::device("devA");
    status["config"] = {network};
    return parseMessage(QString::fromStdString(status.dump()));
}

QCoro::Task<bool> up() { co_return true; }

// The types of the frames in `frames`, in order.
QStringList typesOf(const QList<nlohmann::json>& frames) {
    QStringList types;
    for (const nlohmann::json& frame : frames)
        types << QString::fromStdString(frame.value("type", ""));
    return types;
}

// Empty when no "candidate" in `types` comes before the first "offer" or
// "answer" (the description the candidates belong to); else what was sent.
QString candidatesAfterDescription(const QStringList& types) {
    const qsizetype candidate = types.indexOf(QStringLiteral("candidate"));
    qsizetype description = -1;
    for (qsizetype i = 0; i < types.size() && description < 0; ++i)
        if (types[i] == QLatin1String("offer") || types[i] == QLatin1String("answer"))
            description = i;
    if (candidate < 0 || description < 0)
        return QStringLiteral("no description or no candidate was sent: ") + types.join(QLatin1Char(' '));
    if (candidate < description)
        return QStringLiteral("a candidate went before its description: ") + types.join(QLatin1Char(' '));
    return {};
}

// The pictures of one remote track, counted, and the latest kept; they may
// come on a streaming thread.
class CountingSink : public FrameSink {
public:
    void present(const QImage& frame) override {
        const std::lock_guard lock(m_mutex);
        m_last = frame.copy();
        ++m_count;
    }
    int count() const {
        const std::lock_guard lock(m_mutex);
        return m_count;
    }
    QImage last() const {
        const std::lock_guard lock(m_mutex);
        return m_last;
    }

private:
    mutable std::mutex m_mutex;
    QImage m_last;
    int m_count = 0;
};

// Whether `picture` is black all over (a grid of its pixels is).
bool isBlack(const QImage& picture) {
    if (picture.isNull())
        return false;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (!fixtures::nearColour(picture.pixelColor(picture.width() * (2 * x + 1) / 16,
                                                         picture.height() * (2 * y + 1) / 16),
                                      Qt::black, 24))
                return false;
    return true;
}

// The value of the first "a=<key>:" line of `sdp`.
QString attributeOf(const QString& sdp, const QString& key) {
    for (const QString& line : sdp.split(QStringLiteral("\r\n")))
        if (line.startsWith(QStringLiteral("a=") + key + QLatin1Char(':')))
            return line.mid(key.size() + 3);
    return {};
}

// The client's offers and answers so far, in order.
QStringList descriptionsIn(const QList<nlohmann::json>& frames) {
    QStringList descriptions;
    for (const nlohmann::json& frame : frames)
        if (frame.value("type", "") == "answer" || frame.value("type", "") == "offer")
            descriptions << QString::fromStdString(frame.value("sdp", ""));
    return descriptions;
}

// The client's answers so far, in order.
QStringList answersIn(const QList<nlohmann::json>& frames) {
    QStringList answers;
    for (const nlohmann::json& frame : frames)
        if (frame.value("type", "") == "answer")
            answers << QString::fromStdString(frame.value("sdp", ""));
    return answers;
}

// The text of the first "m=<kind>" section of `sdp`, empty when it has none.
QString sectionOf(const QString& sdp, const QString& kind) {
    for (const QString& section : sdp.split(QStringLiteral("\r\nm=")))
        if (section.startsWith(kind + QLatin1Char(' ')))
            return QStringLiteral("m=") + section;
    return {};
}

// Device A: the program's call and conference services on the GStreamer
// engine, with a generated red picture and a tone for camera and microphone,
// and the program's listener on A's address.
struct Client {
    Client()
        : status(clientStatus()),
          media(GstMediaProvider::Options{true, QStringLiteral("red"), QStringLiteral("green")}),
          listener([this] { return status; }) {
        CallService::Environment calling;
        calling.engine = &engine;
        calling.media = &media;
        calling.status = [this] { return status; };
        calling.tunnelConnected = up;
        calling.conferenceOpen = [this] { return conference && conference->isOpen(); };
        calling.identity = [] { return Identity{QStringLiteral("Client"), {}, QStringLiteral("client device"), {}}; };
        calling.peerPort = SignalingService::kPort;
        calls = std::make_unique<CallService>(std::move(calling));
        QObject::connect(calls.get(), &CallService::onIncomingCall, [this] { ++incoming; });
        QObject::connect(calls.get(), &CallService::onIncomingTextChat, [this] { ++incoming; });
        QObject::connect(calls.get(), &CallService::onCallEnded, [this] { ++ended; });
        QObject::connect(calls.get(), &CallService::onMessage, [this](const QString& text) { texts << text; });

        ConferenceService::Environment conferencing;
        conferencing.engine = &engine;
        conferencing.media = &media;
        conferencing.status = [this] { return status; };
        conferencing.tunnelConnected = up;
        conferencing.identity = [] { return Identity{QStringLiteral("Client"), {}, {}, {}}; };
        conference = std::make_unique<ConferenceService>(std::move(conferencing));

        listener.setAddress(kClientAddress, SignalingService::kPort);
        listener.setTunnelConnected(up);
        listener.setHandler(
            [this](QWebSocket* socket, SignalingPeer peer) { calls->onIncomingConnection(socket, std::move(peer)); });
    }

    std::shared_ptr<const Message> status;
    // The peer's sound is only measured: tests play nothing.
    GstWebRtcEngine engine{GstWebRtcEngine::Options{false}};
    GstMediaProvider media;
    std::unique_ptr<CallService> calls;
    std::unique_ptr<ConferenceService> conference;
    SignalingService listener;
    int incoming = 0;
    int ended = 0;
    QStringList texts;
};

// Device W's side of the call signalling, for the page (see the top). The
// page keeps one connection at "/listen", which gets the frames of the
// latest connection made to W's listener and whose frames go back on it;
// each connection at "/dial?host=H" is piped to a connection of its own to
// H's listener. Every frame the client sends is recorded, in order.
class Bridge {
public:
    Bridge()
        : m_listener(QStringLiteral("W"), QWebSocketServer::NonSecureMode),
          m_page(QStringLiteral("page"), QWebSocketServer::NonSecureMode) {
        QObject::connect(&m_listener, &QWebSocketServer::newConnection, &m_listener, [this] {
            while (QWebSocket* inbound = m_listener.nextPendingConnection()) {
                m_inbound = inbound;
                QObject::connect(inbound, &QWebSocket::textMessageReceived, inbound, [this](const QString& frame) {
                    record(frame);
                    if (m_listening)
                        m_listening->sendTextMessage(frame);
                });
            }
        });
        QObject::connect(&m_page, &QWebSocketServer::newConnection, &m_page, [this] {
            while (QWebSocket* page = m_page.nextPendingConnection())
                take(page);
        });
    }

    bool listen() {
        return m_listener.listen(kBrowserAddress, SignalingService::kPort) && m_page.listen(kBrowserAddress, 0);
    }
    QString pageUrl() const { return QStringLiteral("ws://%1:%2").arg(kBrowserAddress.toString()).arg(m_page.serverPort()); }

    // What the client sent to W, in order.
    QList<nlohmann::json> fromClient;

private:
    void record(const QString& frame) {
        const auto message = nlohmann::json::parse(frame.toStdString(), nullptr, false);
        if (message.is_object())
            fromClient << message;
    }

    void take(QWebSocket* page) {
        const QUrl url = page->requestUrl();
        if (url.path() == QLatin1String("/listen")) {
            m_listening = page;
            QObject::connect(page, &QWebSocket::textMessageReceived, page, [this](const QString& frame) {
                if (m_inbound)
                    m_inbound->sendTextMessage(frame);
            });
            return;
        }
        // The page dials: frames wait until the connection to the host is open.
        auto* out = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, page);
        auto waiting = std::make_shared<QStringList>();
        QObject::connect(page, &QWebSocket::textMessageReceived, out, [out, waiting](const QString& frame) {
            if (out->state() == QAbstractSocket::ConnectedState)
                out->sendTextMessage(frame);
            else
                waiting->append(frame);
        });
        QObject::connect(out, &QWebSocket::connected, out, [out, waiting] {
            for (const QString& frame : std::exchange(*waiting, {}))
                out->sendTextMessage(frame);
        });
        QObject::connect(out, &QWebSocket::textMessageReceived, page, [this, page](const QString& frame) {
            record(frame);
            page->sendTextMessage(frame);
        });
        QObject::connect(out, &QWebSocket::disconnected, page, [page] { page->close(); });
        QObject::connect(page, &QWebSocket::disconnected, out, [out] { out->close(); });
        const QString host = QUrlQuery(url).queryItemValue(QStringLiteral("host"));
        out->open(QUrl(QStringLiteral("ws://%1:%2").arg(host).arg(SignalingService::kPort)));
    }

    QWebSocketServer m_listener;
    QWebSocketServer m_page;
    QPointer<QWebSocket> m_listening;
    QPointer<QWebSocket> m_inbound;
};

// The page's console goes to the test's log.
class LoggedPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                  const QString&) override {
        qInfo().noquote() << "page:" << line << message;
    }
};

// Device W: the page, served on W's address, in a profile of its own.
class Browser {
public:
    Browser() : m_page(&m_profile) {
        QFile file(QStringLiteral(BROWSER_PEER_PAGE));
        if (file.open(QIODevice::ReadOnly))
            m_html = file.readAll();
        m_server.route(QStringLiteral("/peer.html"), [this] { return QHttpServerResponse("text/html", m_html); });
        m_port = m_server.listen(kBrowserAddress, 0);
        // Camera and microphone are the engine's fake devices; the page may use them.
        QObject::connect(&m_page, &QWebEnginePage::featurePermissionRequested, &m_page,
                         [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                             m_page.setFeaturePermission(origin, feature, QWebEnginePage::PermissionGrantedByUser);
                         });
        QObject::connect(&m_page, &QWebEnginePage::loadFinished, &m_page, [this](bool ok) { m_loaded = ok ? 1 : -1; });
        m_page.setVisible(true);
    }

    // Loads the page and starts it on `bridge`; false when that failed.
    bool start(const QString& bridge) {
        if (m_html.isEmpty() || !m_port)
            return false;
        m_page.load(QUrl(QStringLiteral("http://%1:%2/peer.html").arg(kBrowserAddress.toString()).arg(m_port)));
        if (!QTest::qWaitFor([this] { return m_loaded != 0; }, kLimitMs) || m_loaded < 0)
            return false;
        run(QStringLiteral("peer.start('%1')").arg(bridge));
        return waitForEvent(QStringLiteral("listening"));
    }

    // Runs `script` on the page; an async step's failure lands in its events.
    void run(const QString& script) {
        m_page.runJavaScript(QStringLiteral("Promise.resolve(%1).catch(e => peer.fail(e))").arg(script));
    }

    // The page's state (see peer.html), read now; empty when the page did
    // not answer in time (an answer after that lands in `read` alone).
    QJsonObject report() {
        const auto read = std::make_shared<std::optional<QString>>();
        m_page.runJavaScript(QStringLiteral("peer.report()"), [read](const QVariant& value) { *read = value.toString(); });
        if (!QTest::qWaitFor([&] { return read->has_value(); }, 5000))
            return {};
        return QJsonDocument::fromJson(read->value().toUtf8()).object();
    }

    int number(const char* key) { return report().value(QLatin1String(key)).toInt(); }
    QString text(const char* key) { return report().value(QLatin1String(key)).toString(); }
    QJsonObject pair() { return report().value(QStringLiteral("pair")).toObject(); }

    // Whether the middle of the picture the page shows is near `colour`
    // (it went through a lossy encoder).
    bool shows(const QColor& colour) {
        const QJsonArray middle = report().value(QStringLiteral("middle")).toArray();
        return middle.size() == 3 &&
               fixtures::nearColour(QColor(middle[0].toInt(), middle[1].toInt(), middle[2].toInt()), colour, 64);
    }

    QStringList events() {
        QStringList all;
        for (const QJsonValue& event : report().value(QStringLiteral("events")).toArray())
            all << event.toString();
        return all;
    }

    bool waitForEvent(const QString& event) {
        return QTest::qWaitFor([&] { return events().contains(event); }, kLimitMs);
    }

private:
    QWebEngineProfile m_profile; // off the record
    LoggedPage m_page;
    QHttpServer m_server;
    QByteArray m_html;
    quint16 m_port = 0;
    int m_loaded = 0;
};

} // namespace

class WebRtcInteropTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Client> client;
    std::unique_ptr<Bridge> bridge;
    std::unique_ptr<Browser> browser;

    // Both sides decode the other's pictures, and the page the client's sound;
    // the page shows them as the stream the client sent, `sent`.
    void picturesBothWays(const VideoSurface* atClient, const StreamPtr& sent) {
        QTRY_VERIFY_WITH_TIMEOUT(atClient && atClient->hasFrame(), kLimitMs);
        QCOMPARE(atClient->frameSize(), QSize(640, 480));
        QDir().mkpath(QStringLiteral(ARTIFACTS_DIR));
        QVERIFY(atClient->frame().save(QStringLiteral(ARTIFACTS_DIR "/interop-browser-frame.png")));
        QTRY_VERIFY_WITH_TIMEOUT(browser->number("videoWidth") > 0, kLimitMs);
        // The client's camera is red.
        QTRY_VERIFY_WITH_TIMEOUT(browser->shows(Qt::red), kLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(browser->number("framesDecoded") > 0, kLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(browser->number("audioPackets") > 0, kLimitMs);
        QCOMPARE(browser->number("withoutStream"), 0);
        QVERIFY(sent);
        QCOMPARE(browser->text("streamId"), sent->id());
    }

    // The page took every candidate the client sent, and there were some.
    void candidatesTaken() {
        const QJsonObject report = browser->report();
        QCOMPARE(report.value(QStringLiteral("early")).toInt(), 0);
        QCOMPARE(report.value(QStringLiteral("dropped")).toInt(), 0);
        QVERIFY(report.value(QStringLiteral("added")).toInt() > 0);
    }

    // The page's second video section comes to the client as a track of its
    // own, with the page's green pictures.
    void secondTrackShowsGreen() {
        const StreamPtr remote = client->calls->remoteRenderer()->stream();
        QVERIFY(remote);
        QTRY_COMPARE_WITH_TIMEOUT(remote->videoTracks().size(), 2, kLimitMs);
        auto second = std::make_shared<CountingSink>();
        remote->videoTracks().at(1)->addFrameSink(second);
        QTRY_VERIFY_WITH_TIMEOUT(second->count() > 5, kLimitMs);
        const QImage shared = second->last();
        QVERIFY(fixtures::nearColour(shared.pixelColor(shared.width() / 2, shared.height() / 2), Qt::green,
                                     64));
        remote->videoTracks().at(1)->removeFrameSink(second.get());
    }

    void chatBothWays() {
        QTRY_COMPARE_WITH_TIMEOUT(browser->text("channel"), QStringLiteral("open"), kLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(client->calls->dataChannel() &&
                                     client->calls->dataChannel()->state() == DataChannelState::Open,
                                 kLimitMs);
        client->calls->sendMessage(QStringLiteral("hello from the client"));
        QTRY_COMPARE_WITH_TIMEOUT(browser->report().value(QStringLiteral("texts")).toArray(),
                                  QJsonArray{QStringLiteral("hello from the client")}, kLimitMs);
        browser->run(QStringLiteral("peer.say('Grüße vom Browser ✓')"));
        QTRY_COMPARE_WITH_TIMEOUT(client->texts, QStringList{QStringLiteral("Grüße vom Browser ✓")}, kLimitMs);
    }

private slots:
    void initTestCase() {
        CORVANE_REQUIRE_PRIVATE_NETWORK();
        config = Config{};
    }

    void init() {
        client = std::make_unique<Client>();
        QVERIFY(client->listener.start());
        bridge = std::make_unique<Bridge>();
        QVERIFY(bridge->listen());
        browser = std::make_unique<Browser>();
        QVERIFY2(browser->start(bridge->pageUrl()), "the page did not start");
    }

    void cleanup() {
        fixtures::await(client->calls->hangUp(false));
        fixtures::await(client->conference->leaveRoom());
        browser.reset();
        bridge.reset();
        client.reset();
    }

    void clientCalls_data() {
        QTest::addColumn<bool>("video");
        QTest::addRow("chat") << false;
        QTest::addRow("video") << true;
    }
    void clientCalls() {
        QFETCH(bool, video);
        if (video) {
            auto placing = client->calls->startCall(kBrowserAddress.toString());
            fixtures::await(std::move(placing), std::chrono::milliseconds(kLimitMs));
        } else {
            auto opening = client->calls->startDataCall(kBrowserAddress.toString(), kBrowserDevice, kNetId);
            fixtures::await(std::move(opening), std::chrono::milliseconds(kLimitMs));
        }
        QVERIFY2(browser->waitForEvent(video ? QStringLiteral("answered a video call") : QStringLiteral("answered a chat")),
                 qPrintable(browser->events().join(QStringLiteral(" | "))));
        QTRY_COMPARE_WITH_TIMEOUT(browser->text("remoteName"), QStringLiteral("Client"), kLimitMs);
        QTRY_COMPARE_WITH_TIMEOUT(client->calls->remoteName(), QStringLiteral("Browser"), kLimitMs);
        if (video) {
            QTRY_VERIFY_WITH_TIMEOUT(client->calls->inCall(), kLimitMs);
            QVERIFY(!client->calls->isLoopback());
            QCOMPARE(client->calls->statusText(), QString());
            STEP(picturesBothWays(client->calls->remoteRenderer(), client->calls->localPresentationStream()));
        }
        STEP(chatBothWays());
        STEP(candidatesTaken());
        const QString order = candidatesAfterDescription(typesOf(bridge->fromClient));
        QVERIFY2(order.isEmpty(), qPrintable(order));

        // The page hangs up: its farewell ends the client's call.
        const int ended = client->ended;
        browser->run(QStringLiteral("peer.bye()"));
        QTRY_VERIFY_WITH_TIMEOUT(client->ended > ended, kLimitMs);
        QVERIFY(!client->calls->peerConnection());
    }

    // The page's engine numbers Opus 111 and VP8 96. Other engines number
    // them otherwise: with `opus` and `vp8` set, the page renumbers its offer
    // as such an engine would, VP8 after the other video codecs, and the
    // client answers with those numbers.
    void pageCalls_data() {
        QTest::addColumn<bool>("video");
        QTest::addColumn<int>("opus");
        QTest::addColumn<int>("vp8");
        QTest::addRow("chat") << false << 0 << 0;
        QTest::addRow("video") << true << 0 << 0;
        QTest::addRow("video, Opus 109 and VP8 120 listed last") << true << 109 << 120;
    }
    void pageCalls() {
        QFETCH(bool, video);
        QFETCH(int, opus);
        QFETCH(int, vp8);
        const QString numbers =
            opus ? QStringLiteral("{opus: %1, vp8: %2, vp8Last: true}").arg(opus).arg(vp8) : QStringLiteral("null");
        browser->run(QStringLiteral("peer.dial('%1', '%2', %3)")
                         .arg(kClientAddress.toString(), video ? QStringLiteral("video") : QStringLiteral("chat"), numbers));
        QTRY_COMPARE_WITH_TIMEOUT(client->incoming, 1, kLimitMs);
        QCOMPARE(client->calls->pendingVideoOffer(), video);
        QCOMPARE(client->calls->pendingTextOffer(), !video);
        QTRY_COMPARE_WITH_TIMEOUT(client->calls->remoteName(), QStringLiteral("Browser"), kLimitMs);
        if (video)
            fixtures::await(client->calls->initCamera());
        fixtures::await(client->calls->acceptCall());
        QTRY_COMPARE_WITH_TIMEOUT(browser->text("remoteName"), QStringLiteral("Client"), kLimitMs);
        if (opus) {
            // The offer the client answered numbered them so.
            QString answer;
            for (const nlohmann::json& frame : bridge->fromClient)
                if (frame.value("type", "") == "answer")
                    answer = QString::fromStdString(frame.value("sdp", ""));
            for (const QString& codec : {QStringLiteral("a=rtpmap:%1 OPUS/48000/2").arg(opus),
                                         QStringLiteral("a=rtpmap:%1 VP8/90000").arg(vp8)})
                QVERIFY2(answer.contains(codec), qPrintable(answer));
        }
        if (video) {
            QTRY_VERIFY_WITH_TIMEOUT(client->calls->inCall(), kLimitMs);
            STEP(picturesBothWays(client->calls->remoteRenderer(), client->calls->localPresentationStream()));
        }
        STEP(chatBothWays());
        STEP(candidatesTaken());
        const QString order = candidatesAfterDescription(typesOf(bridge->fromClient));
        QVERIFY2(order.isEmpty(), qPrintable(order));

        // The client hangs up: its farewell ends the page's call.
        fixtures::await(client->calls->hangUp());
        QTRY_COMPARE_WITH_TIMEOUT(browser->number("ended"), 1, kLimitMs);
    }

    // During a call the page offers again, as other engines do when their
    // media change, in a call either side placed. Each offer is answered,
    // the page takes the answer, and the call goes on: a section the page
    // stops sending on goes on carrying the client's pictures while the
    // client shows the page's black, and the page's pictures resume when it
    // sends on it again; a section the page adds carries its pictures to the
    // client, and is rejected once the page stops it; an ICE restart gets
    // fresh credentials and the connection moves to them. The answers keep
    // the DTLS roles of the association.
    void pageOffersAgain_data() {
        QTest::addColumn<bool>("clientPlaced");
        QTest::addColumn<QString>("change");
        for (const bool clientPlaced : {true, false}) {
            const char* placed = clientPlaced ? "client placed" : "page placed";
            for (const char* change : {"camera off", "second video", "ice restart"})
                QTest::addRow("%s, %s", placed, change) << clientPlaced << QString::fromLatin1(change);
        }
    }
    void pageOffersAgain() {
        QFETCH(bool, clientPlaced);
        QFETCH(QString, change);
        if (clientPlaced) {
            auto placing = client->calls->startCall(kBrowserAddress.toString());
            fixtures::await(std::move(placing), std::chrono::milliseconds(kLimitMs));
            QVERIFY(browser->waitForEvent(QStringLiteral("answered a video call")));
        } else {
            browser->run(QStringLiteral("peer.dial('%1', 'video', null)").arg(kClientAddress.toString()));
            QTRY_COMPARE_WITH_TIMEOUT(client->incoming, 1, kLimitMs);
            fixtures::await(client->calls->initCamera());
            fixtures::await(client->calls->acceptCall());
        }
        QTRY_VERIFY_WITH_TIMEOUT(client->calls->inCall(), kLimitMs);
        STEP(picturesBothWays(client->calls->remoteRenderer(), client->calls->localPresentationStream()));
        QTRY_COMPARE_WITH_TIMEOUT(browser->text("connection"), QStringLiteral("connected"), kLimitMs);
        // The page offers again and takes the client's answer.
        const auto offerAgain = [&](const QString& what) {
            const int answers = browser->number("answers");
            browser->run(QStringLiteral("peer.offerAgain('%1')").arg(what));
            QVERIFY2(browser->waitForEvent(QStringLiteral("offered again: ") + what),
                     qPrintable(browser->events().join(QStringLiteral(" | "))));
            QTRY_VERIFY2_WITH_TIMEOUT(browser->number("answers") > answers,
                                      qPrintable(browser->events().join(QStringLiteral(" | "))), kLimitMs);
        };
        // The DTLS role the client took: the other side's of the page's
        // answer, or that of its own answer.
        const QString firstSetup =
            clientPlaced ? browser->text("described") : answersIn(bridge->fromClient).value(0);
        const QString setup = attributeOf(firstSetup, QStringLiteral("setup"));
        QVERIFY2(setup == QLatin1String("active") || setup == QLatin1String("passive"),
                 qPrintable(firstSetup));
        const QString role = !clientPlaced                      ? setup
                             : setup == QLatin1String("active") ? QStringLiteral("passive")
                                                                : QStringLiteral("active");

        const QString before =
            descriptionsIn(bridge->fromClient).value(descriptionsIn(bridge->fromClient).size() - 1);
        const QString pairBefore = browser->pair().value(QStringLiteral("id")).toString();
        STEP(offerAgain(change));
        const QString answer = answersIn(bridge->fromClient).value(answersIn(bridge->fromClient).size() - 1);
        QCOMPARE(attributeOf(answer, QStringLiteral("setup")), role);
        const int decoded = browser->number("framesDecoded");
        QSignalSpy frames(client->calls->remoteRenderer(), &VideoSurface::frameChanged);
        if (change == QLatin1String("camera off")) {
            // The page stopped sending on the section: it still receives on
            // it, and the client shows no picture of the page's.
            QVERIFY2(answer.contains(QLatin1String("a=sendonly")), qPrintable(answer));
            QTRY_VERIFY_WITH_TIMEOUT(browser->number("framesDecoded") > decoded + 10, kLimitMs);
            QTRY_VERIFY_WITH_TIMEOUT(isBlack(client->calls->remoteRenderer()->frame()), kLimitMs);
            // It sends its camera on it again: its pictures resume.
            STEP(offerAgain(QStringLiteral("camera on")));
            frames.clear();
            QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 10, kLimitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!isBlack(client->calls->remoteRenderer()->frame()), kLimitMs);
        } else if (change == QLatin1String("second video")) {
            // The new section's pictures, green, come as a track of their own.
            STEP(secondTrackShowsGreen());
            QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 10, kLimitMs);
            // The page stops that section: the answer rejects it too, and
            // the camera's pictures go on.
            STEP(offerAgain(QStringLiteral("second video off")));
            const QString ended = answersIn(bridge->fromClient).last();
            const QString stopped = ended.split(QStringLiteral("\r\nm=")).last();
            QVERIFY2(stopped.startsWith(QLatin1String("video 0 ")), qPrintable(ended));
            const QString mid = attributeOf(stopped, QStringLiteral("mid"));
            QVERIFY2(!mid.isEmpty() && !attributeOf(ended, QStringLiteral("group")).split(' ').contains(mid),
                     qPrintable(ended));
            frames.clear();
            QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 10, kLimitMs);
        } else {
            // Fresh credentials, and the page moves to them.
            for (const QString key : {QStringLiteral("ice-ufrag"), QStringLiteral("ice-pwd")}) {
                QVERIFY(!attributeOf(answer, key).isEmpty());
                QVERIFY2(attributeOf(answer, key) != attributeOf(before, key), qPrintable(answer));
            }
            // A pair of the new credentials is checked: the client answers
            // its checks.
            const auto moved = [&] {
                const QJsonObject pair = browser->pair();
                return pair.value(QStringLiteral("id")).toString() != pairBefore &&
                       pair.value(QStringLiteral("state")).toString() == QLatin1String("succeeded") &&
                       pair.value(QStringLiteral("responsesReceived")).toInt() > 0;
            };
            QTRY_VERIFY2_WITH_TIMEOUT(
                moved(), qPrintable(pairBefore + QJsonDocument(browser->pair()).toJson()), kLimitMs);
            // The client's media follows: it reaches the page on that pair,
            // not on the page's old socket, which the page may still read.
            const auto carries = [&] {
                const QJsonObject pair = browser->pair();
                return pair.value(QStringLiteral("id")).toString() != pairBefore &&
                       pair.value(QStringLiteral("packetsReceived")).toInt() > 100;
            };
            QTRY_VERIFY2_WITH_TIMEOUT(
                carries(), qPrintable(pairBefore + QJsonDocument(browser->pair()).toJson()), kLimitMs);
            QTRY_VERIFY_WITH_TIMEOUT(browser->number("framesDecoded") > decoded + 10, kLimitMs);
            QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 10, kLimitMs);
            // A later offer without a restart is answered with the same
            // credentials, and the page takes that answer.
            STEP(offerAgain(QStringLiteral("camera off")));
            const QString later = answersIn(bridge->fromClient).last();
            for (const QString key : {QStringLiteral("ice-ufrag"), QStringLiteral("ice-pwd")})
                QVERIFY2(attributeOf(later, key) == attributeOf(answer, key), qPrintable(answer + later));
            QTRY_VERIFY_WITH_TIMEOUT(browser->number("framesDecoded") > decoded + 30, kLimitMs);
        }
        QCOMPARE(browser->text("connection"), QStringLiteral("connected"));
        QCOMPARE(client->calls->peerConnection()->connectionState(), PeerConnectionState::Connected);
        const QStringList events = browser->events();
        QVERIFY2(std::none_of(events.begin(), events.end(),
                              [](const QString& event) { return event.startsWith(QLatin1String("failed")); }),
                 qPrintable(events.join(QStringLiteral(" | "))));

        // The client hangs up: its farewell ends the page's call.
        fixtures::await(client->calls->hangUp());
        QTRY_COMPARE_WITH_TIMEOUT(browser->number("ended"), 1, kLimitMs);
    }

    // The page adds a section as other engines do: bundle-only (port 0,
    // "a=bundle-only", its mid in the bundle), whose pictures the client
    // shows beside the camera's; or in VP9 alone, which the client refuses
    // and the page repeats, rejected and without ICE lines, in its next
    // offer. The client answers each later offer, and the call goes on.
    // Before, the bundle-only section was refused, and webrtcbin refused
    // the offer that repeated the refused one: the call ended.
    void pageAddsSectionsAsOtherEnginesDo_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("refused");
        QTest::addRow("bundle-only") << "bundle-only video" << false;
        QTest::addRow("VP9 alone") << "VP9 video" << true;
    }
    void pageAddsSectionsAsOtherEnginesDo() {
        QFETCH(QString, change);
        QFETCH(bool, refused);
        browser->run(QStringLiteral("peer.dial('%1', 'video', null)").arg(kClientAddress.toString()));
        QTRY_COMPARE_WITH_TIMEOUT(client->incoming, 1, kLimitMs);
        fixtures::await(client->calls->initCamera());
        fixtures::await(client->calls->acceptCall());
        QTRY_VERIFY_WITH_TIMEOUT(client->calls->inCall(), kLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(client->calls->remoteRenderer()->hasFrame(), kLimitMs);
        const auto offerAgain = [&](const QString& what) {
            const int answers = browser->number("answers");
            browser->run(QStringLiteral("peer.offerAgain('%1')").arg(what));
            QTRY_VERIFY2_WITH_TIMEOUT(browser->number("answers") > answers,
                                      qPrintable(browser->events().join(QStringLiteral(" | "))), kLimitMs);
        };
        STEP(offerAgain(change));
        const QString answer = answersIn(bridge->fromClient).last();
        const QString added = answer.split(QStringLiteral("\r\nm=")).last();
        const QString mid = attributeOf(added, QStringLiteral("mid"));
        const QStringList bundled = attributeOf(answer, QStringLiteral("group")).split(QLatin1Char(' '));
        QVERIFY2(!mid.isEmpty() && added.startsWith(QLatin1String("video 0 ")) == refused &&
                     bundled.contains(mid) != refused,
                 qPrintable(answer));
        QVERIFY(client->calls->remoteRenderer()->stream());
        if (!refused)
            STEP(secondTrackShowsGreen());
        // The next offer is answered too, and the camera's pictures go on.
        STEP(offerAgain(QStringLiteral("ice restart")));
        QSignalSpy frames(client->calls->remoteRenderer(), &VideoSurface::frameChanged);
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 10, kLimitMs);
        QVERIFY(client->calls->peerConnection());
        QCOMPARE(client->ended, 0);
        QTRY_COMPARE_WITH_TIMEOUT(browser->text("connection"), QStringLiteral("connected"), kLimitMs);
    }

    // The page calls with its camera off (its video section only receives)
    // and turns it on later: the client answers that offer sending and
    // receiving, and shows the page's pictures, the call's sound going on.
    // Before, the answer stayed "sendonly": the page sent nothing and the
    // client's screen stayed black.
    void pageTurnsItsCameraOnLater() {
        browser->run(QStringLiteral("peer.dial('%1', 'camera off', null)").arg(kClientAddress.toString()));
        QTRY_COMPARE_WITH_TIMEOUT(client->incoming, 1, kLimitMs);
        QVERIFY(client->calls->pendingVideoOffer());
        fixtures::await(client->calls->initCamera());
        fixtures::await(client->calls->acceptCall());
        QTRY_VERIFY_WITH_TIMEOUT(client->calls->inCall(), kLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(browser->shows(Qt::red), kLimitMs);
        const QString first = answersIn(bridge->fromClient).value(0);
        QVERIFY2(sectionOf(first, QStringLiteral("video")).contains(QLatin1String("a=sendonly")),
                 qPrintable(first));
        QVERIFY(!client->calls->remoteRenderer()->hasFrame());

        const int answers = browser->number("answers");
        browser->run(QStringLiteral("peer.offerAgain('camera on')"));
        QTRY_VERIFY2_WITH_TIMEOUT(browser->number("answers") > answers,
                                  qPrintable(browser->events().join(QStringLiteral(" | "))), kLimitMs);
        const QString later = answersIn(bridge->fromClient).last();
        QVERIFY2(sectionOf(later, QStringLiteral("video")).contains(QLatin1String("a=sendrecv")),
                 qPrintable(later));
        QTRY_VERIFY_WITH_TIMEOUT(client->calls->remoteRenderer()->hasFrame(), kLimitMs);
        QSignalSpy frames(client->calls->remoteRenderer(), &VideoSurface::frameChanged);
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 10, kLimitMs);
        QVERIFY(!isBlack(client->calls->remoteRenderer()->frame()));
        QTRY_VERIFY_WITH_TIMEOUT(browser->number("audioPackets") > 50, kLimitMs);
        QVERIFY(client->calls->remoteStream() && client->calls->remoteStream()->firstAudioTrack());
        QCOMPARE(client->calls->peerConnection()->connectionState(), PeerConnectionState::Connected);
        const QStringList events = browser->events();
        QVERIFY2(std::none_of(events.begin(), events.end(),
                              [](const QString& event) { return event.startsWith(QLatin1String("failed")); }),
                 qPrintable(events.join(QStringLiteral(" | "))));
    }

    // Another engine may offer a kind only in codecs the client has not
    // (video as VP9 or H264 alone, sound without Opus). The client's answer
    // refuses that section (port 0, out of the bundle; the page's sound
    // section, which the bundle is named after, is answered inactive) and
    // the call goes on with the other kind both ways, for its whole length:
    // a section the client cannot decode no longer stops the transport they
    // share. The client says why the peer's picture or sound is missing.
    void pageOffersWithoutOurCodec_data() {
        QTest::addColumn<QString>("only");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<bool>("bundleTag");
        QTest::addColumn<QString>("note");
        const QString noPicture =
            QStringLiteral("The other side sends video in a format this computer cannot show");
        QTest::addRow("video as VP9 alone") << "{video: 'video/VP9'}"
                                            << "video" << false << noPicture;
        QTest::addRow("video as H264 alone") << "{video: 'video/H264'}"
                                             << "video" << false << noPicture;
        QTest::addRow("sound without Opus")
            << "{audio: 'audio/PCMU'}"
            << "audio" << true
            << QStringLiteral("The other side sends sound in a format this computer cannot play");
    }
    void pageOffersWithoutOurCodec() {
        QFETCH(QString, only);
        QFETCH(QString, refused);
        QFETCH(bool, bundleTag);
        QFETCH(QString, note);
        browser->run(
            QStringLiteral("peer.dial('%1', 'video', null, %2)").arg(kClientAddress.toString(), only));
        const auto lacksCodec = [this] { return browser->events().join(' ').contains("this engine has no"); };
        QTRY_VERIFY_WITH_TIMEOUT(client->incoming == 1 || lacksCodec(), kLimitMs);
        if (lacksCodec())
            QSKIP(qPrintable(browser->events().join(QStringLiteral(" | "))));
        fixtures::await(client->calls->initCamera());
        fixtures::await(client->calls->acceptCall());
        QTRY_VERIFY_WITH_TIMEOUT(client->calls->inCall(), kLimitMs);

        QString answer;
        for (const nlohmann::json& frame : bridge->fromClient)
            if (frame.value("type", "") == "answer")
                answer = QString::fromStdString(frame.value("sdp", ""));
        const QString section = sectionOf(answer, refused);
        static const QRegularExpression midLine(QStringLiteral("^a=mid:(\\S+)\r$"),
                                                QRegularExpression::MultilineOption);
        const QString mid = midLine.match(section).captured(1);
        static const QRegularExpression bundleLine(QStringLiteral("^a=group:BUNDLE (.*)\r$"),
                                                   QRegularExpression::MultilineOption);
        const QStringList bundled = bundleLine.match(answer).captured(1).split(QLatin1Char(' '));
        QVERIFY2(!mid.isEmpty(), qPrintable(answer));
        if (bundleTag) {
            QVERIFY2((section + QLatin1String("\r\n")).contains(QLatin1String("\r\na=inactive\r\n")) &&
                         bundled.value(0) == mid,
                     qPrintable(answer));
        } else {
            QVERIFY2(section.startsWith(QStringLiteral("m=%1 0 ").arg(refused)), qPrintable(answer));
            QVERIFY2(!bundled.contains(mid), qPrintable(answer));
        }

        // The other kind flows both ways for several seconds, well past the
        // moment the first packet of the refused kind stopped the transport.
        int atClient = 0;
        const QObject counting; // the counters' connections end with the test
        if (refused == QLatin1String("video")) {
            const StreamPtr remote = client->calls->remoteStream();
            QVERIFY(remote && remote->firstAudioTrack());
            connect(remote->firstAudioTrack().get(), &MediaTrack::audioLevelChanged, &counting,
                    [&atClient](double level) { atClient += level > 0; });
            // 50 packets a second, 10 level readings.
            QTRY_VERIFY_WITH_TIMEOUT(browser->number("audioPackets") > 300, 3 * kLimitMs);
            QTRY_VERIFY_WITH_TIMEOUT(atClient > 60, 3 * kLimitMs);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(client->calls->remoteRenderer()->hasFrame(), kLimitMs);
            connect(client->calls->remoteRenderer(), &VideoSurface::frameChanged, &counting,
                    [&atClient] { ++atClient; });
            QTRY_VERIFY_WITH_TIMEOUT(browser->number("framesDecoded") > 120, 3 * kLimitMs);
            QTRY_VERIFY_WITH_TIMEOUT(atClient > 120, 3 * kLimitMs);
        }
        QCOMPARE(browser->text("connection"), QStringLiteral("connected"));
        QCOMPARE(client->calls->peerConnection()->connectionState(), PeerConnectionState::Connected);
        QCOMPARE(client->calls->remoteMediaNote(), note);
    }

    // The page is in the room first; the client joins later and so makes the
    // offer.
    void clientOffersInAConference() {
        fixtures::ConferenceServer server;
        QVERIFY(server.listen(kBrowserAddress));
        browser->run(QStringLiteral("peer.join('%1', '%2')").arg(server.url(), kNetId));
        QTRY_VERIFY_WITH_TIMEOUT(!browser->text("myId").isEmpty(), kLimitMs);
        const QString pageId = browser->text("myId");
        QTRY_VERIFY_WITH_TIMEOUT(server.participants().count(pageId) && !server.participants().at(pageId).room.isEmpty(),
                                 kLimitMs);
        fixtures::await(client->conference->initLocal());
        fixtures::await(client->conference->joinRoom(server.url(), kNetId));
        QVERIFY2(browser->waitForEvent(QStringLiteral("answered a video call")),
                 qPrintable(browser->events().join(QStringLiteral(" | "))));
        QTRY_COMPARE_WITH_TIMEOUT(client->conference->participants().size(), 1, kLimitMs);
        const ConferenceParticipant atClient = client->conference->participants().first();
        QCOMPARE(atClient.id, pageId);
        QCOMPARE(atClient.name, QStringLiteral("Browser"));
        STEP(picturesBothWays(atClient.renderer, client->conference->localPresentationStream()));
        STEP(candidatesTaken());

        QList<nlohmann::json> sent;
        const QString clientId = client->conference->myId();
        for (const auto& [from, message] : server.received)
            if (from == clientId)
                sent << message;
        const QStringList types = typesOf(sent);
        QVERIFY2(types.contains(QStringLiteral("offer")), qPrintable(types.join(' ')));
        const QString order = candidatesAfterDescription(types);
        QVERIFY2(order.isEmpty(), qPrintable(order));

        fixtures::await(client->conference->leaveRoom());
        QTRY_COMPARE_WITH_TIMEOUT(browser->number("ended"), 1, kLimitMs);
    }
};

int main(int argc, char** argv) {
    ::fixtures::enterPrivateNetwork();
    // The browser device is at 127.0.0.1: what it sends to A leaves from there.
    if (::fixtures::privateNetworkRefusal().empty())
        ::fixtures::privateNetworkRefusal() =
            ::fixtures::netns::ip({"route", "del", "local", "127.0.0.2", "table", "local"});
    if (::fixtures::privateNetworkRefusal().empty())
        ::fixtures::privateNetworkRefusal() = ::fixtures::netns::checkSource("127.0.0.2", "127.0.0.1");
    // In the namespace this process is root, which the engine's sandbox
    // refuses; the namespace confines the page instead. The engine's fake
    // camera and microphone, granted without asking; its candidates on the
    // loopback address, which it leaves out otherwise, as they are, not
    // hidden behind mDNS names.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --no-sandbox --use-fake-device-for-media-stream --use-fake-ui-for-media-stream"
             " --allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    platform::prepareWebViews();
    QGuiApplication app(argc, argv);
    WebRtcInteropTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webrtc_interop.moc"
