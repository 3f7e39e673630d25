#include "platform/audio_player.h"

#include "utilities/async.h"
#include "utilities/exceptions.h"

#include <QAudioOutput>
#include <QFile>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <optional>

namespace corvane {

namespace {

using namespace std::chrono_literals;

// How long a sound may take to start before play() gives up: the media
// backend can wait on an audio server that never answers.
constexpr auto startLimit = 3s;

class SystemAudioPlayer final : public QObject, public AudioPlayer {
  public:
    SystemAudioPlayer() {
        m_player.setAudioOutput(&m_output);
        // Every change play() may wait for wakes it; it then reads the state.
        connect(&m_player, &QMediaPlayer::playbackStateChanged, &m_changed, &Waker::wake);
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, &m_changed, &Waker::wake);
        connect(&m_player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString& text) {
                    m_failure = text;
                    m_changed.wake();
                });
    }

    QCoro::Task<> play(QString sound, bool loop, double volume) override {
        const QUrl source = packagedSoundUrl(sound);
        if (source.isEmpty())
            throw Exception(QStringLiteral("No such sound: %1").arg(sound));
        stop();
        const int attempt = ++m_attempt;
        m_failure.reset();
        m_player.setSource(source);
        m_player.setLoops(loop ? QMediaPlayer::Infinite : 1);
        m_output.setVolume(float(qBound(0.0, volume, 1.0)));
        m_player.play();

        const QPointer<SystemAudioPlayer> self(this);
        const auto deadline = std::chrono::steady_clock::now() + startLimit;
        for (;;) {
            if (m_failure || m_player.mediaStatus() == QMediaPlayer::InvalidMedia) {
                const QString reason = m_failure.value_or(QStringLiteral("invalid media"));
                stop();
                throw Exception(QStringLiteral("Cannot play %1: %2").arg(sound, reason));
            }
            if (sounds())
                co_return;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                break;
            auto changed = m_changed.wait(left);
            co_await std::move(changed);
            if (!self)
                throw Exception(QStringLiteral("The player of %1 is gone").arg(sound));
            if (m_attempt != attempt)
                throw Exception(QStringLiteral("%1 was stopped before it started").arg(sound));
        }
        // A sound that did not start in time is not left to start later.
        stop();
        throw Exception(QStringLiteral("%1 did not start in time").arg(sound));
    }

    void stop() override {
        ++m_attempt;
        m_player.stop();
        m_changed.wake();
    }

  private:
    bool sounds() const {
        const auto status = m_player.mediaStatus();
        return m_player.playbackState() == QMediaPlayer::PlayingState &&
               (status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::BufferingMedia ||
                status == QMediaPlayer::LoadedMedia);
    }

    // Declared first so that it outlives the player's last signals.
    Waker m_changed;
    QAudioOutput m_output;
    QMediaPlayer m_player;
    // Counts plays and stops, so that a waiting play sees it was replaced.
    int m_attempt = 0;
    // The player's error since the last play started.
    std::optional<QString> m_failure;
};

} // namespace

// The player of libcorvane_media (calls/media_library.h), on Qt Multimedia.
std::unique_ptr<AudioPlayer> createMultimediaAudioPlayer() {
    return std::make_unique<SystemAudioPlayer>();
}

} // namespace corvane
