// GLib's headers use "signals" as a name, which Qt makes a keyword: they come
// before any Qt header.
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <gst/app/gstappsrc.h>
#include <nice/agent.h>

#include "calls/answer_rules.h"
#include "calls/gst_media_p.h"
#include "calls/gst_webrtc_engine.h"

#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>

namespace corvane {

namespace {

using namespace std::chrono_literals;
using namespace answer_rules;

// How long webrtcbin may take to answer one request.
constexpr auto kReplyLimit = 10s;
// How long closing waits for the peer to be told that the channels closed.
constexpr auto kCloseGrace = 2s;

int offeredPayloadOf(TrackKind kind) {
    return kind == TrackKind::Audio ? kOfferedOpusPayload : kOfferedVp8Payload;
}

// What a media section of `kind` carries with payload number `payload`,
// sent or received. Opus names its two channels (RFC 7587): a peer that reads
// "OPUS/48000" as one channel finds no codec in common and refuses the
// section.
GstCaps* rtpCapsOf(TrackKind kind, int payload) {
    if (kind == TrackKind::Audio)
        return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "encoding-name",
                                   G_TYPE_STRING, "OPUS", "payload", G_TYPE_INT, payload, "clock-rate", G_TYPE_INT,
                                   48000, "encoding-params", G_TYPE_STRING, "2", nullptr);
    return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING,
                               "VP8", "payload", G_TYPE_INT, payload, "clock-rate", G_TYPE_INT, 90000, nullptr);
}

struct StructureFree {
    void operator()(GstStructure* s) const { gst_structure_free(s); }
};
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;

struct DescriptionFree {
    void operator()(GstWebRTCSessionDescription* d) const { gst_webrtc_session_description_free(d); }
};
using DescriptionPtr = std::unique_ptr<GstWebRTCSessionDescription, DescriptionFree>;

// The text of a GError, freeing it.
QString takeError(GError* error) {
    const QString text = error ? fromUtf8(error->message) : QStringLiteral("unknown error");
    g_clear_error(&error);
    return text;
}

// One request to webrtcbin answered through a GstPromise. webrtcbin answers on
// its own thread; the answer finishes a QPromise, whose future the asking
// coroutine awaits on the Qt thread.
class PendingReply {
public:
    explicit PendingReply(QString what) : m_what(std::move(what)), m_answered(std::make_shared<QPromise<void>>()) {
        m_answered->start();
        m_promise = gst_promise_new_with_change_func(
            [](GstPromise*, gpointer data) { static_cast<std::shared_ptr<QPromise<void>>*>(data)->get()->finish(); },
            new std::shared_ptr<QPromise<void>>(m_answered),
            [](gpointer data) { delete static_cast<std::shared_ptr<QPromise<void>>*>(data); });
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() { gst_promise_unref(m_promise); }

    GstPromise* promise() const { return m_promise; }

    // The reply (absent when webrtcbin answered with none); fails when it
    // carries an error, was interrupted, or did not come within `limit`.
    QCoro::Task<StructurePtr> reply(std::chrono::milliseconds limit = kReplyLimit) {
        auto waiting = [](QFuture<void> answered) -> QCoro::Task<> { co_await answered; }(m_answered->future());
        auto bounded = withTimeout(std::move(waiting), limit, m_what);
        co_await std::move(bounded);
        // Answered: the promise is no longer pending, so this does not block.
        if (gst_promise_wait(m_promise) != GST_PROMISE_RESULT_REPLIED)
            throw Exception(m_what + QStringLiteral(" was interrupted"));
        const GstStructure* answer = gst_promise_get_reply(m_promise);
        if (answer && gst_structure_has_field(answer, "error")) {
            GError* error = nullptr;
            gst_structure_get(answer, "error", G_TYPE_ERROR, &error, nullptr);
            throw Exception(m_what + QStringLiteral(" failed: ") + takeError(error));
        }
        co_return StructurePtr(answer ? gst_structure_copy(answer) : nullptr);
    }

private:
    QString m_what;
    std::shared_ptr<QPromise<void>> m_answered;
    GstPromise* m_promise = nullptr;
};

PeerConnectionState connectionStateOf(GstWebRTCPeerConnectionState state) {
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        return PeerConnectionState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return PeerConnectionState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return PeerConnectionState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return PeerConnectionState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return PeerConnectionState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return PeerConnectionState::Closed;
    }
    return PeerConnectionState::New;
}

DataChannelState channelStateOf(GstWebRTCDataChannelState state) {
    switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
        return DataChannelState::Open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
        return DataChannelState::Closing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
        return DataChannelState::Closed;
    default:
        return DataChannelState::Connecting;
    }
}

DataChannelState readyStateOf(gpointer channel) {
    GstWebRTCDataChannelState state{};
    g_object_get(channel, "ready-state", &state, nullptr);
    return channelStateOf(state);
}

// The "mid" of media section `mline`, when it has one.
std::optional<QString> midOf(const GstWebRTCSessionDescription* description, guint mline) {
    if (!description || mline >= gst_sdp_message_medias_len(description->sdp))
        return std::nullopt;
    const gchar* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(description->sdp, mline), "mid");
    if (!mid)
        return std::nullopt;
    return fromUtf8(mid);
}

std::optional<guint> mlineOf(const GstWebRTCSessionDescription* description, const QString& mid) {
    if (!description)
        return std::nullopt;
    for (guint i = 0; i < gst_sdp_message_medias_len(description->sdp); ++i) {
        if (midOf(description, i) == mid)
            return i;
    }
    return std::nullopt;
}

DescriptionPtr toGst(const SessionDescription& description) {
    // GStreamer's parser takes any text; a description begins with its version.
    if (!description.sdp.startsWith(QLatin1String("v=")))
        throw Exception(QStringLiteral("Not a session description: ") + redact::excerpt(description.sdp));
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(description.sdp.toUtf8().constData(), &sdp) != GST_SDP_OK)
        throw Exception(QStringLiteral("Not a session description: ") + redact::excerpt(description.sdp));
    const auto type = description.type == SdpType::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER;
    return DescriptionPtr(gst_webrtc_session_description_new(type, sdp));
}

class GstPeerConnection;

// Carries work from GStreamer's threads to the peer connection on the Qt
// thread. The connection cuts the link before it stops its pipeline: work
// posted after that is dropped here, and work posted before is dropped by Qt
// when the connection is gone by the time it would run.
class Link {
public:
    explicit Link(GstPeerConnection* target) : m_target(target) {}

    template <typename Work> void post(Work work);

    void cut() {
        const std::lock_guard lock(m_mutex);
        m_target = nullptr;
    }

private:
    std::mutex m_mutex;
    GstPeerConnection* m_target;
};

using LinkRef = std::shared_ptr<Link>;

