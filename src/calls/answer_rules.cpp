// GLib's headers use "signals" as a name, which Qt makes a keyword: they come
// before any Qt header.
#include "calls/answer_rules.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace corvane::answer_rules {

namespace {

// Whether "a=rtpmap" value `rtpmap` ("<number> <name>/<clock>[/<channels>]")
// is this side's codec for `kind`; its number when it is.
std::optional<int> codecNumberOf(const QString& rtpmap, TrackKind kind) {
    const QStringList parts = rtpmap.simplified().split(QLatin1Char(' '));
    if (parts.size() != 2)
        return std::nullopt;
    bool isNumber = false;
    const int number = parts[0].toInt(&isNumber);
    if (!isNumber || number < 0 || number > 127)
        return std::nullopt;
    // Names are case-insensitive (RFC 4855); Opus always names two channels.
    const QString codec = parts[1].toUpper();
    const bool ours = kind == TrackKind::Audio ? codec == QLatin1String("OPUS/48000/2")
                                               : codec == QLatin1String("VP8/90000");
    return ours ? std::optional<int>(number) : std::nullopt;
}

constexpr std::array<const char*, 4> kDirections{"sendrecv", "sendonly", "recvonly", "inactive"};

bool hasAttribute(const GstSDPMedia* media, const char* key) {
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
        if (g_strcmp0(gst_sdp_media_get_attribute(media, a)->key, key) == 0)
            return true;
    }
    return false;
}

void removeAttributes(GstSDPMedia* media, const char* key) {
    for (guint a = gst_sdp_media_attributes_len(media); a-- > 0;) {
        if (g_strcmp0(gst_sdp_media_get_attribute(media, a)->key, key) == 0)
            gst_sdp_media_remove_attribute(media, a);
    }
}

// Sets every "a=<key>" of `media` to `value` (one line).
void replaceAttribute(GstSDPMedia* media, const char* key, const QByteArray& value) {
    removeAttributes(media, key);
    gst_sdp_media_add_attribute(media, key, value.constData());
}

GstSDPMedia* mediaOf(GstSDPMessage* sdp, guint index) {
    return const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, index));
}

// The ICE user fragment of the first section that is not rejected, or the
// session's.
QString iceUfragOf(const GstSDPMessage* sdp) {
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp, i);
        if (!isRejected(sdp, i) && gst_sdp_media_get_attribute_val(media, "ice-ufrag"))
            return fromUtf8(gst_sdp_media_get_attribute_val(media, "ice-ufrag"));
    }
    return fromUtf8(gst_sdp_message_get_attribute_val(sdp, "ice-ufrag"));
}

// `length` random ICE characters (RFC 8445: ALPHA, DIGIT, "+" and "/").
QByteArray iceCharacters(int length) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QByteArray text(length, Qt::Uninitialized);
    for (char& c : text)
        c = kAlphabet[QRandomGenerator::system()->bounded(int(sizeof(kAlphabet) - 1))];
    return text;
}

// Hands webrtcbin each section of sound or pictures of `offer` as sending
// and receiving, and one that `negotiated` has too with the direction the
// peer gave it there (which was handed so too).
void widenDirections(GstSDPMessage* offer, const GstSDPMessage* negotiated) {
    for (guint i = 0; i < gst_sdp_message_medias_len(offer); ++i) {
        GstSDPMedia* media = mediaOf(offer, i);
        if (isRejected(offer, i) || !rtpKindOf(media))
            continue;
        const bool known =
            negotiated && i < gst_sdp_message_medias_len(negotiated) && !isRejected(negotiated, i);
        setDirection(media, known ? directionOf(gst_sdp_message_get_media(negotiated, i)) : Direction{});
    }
}

