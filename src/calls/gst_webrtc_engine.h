#pragma once

#include "calls/webrtc_engine.h"

namespace corvane {

// The engine on GStreamer's webrtcbin with libnice. It sends the tracks of
// GstMediaProvider (calls/gst_media.h) and no others. Each peer connection is a
// pipeline of its own; webrtcbin and libnice work on their own threads and
// their events are posted to the Qt thread before they touch any state.
class GstWebRtcEngine : public WebRtcEngine {
public:
    struct Options {
        // The peer's sound plays on the default output; off, or where no
        // output can be opened, it is only measured.
        bool playRemoteAudio = true;
    };

    // Initialises GStreamer once per process; fails when the webrtcbin or
    // libnice elements are not installed.
    GstWebRtcEngine();
    explicit GstWebRtcEngine(Options options);

    std::unique_ptr<PeerConnection> createPeerConnection(IceSettings settings) override;

private:
    Options m_options;
};

// The program's engine for a service: a GstWebRtcEngine made at the first
// peer connection, so that GStreamer starts (and reads its plugin registry)
// when the first call or conference does, not with the service. Where it
// cannot be made, that is logged once under `owner` ("[CallService]") and
// every peer connection fails with "No WebRTC engine", as a service without
// an engine does.
class GstWebRtcEngineOnFirstUse final : public WebRtcEngine {
public:
    explicit GstWebRtcEngineOnFirstUse(const char* owner) : m_owner(owner) {}

    std::unique_ptr<PeerConnection> createPeerConnection(IceSettings settings) override;

private:
    const char* m_owner;
    std::unique_ptr<GstWebRtcEngine> m_engine;
    bool m_failed = false;
};

} // namespace corvane