Link& linkOf(gpointer data) {
    return **static_cast<LinkRef*>(data);
}

// Connects a GLib signal whose handler finds the link in its user data; the
// signal connection keeps the link alive.
void connectLinked(gpointer instance, const char* signal, GCallback handler, const LinkRef& link) {
    g_signal_connect_data(
        instance, signal, handler, new LinkRef(link), [](gpointer data, GClosure*) { delete static_cast<LinkRef*>(data); },
        GConnectFlags(0));
}

class GstDataChannel final : public DataChannel {
public:
    // Takes over one reference to `channel`.
    GstDataChannel(GstWebRTCDataChannel* channel, QObject* parent) : DataChannel(parent), m_channel(channel) {
        gchar* label = nullptr;
        g_object_get(channel, "label", &label, nullptr);
        m_label = fromUtf8(label);
        g_free(label);
    }
    ~GstDataChannel() override { gst_object_unref(m_channel); }

    QString label() const override { return m_label; }
    DataChannelState state() const override { return m_state; }

    bool send(const QString& text) override {
        GError* error = nullptr;
        if (gst_webrtc_data_channel_send_string_full(m_channel, text.toUtf8().constData(), &error))
            return true;
        qCWarning(lcCalls).noquote() << "[WebRTC] a text on channel" << m_label << "was not sent:" << takeError(error);
        return false;
    }

    void close() override { gst_webrtc_data_channel_close(m_channel); }

    void update(DataChannelState state) {
        if (state == m_state)
            return;
        m_state = state;
        emit stateChanged(state);
    }
    // The pipeline has stopped: nothing more comes, and nothing is signalled.
    void end() { m_state = DataChannelState::Closed; }
    void deliver(const QString& text) { emit messageReceived(text); }

private:
    GstWebRTCDataChannel* m_channel;
    QString m_label;
    DataChannelState m_state = DataChannelState::Connecting;
};

// Hands a track's samples to a sender branch's appsrc. The branch stamps
// them with its own pipeline's running time: the source's timestamps belong
// to another clock, and a replaced track has its own.
void pushRestamped(GstElement* appsrc, GstSample* sample) {
    GstBuffer* original = gst_sample_get_buffer(sample);
    if (!original)
        return;
    GstBuffer* buffer = gst_buffer_copy(original); // shares the memory
    GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
    GstSample* restamped = gst_sample_new(buffer, gst_sample_get_caps(sample), nullptr, nullptr);
    gst_buffer_unref(buffer);
    gst_app_src_push_sample(GST_APP_SRC(appsrc), restamped);
    gst_sample_unref(restamped);
}

// One sender branch: appsrc ! convert ! queue ! encoder ! payloader !
// webrtcbin. It runs from the moment it is added, but its track feeds it only
// once its payload number is known (`bind`): the first sample fixes the
// branch's caps, and with them the number webrtcbin finds on its pad. Without
// a track it sends nothing.
class GstRtpSender final : public RtpSender {
public:
    // `msid` names the stream and the track sent ("<stream> <track>"), if
    // any.
    // `transceiver` is the section's, if webrtcbin gave its pad one.
    GstRtpSender(TrackKind kind, GstElement* appsrc, GstElement* encoder, GstElement* payloader,
                 GstWebRTCRTPTransceiver* transceiver, QByteArray msid, QObject* parent)
        : RtpSender(parent), m_kind(kind), m_appsrc(GST_ELEMENT(gst_object_ref(appsrc))),
          m_encoder(GST_ELEMENT(gst_object_ref(encoder))), m_payloader(GST_ELEMENT(gst_object_ref(payloader))),
          m_transceiver(transceiver ? GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(transceiver)) : nullptr),
          m_msid(std::move(msid)) {}
    ~GstRtpSender() override {
        use(nullptr);
        gst_object_unref(m_appsrc);
        gst_object_unref(m_encoder);
        gst_object_unref(m_payloader);
        if (m_transceiver)
            gst_object_unref(m_transceiver);
    }

    TrackKind kind() const { return m_kind; }
    TrackPtr track() const override { return m_track; }
    bool bound() const { return m_bound; }

    // Sends with payload number `payload` from now on, for good: the
    // payloader numbers the packets so, and the transceiver offers or
    // answers that number (webrtcbin's codec preferences).
    void bind(int payload) {
        if (std::exchange(m_bound, true))
            return;
        g_object_set(m_payloader, "pt", guint(payload), nullptr);
        GstCaps* preferences = rtpCapsOf(m_kind, payload);
        // The section names the stream the track belongs to
        // ("a=msid:<stream> <track>"), from which the peer groups the tracks
        // into its stream; a peer that shows only the tracks of a stream
        // shows nothing without it. webrtcbin writes the "a-" fields of the
        // preferences as attributes, and the "a=ssrc" lines are named after
        // it (nameSourcesAsSections).
        if (!m_msid.isEmpty())
            gst_caps_set_simple(preferences, "a-msid", G_TYPE_STRING, m_msid.constData(), nullptr);
        if (m_transceiver)
            g_object_set(m_transceiver, "codec-preferences", preferences, nullptr);
        gst_caps_unref(preferences);
        feed();
    }

    QCoro::Task<> replaceTrack(TrackPtr track) override {
        use(std::move(track));
        co_return;
    }

    RtpParameters parameters() const override {
        gint bitrate = 0;
        g_object_get(m_encoder, bitrateProperty(), &bitrate, nullptr);
        return RtpParameters{{RtpEncoding{bitrate}}};
    }

    QCoro::Task<> setParameters(RtpParameters parameters) override {
        if (parameters.encodings.size() != 1)
            throw Exception(QStringLiteral("A sender has exactly one encoding"));
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(m_encoder), bitrateProperty());
        const auto* range = G_PARAM_SPEC_INT(spec);
        // No limit: the encoder's own.
        const int bitrate = std::clamp(parameters.encodings.first().maxBitrate.value_or(range->default_value),
                                       range->minimum, range->maximum);
        g_object_set(m_encoder, bitrateProperty(), bitrate, nullptr);
        co_return;
    }

    // Sends `track` from now on (none: nothing).
    void use(TrackPtr track) {
        auto* source = dynamic_cast<GstMediaTrack*>(track.get());
        if (track && !source)
            throw Exception(QStringLiteral("Only tracks of the GStreamer media provider can be sent"));
        if (track && track->kind() != m_kind)
            throw Exception(QStringLiteral("A sender's track cannot change its kind"));
        if (auto* previous = dynamic_cast<GstMediaTrack*>(m_track.get()))
            previous->removeSampleConsumer(std::exchange(m_consumer, 0));
        m_track = std::move(track);
        feed();
    }

