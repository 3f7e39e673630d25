#include "calls/media_library.h"

#include "platform/loaded_library.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"
#include "utilities/settlement.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace corvane {

namespace {

using EntryFunction = const MediaLibraryEntry* (*)();

QString& givenLibrary() {
    static QString path;
    return path;
}

struct Loaded {
    const MediaLibraryEntry* entry = nullptr;
    QString failure;
};

const Loaded& loaded() {
    static const Loaded once = [] {
        Loaded result;
        const QStringList places =
            platform::libraryPlaces(givenLibrary(), QStringLiteral(CORVANE_MEDIA_LIBRARY_NAME),
                                    QStringLiteral(CORVANE_MEDIA_LIBRARY_PATH));
        if (const auto entry = reinterpret_cast<EntryFunction>(
                platform::findLibraryEntry(kMediaLibraryEntryName, places, "call media", &result.failure))) {
            result.entry = entry();
            qCInfo(lcCalls) << "call media loaded";
        } else {
            qCWarning(lcCalls).noquote() << "the call media cannot be loaded:" << result.failure;
        }
        return result;
    }();
    return once;
}

// The loaded library; fails with the reason when it cannot be loaded.
const MediaLibraryEntry& mediaLibrary() {
    QString why;
    const MediaLibraryEntry* media = loadMediaLibrary(&why);
    if (!media)
        throw Exception(why);
    return *media;
}

// The thread the system's players live on, for the life of the process:
// making the first one loads the media backend and asks the sound server for
// its devices, and a sound's start opens and decodes its file, which on a
// busy machine holds a thread for up to a second. An object of that thread
// is the context of the work posted there.
QObject* soundThread() {
    static QObject* context = [] {
        auto* thread = new QThread();
        thread->setObjectName(QStringLiteral("corvane-sound"));
        thread->start();
        auto* object = new QObject();
        object->moveToThread(thread);
        return object;
    }();
    return context;
}

// The system's player, made at the first sound once the media library is
// loaded and GStreamer has started on a worker, and then made, started and
// stopped on the sound thread: no tone holds the event loop, for the plug-in
// registry nor for the media backend. A stop, or the end of this player,
// ends a play under way at once with a failure, as the player's own do.
class SystemAudioPlayer final : public AudioPlayer {
  public:
    ~SystemAudioPlayer() override {
        stop();
        m_state->gone = true;
        // After what was posted before it.
        QMetaObject::invokeMethod(soundThread(), [side = m_sound] { side->player.reset(); });
    }

    QCoro::Task<> play(QString sound, bool loop, double volume) override {
        // A name that is no packaged sound needs no player.
        if (packagedSoundUrl(sound).isEmpty())
            throw Exception(QStringLiteral("No such sound: %1").arg(sound));
        const std::shared_ptr<State> state = m_state;
        const quint64 asked = ++state->plays;
        auto preparing = prepareMediaLibrary();
        co_await std::move(preparing);
        if (state->gone)
            throw Exception(QStringLiteral("The player of %1 is gone").arg(sound));
        if (state->plays != asked)
            throw Exception(QStringLiteral("%1 was stopped before it started").arg(sound));
        auto waiting = std::make_shared<Waiting>();
        waiting->sound = sound;
        state->waiting = waiting;
        QMetaObject::invokeMethod(soundThread(), [side = m_sound, waiting, sound, loop, volume] {
            detach(playThere(side, waiting, sound, loop, volume), QStringLiteral("A sound"));
        });
        QFuture<void> done = waiting->done.future();
        co_await done;
        if (waiting->failure)
            std::rethrow_exception(waiting->failure);
    }

    void stop() override {
        ++m_state->plays;
        if (const std::shared_ptr<Waiting> waiting = std::exchange(m_state->waiting, {}).lock())
            waiting->end(std::make_exception_ptr(
                Exception(QStringLiteral("%1 was stopped before it started").arg(waiting->sound))));
        QMetaObject::invokeMethod(soundThread(), [side = m_sound] {
            if (side->player)
                side->player->stop();
        });
    }

  private:
    // A play waiting for the sound thread; touched on the Qt thread only.
    struct Waiting {
        QString sound;
        Settlement done;
        std::exception_ptr failure;
        // The first end counts: the sound thread's, or a stop's.
        void end(std::exception_ptr why) {
            if (done.settled())
                return;
            failure = std::move(why);
            done.settle();
        }
    };
    // Read and written on the Qt thread only.
    struct State {
        quint64 plays = 0;
        bool gone = false;
        std::weak_ptr<Waiting> waiting;
    };
    // Used on the sound thread only.
    struct SoundSide {
        std::unique_ptr<AudioPlayer> player;
    };

