// The WebRTC engine on webrtcbin: two peer connections in this process, A on
// 127.0.0.2 and B on 127.0.0.3, negotiate a data-only connection with the
// offer, the answer and the candidates handed over directly, and chat over
// the "chat" channel; a call sends each side's test camera to the other. All traffic stays on loopback, inside a private network
// namespace where one can be made (fixtures/netns.h).

#include "fixtures/colours.h"
#include "fixtures/await.h"
#include "fixtures/netns.h"

#include "calls/call_service.h"
#include "calls/gst_media.h"
#include "calls/gst_webrtc_engine.h"
#include "utilities/exceptions.h"

#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

using namespace corvane;

namespace {

const QHostAddress kA(QStringLiteral("127.0.0.2"));
const QHostAddress kB(QStringLiteral("127.0.0.3"));
constexpr int kLimitMs = 20000;
constexpr int kMediaLimitMs = 15000;

// One side of a call as the test sees it.
struct Side {
    std::unique_ptr<PeerConnection> pc;
    QPointer<DataChannel> channel;
    QList<IceCandidate> gathered;
    QList<bool> accepted; // what the other side's engine said to each of them
    QStringList received;
};

void watch(Side& side, DataChannel* channel) {
    side.channel = channel;
    QObject::connect(channel, &DataChannel::messageReceived, [&side](const QString& text) { side.received << text; });
}

// Every candidate `from` gathers goes straight to `to`, as trickle ICE does.
void trickle(Side& from, Side& to) {
    QObject::connect(from.pc.get(), &PeerConnection::localCandidate, [&from, &to](const IceCandidate& candidate) {
        from.gathered << candidate;
        from.accepted << fixtures::await(to.pc->addIceCandidate(candidate));
    });
}

GstWebRtcEngine::Options silent() {
    GstWebRtcEngine::Options options;
    options.playRemoteAudio = false;
    return options;
}

GstMediaProvider::Options testCamera(const QString& camera) {
    GstMediaProvider::Options options;
    options.testSources = true;
    options.testCamera = camera;
    options.testScreen = QStringLiteral("green");
    return options;
}

// The tracks the peer sent, and a surface on the peer's stream.
struct Received {
    QList<TrackPtr> tracks;
    StreamPtr stream;
    std::unique_ptr<VideoSurface> surface;
};

void receive(Side& side, Received& received) {
    QObject::connect(side.pc.get(), &PeerConnection::trackArrived,
                     [&received](const TrackPtr& track, const QList<StreamPtr>& streams) {
                         received.tracks << track;
                         QCOMPARE(streams.size(), 1);
                         if (!received.stream) {
                             received.stream = streams.first();
                             received.surface = std::make_unique<VideoSurface>();
                             fixtures::await(received.surface->initialize());
                             received.surface->attach(received.stream);
                         }
                         QCOMPARE(streams.first(), received.stream);
                     });
}

// Whether the middle of what `received` shows is near `wanted`.
bool shows(const Received& received, const QColor& wanted) {
    if (!received.surface || !received.surface->hasFrame())
        return false;
    // Within 48 steps of each channel.
    return fixtures::nearColour(fixtures::middleColour(*received.surface), wanted, 49);
}

// The media sections of `sdp`: "audio", "video", "application", in order.
QStringList sectionsOf(const QString& sdp) {
    QStringList kinds;
    static const QRegularExpression mline(QStringLiteral("^m=(\\w+) "), QRegularExpression::MultilineOption);
    for (auto match = mline.globalMatch(sdp); match.hasNext();)
        kinds << match.next().captured(1);
    return kinds;
}

// The direction attribute of each media section of `sdp`, in order.
QStringList directionsOf(const QString& sdp) {
    QStringList directions;
    const QStringList sections = sdp.split(QStringLiteral("\r\nm="));
    for (qsizetype i = 1; i < sections.size(); ++i) {
        static const QRegularExpression direction(QStringLiteral("a=(sendrecv|sendonly|recvonly|inactive)"));
        directions << direction.match(sections[i]).captured(1);
    }
    return directions;
}

// The text of the first "m=<kind>" section of `sdp`, empty when it has none.
QString sectionOf(const QString& sdp, const QString& kind) {
    for (const QString& section : sdp.split(QStringLiteral("\r\nm=")))
        if (section.startsWith(kind + QLatin1Char(' ')))
            return QStringLiteral("m=") + section;
    return {};
}

// What a peer needs of a section that sends `track` of `stream`: the codec
// with its clock rate (and for Opus its two channels, as RFC 7587 asks), and
// the stream the track belongs to; empty when all is there.
QString missingFrom(const QString& sdp, const TrackPtr& track, const StreamPtr& stream) {
    const QString section = sectionOf(sdp, track->isAudio() ? QStringLiteral("audio") : QStringLiteral("video"));
    const QString codec = track->isAudio() ? QStringLiteral("a=rtpmap:111 OPUS/48000/2\r\n")
                                           : QStringLiteral("a=rtpmap:96 VP8/90000\r\n");
    const QString msid = QStringLiteral("a=msid:%1 %2\r\n").arg(stream->id(), track->id());
    QString missing;
    for (const QString& wanted : {codec, msid})
        if (!section.contains(wanted))
            missing += wanted;
    return missing.isEmpty() ? QString() : missing + QStringLiteral(" is not in:\n") + section;
}

} // namespace