private:
    // vp8enc and opusenc both count bits per second.
    const char* bitrateProperty() const { return m_kind == TrackKind::Video ? "target-bitrate" : "bitrate"; }

    // The track's samples go into the branch once it is bound.
    void feed() {
        auto* source = dynamic_cast<GstMediaTrack*>(m_track.get());
        if (m_bound && source && !m_consumer)
            m_consumer = source->addSampleConsumer([appsrc = m_appsrc](GstSample* sample) { pushRestamped(appsrc, sample); });
    }

    TrackKind m_kind;
    GstElement* m_appsrc;
    GstElement* m_encoder;
    GstElement* m_payloader;
    GstWebRTCRTPTransceiver* m_transceiver; // of webrtcbin's sink pad of this branch; may be null
    QByteArray m_msid;
    TrackPtr m_track;
    int m_consumer = 0;
    bool m_bound = false;
};

class GstPeerConnection final : public PeerConnection {
public:
    GstPeerConnection(IceSettings settings, GstWebRtcEngine::Options options)
        : m_ice(std::move(settings)), m_options(options), m_link(std::make_shared<Link>(this)) {}
    ~GstPeerConnection() override { stop(); }

    // Builds and starts the pipeline; fails when GStreamer refuses.
    void start();

    // A call's offer receives sound and picture: one audio and one video
    // section, added once; a kind this side sends has its section already.
    void receiveMedia() {
        if (std::exchange(m_receivesMedia, true))
            return;
        for (const TrackKind kind : {TrackKind::Audio, TrackKind::Video}) {
            if (senderOf(kind))
                continue;
            GstCaps* caps = rtpCapsOf(kind, offeredPayloadOf(kind));
            GstWebRTCRTPTransceiver* transceiver = nullptr;
            g_signal_emit_by_name(m_webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                                  &transceiver);
            gst_caps_unref(caps);
            if (transceiver)
                gst_object_unref(transceiver);
        }
    }

    QCoro::Task<QString> createOffer(bool dataOnly) override {
        requireOpen();
        bindSenders(nullptr);
        if (!dataOnly)
            receiveMedia();
        PendingReply pending(QStringLiteral("Creating the offer"));
        g_signal_emit_by_name(m_webrtc, "create-offer", nullptr, pending.promise());
        auto replied = pending.reply();
        const StructurePtr reply = co_await std::move(replied);
        co_return sdpOf(reply.get(), "offer", QStringLiteral("Creating the offer"));
    }

    QCoro::Task<QString> createAnswer() override {
        requireOpen();
        const DescriptionPtr remote = remoteDescription();
        const GstSDPMessage* offer =
            remote && remote->type == GST_WEBRTC_SDP_TYPE_OFFER ? remote->sdp : nullptr;
        bindSenders(offer);
        PendingReply pending(QStringLiteral("Creating the answer"));
        g_signal_emit_by_name(m_webrtc, "create-answer", nullptr, pending.promise());
        auto replied = pending.reply();
        const StructurePtr reply = co_await std::move(replied);
        QList<TrackKind> refused;
        const std::function<void(GstSDPMessage*)> edit = [this, offer, &refused](GstSDPMessage* sdp) {
            if (offer)
                refused = refuseUnreadable(offer, sdp);
            answerAsOffered(sdp);
        };
        const QString answer = sdpOf(reply.get(), "answer", QStringLiteral("Creating the answer"), edit);
        for (const TrackKind kind : refused) {
            qCInfo(lcCalls) << "[WebRTC] the peer offers" << (kind == TrackKind::Audio ? "sound" : "pictures")
                            << "in no format this side decodes: the section is refused";
            emit mediaUnreadable(kind);
        }
        co_return answer;
    }

    QCoro::Task<> setLocalDescription(SessionDescription description) override {
        auto setting = setDescription("set-local-description", std::move(description),
                                      QStringLiteral("Setting the local description"));
        co_await std::move(setting);
    }

    QCoro::Task<> setRemoteDescription(SessionDescription description) override {
        auto setting = setDescription("set-remote-description", std::move(description),
                                      QStringLiteral("Setting the remote description"));
        co_await std::move(setting);
    }

    QCoro::Task<bool> addIceCandidate(IceCandidate candidate) override {
        requireOpen();
        const QString text = candidate.candidate.trimmed();
        if (text.isEmpty())
            co_return false;
        if (!m_ice.acceptsRemote(text)) {
            qCInfo(lcCalls) << "[WebRTC] dropped a remote candidate that is not a host UDP candidate at the peer's address";
            co_return false;
        }
        guint mline = 0;
        if (candidate.sdpMLineIndex) {
            if (*candidate.sdpMLineIndex < 0)
                throw Exception(QStringLiteral("An ICE candidate names media section %1").arg(*candidate.sdpMLineIndex));
            mline = guint(*candidate.sdpMLineIndex);
        } else if (candidate.sdpMid) {
            const DescriptionPtr remote = remoteDescription();
            const auto found = mlineOf(remote.get(), *candidate.sdpMid);
            if (!found)
                throw Exception(QStringLiteral("An ICE candidate names the unknown media section \"%1\"")
                                    .arg(redact::excerpt(*candidate.sdpMid)));
            mline = *found;
        } else {
            throw Exception(QStringLiteral("An ICE candidate names no media section"));
        }
        g_signal_emit_by_name(m_webrtc, "add-ice-candidate", mline, text.toUtf8().constData());
        co_return true;
    }

