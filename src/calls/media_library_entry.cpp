// libcorvane_media's entry point: what the program takes from it once loaded
// (calls/media_library.h).

#include <gst/gst.h>

#include "calls/gst_media.h"
#include "calls/gst_webrtc_engine.h"
#include "calls/media_library.h"

namespace corvane {
// platform/audio_player.cpp, in this library.
std::unique_ptr<AudioPlayer> createMultimediaAudioPlayer();
} // namespace corvane

namespace {

corvane::WebRtcEngine* makeEngine() { return new corvane::GstWebRtcEngine(); }

corvane::MediaProvider* makeMediaFromEnvironment() { return corvane::GstMediaProvider::fromEnvironment().release(); }

corvane::AudioPlayer* makeSystemAudioPlayer() { return corvane::createMultimediaAudioPlayer().release(); }

void prepare() { gst_init_check(nullptr, nullptr, nullptr); }

const corvane::MediaLibraryEntry kEntry{&makeEngine, &makeMediaFromEnvironment, &makeSystemAudioPlayer, &prepare};

} // namespace

extern "C" Q_DECL_EXPORT const corvane::MediaLibraryEntry* corvane_media_library() {
    return &kEntry;
}