class WebRtcEngineTest : public QObject {
    Q_OBJECT

private slots:
    void candidateRule_data() {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("taken");
        QTest::addRow("host udp") << "candidate:1 1 UDP 2015363327 127.0.0.3 43511 typ host" << true;
        QTest::addRow("attribute form") << "a=candidate:1 1 udp 2015363327 127.0.0.3 9 typ host generation 0" << true;
        QTest::addRow("other address") << "candidate:1 1 UDP 2015363327 127.0.0.9 43511 typ host" << false;
        QTest::addRow("tcp") << "candidate:2 1 TCP 1015021823 127.0.0.3 9 typ host tcptype active" << false;
        QTest::addRow("server reflexive")
            << "candidate:3 1 UDP 1679819007 127.0.0.3 50000 typ srflx raddr 0.0.0.0 rport 0" << false;
        QTest::addRow("relayed") << "candidate:4 1 UDP 25108223 127.0.0.3 50000 typ relay raddr 0.0.0.0 rport 0" << false;
        QTest::addRow("mdns name") << "candidate:5 1 udp 2113937151 0c1f.local 50000 typ host" << false;
        QTest::addRow("truncated") << "candidate:1 1 UDP 2015363327 127.0.0.3" << false;
        QTest::addRow("not a candidate") << "127.0.0.3 43511 typ host" << false;
    }
    void candidateRule() {
        QFETCH(QString, candidate);
        QFETCH(bool, taken);
        QCOMPARE(isHostUdpCandidateAt(candidate, kB), taken);
    }