    DataChannel* createDataChannel(const QString& label) override {
        requireOpen();
        GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, "protocol", G_TYPE_STRING,
                                                  "sctp", "negotiated", G_TYPE_BOOLEAN, FALSE, nullptr);
        GstWebRTCDataChannel* channel = nullptr;
        g_signal_emit_by_name(m_webrtc, "create-data-channel", label.toUtf8().constData(), options, &channel);
        gst_structure_free(options);
        if (!channel)
            throw Exception(QStringLiteral("The data channel \"%1\" could not be created").arg(label));
        watchChannel(channel, m_link);
        return adopt(channel);
    }

    RtpSender* addTrack(TrackPtr track, StreamPtr stream) override;

    QList<RtpSender*> senders() const override {
        return {m_senders.begin(), m_senders.end()};
    }

    QCoro::Task<> removeTrack(RtpSender* sender) override {
        const auto found = std::find(m_senders.begin(), m_senders.end(), sender);
        if (found == m_senders.end())
            throw Exception(QStringLiteral("The sender is not one of this connection's"));
        (*found)->use(nullptr);
        co_return;
    }

    PeerConnectionState connectionState() const override { return m_state; }

    QCoro::Task<> close() override {
        if (m_closed)
            co_return;
        m_closed = true;
        // A channel's end reaches the peer over SCTP, so the pipeline runs on
        // until the channels report closed, or for a moment at most.
        for (const auto& [raw, channel] : m_channels) {
            if (channel->state() != DataChannelState::Closed)
                channel->close();
        }
        const QPointer<GstPeerConnection> self(this);
        const auto deadline = std::chrono::steady_clock::now() + kCloseGrace;
        while (self && !allChannelsClosed()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                break;
            auto waiting = m_channelChanged.wait(left);
            co_await std::move(waiting);
        }
        if (!self)
            co_return;
        // webrtcbin works through its requests one after another on a thread
        // of its own. Stopped while one runs (a description being set makes
        // its transports and starts ICE), it can keep one of its ICE sources
        // (nicesrc) for good, and with it the ICE agent, its socket and its
        // main context. A request made now is answered once those before it
        // are done.
        PendingReply pending(QStringLiteral("Closing the peer connection"));
        g_signal_emit_by_name(m_webrtc, "get-stats", nullptr, pending.promise());
        try {
            auto replied = pending.reply(kCloseGrace);
            co_await std::move(replied);
        } catch (const std::exception& e) {
            qCInfo(lcCalls).noquote() << "[WebRTC]" << e.what();
        }
        if (self)
            stop();
    }

    // Handlers on the Qt thread of what GStreamer posted.
    void onLocalCandidate(guint mline, const QString& text) {
        // Empty: the end of gathering, which the peer needs not be told.
        if (m_closed || text.isEmpty())
            return;
        if (!isHostUdpCandidateAt(text, m_ice.localAddress)) {
            qCInfo(lcCalls) << "[WebRTC] dropped a local candidate that is not a host UDP candidate at the local address";
            return;
        }
        if (m_gathered.size() < LocalCandidates::kMaxHeld)
            m_gathered.append({mline, text});
        GstWebRTCSessionDescription* local = nullptr;
        g_object_get(m_webrtc, "local-description", &local, nullptr);
        const DescriptionPtr held(local);
        emit localCandidate(IceCandidate{text, midOf(local, mline), int(mline)});
    }

    void onConnectionState(PeerConnectionState state) {
        if (m_closed || state == m_state)
            return;
        m_state = state;
        emit connectionStateChanged(state);
    }

    void onChannelArrived(GstWebRTCDataChannel* channel) {
        DataChannel* adopted = adopt(channel);
        if (!m_closed)
            emit dataChannelArrived(adopted);
    }

    void onChannelState(GstWebRTCDataChannel* channel, DataChannelState state) {
        if (const auto found = m_channels.find(channel); found != m_channels.end())
            found->second->update(state);
        m_channelChanged.wake();
    }

    void onChannelMessage(GstWebRTCDataChannel* channel, const QString& text) {
        if (const auto found = m_channels.find(channel); found != m_channels.end())
            found->second->deliver(text);
    }

    // A track of the peer's, decoded in this pipeline: `inlet` carries its
    // pictures, `level` (a key, never dereferenced) measures its sound.
    // `padStream` is the stream id webrtcbin read for the pad, if any.
    void onRemoteTrack(TrackKind kind, guint mline, const QString& padStream, std::shared_ptr<SampleInlet> inlet,
                       const void* level) {
        if (m_closed)
            return;
        auto [streamId, trackId] = msidOf(mline);
        if (!padStream.isEmpty())
            streamId = padStream;
        if (!m_remoteStream)
            m_remoteStream = std::make_shared<MediaStream>(streamId.isEmpty() ? QStringLiteral("remote") : streamId);
        const QString id = !trackId.isEmpty() ? trackId
                           : kind == TrackKind::Audio ? QStringLiteral("remote-audio")
                                                      : QStringLiteral("remote-video");
        auto track = std::make_shared<GstMediaTrack>(kind, id);
        if (inlet)
            track->listen(std::move(inlet));
        m_remoteTracks[mline] = track;
        if (level)
            m_levels[level] = track;
        m_remoteStream->addTrack(track);
        emit trackArrived(track, {m_remoteStream});
    }

    // A track of the peer's in a format this side does not decode: it is
    // dropped.
    void onUnreadableTrack(TrackKind kind) {
        if (!m_closed)
            emit mediaUnreadable(kind);
    }

    void onAudioLevel(const void* level, double value) {
        if (const auto found = m_levels.find(level); found != m_levels.end() && !m_closed)
            found->second->setAudioLevel(value);
    }

    bool playsRemoteAudio() const { return m_options.playRemoteAudio; }

    // Connects the handlers of a channel's GLib signals.
    static void watchChannel(GstWebRTCDataChannel* channel, const LinkRef& link);

