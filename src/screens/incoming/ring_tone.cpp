/*
 * Drives one audio player, made on demand, with playback detached from the caller.
 */
#include "screens/incoming/ring_tone.h"

#include "utilities/async.h"

namespace corvane {

RingTone::RingTone(AudioPlayerFactory factory) : m_factory(std::move(factory)) {}

RingTone::~RingTone() { stop(); }

void RingTone::start() {
    // A kept player may still be ringing, so it is stopped before it plays again.
    if (m_player)
        m_player->stop();
    else
        m_player = m_factory();
    detach(m_player->play(kSound, true, 1.0), QStringLiteral("ring tone"));
}

void RingTone::stop() {
    if (m_player)
        m_player->stop();
}

} // namespace corvane