// A section this side refused, the peer repeats rejected and out of the
// bundle, without ICE credentials or DTLS lines (JSEP 5.2.2); webrtcbin
// refuses a description in which any section lacks them ("media 2 is
// missing or contains an empty 'ice-ufrag' attribute", "No fingerprint
// lines in sdp for media 2"). Each such section of `offer` is lent those of
// the first section that goes on: webrtcbin skips a rejected section all
// the same.
//
// Its own credentials are not kept either: webrtcbin 1.22 sets the peer's
// credentials of every section of a bundled description on the bundle's one
// ICE stream, section by section, so the last section's stand. A peer that
// restarts ICE gives a section it repeats rejected fresh credentials of its
// own, unlike the bundle's, and libnice then checks the new pairs with a
// user fragment the peer does not know: the media stop. Each rejected
// section of a bundled offer is handed with the bundle's credentials.
void lendBundleTransport(GstSDPMessage* offer) {
    const GstSDPMedia* lender = nullptr;
    for (guint i = 0; i < gst_sdp_message_medias_len(offer) && !lender; ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(offer, i);
        if (!isRejected(offer, i) && hasAttribute(media, "ice-ufrag") && hasAttribute(media, "ice-pwd"))
            lender = media;
    }
    if (!lender)
        return;
    const bool bundled = bundleOf(offer).has_value();
    for (guint i = 0; i < gst_sdp_message_medias_len(offer); ++i) {
        GstSDPMedia* media = mediaOf(offer, i);
        const bool takesBundleCredentials = bundled && isRejected(offer, i);
        for (const char* key : {"ice-ufrag", "ice-pwd", "setup", "fingerprint"}) {
            const gchar* lent = gst_sdp_media_get_attribute_val(lender, key);
            const gchar* own = gst_sdp_media_get_attribute_val(media, key);
            const bool credential = g_strcmp0(key, "ice-ufrag") == 0 || g_strcmp0(key, "ice-pwd") == 0;
            if (lent && (!own || !*own || (credential && takesBundleCredentials)) &&
                !gst_sdp_message_get_attribute_val(offer, key))
                replaceAttribute(media, key, lent);
        }
    }
}

} // namespace

SdpPtr copyOf(const GstSDPMessage* sdp) {
    GstSDPMessage* copy = nullptr;
    gst_sdp_message_copy(sdp, &copy);
    return SdpPtr(copy);
}

SdpPtr parsed(const QString& text) {
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(text.toUtf8().constData(), &sdp) != GST_SDP_OK)
        return nullptr;
    return SdpPtr(sdp);
}

QString textOf(const GstSDPMessage* sdp) {
    gchar* text = gst_sdp_message_as_text(sdp);
    const QString result = fromUtf8(text);
    g_free(text);
    return result;
}

QString fromUtf8(const gchar* text) {
    return QString::fromUtf8(text ? text : "");
}

std::optional<int> payloadOfferedIn(const GstSDPMedia* media, TrackKind kind) {
    QStringList formats;
    for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f)
        formats << fromUtf8(gst_sdp_media_get_format(media, f));
    // In the section's own order of preference.
    for (const QString& format : formats) {
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
            if (g_strcmp0(attribute->key, "rtpmap") != 0)
                continue;
            const QString value = fromUtf8(attribute->value);
            if (!value.startsWith(format + QLatin1Char(' ')))
                continue;
            if (const auto number = codecNumberOf(value, kind))
                return number;
        }
    }
    return std::nullopt;
}

std::optional<TrackKind> rtpKindOf(const GstSDPMedia* media) {
    if (!QByteArray(gst_sdp_media_get_proto(media)).contains("RTP/"))
        return std::nullopt;
    if (g_strcmp0(gst_sdp_media_get_media(media), "audio") == 0)
        return TrackKind::Audio;
    if (g_strcmp0(gst_sdp_media_get_media(media), "video") == 0)
        return TrackKind::Video;
    return std::nullopt;
}

std::optional<int> payloadOfferedIn(const GstSDPMessage* sdp, TrackKind kind) {
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp, i);
        if (rtpKindOf(media) != kind)
            continue;
        if (const auto number = payloadOfferedIn(media, kind))
            return number;
    }
    return std::nullopt;
}

std::optional<std::pair<guint, QStringList>> bundleOf(const GstSDPMessage* sdp) {
    for (guint a = 0; a < gst_sdp_message_attributes_len(sdp); ++a) {
        const GstSDPAttribute* attribute = gst_sdp_message_get_attribute(sdp, a);
        QStringList group = fromUtf8(attribute->value).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (g_strcmp0(attribute->key, "group") == 0 && group.value(0) == QLatin1String("BUNDLE"))
            return std::pair{a, group.mid(1)};
    }
    return std::nullopt;
}

void leaveBundle(GstSDPMessage* sdp, const QStringList& mids) {
    const auto bundle = bundleOf(sdp);
    if (!bundle || mids.isEmpty())
        return;
    QStringList group = bundle->second;
    group.removeIf([&mids](const QString& mid) { return mids.contains(mid); });
    const QByteArray value = (QStringList{QStringLiteral("BUNDLE")} + group).join(QLatin1Char(' ')).toUtf8();
    GstSDPAttribute replacement{};
    gst_sdp_attribute_set(&replacement, "group", value.constData());
    gst_sdp_message_replace_attribute(sdp, bundle->first, &replacement);
}