private:
    void requireOpen() const {
        if (m_closed)
            throw Exception(QStringLiteral("The peer connection is closed"));
    }

    bool allChannelsClosed() const {
        return std::all_of(m_channels.begin(), m_channels.end(),
                           [](const auto& entry) { return entry.second->state() == DataChannelState::Closed; });
    }

    // Takes over one reference to `channel`.
    GstDataChannel* adopt(GstWebRTCDataChannel* channel) {
        auto* adopted = new GstDataChannel(channel, this);
        m_channels.emplace(channel, adopted);
        return adopted;
    }

    QCoro::Task<> setDescription(const char* signal, SessionDescription description, QString what) {
        requireOpen();
        const DescriptionPtr gstDescription = toGst(description);
        // The senders answer a peer's offer with its numbers; webrtcbin pairs
        // them with the offer's sections by their codecs.
        const bool remote = g_strcmp0(signal, "set-remote-description") == 0;
        const bool peerOffer = remote && gstDescription->type == GST_WEBRTC_SDP_TYPE_OFFER;
        if (peerOffer)
            bindSenders(gstDescription->sdp);
        SdpPtr asMade = remote ? copyOf(gstDescription->sdp) : nullptr;
        std::optional<Renegotiation> renegotiation;
        if (peerOffer) {
            m_renegotiation.reset();
            renegotiation = renegotiationOf(gstDescription->sdp);
            if (renegotiation && renegotiation->iceRestart)
                restartIce();
        } else if (!remote && gstDescription->type == GST_WEBRTC_SDP_TYPE_ANSWER) {
            answerAsHanded(gstDescription->sdp);
        } else if (remote && gstDescription->type == GST_WEBRTC_SDP_TYPE_ANSWER) {
            GstWebRTCSessionDescription* local = nullptr;
            g_object_get(m_webrtc, "local-description", &local, nullptr);
            const DescriptionPtr offered(local);
            if (offered)
                widenAnswer(gstDescription->sdp, offered->sdp);
        }
        PendingReply pending(what);
        // webrtcbin keeps a copy of the description.
        g_signal_emit_by_name(m_webrtc, signal, gstDescription.get(), pending.promise());
        auto replied = pending.reply();
        co_await std::move(replied);
        if (peerOffer) {
            m_renegotiation = std::move(renegotiation);
        } else if (!remote) {
            // The credentials libnice now has for this side.
            if (m_renegotiation && m_renegotiation->credentials)
                m_iceCredentials = m_renegotiation->credentials;
            m_renegotiation.reset();
        }
        if (remote) {
            followSending(m_peerDescription.get(), asMade.get());
            m_peerDescription = std::move(asMade);
        }
    }

    // The peer's tracks of the sections it stopped sending on (`now`, where
    // `before` sent) are disabled, and so shown black, not frozen; those it
    // sends on again are enabled.
    void followSending(const GstSDPMessage* before, const GstSDPMessage* now) {
        if (!before || !now)
            return;
        const auto sends = [](const GstSDPMessage* sdp, guint i) {
            return i < gst_sdp_message_medias_len(sdp) && !isRejected(sdp, i) &&
                   directionOf(gst_sdp_message_get_media(sdp, i)).send;
        };
        for (const auto& [mline, track] : m_remoteTracks) {
            if (sends(before, mline) != sends(now, mline))
                track->setEnabled(sends(now, mline));
        }
    }

    // A peer's offer: what its answer must follow. `offer` becomes what
    // webrtcbin is handed (see "Offers within a call", calls/answer_rules.h).
    Renegotiation renegotiationOf(GstSDPMessage* offer) const {
        GstWebRTCSessionDescription* local = nullptr;
        GstWebRTCSessionDescription* remote = nullptr;
        g_object_get(m_webrtc, "current-local-description", &local, "current-remote-description", &remote,
                     nullptr);
        const DescriptionPtr heldLocal(local);
        const DescriptionPtr heldRemote(remote);
        if (!local || !remote)
            return answer_rules::renegotiationOf(offer, nullptr, std::nullopt, std::nullopt);
        return answer_rules::renegotiationOf(offer, remote->sdp, isDtlsClient(), m_iceCredentials);
    }

    // Whether this side is the client of the call's DTLS association, as
    // webrtcbin runs it; none before there is one.
    std::optional<bool> isDtlsClient() const {
        GstWebRTCDTLSTransport* transport = nullptr;
        GArray* transceivers = nullptr;
        g_signal_emit_by_name(m_webrtc, "get-transceivers", &transceivers);
        for (guint i = 0; transceivers && !transport && i < transceivers->len; ++i) {
            auto* transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
            GstWebRTCRTPSender* sender = nullptr;
            g_object_get(transceiver, "sender", &sender, nullptr);
            if (sender) {
                g_object_get(sender, "transport", &transport, nullptr);
                gst_object_unref(sender);
            }
        }
        if (transceivers)
            g_array_unref(transceivers);
        if (!transport) {
            GstWebRTCSCTPTransport* sctp = nullptr;
            g_object_get(m_webrtc, "sctp-transport", &sctp, nullptr);
            if (sctp) {
                g_object_get(sctp, "transport", &transport, nullptr);
                gst_object_unref(sctp);
            }
        }
        if (!transport)
            return std::nullopt;
        gboolean client = FALSE;
        g_object_get(transport, "client", &client, nullptr);
        gst_object_unref(transport);
        return client != FALSE;
    }

    // webrtcbin's answer to a peer's offer, made the answer the peer's offer
    // asks for.
    void answerAsOffered(GstSDPMessage* answer) {
        if (!m_renegotiation)
            return;
        m_renegotiation->unsent.clear();
        for (const TrackKind kind : {TrackKind::Audio, TrackKind::Video}) {
            if (!senderOf(kind))
                m_renegotiation->unsent.append(kind);
        }
        answer_rules::answerAsOffered(answer, *m_renegotiation, m_gathered);
    }

    // This side's answer to a peer's offer as webrtcbin is to be handed it.
    void answerAsHanded(GstSDPMessage* answer) const {
        if (m_renegotiation)
            answer_rules::answerAsHanded(answer, *m_renegotiation);
    }

    // The text of the description in `reply`, after `edit`, if any.
    static QString sdpOf(const GstStructure* reply, const char* field, const QString& what,
                         const std::function<void(GstSDPMessage*)>& edit = {}) {
        GstWebRTCSessionDescription* description = nullptr;
        if (reply)
            gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
        if (!description)
            throw Exception(what + QStringLiteral(" gave no description"));
        const DescriptionPtr held(description);
        nameSourcesAsSections(description->sdp);
        if (edit)
            edit(description->sdp);
        return textOf(description->sdp);
    }

    // Fixes the payload number of each sender not yet bound: the number
    // `offer` gives its codec (a peer's offer being answered), or this side's
    // own (an offer of this side's; an offer without the codec, whose section
    // this side then only receives, if anything).
    void bindSenders(const GstSDPMessage* offer) {
        for (GstRtpSender* sender : m_senders) {
            if (sender->bound())
                continue;
            const TrackKind kind = sender->kind();
            const std::optional<int> offered = offer ? payloadOfferedIn(offer, kind) : std::nullopt;
            sender->bind(offered.value_or(offeredPayloadOf(kind)));
        }
    }

    GstRtpSender* senderOf(TrackKind kind) const {
        const auto found = std::find_if(m_senders.begin(), m_senders.end(),
                                        [kind](const GstRtpSender* sender) { return sender->kind() == kind; });
        return found == m_senders.end() ? nullptr : *found;
    }

    // The stream and track ids the peer gave media section `mline`
    // ("a=msid:stream track", or "a=ssrc:N msid:stream track"), empty when
    // it gave none.
    static std::pair<QString, QString> msidOf(const GstSDPMedia* media) {
        for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
            QString value = fromUtf8(attribute->value);
            if (g_strcmp0(attribute->key, "ssrc") == 0) {
                const qsizetype at = value.indexOf(QLatin1String(" msid:"));
                if (at < 0)
                    continue;
                value = value.mid(at + 6);
            } else if (g_strcmp0(attribute->key, "msid") != 0) {
                continue;
            }
            const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // "-" stands for no stream.
            if (!parts.isEmpty() && parts.first() != QLatin1String("-"))
                return {parts.first(), parts.value(1)};
        }
        return {};
    }

    // The ids of section `mline`; a section without them belongs to the
    // stream another section names, as the peer sends one stream.
    std::pair<QString, QString> msidOf(guint mline) const {
        const DescriptionPtr remote = remoteDescription();
        if (!remote || mline >= gst_sdp_message_medias_len(remote->sdp))
            return {};
        auto ids = msidOf(gst_sdp_message_get_media(remote->sdp, mline));
        for (guint i = 0; ids.first.isEmpty() && i < gst_sdp_message_medias_len(remote->sdp); ++i)
            ids.first = msidOf(gst_sdp_message_get_media(remote->sdp, i)).first;
        return ids;
    }

    // The peer's description as webrtcbin holds it; null before it is set.
    DescriptionPtr remoteDescription() const {
        GstWebRTCSessionDescription* remote = nullptr;
        g_object_get(m_webrtc, "remote-description", &remote, nullptr);
        return DescriptionPtr(remote);
    }

    void restrictIce();
    void restartIce();
    void stop();

    std::optional<Renegotiation> m_renegotiation;
    // This side's credentials since the peer's last ICE restart; none before.
    std::optional<IceCredentials> m_iceCredentials;
    // The peer's latest description as the peer made it.
    SdpPtr m_peerDescription;
    // The peer's tracks by the index of their section.
    std::map<guint, std::shared_ptr<GstMediaTrack>> m_remoteTracks;
    // This side's candidates so far.
    Gathered m_gathered;

    IceSettings m_ice;
    GstWebRtcEngine::Options m_options;
    bool m_receivesMedia = false;
    LinkRef m_link;
    GstElement* m_pipeline = nullptr;
    GstElement* m_webrtc = nullptr; // owned by the pipeline
    PeerConnectionState m_state = PeerConnectionState::New;
    std::map<GstWebRTCDataChannel*, GstDataChannel*> m_channels; // the channels are children of this
    QList<GstRtpSender*> m_senders;                                // children of this
    StreamPtr m_remoteStream;
    std::map<const void*, std::shared_ptr<GstMediaTrack>> m_levels;
    Waker m_channelChanged;
    bool m_closed = false;
};

