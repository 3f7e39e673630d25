// The rules that make this side's answer out of a peer's offer and
// webrtcbin's answer to it, SDP in and SDP out, without webrtcbin: offers
// written here and offers another engine sent (fixtures/offers), answered
// with what webrtcbin 1.22 answers to them (`webrtcbinAnswer`).

#include "calls/answer_rules.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace corvane;
using namespace corvane::answer_rules;

namespace {

const QString kPeerUfrag = QStringLiteral("8c1fa3d2");
const QString kPeerPwd = QStringLiteral("3b9e0a47d61c28f5e4b7a90c13d6f2e8");
// What webrtcbin names for this side, in every answer of the call.
const QString kOwnUfrag = QStringLiteral("AO96RfCQqkPYGCY4p3TbakFvK28bzh8X");
const QString kOwnPwd = QStringLiteral("pcQdPlIwtHo+mwhCkJUaK30xvg2lyji9");

QString recorded(const char* name) {
    QFile file(QStringLiteral(OFFERS_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no recorded offer %s", name);
    return QString::fromUtf8(file.readAll());
}

// A call's offer as another engine makes it: sound, pictures and the chat's
// channel, bundled, with the peer's credentials `ufrag` and the directions
// `audio` and `video`; `version` counts the offers of the session.
QString offer(int version, const QString& ufrag = kPeerUfrag,
              const QString& audio = QStringLiteral("sendrecv"),
              const QString& video = QStringLiteral("sendrecv")) {
    const QString transport = QStringLiteral("a=ice-ufrag:%1\r\na=ice-pwd:%2\r\na=setup:actpass\r\n")
                                  .arg(ufrag, ufrag == kPeerUfrag ? kPeerPwd : ufrag + ufrag + ufrag);
    return QStringLiteral("v=0\r\no=- 7312548910445 %1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
                          "a=group:BUNDLE 0 1 2\r\n")
               .arg(version) +
           QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 109\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=%1\r\n")
               .arg(audio) +
           transport + QStringLiteral("a=rtcp-mux\r\na=rtpmap:109 opus/48000/2\r\n") +
           QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 120\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\na=%1\r\n")
               .arg(video) +
           transport + QStringLiteral("a=rtcp-mux\r\na=rtpmap:120 VP8/90000\r\n") +
           QStringLiteral(
               "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:2\r\n") +
           transport + QStringLiteral("a=sctp-port:5000\r\n");
}

SdpPtr parse(const QString& text) {
    SdpPtr sdp = parsed(text);
    if (!sdp)
        qFatal("not a session description: %s", qPrintable(text));
    return sdp;
}

// What webrtcbin 1.22 answers to `offer` (the offer it was handed): each
// section as going on, with the offer's formats, its own credentials, as
// the DTLS client, sending and receiving on the first section of sound and
// the first of pictures (it sends a track of each kind) and receiving on
// any other, all in the offer's bundle.
SdpPtr webrtcbinAnswer(const GstSDPMessage* offer) {
    QString text = QStringLiteral("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n");
    QList<TrackKind> sent;
    if (const auto bundle = bundleOf(offer))
        text += QStringLiteral("a=group:BUNDLE ") + bundle->second.join(QLatin1Char(' ')) +
                QStringLiteral("\r\n");
    for (guint i = 0; i < gst_sdp_message_medias_len(offer); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(offer, i);
        QStringList formats;
        for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f)
            formats << fromUtf8(gst_sdp_media_get_format(media, f));
        text += QStringLiteral("m=%1 9 %2 %3\r\nc=IN IP4 0.0.0.0\r\n")
                    .arg(fromUtf8(gst_sdp_media_get_media(media)), fromUtf8(gst_sdp_media_get_proto(media)),
                         formats.join(QLatin1Char(' ')));
        text += QStringLiteral("a=ice-ufrag:%1\r\na=ice-pwd:%2\r\na=mid:%3\r\na=setup:active\r\n")
                    .arg(kOwnUfrag, kOwnPwd, fromUtf8(gst_sdp_media_get_attribute_val(media, "mid")));
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
            if (g_strcmp0(attribute->key, "rtpmap") == 0 || g_strcmp0(attribute->key, "sctp-port") == 0)
                text +=
                    QStringLiteral("a=%1:%2\r\n").arg(fromUtf8(attribute->key), fromUtf8(attribute->value));
        }
        if (const auto kind = rtpKindOf(media)) {
            text += QStringLiteral("a=rtcp-mux\r\n");
            text +=
                sent.contains(*kind) ? QStringLiteral("a=recvonly\r\n") : QStringLiteral("a=sendrecv\r\n");
            sent << *kind;
        }
    }
    return parse(text);
}

// The value of each "a=<key>" line of section `index`.
QStringList valuesIn(const GstSDPMessage* sdp, guint index, const char* key) {
    QStringList values;
    const GstSDPMedia* media = gst_sdp_message_get_media(sdp, index);
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
        const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
        if (g_strcmp0(attribute->key, key) == 0)
            values << fromUtf8(attribute->value);
    }
    return values;
}

