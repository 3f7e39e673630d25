// GLib's headers use "signals" as a name, which Qt makes a keyword: they come
// before any Qt header.
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "calls/gst_webrtc_engine.h"

#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>

#include <chrono>
#include <map>
#include <mutex>

namespace corvane {

namespace {

using namespace std::chrono_literals;

// How long webrtcbin may take to answer one request.
constexpr auto kReplyLimit = 10s;
// How long closing waits for the peer to be told that the channels closed.
constexpr auto kCloseGrace = 2s;

QString fromUtf8(const gchar* text) {
    return QString::fromUtf8(text ? text : "");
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
    // carries an error, was interrupted, or did not come in time.
    QCoro::Task<StructurePtr> reply() {
        auto waiting = [](QFuture<void> answered) -> QCoro::Task<> { co_await answered; }(m_answered->future());
        auto bounded = withTimeout(std::move(waiting), kReplyLimit, m_what);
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

class GstPeerConnection final : public PeerConnection {
public:
    explicit GstPeerConnection(IceSettings settings)
        : m_ice(std::move(settings)), m_link(std::make_shared<Link>(this)) {}
    ~GstPeerConnection() override { stop(); }

    // Builds and starts the pipeline; fails when GStreamer refuses.
    void start();

    // A call's offer receives sound and picture: one audio and one video
    // section, added once.
    void receiveMedia() {
        if (std::exchange(m_receivesMedia, true))
            return;
        for (const char* format : {"application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000",
                                   "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000"}) {
            GstCaps* caps = gst_caps_from_string(format);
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
        PendingReply pending(QStringLiteral("Creating the answer"));
        g_signal_emit_by_name(m_webrtc, "create-answer", nullptr, pending.promise());
        auto replied = pending.reply();
        const StructurePtr reply = co_await std::move(replied);
        co_return sdpOf(reply.get(), "answer", QStringLiteral("Creating the answer"));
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
        if (!isHostUdpCandidateAt(text, m_ice.peerAddress)) {
            qCInfo(lcCalls) << "[WebRTC] dropped a remote candidate that is not a host UDP candidate at the peer's address";
            co_return false;
        }
        guint mline = 0;
        if (candidate.sdpMLineIndex) {
            if (*candidate.sdpMLineIndex < 0)
                throw Exception(QStringLiteral("An ICE candidate names media section %1").arg(*candidate.sdpMLineIndex));
            mline = guint(*candidate.sdpMLineIndex);
        } else if (candidate.sdpMid) {
            GstWebRTCSessionDescription* remote = nullptr;
            g_object_get(m_webrtc, "remote-description", &remote, nullptr);
            const DescriptionPtr held(remote);
            const auto found = mlineOf(remote, *candidate.sdpMid);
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

    RtpSender* addTrack(TrackPtr, StreamPtr) override {
        throw Exception(QStringLiteral("This engine sends no media yet"));
    }
    QList<RtpSender*> senders() const override { return {}; }
    QCoro::Task<> removeTrack(RtpSender*) override { co_return; }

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
        PendingReply pending(what);
        // webrtcbin keeps a copy of the description.
        g_signal_emit_by_name(m_webrtc, signal, gstDescription.get(), pending.promise());
        auto replied = pending.reply();
        co_await std::move(replied);
    }

    static QString sdpOf(const GstStructure* reply, const char* field, const QString& what) {
        GstWebRTCSessionDescription* description = nullptr;
        if (reply)
            gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
        if (!description)
            throw Exception(what + QStringLiteral(" gave no description"));
        const DescriptionPtr held(description);
        gchar* text = gst_sdp_message_as_text(description->sdp);
        const QString sdp = fromUtf8(text);
        g_free(text);
        return sdp;
    }

    void restrictIce();
    void stop();

    IceSettings m_ice;
    bool m_receivesMedia = false;
    LinkRef m_link;
    GstElement* m_pipeline = nullptr;
    GstElement* m_webrtc = nullptr; // owned by the pipeline
    PeerConnectionState m_state = PeerConnectionState::New;
    std::map<GstWebRTCDataChannel*, GstDataChannel*> m_channels; // the channels are children of this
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

// Nothing reads the bus: what matters is logged here and every message is
// dropped, so that none piles up.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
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
    gst_bus_set_sync_handler(bus, onBusMessage, nullptr, nullptr);
    gst_object_unref(bus);

    connectLinked(m_webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), m_link);
    connectLinked(m_webrtc, "notify::connection-state", G_CALLBACK(onConnectionStateNotify), m_link);
    connectLinked(m_webrtc, "on-data-channel", G_CALLBACK(onDataChannel), m_link);

    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw Exception(QStringLiteral("The WebRTC pipeline did not start"));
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

void GstPeerConnection::stop() {
    m_closed = true;
    if (!m_pipeline)
        return;
    m_link->cut();
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    m_webrtc = nullptr;
    m_state = PeerConnectionState::Closed;
    for (const auto& [raw, channel] : m_channels)
        channel->end();
}

} // namespace

GstWebRtcEngine::GstWebRtcEngine() {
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
    auto connection = std::make_unique<GstPeerConnection>(std::move(settings));
    connection->start();
    return connection;
}

} // namespace corvane