template <typename Work> void Link::post(Work work) {
    const std::lock_guard lock(m_mutex);
    if (m_target)
        QMetaObject::invokeMethod(
            m_target, [target = m_target, work = std::move(work)] { work(*target); }, Qt::QueuedConnection);
}

// The GLib signal handlers, on GStreamer's threads: each reads what it needs
// and posts it.

void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    linkOf(data).post([mline, text = fromUtf8(candidate)](GstPeerConnection& pc) { pc.onLocalCandidate(mline, text); });
}

void onConnectionStateNotify(GObject* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCPeerConnectionState state{};
    g_object_get(webrtc, "connection-state", &state, nullptr);
    linkOf(data).post([state = connectionStateOf(state)](GstPeerConnection& pc) { pc.onConnectionState(state); });
}

void onReadyStateNotify(GObject* channel, GParamSpec*, gpointer data) {
    const DataChannelState state = readyStateOf(channel);
    auto* key = GST_WEBRTC_DATA_CHANNEL(channel);
    linkOf(data).post([key, state](GstPeerConnection& pc) { pc.onChannelState(key, state); });
}

void onMessageString(GstWebRTCDataChannel* channel, gchar* text, gpointer data) {
    linkOf(data).post([channel, text = fromUtf8(text)](GstPeerConnection& pc) { pc.onChannelMessage(channel, text); });
}

void onChannelError(GstWebRTCDataChannel*, GError* error, gpointer) {
    qCWarning(lcCalls).noquote() << "[WebRTC] data channel error:" << (error ? fromUtf8(error->message) : QString());
}

void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    const LinkRef& link = *static_cast<LinkRef*>(data);
    // Posted first, so that the channel exists on the Qt thread before any of
    // its events arrive there. The reference travels with the posted work and
    // is dropped with it when the connection is gone.
    std::shared_ptr<GstWebRTCDataChannel> held(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel)), gst_object_unref);
    link->post([held](GstPeerConnection& pc) { pc.onChannelArrived(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(held.get()))); });
    GstPeerConnection::watchChannel(channel, link);
    // The channel may have opened before its handlers were connected.
    const DataChannelState state = readyStateOf(channel);
    link->post([channel, state](GstPeerConnection& pc) { pc.onChannelState(channel, state); });
}

void GstPeerConnection::watchChannel(GstWebRTCDataChannel* channel, const LinkRef& link) {
    connectLinked(channel, "notify::ready-state", G_CALLBACK(onReadyStateNotify), link);
    connectLinked(channel, "on-message-string", G_CALLBACK(onMessageString), link);
    g_signal_connect(channel, "on-error", G_CALLBACK(onChannelError), nullptr);
}

// A bin parsed from `description`, with ghost pads for its open ends.
GstElement* parseBin(const QString& description) {
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    if (!bin)
        throw Exception(QStringLiteral("A media branch could not be made: ") + takeError(error));
    return bin;
}

// Where the peer's sound goes: the default output when it can be opened,
// otherwise nowhere (it is measured all the same).
QString audioOutput(bool play) {
    if (play) {
        if (GstElement* output = gst_element_factory_make("autoaudiosink", nullptr)) {
            const bool opens = gst_element_set_state(output, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
            gst_element_set_state(output, GST_STATE_NULL);
            gst_object_unref(output);
            if (opens)
                return QStringLiteral("autoaudiosink");
        }
    }
    return QStringLiteral("fakesink sync=false");
}

struct PadContext {
    LinkRef link;
    bool playAudio;
};

// A new source pad of webrtcbin carries one track of the peer's: it is
// decoded here, on the streaming thread, and the track is made on the Qt
// thread.
void onPadAdded(GstElement* webrtc, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    const auto& context = *static_cast<PadContext*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* structure =
        caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    // Copied: the caps go before the names are last used.
    const QByteArray media(structure ? gst_structure_get_string(structure, "media") : nullptr);
    const bool video = media == "video";
    const bool audio = media == "audio";
    // Each kind is decoded in this side's one codec; what else a peer sends
    // (a codec the answer did not name) goes nowhere: a decoder given it
    // would stop, and with it the transport every section shares.
    const QByteArray codec =
        QByteArray(structure ? gst_structure_get_string(structure, "encoding-name") : nullptr).toUpper();
    const bool readable = video ? codec == "VP8" : codec == "OPUS";
    if (caps)
        gst_caps_unref(caps);
    if (!video && !audio)
        return;
    QString stream;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "msid")) {
        gchar* msid = nullptr;
        g_object_get(pad, "msid", &msid, nullptr);
        stream = fromUtf8(msid);
        g_free(msid);
    }
    guint mline = 0;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        g_object_get(transceiver, "mlineindex", &mline, nullptr);
        gst_object_unref(transceiver);
    }
    try {
        GstElement* branch = nullptr;
        std::shared_ptr<SampleInlet> inlet;
        const void* level = nullptr;
        if (!readable) {
            branch = parseBin(QStringLiteral("fakesink async=false sync=false"));
        } else if (video) {
            branch = parseBin(QStringLiteral("queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=RGBx ! "
                                             "appsink name=sink sync=false max-buffers=2 drop=true"));
            GstElement* sink = gst_bin_get_by_name(GST_BIN(branch), "sink");
            inlet = SampleInlet::attachTo(sink);
            gst_object_unref(sink);
        } else {
            branch = parseBin(QStringLiteral("queue ! rtpopusdepay ! opusdec ! audioconvert ! "
                                             "level name=level interval=100000000 post-messages=true ! "
                                             "audioconvert ! audioresample ! ") +
                              audioOutput(context.playAudio));
            GstElement* meter = gst_bin_get_by_name(GST_BIN(branch), "level");
            level = meter;
            gst_object_unref(meter);
        }
        GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
        gst_bin_add(GST_BIN(pipeline), branch);
        gst_object_unref(pipeline);
        GstPad* input = gst_element_get_static_pad(branch, "sink");
        const GstPadLinkReturn linked = gst_pad_link(pad, input);
        gst_object_unref(input);
        gst_element_sync_state_with_parent(branch);
        if (linked != GST_PAD_LINK_OK)
            throw Exception(QStringLiteral("The peer's media could not be linked"));
        if (!readable) {
            qCWarning(lcCalls).noquote()
                << "[WebRTC] the peer's" << media << "comes as" << (codec.isEmpty() ? "?" : codec)
                << "which this side does not decode: it is dropped";
            context.link->post([kind = video ? TrackKind::Video : TrackKind::Audio](GstPeerConnection& pc) {
                pc.onUnreadableTrack(kind);
            });
            return;
        }
        context.link->post(
            [kind = video ? TrackKind::Video : TrackKind::Audio, mline, stream, inlet, level](GstPeerConnection& pc) {
                pc.onRemoteTrack(kind, mline, stream, inlet, level);
            });
    } catch (const std::exception& e) {
        qCWarning(lcCalls).noquote() << "[WebRTC] the peer's" << media << "cannot be received:" << e.what();
    }
}

