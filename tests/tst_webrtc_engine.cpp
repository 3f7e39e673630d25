// The WebRTC engine on webrtcbin: two peer connections in this process, A on
// 127.0.0.2 and B on 127.0.0.3, negotiate a data-only connection with the
// offer, the answer and the candidates handed over directly, and chat over
// the "chat" channel; a call sends each side's test camera to the other; B
// answers offers that number their codecs as other engines do. All traffic
// stays on loopback, inside a private network namespace where one can be
// made (fixtures/netns.h).

#include "fixtures/colours.h"
#include "fixtures/await.h"
#include "fixtures/netns.h"

#include "calls/call_service.h"
#include "calls/gst_media.h"
#include "calls/gst_webrtc_engine.h"
#include "utilities/exceptions.h"

#include <QDir>
#include <QFile>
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

// What a peer needs of a section that sends `track` of `stream`: the codec,
// numbered `number` (ours: 111 for Opus, 96 for VP8), with its clock rate
// (and for Opus its two channels, as RFC 7587 asks), and the stream the
// track belongs to.
QStringList sendingLines(const TrackPtr& track, const StreamPtr& stream, int number = -1) {
    if (number < 0)
        number = track->isAudio() ? 111 : 96;
    return {QStringLiteral("a=rtpmap:%1 %2\r\n")
                .arg(number)
                .arg(track->isAudio() ? QStringLiteral("OPUS/48000/2") : QStringLiteral("VP8/90000")),
            QStringLiteral("a=msid:%1 %2\r\n").arg(stream->id(), track->id())};
}

// The lines of a section that sends `track` of `stream` (sendingLines) that
// `sdp` lacks, and the section; empty when all is there.
QString missingFrom(const QString& sdp, const TrackPtr& track, const StreamPtr& stream) {
    const QString section = sectionOf(sdp, track->isAudio() ? QStringLiteral("audio") : QStringLiteral("video"));
    QString missing;
    for (const QString& wanted : sendingLines(track, stream))
        if (!section.contains(wanted))
            missing += wanted;
    return missing.isEmpty() ? QString() : missing + QStringLiteral(" is not in:\n") + section;
}

// An offer as another engine makes it: one audio, one video and the chat
// section, sending and receiving, with the codecs of `audio` and `video`
// ("a=rtpmap:N ..." lines and what goes with them) in the order given.
// `version` counts the offers of one session.
QString foreignOffer(const QString& audio, const QString& video, int version = 1) {
    const auto formatsOf = [](const QString& codecs) {
        static const QRegularExpression rtpmap(QStringLiteral("^a=rtpmap:(\\d+) "), QRegularExpression::MultilineOption);
        QStringList formats;
        for (auto match = rtpmap.globalMatch(codecs); match.hasNext();)
            formats << match.next().captured(1);
        return formats.join(QLatin1Char(' '));
    };
    const auto media = [&](const QString& kind, int mid, const QString& codecs, const QString& track, int ssrc) {
        return QStringLiteral("m=%1 9 UDP/TLS/RTP/SAVPF %2\r\n"
                              "c=IN IP4 0.0.0.0\r\n"
                              "a=sendrecv\r\n"
                              "a=mid:%3\r\n"
                              "a=setup:actpass\r\n"
                              "a=rtcp-mux\r\n"
                              "a=msid:{peer-stream} {%4}\r\n"
                              "%5"
                              "a=ssrc:%6 cname:{peer}\r\n")
            .arg(kind, formatsOf(codecs), QString::number(mid), track, codecs, QString::number(ssrc));
    };
    return QStringLiteral("v=0\r\n"
                          "o=- 7312548910445 %1 IN IP4 0.0.0.0\r\n"
                          "s=-\r\n"
                          "t=0 0\r\n"
                          "a=fingerprint:sha-256 4A:1D:0C:5E:7B:22:93:F1:6C:0E:A8:3D:55:B7:19:E2:"
                          "8F:40:CC:71:9A:2B:64:D3:0F:E5:86:17:BA:4C:39:D8\r\n"
                          "a=group:BUNDLE 0 1 2\r\n"
                          "a=ice-options:trickle\r\n"
                          "a=ice-ufrag:8c1fa3d2\r\n"
                          "a=ice-pwd:3b9e0a47d61c28f5e4b7a90c13d6f2e8\r\n"
                          "a=msid-semantic:WMS *\r\n")
               .arg(version) +
           media(QStringLiteral("audio"), 0, audio, QStringLiteral("peer-audio"), 1001) +
           media(QStringLiteral("video"), 1, video, QStringLiteral("peer-video"), 1002) +
           QStringLiteral("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                          "c=IN IP4 0.0.0.0\r\n"
                          "a=sendrecv\r\n"
                          "a=mid:2\r\n"
                          "a=setup:actpass\r\n"
                          "a=sctp-port:5000\r\n"
                          "a=max-message-size:1073741823\r\n");
}