// The credentials each section of `sdp` that goes on names, as
// "ufrag pwd"; "rejected" for one that is port 0.
QStringList credentialsOf(const GstSDPMessage* sdp) {
    QStringList credentials;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        if (gst_sdp_media_get_port(gst_sdp_message_get_media(sdp, i)) == 0)
            credentials << QStringLiteral("rejected");
        else
            credentials << valuesIn(sdp, i, "ice-ufrag").join(',') + QLatin1Char(' ') +
                               valuesIn(sdp, i, "ice-pwd").join(',');
    }
    return credentials;
}

// The mids of the BUNDLE group of `sdp`.
QStringList bundledIn(const GstSDPMessage* sdp) {
    const auto bundle = bundleOf(sdp);
    return bundle ? bundle->second : QStringList();
}

// The mids of the sections of `sdp` that are port 0.
QStringList portZeroIn(const GstSDPMessage* sdp) {
    QStringList mids;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp, i);
        if (gst_sdp_media_get_port(media) == 0)
            mids << fromUtf8(gst_sdp_media_get_attribute_val(media, "mid"));
    }
    return mids;
}

// `offer` without its last section, as the peer offered before it added
// that section.
QString withoutLastSection(const QString& offer) {
    QString before = offer.left(offer.lastIndexOf(QLatin1String("\r\nm=")) + 2);
    static const QRegularExpression group(QStringLiteral("^(a=group:BUNDLE .*) \\S+\r$"),
                                          QRegularExpression::MultilineOption);
    return before.replace(group, QStringLiteral("\\1\r"));
}

// `offer` with its last section's VP8 named `codec` instead.
QString lastSectionIn(const QString& offer, const QString& codec) {
    const qsizetype last = offer.lastIndexOf(QLatin1String("\r\nm="));
    return offer.left(last) +
           offer.mid(last).replace(QLatin1String("VP8/90000"), codec + QLatin1String("/90000"));
}

// The direction section `index` of `sdp` names.
QString directionIn(const SdpPtr& sdp, guint index) {
    QStringList found;
    for (const char* key : {"sendrecv", "sendonly", "recvonly", "inactive"})
        if (!valuesIn(sdp.get(), index, key).isEmpty())
            found << QLatin1String(key);
    return found.join(QLatin1Char(','));
}

// One side of a call as far as the rules go: the peer's description
// webrtcbin holds, and the credentials of the last restart.
struct Answerer {
    SdpPtr negotiated;
    std::optional<IceCredentials> lastRestart;
    Gathered gathered{{0, QStringLiteral("candidate:1 1 UDP 2015363327 127.0.0.3 43511 typ host")}};

    // The answer sent for the peer's `text`, and what webrtcbin is handed of
    // it, after webrtcbin took the offer handed (`handedOffer`).
    struct Round {
        SdpPtr handedOffer;
        SdpPtr sent;
        SdpPtr handedAnswer;
        QList<TrackKind> refused;
    };
    // The kinds this side has no sender of.
    QList<TrackKind> unsent;

    Round answer(const QString& text) {
        Round round;
        round.handedOffer = parse(text);
        Renegotiation renegotiation =
            renegotiationOf(round.handedOffer.get(), negotiated.get(), true, lastRestart);
        round.sent = webrtcbinAnswer(round.handedOffer.get());
        round.refused = refuseUnreadable(round.handedOffer.get(), round.sent.get());
        renegotiation.unsent = unsent;
        answerAsOffered(round.sent.get(), renegotiation, gathered);
        round.handedAnswer = copyOf(round.sent.get());
        answerAsHanded(round.handedAnswer.get(), renegotiation);
        if (renegotiation.credentials)
            lastRestart = renegotiation.credentials;
        negotiated = copyOf(round.handedOffer.get());
        return round;
    }
};

} // namespace

class AnswerRulesTest : public QObject {
    Q_OBJECT