// The loudness one level element measured: its loudest channel's RMS, from
// decibels to 0..1.
std::optional<double> levelOf(GstMessage* message) {
    const GstStructure* structure = gst_message_get_structure(message);
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT || !structure || !gst_structure_has_name(structure, "level"))
        return std::nullopt;
    const GValue* rms = gst_structure_get_value(structure, "rms");
    // The level element reports in a GValueArray, which GLib deprecates.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!rms || !G_VALUE_HOLDS(rms, G_TYPE_VALUE_ARRAY))
        return std::nullopt;
    double loudest = -HUGE_VAL;
    const auto* channels = static_cast<const GValueArray*>(g_value_get_boxed(rms));
    for (guint i = 0; channels && i < channels->n_values; ++i)
        loudest = std::max(loudest, g_value_get_double(g_value_array_get_nth(const_cast<GValueArray*>(channels), i)));
    G_GNUC_END_IGNORE_DEPRECATIONS
    return std::isfinite(loudest) ? std::clamp(std::pow(10.0, loudest / 20.0), 0.0, 1.0) : 0.0;
}

// Nothing reads the bus: what matters is logged or posted here and every
// message is dropped, so that none piles up. A sync handler that drops a
// message owns it: each one holds its source, and with it the pipeline.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    if (const auto level = levelOf(message)) {
        const void* key = GST_MESSAGE_SRC(message);
        linkOf(data).post([key, value = *level](GstPeerConnection& pc) { pc.onAudioLevel(key, value); });
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
            gst_message_parse_error(message, &error, &debug);
        else
            gst_message_parse_warning(message, &error, &debug);
        qCWarning(lcCalls).noquote() << "[WebRTC]" << GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) << takeError(error)
                                     << fromUtf8(debug);
        g_free(debug);
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void GstPeerConnection::start() {
    m_pipeline = gst_pipeline_new(nullptr);
    m_webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!m_pipeline || !m_webrtc)
        throw Exception(QStringLiteral("The WebRTC pipeline could not be made"));
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    restrictIce();

    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    gst_bus_set_sync_handler(bus, onBusMessage, new LinkRef(m_link), [](gpointer data) { delete static_cast<LinkRef*>(data); });
    gst_object_unref(bus);

    connectLinked(m_webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), m_link);
    g_signal_connect_data(
        m_webrtc, "pad-added", G_CALLBACK(onPadAdded), new PadContext{m_link, m_options.playRemoteAudio},
        [](gpointer data, GClosure*) { delete static_cast<PadContext*>(data); }, GConnectFlags(0));
    connectLinked(m_webrtc, "notify::connection-state", G_CALLBACK(onConnectionStateNotify), m_link);
    connectLinked(m_webrtc, "on-data-channel", G_CALLBACK(onDataChannel), m_link);

    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw Exception(QStringLiteral("The WebRTC pipeline did not start"));
}

RtpSender* GstPeerConnection::addTrack(TrackPtr track, StreamPtr stream) {
    requireOpen();
    if (!track)
        throw Exception(QStringLiteral("There is no track to send"));
    if (!dynamic_cast<GstMediaTrack*>(track.get()))
        throw Exception(QStringLiteral("Only tracks of the GStreamer media provider can be sent"));
    const TrackKind kind = track->kind();
    if (senderOf(kind))
        throw Exception(kind == TrackKind::Audio ? QStringLiteral("The connection sends an audio track already")
                                                 : QStringLiteral("The connection sends a video track already"));
    // The payloader's number is set once the offer or answer is known.
    GstElement* branch = parseBin(
        kind == TrackKind::Video
            ? QStringLiteral("appsrc name=source ! videoconvert ! queue leaky=downstream max-size-buffers=4 ! "
                             "vp8enc name=encoder deadline=1 keyframe-max-dist=60 ! rtpvp8pay name=payloader")
            : QStringLiteral("appsrc name=source ! audioconvert ! audioresample ! queue leaky=downstream "
                             "max-size-buffers=20 ! opusenc name=encoder ! rtpopuspay name=payloader"));
    GstElement* source = gst_bin_get_by_name(GST_BIN(branch), "source");
    GstElement* encoder = gst_bin_get_by_name(GST_BIN(branch), "encoder");
    GstElement* payloader = gst_bin_get_by_name(GST_BIN(branch), "payloader");
    // Live, in time, stamped on arrival; a source that outruns the branch
    // loses its oldest samples rather than piling them up.
    g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "leaky-type",
                 GST_APP_LEAKY_TYPE_DOWNSTREAM, "max-buffers", guint64(kind == TrackKind::Video ? 4 : 20), nullptr);
    gst_bin_add(GST_BIN(m_pipeline), branch);

    GstCaps* caps = rtpCapsOf(kind, offeredPayloadOf(kind));
    GstPadTemplate* pads = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(m_webrtc), "sink_%u");
    GstPad* input = gst_element_request_pad(m_webrtc, pads, nullptr, caps);
    gst_caps_unref(caps);
    GstPad* output = gst_element_get_static_pad(branch, "src");
    const bool linked = input && output && gst_pad_link(output, input) == GST_PAD_LINK_OK;
    if (output)
        gst_object_unref(output);
    QByteArray msid;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    if (linked) {
        // The section can be offered or answered before any sample flows.
        g_object_get(input, "transceiver", &transceiver, nullptr);
        if (transceiver)
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
        if (stream)
            msid = (stream->id() + QLatin1Char(' ') + track->id()).toUtf8();
    }
    if (!linked) {
        if (input)
            gst_object_unref(input);
        gst_object_unref(source);
        gst_object_unref(encoder);
        gst_object_unref(payloader);
        gst_bin_remove(GST_BIN(m_pipeline), branch);
        throw Exception(QStringLiteral("The track could not be added to the connection"));
    }
    gst_element_sync_state_with_parent(branch);
    auto* sender = new GstRtpSender(kind, source, encoder, payloader, transceiver, msid, this);
    if (transceiver)
        gst_object_unref(transceiver);
    gst_object_unref(input);
    gst_object_unref(source);
    gst_object_unref(encoder);
    gst_object_unref(payloader);
    m_senders.append(sender);
    sender->use(std::move(track));
    return sender;
}

