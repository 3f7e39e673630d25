#include "calls/media_library.h"

#include "platform/loaded_library.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"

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

// A player that cannot play: the call media are not there.
class SilentAudioPlayer final : public AudioPlayer {
  public:
    explicit SilentAudioPlayer(QString why) : m_why(std::move(why)) {}
    QCoro::Task<> play(QString, bool, double) override {
        throw Exception(QStringLiteral("No sound: ") + m_why);
        co_return;
    }
    void stop() override {}

  private:
    QString m_why;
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

std::unique_ptr<AudioPlayer> createSystemAudioPlayer() {
    QString why;
    if (const MediaLibraryEntry* media = loadMediaLibrary(&why))
        return std::unique_ptr<AudioPlayer>(media->makeSystemAudioPlayer());
    return std::make_unique<SilentAudioPlayer>(why);
}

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
    MediaProvider* media = provider();
    if (!media)
        throw Exception(QStringLiteral("No camera or microphone"));
    auto asking = media->getUserMedia(std::move(constraints));
    StreamPtr stream = co_await std::move(asking);
    co_return stream;
}

QCoro::Task<QList<ScreenSource>> GstMediaProviderOnFirstUse::screenSources() {
    MediaProvider* media = provider();
    if (!media)
        co_return QList<ScreenSource>();
    auto listing = media->screenSources();
    QList<ScreenSource> sources = co_await std::move(listing);
    co_return sources;
}

QCoro::Task<StreamPtr> GstMediaProviderOnFirstUse::getDisplayMedia(ScreenConstraints constraints) {
    MediaProvider* media = provider();
    if (!media)
        throw Exception(QStringLiteral("No camera or microphone"));
    auto capturing = media->getDisplayMedia(std::move(constraints));
    StreamPtr stream = co_await std::move(capturing);
    co_return stream;
}

QCoro::Task<> GstMediaProviderOnFirstUse::switchCamera(TrackPtr track) {
    MediaProvider* media = provider();
    if (!media)
        co_return;
    auto switching = media->switchCamera(std::move(track));
    co_await std::move(switching);
}

} // namespace corvane