  private slots:
    // The peer restarts ICE, then offers again without a restart (its camera
    // off, then on): each later answer names the credentials of the restart,
    // to the peer and to webrtcbin, until the peer restarts again. webrtcbin
    // names its own from before the restart, which the peer takes for a
    // restart of this side's.
    void credentialsOfTheLastRestart() {
        Answerer answerer;
        answerer.answer(offer(1));
        const Answerer::Round restart = answerer.answer(offer(2, QStringLiteral("4V4Bd2c1")));
        const QString fresh = credentialsOf(restart.sent.get()).value(0);
        QVERIFY2(!fresh.startsWith(kOwnUfrag) && fresh.size() == 16 + 1 + 32, qPrintable(fresh));
        QCOMPARE(credentialsOf(restart.sent.get()), QStringList(3, fresh));
        QCOMPARE(credentialsOf(restart.handedAnswer.get()), QStringList(3, fresh));
        // This side's candidates again, for the new credentials; never to
        // webrtcbin.
        QCOMPARE(valuesIn(restart.sent.get(), 0, "candidate").size(), 1);
        QVERIFY(valuesIn(restart.handedAnswer.get(), 0, "candidate").isEmpty());

        for (const auto& [version, video] : {std::pair{3, "recvonly"}, std::pair{4, "sendrecv"}}) {
            const Answerer::Round later = answerer.answer(
                offer(version, QStringLiteral("4V4Bd2c1"), QStringLiteral("sendrecv"), video));
            QCOMPARE(credentialsOf(later.sent.get()), QStringList(3, fresh));
            QCOMPARE(credentialsOf(later.handedAnswer.get()), QStringList(3, fresh));
            QVERIFY(valuesIn(later.sent.get(), 0, "candidate").isEmpty());
        }

        const Answerer::Round again = answerer.answer(offer(5, QStringLiteral("0QkZe9a8")));
        const QString second = credentialsOf(again.sent.get()).value(0);
        QVERIFY(second != fresh && !second.startsWith(kOwnUfrag));
        QCOMPARE(credentialsOf(answerer.answer(offer(6, QStringLiteral("0QkZe9a8"))).sent.get()),
                 QStringList(3, second));
    }