QList<TrackKind> refuseUnreadable(const GstSDPMessage* offer, GstSDPMessage* answer) {
    const auto offeredBundle = bundleOf(offer);
    const QString tag = offeredBundle ? offeredBundle->second.value(0) : QString();
    QList<TrackKind> refused;
    QStringList mids;
    const guint sections = std::min(gst_sdp_message_medias_len(offer), gst_sdp_message_medias_len(answer));
    for (guint i = 0; i < sections; ++i) {
        const GstSDPMedia* offered = gst_sdp_message_get_media(offer, i);
        const auto kind = rtpKindOf(offered);
        auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(answer, i));
        if (!kind || isRejected(offer, i) || isRejected(answer, i) || payloadOfferedIn(offered, *kind))
            continue;
        const QString mid = fromUtf8(gst_sdp_media_get_attribute_val(media, "mid"));
        const bool tagged = !tag.isEmpty() && mid == tag;
        if (!tagged) {
            gst_sdp_media_set_port_info(media, 0, 0);
            mids << mid;
        }
        static const QByteArrayList kept{"mid",   "ice-ufrag", "ice-pwd", "fingerprint",
                                         "setup", "rtcp-mux",  "rtpmap",  "fmtp"};
        for (guint a = gst_sdp_media_attributes_len(media); a-- > 0;) {
            if (!kept.contains(gst_sdp_media_get_attribute(media, a)->key))
                gst_sdp_media_remove_attribute(media, a);
        }
        // A flag's value is empty, never absent (see setDirection).
        gst_sdp_media_add_attribute(media, "inactive", "");
        if (!refused.contains(*kind))
            refused << *kind;
    }
    leaveBundle(answer, mids);
    return refused;
}

void nameSourcesAsSections(GstSDPMessage* sdp) {
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i));
        const gchar* msid = gst_sdp_media_get_attribute_val(media, "msid");
        if (!msid)
            continue;
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
            const QString value = fromUtf8(attribute->value);
            const qsizetype at = value.indexOf(QLatin1String(" msid:"));
            if (g_strcmp0(attribute->key, "ssrc") != 0 || at < 0)
                continue;
            const QByteArray named = (value.left(at) + QLatin1String(" msid:") + fromUtf8(msid)).toUtf8();
            GstSDPAttribute replacement{};
            gst_sdp_attribute_set(&replacement, "ssrc", named.constData());
            gst_sdp_media_replace_attribute(media, a, &replacement);
        }
    }
}

Direction directionOf(const GstSDPMedia* media) {
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
        const gchar* key = gst_sdp_media_get_attribute(media, a)->key;
        if (g_strcmp0(key, "sendonly") == 0)
            return {true, false};
        if (g_strcmp0(key, "recvonly") == 0)
            return {false, true};
        if (g_strcmp0(key, "inactive") == 0)
            return {false, false};
    }
    // "sendrecv", or nothing: the default.
    return {};
}

void setDirection(GstSDPMedia* media, Direction direction) {
    const char* key = direction.send ? (direction.receive ? "sendrecv" : "sendonly")
                                     : (direction.receive ? "recvonly" : "inactive");
    // In the place of the first direction, if any; the others go.
    bool placed = false;
    for (guint a = 0; a < gst_sdp_media_attributes_len(media);) {
        const gchar* found = gst_sdp_media_get_attribute(media, a)->key;
        if (std::none_of(kDirections.begin(), kDirections.end(),
                         [found](const char* direction) { return g_strcmp0(found, direction) == 0; })) {
            ++a;
        } else if (placed) {
            gst_sdp_media_remove_attribute(media, a);
        } else {
            // A flag's value is empty, never absent: GStreamer's readers
            // take it as a string.
            GstSDPAttribute replacement{};
            gst_sdp_attribute_set(&replacement, key, "");
            gst_sdp_media_replace_attribute(media, a++, &replacement);
            placed = true;
        }
    }
    if (!placed)
        gst_sdp_media_add_attribute(media, key, "");
}

bool isRejected(const GstSDPMessage* sdp, guint index) {
    const GstSDPMedia* media = gst_sdp_message_get_media(sdp, index);
    if (gst_sdp_media_get_port(media) != 0)
        return false;
    const auto bundle = bundleOf(sdp);
    return !hasAttribute(media, "bundle-only") || !bundle ||
           !bundle->second.contains(fromUtf8(gst_sdp_media_get_attribute_val(media, "mid")));
}

