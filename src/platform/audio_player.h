#pragma once

// Plays the program's packaged sounds (the call tones). Sounds that cannot be
// played are the caller's to log: nothing here is shown to the user.

#include <QCoroTask>
#include <QFile>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace corvane {

class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;

    // Starts `sound` (a packaged sound by its name, "sounds/ringback.mp3"),
    // over and over when `loop`, at `volume` (0 to 1). Completes once it
    // sounds; fails when it cannot be played, at the latest after a few
    // seconds. A sound already playing is replaced.
    virtual QCoro::Task<> play(QString sound, bool loop, double volume) = 0;
    // Stops the sound, if any; never fails.
    virtual void stop() = 0;
};

// Makes one player; the call service makes each of its players once.
using AudioPlayerFactory = std::function<std::unique_ptr<AudioPlayer>()>;

// The packaged sound of `sound` ("sounds/ringback.mp3" is
// qrc:/assets/sounds/ringback.mp3); empty when the program has no such sound.
// Only plain names under sounds/ count, so no other resource or file is
// reached through it.
inline QUrl packagedSoundUrl(const QString& sound) {
    const QString folder = QStringLiteral("sounds/");
    if (!sound.startsWith(folder))
        return {};
    const QString name = sound.mid(folder.size());
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return {};
    const QString path = QStringLiteral(":/assets/") + sound;
    if (!QFile::exists(path))
        return {};
    return QUrl(QStringLiteral("qrc") + path);
}

// A player on the system's default audio output.
std::unique_ptr<AudioPlayer> createSystemAudioPlayer();

} // namespace corvane