    // An engine that bundles every section offers each section but the
    // first as port 0 with "a=bundle-only" (in its first offer too), and a
    // section it adds during a call so: each is answered as one more
    // bundled section, to the peer and to webrtcbin, and refused only
    // without a codec in common. Rejecting them took the chat's channel and
    // the pictures out of the call.
    void bundleOnlySections_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("later");
        QTest::addColumn<QStringList>("bundled");
        QTest::addColumn<QStringList>("refusedMids");
        QTest::addColumn<QList<TrackKind>>("refused");
        const QString maxBundleFirst = recorded("max-bundle-first-offer.sdp");
        const QString maxBundleLater = recorded("max-bundle-later-offer-adds-video.sdp");
        const QString added = recorded("later-offer-adds-bundle-only-video.sdp");
        QTest::addRow("all bundled, a video added")
            << maxBundleFirst << maxBundleLater << QStringList{"0", "1", "2", "3"} << QStringList()
            << QList<TrackKind>();
        QTest::addRow("a bundle-only video added")
            << withoutLastSection(added) << added << QStringList{"audio0", "video1", "application2", "0"}
            << QStringList() << QList<TrackKind>();
        QTest::addRow("a bundle-only video added in H264 alone")
            << maxBundleFirst << lastSectionIn(maxBundleLater, QStringLiteral("H264"))
            << QStringList{"0", "1", "2"} << QStringList{"3"} << QList<TrackKind>{TrackKind::Video};
    }
    void bundleOnlySections() {
        QFETCH(QString, first);
        QFETCH(QString, later);
        QFETCH(QStringList, bundled);
        QFETCH(QStringList, refusedMids);
        QFETCH(QList<TrackKind>, refused);
        Answerer answerer;
        const Answerer::Round opening = answerer.answer(first);
        QCOMPARE(bundledIn(opening.sent.get()), bundledIn(parse(first).get()));
        QCOMPARE(portZeroIn(opening.sent.get()), QStringList());
        const Answerer::Round round = answerer.answer(later);
        QCOMPARE(bundledIn(round.sent.get()), bundled);
        QCOMPARE(portZeroIn(round.sent.get()), refusedMids);
        QCOMPARE(portZeroIn(round.handedAnswer.get()), refusedMids);
        QCOMPARE(round.refused, refused);
        // The added video is received.
        const GstSDPMessage* sent = round.sent.get();
        if (refused.isEmpty())
            QCOMPARE(valuesIn(sent, gst_sdp_message_medias_len(sent) - 1, "recvonly").size(), 1);
    }

    // A section this side refused for want of a common codec the peer
    // repeats rejected, out of the bundle and without ICE or DTLS lines:
    // webrtcbin is handed it with those of the bundle (it refuses a
    // description in which any section lacks them), and the answer keeps
    // it refused.
    void refusedSectionRepeated() {
        Answerer answerer;
        const Answerer::Round opening = answerer.answer(recorded("vp9-screen-offer.sdp"));
        QCOMPARE(opening.refused, QList<TrackKind>{TrackKind::Video});
        QCOMPARE(portZeroIn(opening.sent.get()), QStringList{"3"});
        const Answerer::Round round = answerer.answer(recorded("vp9-screen-repeated-refused.sdp"));
        const GstSDPMessage* handed = round.handedOffer.get();
        for (const char* key : {"ice-ufrag", "ice-pwd", "setup", "fingerprint"})
            QVERIFY2(valuesIn(handed, 3, key) == valuesIn(handed, 0, key), key);
        QCOMPARE(portZeroIn(handed), QStringList{"3"});
        QCOMPARE(portZeroIn(round.sent.get()), QStringList{"3"});
        QCOMPARE(bundledIn(round.sent.get()), (QStringList{"0", "1", "2"}));
        // Refused once: the call's note is not made again.
        QCOMPARE(round.refused, QList<TrackKind>());
    }

    // The peer's camera is off when the call starts (its video section only
    // receives) and turned on later, off and on again: webrtcbin is handed
    // the section as sending and receiving from the first offer on, so that
    // no later offer changes a direction it negotiated (which it refuses),
    // and each answer says what the peer's offer asks for, the pictures
    // received once the camera is on.
    void cameraTurnedOnLater() {
        Answerer answerer;
        const Answerer::Round opening =
            answerer.answer(offer(1, kPeerUfrag, QStringLiteral("sendrecv"), QStringLiteral("recvonly")));
        QCOMPARE(directionIn(opening.sent, 1), QStringLiteral("sendonly"));
        QCOMPARE(directionIn(opening.handedOffer, 1), QStringLiteral("sendrecv"));
        QCOMPARE(directionIn(opening.handedAnswer, 1), QStringLiteral("sendrecv"));
        QCOMPARE(directionIn(opening.sent, 0), QStringLiteral("sendrecv"));
        for (const auto& [version, offered, answered] :
             {std::tuple{2, "sendrecv", "sendrecv"}, std::tuple{3, "recvonly", "sendonly"},
              std::tuple{4, "sendrecv", "sendrecv"}}) {
            const Answerer::Round round = answerer.answer(
                offer(version, kPeerUfrag, QStringLiteral("sendrecv"), QString::fromLatin1(offered)));
            QCOMPARE(directionIn(round.handedOffer, 1), QStringLiteral("sendrecv"));
            QCOMPARE(directionIn(round.handedAnswer, 1), QStringLiteral("sendrecv"));
            QCOMPARE(directionIn(round.sent, 1), QString::fromLatin1(answered));
        }
    }

    // The peer only receives pictures where this side has no camera to send:
    // that section is answered inactive, not sendonly, though webrtcbin
    // answers it as sending; with a camera it is answered sendonly.
    void sectionWithNothingToSend_data() {
        QTest::addColumn<bool>("camera");
        QTest::addColumn<QString>("answered");
        QTest::addRow("no camera") << false << "inactive";
        QTest::addRow("a camera") << true << "sendonly";
    }
    void sectionWithNothingToSend() {
        QFETCH(bool, camera);
        QFETCH(QString, answered);
        Answerer answerer;
        if (!camera)
            answerer.unsent = {TrackKind::Video};
        const Answerer::Round opening =
            answerer.answer(offer(1, kPeerUfrag, QStringLiteral("sendrecv"), QStringLiteral("recvonly")));
        QCOMPARE(directionIn(opening.sent, 1), answered);
        QCOMPARE(directionIn(opening.sent, 0), QStringLiteral("sendrecv"));
        QCOMPARE(directionIn(opening.handedAnswer, 1), QStringLiteral("sendrecv"));
    }

    // This side offered, and the peer answered with its camera off: webrtcbin
    // is handed the answer as widely as this side's offer allows, so that
    // the peer's later offer with its camera on changes nothing it
    // negotiated.
    void answerToThisSidesOffer_data() {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("answered");
        QTest::addColumn<QString>("handed");
        QTest::addRow("camera off") << "sendrecv"
                                    << "sendonly"
                                    << "sendrecv";
        QTest::addRow("nothing sent") << "sendrecv"
                                      << "inactive"
                                      << "sendrecv";
        QTest::addRow("only received here") << "recvonly"
                                            << "inactive"
                                            << "sendonly";
    }
    void answerToThisSidesOffer() {
        QFETCH(QString, offered);
        QFETCH(QString, answered);
        QFETCH(QString, handed);
        const SdpPtr ours = parse(offer(1, kPeerUfrag, QStringLiteral("sendrecv"), offered));
        SdpPtr theirs = parse(offer(1, QStringLiteral("Wq4h"), QStringLiteral("sendrecv"), answered));
        widenAnswer(theirs.get(), ours.get());
        QCOMPARE(directionIn(theirs, 1), handed);
        QCOMPARE(directionIn(theirs, 0), QStringLiteral("sendrecv"));
    }
};

QTEST_GUILESS_MAIN(AnswerRulesTest)
#include "tst_answer_rules.moc"
