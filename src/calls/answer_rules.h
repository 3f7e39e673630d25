#pragma once

// The rules that make this side's answer out of a peer's offer and the answer
// webrtcbin made to it, and what webrtcbin is handed of either, as SDP in and
// SDP out: nothing here touches webrtcbin. GLib's headers use "signals" as a
// name, which Qt makes a keyword: include this before any Qt header.

#include <gst/sdp/sdp.h>

#include "calls/media.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

namespace corvane::answer_rules {

struct SdpFree {
    void operator()(GstSDPMessage* sdp) const { gst_sdp_message_free(sdp); }
};
using SdpPtr = std::unique_ptr<GstSDPMessage, SdpFree>;

// A copy of `sdp`.
SdpPtr copyOf(const GstSDPMessage* sdp);
// `text` parsed; null when it is no session description.
SdpPtr parsed(const QString& text);
QString textOf(const GstSDPMessage* sdp);

QString fromUtf8(const gchar* text);

// Each kind is sent and received with one codec: Opus for sound, VP8 for
// pictures. Their payload numbers are dynamic (96-127): the side that offers
// chooses them, and the answer takes the offer's (RFC 3264). These are the
// numbers of this side's own offers.
constexpr int kOfferedOpusPayload = 111;
constexpr int kOfferedVp8Payload = 96;

// The kind of media section `media` when it carries sound or pictures over
// RTP.
std::optional<TrackKind> rtpKindOf(const GstSDPMedia* media);

// The payload number section `media` gives this side's codec for `kind`,
// whatever else the section offers and in whichever order; none when it does
// not offer it.
std::optional<int> payloadOfferedIn(const GstSDPMedia* media, TrackKind kind);
// The payload number `sdp` gives this side's codec for `kind`, in the first
// section of that kind that offers it; none when no section offers it.
std::optional<int> payloadOfferedIn(const GstSDPMessage* sdp, TrackKind kind);

// The BUNDLE group of `sdp`: the index of its attribute and its mids in
// order; none when it has none.
std::optional<std::pair<guint, QStringList>> bundleOf(const GstSDPMessage* sdp);

// Takes `mids` out of the BUNDLE group of `sdp`.
void leaveBundle(GstSDPMessage* sdp, const QStringList& mids);

// webrtcbin answers a section of sound or pictures that offers none of this
// side's codecs with the offer's own formats, as if this side could decode
// them. An answer names only what its side can receive, and a section with
// nothing in common is refused (RFC 3264 6): here `answer` refuses each such
// section of `offer` (port 0, inactive, out of the bundle) and says which
// kinds it refused. The section keeps its mid and transport lines, without
// which webrtcbin refuses the whole answer.
//
// The one section that is not refused so is the first the offer bundles,
// whose transport the bundle uses: webrtcbin 1.22 then keeps the peer's ICE
// credentials on that section's transport and gathers on the next one's, and
// the connection never comes up. That section is answered inactive instead:
// nothing is sent on it either way.
QList<TrackKind> refuseUnreadable(const GstSDPMessage* offer, GstSDPMessage* answer);

// webrtcbin names a sent source's track in its "a=ssrc:<n> msid:" line after
// the transceiver ("webrtctransceiver0"), and its stream after the sink pad's
// msid (left unset here) or the CNAME. The section's own "a=msid" names both
// as they are: each such line of a section that has one says the same.
void nameSourcesAsSections(GstSDPMessage* sdp);

// --- Offers within a call.
//
// A peer may offer again during a call: its camera off (a section it only
// receives on), its camera on again or for the first time, a section added
// (a screen share), an ICE restart. webrtcbin 1.22 follows such an offer
// only in part: it refuses to change the direction of a section it has
// negotiated ("transceiver direction changes are not implemented"), answers
// every offer as the DTLS client (a=setup:active) whatever the
// association's roles, and repeats its ICE credentials when the peer
// restarts ICE; a section the peer stopped (port 0) it answers as going on.
// So webrtcbin is handed each section of sound or pictures as sending and
// receiving from its first negotiation on, whatever the peer asked (in an
// answer to this side's offer, as widely as that offer allows), and a later
// offer with the directions so negotiated: a camera the peer turns on later
// is received on the section it was answered on. The peer is given the
// answer its offer asks for: the directions it offered, the DTLS role the
// association has, fresh credentials after a restart, with this side's
// candidates again, and its stopped sections rejected. webrtcbin takes the role, the credentials and the
// rejections from the answer it is handed (its transport stays the DTLS
// server or client it was; libnice answers checks of the new credentials),
// and keeps sending and receiving on a section whose peer stopped one of
// them: nothing more comes, or what goes is dropped by the peer.

// What a section sends and receives, as its offer or answer says.
struct Direction {
    bool send = true;
    bool receive = true;
};

Direction directionOf(const GstSDPMedia* media);
void setDirection(GstSDPMedia* media, Direction direction);

// Whether section `index` of `sdp` is rejected: port 0, unless it is
// bundle-only and its mid in the BUNDLE group, as an engine offers each
// section but the first when it bundles them all (RFC 8843 7.2.1): such a
// section goes on in the bundle.
bool isRejected(const GstSDPMessage* sdp, guint index);

// This side's candidates so far: the section's index and the candidate.
using Gathered = QList<std::pair<guint, QString>>;

// This side's ICE credentials as its answer names them.
struct IceCredentials {
    QByteArray ufrag;
    QByteArray pwd;
};

// A peer's offer, the call's first or a later one, from its setting until
// this side's answer is set.
struct Renegotiation {
    SdpPtr offer;            // as the peer made it
    bool iceRestart = false; // it names new ICE credentials
    QByteArray setup;        // this side's DTLS role ("active", "passive"); empty: unknown
    QList<Direction> handed; // each section's direction in webrtcbin's answer
    // The kinds this side has no sender of: webrtcbin answers such a section
    // as sending too, and one the peer only receives on is answered
    // inactive, not sendonly.
    QList<TrackKind> unsent;
    // The credentials the answer names: fresh ones after a restart, and
    // after that those of the last restart until the peer restarts again
    // (RFC 8839: they change only when the offer restarts ICE); none before
    // the first restart, when webrtcbin's own stand.
    std::optional<IceCredentials> credentials;
};

// A peer's offer, given the peer's description webrtcbin holds
// (`negotiated`; null for the call's first offer), whether this side is the
// DTLS client (none: unknown) and the credentials of the last ICE restart,
// if any: what its answer must follow. `offer` becomes what webrtcbin is
// handed.
Renegotiation renegotiationOf(GstSDPMessage* offer, const GstSDPMessage* negotiated,
                              std::optional<bool> dtlsClient, std::optional<IceCredentials> lastRestart);

// The peer's answer to this side's `offer` as webrtcbin is to be handed it:
// each section of sound or pictures as widely as `offer` allows.
void widenAnswer(GstSDPMessage* answer, const GstSDPMessage* offer);

// webrtcbin's answer to a peer's offer, made the answer the peer's offer
// asks for; what webrtcbin answered is kept in `renegotiation` for
// answerAsHanded. `gathered` are this side's candidates, named again after
// an ICE restart.
void answerAsOffered(GstSDPMessage* answer, Renegotiation& renegotiation, const Gathered& gathered);

// This side's answer to a peer's offer as webrtcbin is to be handed it:
// the directions webrtcbin answered, no candidates.
void answerAsHanded(GstSDPMessage* answer, const Renegotiation& renegotiation);

} // namespace corvane::answer_rules