    // A opens the chat, both sides send a text, A's close reaches B.
    void chatBothWaysAndClose() {
        GstWebRtcEngine engine;
        Side a{engine.createPeerConnection({kA, kB})};
        Side b{engine.createPeerConnection({kB, kA})};
        trickle(a, b);
        trickle(b, a);
        connect(b.pc.get(), &PeerConnection::dataChannelArrived, [&b](DataChannel* channel) { watch(b, channel); });
        watch(a, a.pc->createDataChannel(QStringLiteral("chat")));

        const QString offer = fixtures::await(a.pc->createOffer(true));
        QVERIFY(offer.contains(QLatin1String("m=application")));
        QVERIFY(!offer.contains(QLatin1String("m=audio")) && !offer.contains(QLatin1String("m=video")));
        fixtures::await(a.pc->setLocalDescription({SdpType::Offer, offer}));
        fixtures::await(b.pc->setRemoteDescription({SdpType::Offer, offer}));
        const QString answer = fixtures::await(b.pc->createAnswer());
        fixtures::await(b.pc->setLocalDescription({SdpType::Answer, answer}));
        fixtures::await(a.pc->setRemoteDescription({SdpType::Answer, answer}));

        QTRY_COMPARE_WITH_TIMEOUT(a.channel->state(), DataChannelState::Open, kLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(b.channel && b.channel->state() == DataChannelState::Open, kLimitMs);
        QCOMPARE(b.channel->label(), QStringLiteral("chat"));
        QTRY_COMPARE_WITH_TIMEOUT(a.pc->connectionState(), PeerConnectionState::Connected, kLimitMs);
        QTRY_COMPARE_WITH_TIMEOUT(b.pc->connectionState(), PeerConnectionState::Connected, kLimitMs);

        // Each side gathered on its own address only, and the other took all.
        for (const auto& [side, address] : {std::pair{&a, kA}, std::pair{&b, kB}}) {
            QVERIFY(!side->gathered.isEmpty());
            for (const IceCandidate& candidate : side->gathered) {
                QVERIFY2(isHostUdpCandidateAt(candidate.candidate, address), qPrintable(candidate.candidate));
                QVERIFY(candidate.sdpMid && candidate.sdpMLineIndex);
            }
            QVERIFY(!side->accepted.contains(false));
        }

        // A candidate named by its mid alone is found; one elsewhere is dropped.
        IceCandidate byMid = a.gathered.first();
        byMid.sdpMLineIndex.reset();
        QVERIFY(fixtures::await(b.pc->addIceCandidate(byMid)));
        byMid.sdpMid = QStringLiteral("no-such-mid");
        QVERIFY_THROWS_EXCEPTION(Exception, fixtures::await(b.pc->addIceCandidate(byMid)));
        IceCandidate elsewhere = a.gathered.first();
        elsewhere.candidate.replace(kA.toString(), QStringLiteral("127.0.0.9"));
        QVERIFY(!fixtures::await(b.pc->addIceCandidate(elsewhere)));

        QVERIFY(a.channel->send(QStringLiteral("hello from A")));
        QTRY_COMPARE_WITH_TIMEOUT(b.received, QStringList{QStringLiteral("hello from A")}, kLimitMs);
        const QString reply = QStringLiteral("Grüße von B ✓");
        QVERIFY(b.channel->send(reply));
        QTRY_COMPARE_WITH_TIMEOUT(a.received, QStringList{reply}, kLimitMs);

        fixtures::await(a.pc->close());
        QCOMPARE(a.pc->connectionState(), PeerConnectionState::Closed);
        QTRY_COMPARE_WITH_TIMEOUT(b.channel->state(), DataChannelState::Closed, kLimitMs);
        QVERIFY(!b.channel->send(QStringLiteral("too late")));
        QVERIFY_THROWS_EXCEPTION(Exception, fixtures::await(a.pc->createOffer(true)));
    }

    // A call's offer receives sound and picture beside the chat channel; a
    // chat's carries the channel alone.
    void offerSections() {
        GstWebRtcEngine engine;
        const auto call = engine.createPeerConnection({kA, kB});
        call->createDataChannel(QStringLiteral("chat"));
        const QString callOffer = fixtures::await(call->createOffer(false));
        QVERIFY2(callOffer.contains("m=audio") && callOffer.contains("m=video"), qPrintable(callOffer));
        QVERIFY(callOffer.contains("m=application"));
        // Opus names its two channels even where nothing is sent.
        QVERIFY2(sectionOf(callOffer, "audio").contains("a=rtpmap:111 OPUS/48000/2\r\n"), qPrintable(callOffer));
        const auto chat = engine.createPeerConnection({kA, kB});
        chat->createDataChannel(QStringLiteral("chat"));
        QVERIFY(isDataOnlyOffer(fixtures::await(chat->createOffer(true))));
    }

    // A sends its red camera and B its blue one, each added before the
    // offer or answer is made, which names each track's stream and Opus's
    // two channels; each side sees the other's colour, in the stream it
    // sent. A's screen (green) replaces its camera and back; the bit-rate cap
    // reaches the encoder; the peer's sound is measured.
    void callWithMedia() {
        GstWebRtcEngine engine(silent());
        GstMediaProvider redCamera(testCamera(QStringLiteral("red")));
        GstMediaProvider blueCamera(testCamera(QStringLiteral("blue")));
        Side a{engine.createPeerConnection({kA, kB})};
        Side b{engine.createPeerConnection({kB, kA})};
        trickle(a, b);
        trickle(b, a);
        Received atA;
        Received atB;
        receive(a, atA);
        receive(b, atB);
        connect(b.pc.get(), &PeerConnection::dataChannelArrived, [&b](DataChannel* channel) { watch(b, channel); });
        watch(a, a.pc->createDataChannel(QStringLiteral("chat")));

        const StreamPtr aCamera = fixtures::await(redCamera.getUserMedia({}));
        RtpSender* aAudio = a.pc->addTrack(aCamera->firstAudioTrack(), aCamera);
        RtpSender* aVideo = a.pc->addTrack(aCamera->firstVideoTrack(), aCamera);
        const QString offer = fixtures::await(a.pc->createOffer(false));
        QCOMPARE(sectionsOf(offer), (QStringList{"audio", "video", "application"}));
        QCOMPARE(directionsOf(offer).mid(0, 2), (QStringList{"sendrecv", "sendrecv"}));
        for (const TrackPtr& track : aCamera->tracks())
            QVERIFY2(missingFrom(offer, track, aCamera).isEmpty(), qPrintable(missingFrom(offer, track, aCamera)));
        fixtures::await(a.pc->setLocalDescription({SdpType::Offer, offer}));

        const StreamPtr bCamera = fixtures::await(blueCamera.getUserMedia({}));
        b.pc->addTrack(bCamera->firstAudioTrack(), bCamera);
        b.pc->addTrack(bCamera->firstVideoTrack(), bCamera);
        fixtures::await(b.pc->setRemoteDescription({SdpType::Offer, offer}));
        const QString answer = fixtures::await(b.pc->createAnswer());
        // B's senders took the offer's sections: no more, both sending.
        QCOMPARE(sectionsOf(answer), sectionsOf(offer));
        QCOMPARE(directionsOf(answer).mid(0, 2), (QStringList{"sendrecv", "sendrecv"}));
        for (const TrackPtr& track : bCamera->tracks())
            QVERIFY2(missingFrom(answer, track, bCamera).isEmpty(), qPrintable(missingFrom(answer, track, bCamera)));
        fixtures::await(b.pc->setLocalDescription({SdpType::Answer, answer}));
        fixtures::await(a.pc->setRemoteDescription({SdpType::Answer, answer}));

        QTRY_VERIFY_WITH_TIMEOUT(b.channel && b.channel->state() == DataChannelState::Open, kMediaLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(shows(atB, Qt::red), kMediaLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(shows(atA, Qt::blue), kMediaLimitMs);
        QDir().mkpath(QStringLiteral(ARTIFACTS_DIR));
        QVERIFY(atB.surface->frame().save(QStringLiteral(ARTIFACTS_DIR "/webrtc-remote-frame.png")));
        QCOMPARE(atB.surface->frameSize(), QSize(640, 480));
        QTRY_COMPARE_WITH_TIMEOUT(atB.tracks.size(), 2, kMediaLimitMs);
        QCOMPARE(atB.stream->id(), aCamera->id());
        QCOMPARE(atB.stream->audioTracks().size(), 1);
        QCOMPARE(atB.stream->videoTracks().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(atB.stream->firstAudioTrack()->audioLevel() > 0, kMediaLimitMs);
        QCOMPARE(atB.stream->firstVideoTrack()->audioLevel(), 0.0);

        const StreamPtr screen = fixtures::await(redCamera.getDisplayMedia({QStringLiteral("screen-0")}));
        fixtures::await(aVideo->replaceTrack(screen->firstVideoTrack()));
        QCOMPARE(aVideo->track(), screen->firstVideoTrack());
        QTRY_VERIFY_WITH_TIMEOUT(shows(atB, Qt::green), kMediaLimitMs);
        QCOMPARE(atB.surface->frameSize(), QSize(1280, 720));
        fixtures::await(aVideo->replaceTrack(aCamera->firstVideoTrack()));
        QTRY_VERIFY_WITH_TIMEOUT(shows(atB, Qt::red), kMediaLimitMs);
        QVERIFY_THROWS_EXCEPTION(Exception, fixtures::await(aVideo->replaceTrack(aCamera->firstAudioTrack())));

        QCOMPARE(aVideo->parameters().encodings.size(), 1);
        fixtures::await(aVideo->setParameters(RtpParameters{{RtpEncoding{128000}}}));
        const auto capped = aVideo->parameters().encodings.first().maxBitrate;
        QVERIFY(capped && *capped <= 128000 && *capped > 0);
        fixtures::await(aAudio->setParameters(RtpParameters{{RtpEncoding{32000}}}));
        QCOMPARE(aAudio->parameters().encodings.first().maxBitrate, 32000);

        // A removed track leaves its sender, without a track.
        fixtures::await(a.pc->removeTrack(aAudio));
        QCOMPARE(aAudio->track(), TrackPtr());
        QCOMPARE(a.pc->senders().size(), 2);
        fixtures::await(a.pc->close());
        fixtures::await(b.pc->close());
    }

    void refusals() {
        GstWebRtcEngine engine;
        QVERIFY_THROWS_EXCEPTION(Exception, engine.createPeerConnection({QHostAddress(), kB}));
        const auto pc = engine.createPeerConnection({kA, kB});
        QVERIFY_THROWS_EXCEPTION(
            Exception, fixtures::await(pc->setRemoteDescription({SdpType::Offer, QStringLiteral("not sdp")})));
        const IceCandidate unplaced{QStringLiteral("candidate:1 1 UDP 2015363327 127.0.0.3 43511 typ host"), {}, {}};
        QVERIFY_THROWS_EXCEPTION(Exception, fixtures::await(pc->addIceCandidate(unplaced)));
        // The end of the peer's candidates is no candidate.
        QVERIFY(!fixtures::await(pc->addIceCandidate(IceCandidate{QString(), QStringLiteral("0"), 0})));

        // Only the provider's tracks are sent, one of each kind.
        const auto foreign = std::make_shared<MediaTrack>(TrackKind::Video, QStringLiteral("foreign"));
        QVERIFY_THROWS_EXCEPTION(Exception, pc->addTrack(foreign, nullptr));
        GstMediaProvider provider(testCamera(QStringLiteral("red")));
        const StreamPtr first = fixtures::await(provider.getUserMedia({}));
        const StreamPtr second = fixtures::await(provider.getUserMedia({}));
        pc->addTrack(first->firstVideoTrack(), first);
        QVERIFY_THROWS_EXCEPTION(Exception, pc->addTrack(second->firstVideoTrack(), second));
        QCOMPARE(pc->senders().size(), 1);
    }
};

CORVANE_NETNS_TEST_MAIN(WebRtcEngineTest)
#include "tst_webrtc_engine.moc"