// B's peer connection, sending the sound and pictures of a blue test
// camera.
struct Sender {
    GstWebRtcEngine engine{silent()};
    GstMediaProvider camera{testCamera(QStringLiteral("blue"))};
    std::unique_ptr<PeerConnection> pc = engine.createPeerConnection({kB, kA});
    StreamPtr stream = fixtures::await(camera.getUserMedia({}));

    Sender() {
        for (const TrackPtr& track : stream->tracks())
            pc->addTrack(track, stream);
    }
};

// What is wrong with the answer's section for a sent `track` of `stream`
// whose codec the offer numbered `number` (-1: did not offer): empty when it
// sends with that number and names the track, or, without the codec, when it
// refuses the section: port 0 and out of the bundle, or, for the section the
// bundle is named after, inactive.
QString answerFault(const QString& answer, const TrackPtr& track, const StreamPtr& stream, int number) {
    const QString kind = track->isAudio() ? QStringLiteral("audio") : QStringLiteral("video");
    const QString section = sectionOf(answer, kind);
    const QString direction = directionsOf(QStringLiteral("\r\n") + section).value(0);
    if (number < 0) {
        static const QRegularExpression midLine(QStringLiteral("^a=mid:(\\S+)\r$"),
                                                QRegularExpression::MultilineOption);
        static const QRegularExpression bundleLine(QStringLiteral("^a=group:BUNDLE (.*)\r$"),
                                                   QRegularExpression::MultilineOption);
        const QString mid = midLine.match(section).captured(1);
        const QStringList bundled = bundleLine.match(answer).captured(1).split(QLatin1Char(' '));
        const bool rejected =
            section.startsWith(QStringLiteral("m=%1 0 ").arg(kind)) && !bundled.contains(mid);
        const bool inactive = direction == QLatin1String("inactive") && bundled.value(0) == mid;
        if (mid.isEmpty() || !(rejected || inactive) || section.contains(QLatin1String("a=msid:")))
            return QStringLiteral("takes a section without the codec:\n") + answer;
        return {};
    }
    const QStringList wanted = QStringList{QStringLiteral("a=sendrecv\r\n")} + sendingLines(track, stream, number);
    QString fault;
    for (const QString& line : wanted)
        if (!section.contains(line))
            fault += line;
    // Each source names the track as the section does.
    static const QRegularExpression ssrcMsid(QStringLiteral("^a=ssrc:\\d+ msid:(.*)\r$"), QRegularExpression::MultilineOption);
    for (auto match = ssrcMsid.globalMatch(section); match.hasNext();) {
        const QString named = match.next().captured(1);
        if (named != stream->id() + QLatin1Char(' ') + track->id())
            fault += QStringLiteral("a=ssrc msid names ") + named + QStringLiteral("\r\n");
    }
    return fault.isEmpty() ? QString() : fault + QStringLiteral(" is not in:\n") + section;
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

    // What a peer sends in a codec this side does not decode is dropped: B
    // takes A's VP8 pictures for VP9 (its own answer names 96 so), and the
    // transport they share with B's pictures, the sound and the chat goes
    // on. Decoding them as VP8 whatever their caps stopped that transport
    // at the first packet.
    void dropsWhatItCannotDecode() {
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
        QList<TrackKind> unreadable;
        connect(b.pc.get(), &PeerConnection::mediaUnreadable,
                [&unreadable](TrackKind kind) { unreadable << kind; });
        connect(b.pc.get(), &PeerConnection::dataChannelArrived,
                [&b](DataChannel* channel) { watch(b, channel); });
        watch(a, a.pc->createDataChannel(QStringLiteral("chat")));
        const StreamPtr aCamera = fixtures::await(redCamera.getUserMedia({}));
        for (const TrackPtr& track : aCamera->tracks())
            a.pc->addTrack(track, aCamera);
        const StreamPtr bCamera = fixtures::await(blueCamera.getUserMedia({}));
        for (const TrackPtr& track : bCamera->tracks())
            b.pc->addTrack(track, bCamera);

        const QString offer = fixtures::await(a.pc->createOffer(false));
        fixtures::await(a.pc->setLocalDescription({SdpType::Offer, offer}));
        fixtures::await(b.pc->setRemoteDescription({SdpType::Offer, offer}));
        const QString answer = fixtures::await(b.pc->createAnswer());
        QVERIFY2(sectionOf(answer, "video").contains("a=rtpmap:96 VP8/90000\r\n"), qPrintable(answer));
        QString misread = answer;
        misread.replace(QStringLiteral("a=rtpmap:96 VP8/90000"), QStringLiteral("a=rtpmap:96 VP9/90000"));
        fixtures::await(b.pc->setLocalDescription({SdpType::Answer, misread}));
        fixtures::await(a.pc->setRemoteDescription({SdpType::Answer, answer}));

        QTRY_COMPARE_WITH_TIMEOUT(unreadable, QList<TrackKind>{TrackKind::Video}, kMediaLimitMs);
        // Some seconds of B's pictures at A, while A's go to B.
        QTRY_VERIFY_WITH_TIMEOUT(shows(atA, Qt::blue), kMediaLimitMs);
        int frames = 0;
        const QObject counting;
        connect(atA.surface.get(), &VideoSurface::frameChanged, &counting, [&frames] { ++frames; });
        QTRY_VERIFY_WITH_TIMEOUT(frames > 90, 3 * kMediaLimitMs);
        // The transport carries A's chat to B, and B's to A.
        QTRY_VERIFY_WITH_TIMEOUT(b.channel && b.channel->state() == DataChannelState::Open, kMediaLimitMs);
        QVERIFY(a.channel->send(QStringLiteral("still there?")));
        QTRY_COMPARE_WITH_TIMEOUT(b.received, QStringList{QStringLiteral("still there?")}, kMediaLimitMs);
        QVERIFY(b.channel->send(QStringLiteral("yes")));
        QTRY_COMPARE_WITH_TIMEOUT(a.received, QStringList{QStringLiteral("yes")}, kMediaLimitMs);
        QCOMPARE(a.pc->connectionState(), PeerConnectionState::Connected);
        QCOMPARE(b.pc->connectionState(), PeerConnectionState::Connected);
        // The pictures B dropped made no track: its stream has A's sound only.
        QVERIFY(atB.stream && atB.stream->firstAudioTrack());
        QVERIFY(atB.stream->videoTracks().isEmpty());
        fixtures::await(a.pc->close());
        fixtures::await(b.pc->close());
    }

    // Another engine's offer numbers Opus and VP8 as it likes and lists
    // other codecs around them; the answer sends both tracks with the
    // offer's numbers, and again after a later offer. A section whose codec
    // is not offered is refused.
    void answersWithTheOffersNumbers_data() {
        QTest::addColumn<QString>("audio");
        QTest::addColumn<QString>("video");
        QTest::addColumn<int>("opus");
        QTest::addColumn<int>("vp8");
        const QString opus111 = QStringLiteral("a=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;useinbandfec=1\r\n");
        const QString vp8at96 = QStringLiteral("a=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\n"
                                               "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n");
        QTest::addRow("111 and 96") << opus111 << vp8at96 << 111 << 96;
        QTest::addRow("109 and 120")
            << QStringLiteral("a=rtpmap:109 opus/48000/2\r\na=fmtp:109 maxplaybackrate=48000;stereo=1;useinbandfec=1\r\n"
                              "a=rtpmap:9 G722/8000/1\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                              "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n")
            << QStringLiteral("a=rtpmap:120 VP8/90000\r\na=fmtp:120 max-fs=12288;max-fr=60\r\n"
                              "a=rtcp-fb:120 nack\r\na=rtcp-fb:120 nack pli\r\na=rtcp-fb:120 ccm fir\r\n"
                              "a=rtcp-fb:120 goog-remb\r\na=rtcp-fb:120 transport-cc\r\n"
                              "a=rtpmap:124 rtx/90000\r\na=fmtp:124 apt=120\r\n"
                              "a=rtpmap:121 VP9/90000\r\na=fmtp:121 max-fs=12288;max-fr=60\r\n"
                              "a=rtpmap:125 rtx/90000\r\na=fmtp:125 apt=121\r\n"
                              "a=rtpmap:126 H264/90000\r\na=fmtp:126 profile-level-id=42e01f;level-asymmetry-allowed=1;"
                              "packetization-mode=1\r\n"
                              "a=rtpmap:127 rtx/90000\r\na=fmtp:127 apt=126\r\n"
                              "a=rtpmap:123 ulpfec/90000\r\na=rtpmap:122 red/90000\r\n"
                              "a=rtpmap:119 rtx/90000\r\na=fmtp:119 apt=122\r\n")
            << 109 << 120;
        QTest::addRow("100 and 101")
            << QStringLiteral("a=rtpmap:100 opus/48000/2\r\na=fmtp:100 minptime=10;useinbandfec=1\r\n")
            << QStringLiteral("a=rtpmap:101 VP8/90000\r\na=rtcp-fb:101 nack pli\r\n"
                              "a=rtpmap:102 rtx/90000\r\na=fmtp:102 apt=101\r\n")
            << 100 << 101;
        QTest::addRow("each with the other's number")
            << QStringLiteral("a=rtpmap:96 opus/48000/2\r\n") << QStringLiteral("a=rtpmap:111 VP8/90000\r\n") << 96 << 111;
        QTest::addRow("VP8 after VP9 and H264, red beside Opus")
            << QStringLiteral("a=rtpmap:63 red/48000/2\r\na=fmtp:63 111/111\r\n") + opus111
            << QStringLiteral("a=rtpmap:98 VP9/90000\r\na=fmtp:98 profile-id=0\r\n"
                              "a=rtpmap:99 rtx/90000\r\na=fmtp:99 apt=98\r\n"
                              "a=rtpmap:102 H264/90000\r\na=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;"
                              "profile-level-id=42001f\r\n"
                              "a=rtpmap:103 rtx/90000\r\na=fmtp:103 apt=102\r\n"
                              "a=rtpmap:104 VP8/90000\r\na=rtcp-fb:104 nack\r\n"
                              "a=rtpmap:105 rtx/90000\r\na=fmtp:105 apt=104\r\n")
            << 111 << 104;
        QTest::addRow("no Opus") << QStringLiteral("a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n") << vp8at96 << -1
                                 << 96;
        QTest::addRow("no VP8") << QStringLiteral("a=rtpmap:109 opus/48000/2\r\n")
                                << QStringLiteral("a=rtpmap:126 H264/90000\r\na=fmtp:126 packetization-mode=1\r\n") << 109
                                << -1;
    }
    void answersWithTheOffersNumbers() {
        QFETCH(QString, audio);
        QFETCH(QString, video);
        QFETCH(int, opus);
        QFETCH(int, vp8);
        const Sender sender;
        const auto& pc = sender.pc;
        const StreamPtr& stream = sender.stream;
        // Samples flow by the later offer: its answer names each source of
        // each section that sends ("a=ssrc:<n> msid:...").
        const auto namesSources = [&](const QString& answer) {
            return (opus < 0 || sectionOf(answer, QStringLiteral("audio")).contains(QLatin1String(" msid:"))) &&
                   (vp8 < 0 || sectionOf(answer, QStringLiteral("video")).contains(QLatin1String(" msid:")));
        };
        for (const int version : {1, 2}) {
            const QString offer = foreignOffer(audio, video, version);
            fixtures::await(pc->setRemoteDescription({SdpType::Offer, offer}));
            QString answer = fixtures::await(pc->createAnswer());
            if (version == 2)
                QTRY_VERIFY_WITH_TIMEOUT(namesSources(answer = fixtures::await(pc->createAnswer())), kMediaLimitMs);
            QCOMPARE(sectionsOf(answer), sectionsOf(offer));
            for (const auto& [track, number] : {std::pair{stream->firstAudioTrack(), opus}, std::pair{stream->firstVideoTrack(), vp8}}) {
                const QString fault = answerFault(answer, track, stream, number);
                QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("offer %1: ").arg(version) + fault));
            }
            fixtures::await(pc->setLocalDescription({SdpType::Answer, answer}));
        }
        fixtures::await(pc->close());
    }

    // Offers another engine made, answered by webrtcbin in turn: each later
    // offer is taken and answered, its live sections in the answer's
    // bundle; a section refused before and repeated without ICE lines stays
    // refused. Before, webrtcbin refused the repeated section's offer, and
    // the answers took the bundle-only sections out of the bundle.
    void answersLaterOffersOfAnotherEngine_data() {
        QTest::addColumn<QStringList>("offers");
        QTest::addColumn<QString>("bundle");
        QTest::addRow("all bundled, a video added")
            << QStringList{"max-bundle-first-offer.sdp", "max-bundle-later-offer-adds-video.sdp"}
            << "0 1 2 3";
        QTest::addRow("a refused section repeated")
            << QStringList{"vp9-screen-offer.sdp", "vp9-screen-repeated-refused.sdp"} << "0 1 2";
    }
    void answersLaterOffersOfAnotherEngine() {
        QFETCH(QStringList, offers);
        QFETCH(QString, bundle);
        const Sender sender;
        const auto& pc = sender.pc;
        QString answer;
        for (const QString& name : offers) {
            QFile file(QStringLiteral(OFFERS_DIR "/") + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString offer = QString::fromUtf8(file.readAll());
            QVERIFY_THROWS_NO_EXCEPTION(fixtures::await(pc->setRemoteDescription({SdpType::Offer, offer})));
            answer = fixtures::await(pc->createAnswer());
            fixtures::await(pc->setLocalDescription({SdpType::Answer, answer}));
        }
        QVERIFY2(answer.contains(QStringLiteral("a=group:BUNDLE %1\r\n").arg(bundle)), qPrintable(answer));
        const QStringList live = bundle.split(QLatin1Char(' '));
        for (const QString& section : answer.split(QStringLiteral("\r\nm=")).mid(1)) {
            static const QRegularExpression midLine(QStringLiteral("^a=mid:(\\S+)\r$"),
                                                    QRegularExpression::MultilineOption);
            const bool rejected = section.section(QLatin1Char(' '), 1, 1) == QLatin1String("0");
            QVERIFY2(rejected != live.contains(midLine.match(section).captured(1)), qPrintable(answer));
        }
        fixtures::await(pc->close());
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
