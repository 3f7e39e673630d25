#pragma once

// The ring of an incoming call: the packaged ring tone, looped until it is
// stopped. Its player is made on the first start and kept.

#include "platform/audio_player.h"

#include <memory>

namespace corvane {

class RingTone {
public:
    static inline const QString kSound = QStringLiteral("sounds/ringtone.mp3");

    explicit RingTone(AudioPlayerFactory factory);
    ~RingTone();
    RingTone(const RingTone&) = delete;
    RingTone& operator=(const RingTone&) = delete;

    // Rings from the start of the tone, also when it rings already. A tone
    // that cannot be played is only logged.
    void start();
    // Ends the ring, if any.
    void stop();

private:
    AudioPlayerFactory m_factory;
    std::unique_ptr<AudioPlayer> m_player;
};

} // namespace corvane