// No STUN or TURN server is ever set. libnice gathers on the addresses it is
// given, and on every address of the machine (loopback left out) when given
// none: it gets exactly one. No TCP candidates, no UPnP mappings.
void GstPeerConnection::restrictIce() {
    if (m_ice.localAddress.isNull())
        throw Exception(QStringLiteral("The WebRTC engine has no local address to use"));
    GstWebRTCICE* ice = nullptr;
    g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        throw Exception(QStringLiteral("webrtcbin has no ICE agent"));
    g_object_set(ice, "ice-tcp", FALSE, nullptr);
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
        g_object_set(agent, "upnp", FALSE, nullptr);
        g_object_unref(agent);
    }
    gboolean added = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", m_ice.localAddress.toString().toUtf8().constData(), &added);
    gst_object_unref(ice);
    if (!added)
        throw Exception(QStringLiteral("ICE cannot use the local address %1").arg(m_ice.localAddress.toString()));
}

// The ICE restart the peer asks for, made on libnice's streams before the
// peer's offer is set. webrtcbin 1.22 only hands libnice the new
// credentials, and libnice keeps the pair it selected for as long as no
// nominated pair has a higher priority: the pair of the peer's new socket has
// the priority of the old one (host candidates both), so libnice would answer
// the checks there and go on sending to the peer's old address. A restarted
// stream forgets the peer's candidates and checks and takes the next pair
// nominated, whichever side nominates; the old pair carries the media until
// then. webrtcbin then sets the credentials of the offer and of the answer,
// and adds the peer's new candidates as they come.
void GstPeerConnection::restartIce() {
    GstWebRTCICE* ice = nullptr;
    g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
    GObject* found = nullptr;
    if (ice) {
        g_object_get(ice, "agent", &found, nullptr);
        gst_object_unref(ice);
    }
    NiceAgent* agent = found && NICE_IS_AGENT(found) ? NICE_AGENT(found) : nullptr;
    if (!agent) {
        qCWarning(lcCalls)
            << "[WebRTC] ICE cannot be restarted: the media may go on to the peer's old address";
        if (found)
            g_object_unref(found);
        return;
    }
    // Each transport's stream; bundled, they share one.
    QList<guint> streams;
    const auto restartOf = [&](GstWebRTCDTLSTransport* dtls) {
        GstWebRTCICETransport* transport = nullptr;
        g_object_get(dtls, "transport", &transport, nullptr);
        if (!transport)
            return;
        GstWebRTCICEStream* stream = nullptr;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(transport), "stream"))
            g_object_get(transport, "stream", &stream, nullptr);
        gst_object_unref(transport);
        if (!stream)
            return;
        guint id = 0;
        g_object_get(stream, "stream-id", &id, nullptr);
        gst_object_unref(stream);
        if (streams.contains(id))
            return;
        streams.append(id);
        if (!nice_agent_restart_stream(agent, id))
            qCWarning(lcCalls) << "[WebRTC] ICE stream" << id << "did not restart";
    };
    GArray* transceivers = nullptr;
    g_signal_emit_by_name(m_webrtc, "get-transceivers", &transceivers);
    for (guint i = 0; transceivers && i < transceivers->len; ++i) {
        GstWebRTCRTPSender* sender = nullptr;
        g_object_get(g_array_index(transceivers, GstWebRTCRTPTransceiver*, i), "sender", &sender, nullptr);
        GstWebRTCDTLSTransport* dtls = nullptr;
        if (sender) {
            g_object_get(sender, "transport", &dtls, nullptr);
            gst_object_unref(sender);
        }
        if (dtls) {
            restartOf(dtls);
            gst_object_unref(dtls);
        }
    }
    if (transceivers)
        g_array_unref(transceivers);
    GstWebRTCSCTPTransport* sctp = nullptr;
    g_object_get(m_webrtc, "sctp-transport", &sctp, nullptr);
    if (sctp) {
        GstWebRTCDTLSTransport* dtls = nullptr;
        g_object_get(sctp, "transport", &dtls, nullptr);
        gst_object_unref(sctp);
        if (dtls) {
            restartOf(dtls);
            gst_object_unref(dtls);
        }
    }
    g_object_unref(agent);
    if (streams.isEmpty())
        qCWarning(lcCalls) << "[WebRTC] the peer restarted ICE, and no ICE stream was found to restart";
    else
        qCInfo(lcCalls) << "[WebRTC] the peer restarted ICE: restarted ICE streams" << streams;
}

void GstPeerConnection::stop() {
    m_closed = true;
    if (!m_pipeline)
        return;
    m_link->cut();
    // The local tracks stop feeding the branches before they go.
    for (GstRtpSender* sender : m_senders)
        sender->use(nullptr);
    m_levels.clear();
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    m_webrtc = nullptr;
    m_state = PeerConnectionState::Closed;
    for (const auto& [raw, channel] : m_channels)
        channel->end();
}

} // namespace

GstWebRtcEngine::GstWebRtcEngine() : GstWebRtcEngine(Options{}) {}

GstWebRtcEngine::GstWebRtcEngine(Options options) : m_options(options) {
    static const QString failure = [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error))
            return QStringLiteral("GStreamer could not start: ") + takeError(error);
        for (const char* element : {"webrtcbin", "nicesrc", "nicesink", "dtlsenc", "sctpenc"}) {
            GstElementFactory* factory = gst_element_factory_find(element);
            if (!factory)
                return QStringLiteral("The GStreamer element %1 is not installed").arg(QLatin1String(element));
            gst_object_unref(factory);
        }
        return QString();
    }();
    if (!failure.isEmpty())
        throw Exception(failure);
}

std::unique_ptr<PeerConnection> GstWebRtcEngine::createPeerConnection(IceSettings settings) {
    auto connection = std::make_unique<GstPeerConnection>(std::move(settings), m_options);
    connection->start();
    return connection;
}

} // namespace corvane