Renegotiation renegotiationOf(GstSDPMessage* offer, const GstSDPMessage* negotiated,
                              std::optional<bool> dtlsClient, std::optional<IceCredentials> lastRestart) {
    Renegotiation renegotiation;
    renegotiation.offer = copyOf(offer);
    renegotiation.iceRestart = negotiated && iceUfragOf(offer) != iceUfragOf(negotiated);
    renegotiation.credentials = renegotiation.iceRestart
                                    ? std::optional<IceCredentials>({iceCharacters(16), iceCharacters(32)})
                                    : std::move(lastRestart);
    // The first answer takes webrtcbin's role.
    if (dtlsClient && negotiated)
        renegotiation.setup = *dtlsClient ? "active" : "passive";
    lendBundleTransport(offer);
    widenDirections(offer, negotiated);
    return renegotiation;
}

void widenAnswer(GstSDPMessage* answer, const GstSDPMessage* offer) {
    const guint sections = std::min(gst_sdp_message_medias_len(answer), gst_sdp_message_medias_len(offer));
    for (guint i = 0; i < sections; ++i) {
        GstSDPMedia* media = mediaOf(answer, i);
        if (isRejected(answer, i) || isRejected(offer, i) || !rtpKindOf(media))
            continue;
        const Direction offered = directionOf(gst_sdp_message_get_media(offer, i));
        setDirection(media, {offered.receive, offered.send});
    }
}

void answerAsOffered(GstSDPMessage* answer, Renegotiation& renegotiation, const Gathered& gathered) {
    renegotiation.handed.clear();
    QStringList rejected;
    for (guint i = 0; i < gst_sdp_message_medias_len(answer); ++i) {
        GstSDPMedia* media = mediaOf(answer, i);
        const Direction mine = directionOf(media);
        renegotiation.handed.append(mine);
        // A section the peer stopped (port 0) is rejected in the answer
        // too (RFC 3264 8.2), and leaves the bundle; webrtcbin answers it
        // as if it went on.
        if (i < gst_sdp_message_medias_len(renegotiation.offer.get()) &&
            isRejected(renegotiation.offer.get(), i) && !isRejected(answer, i)) {
            gst_sdp_media_set_port_info(media, 0, 0);
            rejected << fromUtf8(gst_sdp_media_get_attribute_val(media, "mid"));
        }
        if (isRejected(answer, i))
            continue;
        const bool application = g_strcmp0(gst_sdp_media_get_media(media), "application") == 0;
        if (!application && i < gst_sdp_message_medias_len(renegotiation.offer.get())) {
            const Direction theirs = directionOf(gst_sdp_message_get_media(renegotiation.offer.get(), i));
            const std::optional<TrackKind> kind = rtpKindOf(media);
            const bool nothingToSend = !theirs.send && kind && renegotiation.unsent.contains(*kind);
            setDirection(media, {mine.send && theirs.receive && !nothingToSend, mine.receive && theirs.send});
        }
        if (!renegotiation.setup.isEmpty())
            replaceAttribute(media, "setup", renegotiation.setup);
        if (renegotiation.credentials) {
            replaceAttribute(media, "ice-ufrag", renegotiation.credentials->ufrag);
            replaceAttribute(media, "ice-pwd", renegotiation.credentials->pwd);
        }
        if (renegotiation.iceRestart) {
            // The peer drops the candidates of the credentials it
            // restarted: this side's are named again, for the new ones.
            for (const auto& [mline, candidate] : gathered) {
                if (mline == i && candidate.startsWith(QLatin1String("candidate:")))
                    gst_sdp_media_add_attribute(media, "candidate", candidate.mid(10).toUtf8().constData());
            }
        }
    }
    if (!rejected.isEmpty())
        leaveBundle(answer, rejected);
}

void answerAsHanded(GstSDPMessage* answer, const Renegotiation& renegotiation) {
    for (guint i = 0; i < gst_sdp_message_medias_len(answer); ++i) {
        GstSDPMedia* media = mediaOf(answer, i);
        removeAttributes(media, "candidate");
        if (!isRejected(answer, i) && i < guint(renegotiation.handed.size()) &&
            g_strcmp0(gst_sdp_media_get_media(media), "application") != 0)
            setDirection(media, renegotiation.handed[int(i)]);
    }
}

} // namespace corvane::answer_rules