    // On the sound thread: the player (made at the first sound) starts
    // `sound`; how that ended goes back to the Qt thread.
    static QCoro::Task<> playThere(std::shared_ptr<SoundSide> side, std::shared_ptr<Waiting> waiting, QString sound,
                                   bool loop, double volume) {
        std::exception_ptr failure;
        try {
            if (!side->player) {
                QString why;
                const MediaLibraryEntry* media = loadMediaLibrary(&why);
                if (!media)
                    throw Exception(QStringLiteral("No sound: ") + why);
                side->player.reset(media->makeSystemAudioPlayer());
            }
            auto playing = side->player->play(std::move(sound), loop, volume);
            co_await std::move(playing);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiting, failure] { waiting->end(failure); });
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::shared_ptr<SoundSide> m_sound = std::make_shared<SoundSide>();
};

} // namespace

// What libcorvane_media uses of the program's code and nothing in the
// program calls itself. Calling it here makes every program that can load
// the library carry it (the library takes it from the program, and a
// missing piece fails the load).
bool mediaLibraryUses(const IceSettings& settings, const QString& candidate, const QHostAddress& address) {
    return settings.acceptsRemote(candidate) || isHostUdpCandidateAt(candidate, address);
}

void setMediaLibrary(const QString& path) { givenLibrary() = path; }

const MediaLibraryEntry* loadMediaLibrary(QString* why) {
    const Loaded& once = loaded();
    if (why)
        *why = once.failure;
    return once.entry;
}

QCoro::Task<> prepareMediaLibrary() {
    static QFuture<void> prepared = QtConcurrent::run([] {
        if (const MediaLibraryEntry* media = loadMediaLibrary())
            media->prepare();
    });
    QFuture<void> waiting = prepared;
    co_await waiting;
}

std::unique_ptr<AudioPlayer> createSystemAudioPlayer() { return std::make_unique<SystemAudioPlayer>(); }

std::unique_ptr<PeerConnection> GstWebRtcEngineOnFirstUse::createPeerConnection(IceSettings settings) {
    if (!m_engine && !m_failed) {
        try {
            m_engine.reset(mediaLibrary().makeEngine());
        } catch (const std::exception& e) {
            m_failed = true;
            qCWarning(lcCalls).noquote() << m_owner << "no WebRTC engine:" << failureText(e);
        }
    }
    if (!m_engine)
        throw Exception(QStringLiteral("No WebRTC engine"));
    return m_engine->createPeerConnection(std::move(settings));
}

MediaProvider* GstMediaProviderOnFirstUse::provider() {
    if (!m_provider && !m_failed) {
        try {
            m_provider.reset(mediaLibrary().makeMediaFromEnvironment());
        } catch (const std::exception& e) {
            m_failed = true;
            qCWarning(lcCalls).noquote() << m_owner << "no camera, microphone or screen:" << failureText(e);
        }
    }
    return m_provider.get();
}

QCoro::Task<StreamPtr> GstMediaProviderOnFirstUse::getUserMedia(MediaConstraints constraints) {
    auto preparing = prepareMediaLibrary();
    co_await std::move(preparing);
    MediaProvider* media = provider();
    if (!media)
        throw Exception(QStringLiteral("No camera or microphone"));
    auto asking = media->getUserMedia(std::move(constraints));
    StreamPtr stream = co_await std::move(asking);
    co_return stream;
}

QCoro::Task<QList<ScreenSource>> GstMediaProviderOnFirstUse::screenSources() {
    auto preparing = prepareMediaLibrary();
    co_await std::move(preparing);
    MediaProvider* media = provider();
    if (!media)
        co_return QList<ScreenSource>();
    auto listing = media->screenSources();
    QList<ScreenSource> sources = co_await std::move(listing);
    co_return sources;
}

QCoro::Task<StreamPtr> GstMediaProviderOnFirstUse::getDisplayMedia(ScreenConstraints constraints) {
    auto preparing = prepareMediaLibrary();
    co_await std::move(preparing);
    MediaProvider* media = provider();
    if (!media)
        throw Exception(QStringLiteral("No camera or microphone"));
    auto capturing = media->getDisplayMedia(std::move(constraints));
    StreamPtr stream = co_await std::move(capturing);
    co_return stream;
}

QCoro::Task<> GstMediaProviderOnFirstUse::switchCamera(TrackPtr track) {
    auto preparing = prepareMediaLibrary();
    co_await std::move(preparing);
    MediaProvider* media = provider();
    if (!media)
        co_return;
    auto switching = media->switchCamera(std::move(track));
    co_await std::move(switching);
}

} // namespace corvane
