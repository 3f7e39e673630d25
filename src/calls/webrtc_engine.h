#pragma once

// The WebRTC engine as the call service sees it: peer connections made for
// one call each, with the chat data channel. Everything here lives on the Qt
// thread: every signal is emitted there and every task resumes there, whatever
// thread the engine underneath works on.

#include "calls/media.h"

#include <QCoroTask>
#include <QList>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// ICE for one call. There are no STUN or TURN servers, no TCP candidates and no
// UPnP: the two devices reach each other over their VPN addresses only.
struct IceSettings {
    QHostAddress localAddress; // the one address this side gathers candidates on
    QHostAddress peerAddress;  // remote candidates at any other address are dropped
    // A conference peer's address is not known up front: its candidates may
    // name any member address of the network instead.
    QList<QHostAddress> memberAddresses;

    // Whether a remote candidate is a host UDP candidate at an address above.
    bool acceptsRemote(const QString& candidate) const;
};

enum class SdpType { Offer, Answer };

struct SessionDescription {
    SdpType type = SdpType::Offer;
    QString sdp;
};

// An ICE candidate as it travels in signalling. At least one of sdpMid and
// sdpMLineIndex names the media section it belongs to.
struct IceCandidate {
    QString candidate; // "candidate:…" as in an SDP attribute
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;
};

// True when `candidate` is a host candidate over UDP at `address`; the only
// kind either side of a call uses.
bool isHostUdpCandidateAt(const QString& candidate, const QHostAddress& address);

// A peer connection's own candidates on their way to the peer. ICE gathers
// as soon as the local description is set, which is before the offer or
// answer has gone out; a peer drops a candidate that comes before the
// description it belongs to. So the candidates gathered until then are held,
// and go out in order right after the description has been sent; later ones
// go out at once. One for each peer connection; at most kMaxHeld are held
// (ICE here gathers a handful).
class LocalCandidates {
public:
    using Send = std::function<void(const IceCandidate&)>;
    static constexpr qsizetype kMaxHeld = 64;

    LocalCandidates() = default;
    explicit LocalCandidates(Send send) : m_send(std::move(send)) {}

    // A candidate gathered on this side: sent, or held until the
    // description has been sent.
    void gathered(const IceCandidate& candidate);
    // The offer or answer went to the peer: what was held goes now.
    void descriptionSent();

private:
    Send m_send;
    bool m_described = false;
    QList<IceCandidate> m_held;
};

// Ordered from least to most active.
enum class PeerConnectionState {
    Closed,       // closed by this side; nothing more happens
    Failed,       // ICE or DTLS failed
    Disconnected, // the transport was lost, ICE may still recover it
    New,          // nothing negotiated yet
    Connecting,   // descriptions exchanged, ICE and DTLS under way
    Connected,    // the transport is up
};

// Ordered from least to most active.
enum class DataChannelState {
    Closed,     // no more messages either way
    Closing,    // closed by one side, the other not yet told
    Connecting, // created, waiting for the transport and the peer
    Open,       // messages flow both ways
};

// One data channel of a peer connection, owned by it. The call's channel is
// ordered and reliable and carries text messages.
class DataChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString label() const = 0;
    virtual DataChannelState state() const = 0;
    // Queues one text message; false (and logged) when the channel refused it,
    // as it does unless it is open.
    virtual bool send(const QString& text) = 0;
    // Starts closing; the state reaches Closed on both sides.
    virtual void close() = 0;

signals:
    void stateChanged(corvane::DataChannelState state);
    void messageReceived(const QString& text);
};

// One encoding of a sender; an absent limit leaves the encoder its own.
struct RtpEncoding {
    std::optional<int> maxBitrate; // bits per second
};

struct RtpParameters {
    QList<RtpEncoding> encodings;
};

// Sends one local track to the peer, owned by its peer connection. The track
// can be replaced without a new negotiation (same kind, or none: then the
// sender sends nothing, as after removeTrack).
class RtpSender : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual TrackPtr track() const = 0;
    virtual QCoro::Task<> replaceTrack(TrackPtr track) = 0;
    // One encoding for each track kind this engine sends.
    virtual RtpParameters parameters() const = 0;
    virtual QCoro::Task<> setParameters(RtpParameters parameters) = 0;
};

// One peer connection for one call. A remote candidate with its
// sdpMLineIndex may be added before the remote description is set: the engine
// holds it until then. One with only its sdpMid needs the remote description.
//
// Media: the tracks added before the offer or answer is made are sent (one
// sender each, at most one audio and one video track); an offer with media
// also receives sound and pictures. Each track the peer sends arrives once,
// with the peer's stream, which the engine makes and keeps.
class PeerConnection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The SDP of a new offer. A data-only offer carries no media sections, only
    // the data channels: create the channel before the offer.
    virtual QCoro::Task<QString> createOffer(bool dataOnly) = 0;
    virtual QCoro::Task<QString> createAnswer() = 0;
    virtual QCoro::Task<> setLocalDescription(SessionDescription description) = 0;
    virtual QCoro::Task<> setRemoteDescription(SessionDescription description) = 0;
    // True when the candidate went to ICE; false when it was dropped (and
    // logged) because it is not a host UDP candidate at the peer's address,
    // or is empty (the end of the peer's candidates).
    virtual QCoro::Task<bool> addIceCandidate(IceCandidate candidate) = 0;

    // A new channel offered to the peer (ordered, reliable, protocol "sctp",
    // negotiated in band). Owned by this connection.
    virtual DataChannel* createDataChannel(const QString& label) = 0;

    // Sends `track` as part of `stream`; the sender is owned by this
    // connection. Fails for a second track of one kind, and once closed.
    virtual RtpSender* addTrack(TrackPtr track, StreamPtr stream) = 0;
    virtual QList<RtpSender*> senders() const = 0;
    // The sender stays and sends nothing.
    virtual QCoro::Task<> removeTrack(RtpSender* sender) = 0;

    virtual PeerConnectionState connectionState() const = 0;

    // Closes the channels, waits a moment for the peer to be told, and ends the
    // connection. Nothing is signalled after it; later calls fail.
    virtual QCoro::Task<> close() = 0;

signals:
    // A candidate gathered on this side, to send to the peer.
    void localCandidate(const corvane::IceCandidate& candidate);
    void connectionStateChanged(corvane::PeerConnectionState state);
    // A channel the peer created; owned by this connection.
    void dataChannelArrived(corvane::DataChannel* channel);
    // A track the peer sends, with the streams it belongs to.
    void trackArrived(const corvane::TrackPtr& track, const QList<corvane::StreamPtr>& streams);
    // The peer offers or sends media of `kind` only in formats this side
    // cannot decode: the answer refused its section, or what arrives is
    // dropped. The call goes on without it.
    void mediaUnreadable(corvane::TrackKind kind);
};

// What the user reads where the peer's media of `kind` is missing because it
// comes only in formats this side cannot decode (mediaUnreadable).
QString unreadableMediaNote(TrackKind kind);

// Makes peer connections: webrtcbin in the program, a scripted fake in tests
// of the call service.
class WebRtcEngine {
public:
    virtual ~WebRtcEngine() = default;
    // Readies the engine for its first peer connection without blocking the
    // event loop; awaited before the first createPeerConnection. Nothing to
    // do for most engines.
    virtual QCoro::Task<> prepare() { co_return; }
    virtual std::unique_ptr<PeerConnection> createPeerConnection(IceSettings settings) = 0;
};

} // namespace corvane
