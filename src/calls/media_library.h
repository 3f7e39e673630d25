#pragma once

// GStreamer (the WebRTC engine, the camera, microphone and screens) and Qt
// Multimedia (the call tones) are large: loading and relocating their
// libraries at start would slow the program's start and grow its memory for
// calls that may never come. They live in a library of their own,
// libcorvane_media, which the program loads at the first call, conference,
// device request or tone.

#include "calls/media.h"
#include "calls/webrtc_engine.h"
#include "platform/audio_player.h"

#include <QString>

#include <memory>

namespace corvane {

// What libcorvane_media offers the program (its entry point returns it). Each
// maker fails with an Exception when GStreamer or the sound cannot start.
struct MediaLibraryEntry {
    // A GstWebRtcEngine.
    WebRtcEngine* (*makeEngine)();
    // The GstMediaProvider that the environment chooses (CORVANE_MEDIA, ...).
    MediaProvider* (*makeMediaFromEnvironment)();
    // A player on the system's default audio output.
    AudioPlayer* (*makeSystemAudioPlayer)();
    // Starts GStreamer, which reads its plug-in registry (anew, for seconds,
    // on a user's first call); callable from any thread. The makers report
    // a failure to start.
    void (*prepare)();
};

// The name of libcorvane_media's entry point, an extern "C" function that
// returns its MediaLibraryEntry.
inline constexpr char kMediaLibraryEntryName[] = "corvane_media_library";

// The library file to try before the program's own places; for a test run
// from another folder than the program. Before the first loadMediaLibrary().
void setMediaLibrary(const QString& path);

// Loads libcorvane_media once (a program or test that links it finds it in
// the process). Null when it cannot be loaded, with the reason in `why` and
// the debug log.
const MediaLibraryEntry* loadMediaLibrary(QString* why = nullptr);

// Loads libcorvane_media and starts GStreamer on a worker, once; completes
// at once after the first time. What fails is reported by the makers.
QCoro::Task<> prepareMediaLibrary();

// Uses what the library needs of the program that nothing else in it uses,
// so that the program carries that code (never called).
bool mediaLibraryUses(const IceSettings& settings, const QString& candidate, const QHostAddress& address);

// The program's engine for a service: a GstWebRtcEngine made at the first
// peer connection, so that GStreamer starts (and reads its plugin registry)
// when the first call or conference does, not with the service. Where it
// cannot be made, that is logged once under `owner` ("[CallService]") and
// every peer connection fails with "No WebRTC engine", as a service without
// an engine does.
class GstWebRtcEngineOnFirstUse final : public WebRtcEngine {
public:
    explicit GstWebRtcEngineOnFirstUse(const char* owner) : m_owner(owner) {}

    QCoro::Task<> prepare() override { return prepareMediaLibrary(); }
    std::unique_ptr<PeerConnection> createPeerConnection(IceSettings settings) override;

private:
    const char* m_owner;
    std::unique_ptr<WebRtcEngine> m_engine;
    bool m_failed = false;
};

// The program's provider for a service: the environment's GstMediaProvider,
// made when a call first asks for a device, so that GStreamer does not start
// with the service. Where it cannot be made, that is logged once under
// `owner` ("[CallService]") and the service runs on as one without devices:
// no camera or microphone (a failure), no screens (an empty list).
class GstMediaProviderOnFirstUse final : public MediaProvider {
public:
    explicit GstMediaProviderOnFirstUse(const char* owner) : m_owner(owner) {}

    QCoro::Task<StreamPtr> getUserMedia(MediaConstraints constraints) override;
    QCoro::Task<QList<ScreenSource>> screenSources() override;
    QCoro::Task<StreamPtr> getDisplayMedia(ScreenConstraints constraints) override;
    QCoro::Task<> switchCamera(TrackPtr track) override;

private:
    // The provider, made on the first call; null when it cannot start.
    MediaProvider* provider();

    const char* m_owner;
    std::unique_ptr<MediaProvider> m_provider;
    bool m_failed = false;
};

} // namespace corvane
