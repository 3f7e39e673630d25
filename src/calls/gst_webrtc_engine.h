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

} // namespace corvane
