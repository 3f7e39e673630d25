#pragma once

#include "calls/webrtc_engine.h"

namespace corvane {

// The engine on GStreamer's webrtcbin with libnice. Each peer connection is a
// pipeline of its own; webrtcbin and libnice work on their own threads and
// their events are posted to the Qt thread before they touch any state.
class GstWebRtcEngine : public WebRtcEngine {
public:
    // Initialises GStreamer once per process; fails when the webrtcbin or
    // libnice elements are not installed.
    GstWebRtcEngine();

    std::unique_ptr<PeerConnection> createPeerConnection(IceSettings settings) override;
};

} // namespace corvane
