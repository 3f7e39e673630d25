/*
 * Pictures enter through a track's deliver() on the source's thread, pass to the sinks registered
 * there, and reach a VideoSurface on the Qt thread through its Receiver, which keeps just the
 * latest one. Streams group tracks and announce additions, which lets an attached surface pick up
 * a video track that arrives late. A mutex guards the sink list and another the receiver's
 * picture, while the enabled and stopped flags are atomics read on both sides. A surface must be
 * initialised before attach(), and follow() is the one place that moves it between tracks. The
 * rest builds ids and the JSON of capture requests.
 */
#include "calls/media.h"

#include "models/config.h"
#include "utilities/exceptions.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>

namespace corvane {

// --- Tracks.

MediaTrack::MediaTrack(TrackKind kind, QString id, QObject* parent)
    : QObject(parent), m_kind(kind), m_id(std::move(id)) {}

MediaTrack::~MediaTrack() = default;

// The exchange tests and writes in one step, so a call that changes nothing emits nothing.
void MediaTrack::setEnabled(bool enabled) {
    if (m_enabled.exchange(enabled) == enabled)
        return;
    emit enabledChanged(enabled);
}

// The first caller alone gets past the exchange. The source is released and `ended` emitted after
// the lock is dropped, because the mutex is not recursive and a slot may call back into the sink
// methods.
void MediaTrack::stop() {
    if (m_stopped.exchange(true))
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_sinks.clear();
    }
    release();
    emit ended();
}

void MediaTrack::addFrameSink(std::shared_ptr<FrameSink> sink) {
    if (!sink || !isVideo())
        return;
    const std::lock_guard lock(m_mutex);
    // Checked under the lock: stop() sets the flag before it takes the same lock to clear the
    // list, so a sink added concurrently is either cleared there or refused here.
    if (m_stopped)
        return;
    if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
        m_sinks.push_back(std::move(sink));
}

void MediaTrack::removeFrameSink(const FrameSink* sink) {
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_sinks, [sink](const std::shared_ptr<FrameSink>& held) { return held.get() == sink; });
}

bool MediaTrack::hasFrameSinks() const {
    const std::lock_guard lock(m_mutex);
    return !m_sinks.empty();
}

// Works on a copy of the list, so no lock is held while sinks draw and the copies keep them alive.
// A sink removed meanwhile may still get this one picture.
void MediaTrack::deliver(const QImage& frame) {
    if (m_stopped || frame.isNull())
        return;
    std::vector<std::shared_ptr<FrameSink>> sinks;
    {
        const std::lock_guard lock(m_mutex);
        sinks = m_sinks;
    }
    if (sinks.empty())
        return;
    QImage shown = frame;
    if (!m_enabled) {
        // A new image rather than painting over `frame`, which is the caller's.
        shown = QImage(frame.size(), QImage::Format_RGBX8888);
        shown.fill(Qt::black);
    }
    for (const auto& sink : sinks)
        sink->present(shown);
}

void MediaTrack::setAudioLevel(double level) {
    level = std::clamp(level, 0.0, 1.0);
    // Compared after clamping: a reading of 1.7 becomes 1.0 and, if the level was already 1.0,
    // emits nothing.
    if (level == m_audioLevel)
        return;
    m_audioLevel = level;
    emit audioLevelChanged(level);
}

// --- Streams.

MediaStream::MediaStream(QString id, QObject* parent) : QObject(parent), m_id(std::move(id)) {}

QList<TrackPtr> MediaStream::audioTracks() const {
    QList<TrackPtr> found;
    std::copy_if(m_tracks.begin(), m_tracks.end(), std::back_inserter(found),
                 [](const TrackPtr& track) { return track->isAudio(); });
    return found;
}

QList<TrackPtr> MediaStream::videoTracks() const {
    QList<TrackPtr> found;
    std::copy_if(m_tracks.begin(), m_tracks.end(), std::back_inserter(found),
                 [](const TrackPtr& track) { return track->isVideo(); });
    return found;
}

TrackPtr MediaStream::firstAudioTrack() const {
    const QList<TrackPtr> found = audioTracks();
    return found.isEmpty() ? nullptr : found.first();
}

TrackPtr MediaStream::firstVideoTrack() const {
    const QList<TrackPtr> found = videoTracks();
    return found.isEmpty() ? nullptr : found.first();
}

void MediaStream::requireUsable() const {
    if (m_disposed)
        throw Exception(QStringLiteral("The media stream %1 is disposed").arg(m_id));
}

void MediaStream::addTrack(TrackPtr track) {
    requireUsable();
    if (!track || m_tracks.contains(track))
        return;
    // Appended before the signal, so slots already find the track in tracks().
    m_tracks.append(track);
    emit trackAdded(track);
}

void MediaStream::removeTrack(const TrackPtr& track) {
    requireUsable();
    if (!m_tracks.removeOne(track))
        return;
    emit trackRemoved(track);
}

// The flag is set first, so a slot of `disposing` that calls dispose() again returns at once and
// one that adds a track gets an exception. The tracks can still be read in those slots, as they
// are cleared afterwards.
void MediaStream::dispose() {
    if (std::exchange(m_disposed, true))
        return;
    emit disposing();
    m_tracks.clear();
}

// A count of 1500000 with the prefix "local-" gives "local-1500000". Two calls within the same
// microsecond get the same id.
QString compositeStreamId(const QString& prefix) {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return prefix + QString::number(now.count());
}

bool anyEnabled(const StreamPtr& stream, TrackKind kind) {
    if (!stream)
        return true;
    const QList<TrackPtr> tracks = stream->tracks();
    // A stream without tracks of this kind gives false, unlike a null stream.
    return std::any_of(tracks.begin(), tracks.end(),
                       [kind](const TrackPtr& track) { return track->kind() == kind && track->enabled(); });
}

void setAllEnabled(const StreamPtr& stream, TrackKind kind, bool enabled) {
    if (!stream)
        return;
    // tracks() returns a copy, so a slot of enabledChanged may change the stream without upsetting
    // this loop.
    for (const TrackPtr& track : stream->tracks()) {
        if (track->kind() == kind)
            track->setEnabled(enabled);
    }
}

// --- Video surfaces.

// Takes the pictures on the source's thread and hands the latest one to the
// surface on the Qt thread; pictures that come while one is on its way replace
// it, so a slow window drops pictures instead of piling them up.
class VideoSurface::Receiver final : public FrameSink {
public:
    explicit Receiver(VideoSurface* surface) : m_surface(surface) {}

    void present(const QImage& frame) override {
        {
            const std::lock_guard lock(m_mutex);
            // Stored even when a call is already posted. If A, B and C come before the Qt thread
            // runs, A posts, B and C overwrite, and take() returns C.
            m_latest = frame;
            if (m_posted)
                return;
            m_posted = true;
        }
        // Posted to the application, not to the surface, which may be going
        // away on the Qt thread while this runs on the source's.
        QMetaObject::invokeMethod(qApp, [surface = m_surface] {
            if (surface)
                surface->showLatest();
        }, Qt::QueuedConnection);
    }

    QImage take() {
        const std::lock_guard lock(m_mutex);
        // Cleared under the same lock that hands out the picture; were it left set, present()
        // would never post again.
        m_posted = false;
        return std::exchange(m_latest, QImage());
    }

private:
    QPointer<VideoSurface> m_surface;
    std::mutex m_mutex;
    QImage m_latest;
    bool m_posted = false;
};

VideoSurface::VideoSurface(QObject* parent) : QObject(parent) {}

// The track may outlive the surface, so the receiver has to be taken off it.
VideoSurface::~VideoSurface() { follow(nullptr); }

QCoro::Task<> VideoSurface::initialize() {
    if (m_disposed)
        throw Exception(QStringLiteral("The video surface is disposed"));
    m_initialized = true;
    co_return;
}

// Attaching the stream already shown keeps its picture and does not rearm firstFrameRendered. The
// checks come first, so even detach() throws before initialize().
void VideoSurface::attach(StreamPtr stream) {
    if (m_disposed || !m_initialized)
        throw Exception(QStringLiteral("The video surface is not initialised"));
    if (stream == m_stream)
        return;
    disconnect(m_added);
    m_stream = std::move(stream);
    m_firstFrameSeen = false;
    follow(m_stream ? m_stream->firstVideoTrack() : nullptr);
    if (m_stream) {
        // The peer's stream gets its tracks as they arrive.
        m_added = connect(m_stream.get(), &MediaStream::trackAdded, this, [this](const TrackPtr& track) {
            // A surface that already follows a track ignores further video tracks.
            if (!m_track && track->isVideo())
                follow(track);
        });
    }
}

void VideoSurface::dispose() {
    if (m_disposed)
        return;
    // Detaching has to precede the flag, since attach() throws once it is set. A surface never
    // initialised has no stream to detach.
    if (m_initialized)
        detach();
    m_disposed = true;
}

// Leaves the old track, joins the new one (null for none) and drops the picture shown, so a 640 by
// 480 picture gives way to a size of 0 by 0 with both signals.
void VideoSurface::follow(TrackPtr track) {
    if (m_track && m_receiver)
        m_track->removeFrameSink(m_receiver.get());
    disconnect(m_disabled);
    m_track = std::move(track);
    // A new receiver each time: a picture of the old track still on its way
    // is not shown.
    m_receiver.reset();
    if (m_track) {
        m_receiver = std::make_shared<Receiver>(this);
        m_track->addFrameSink(m_receiver);
        // A disabled track's pictures are black: the one shown turns black
        // at once, also when no more come (a peer that stopped sending).
        m_disabled = connect(m_track.get(), &MediaTrack::enabledChanged, this, [this](bool enabled) {
            // Enabling needs nothing here: the next picture delivered replaces the black one.
            if (enabled || m_frame.isNull())
                return;
            QImage black(m_frame.size(), QImage::Format_RGBX8888);
            black.fill(Qt::black);
            m_frame = std::move(black);
            emit frameChanged();
        });
    }
    if (!m_frame.isNull()) {
        const bool resized = !m_frame.size().isEmpty();
        m_frame = QImage();
        emit frameChanged();
        if (resized)
            emit frameSizeChanged();
    }
}

void VideoSurface::showLatest() {
    if (!m_receiver)
        return;
    QImage frame = m_receiver->take();
    // Null when this receiver's picture was already taken, for instance by a call that an earlier
    // receiver had posted.
    if (frame.isNull())
        return;
    const bool resized = frame.size() != m_frame.size();
    // Stored before the signals, so slots read the new picture and size.
    m_frame = std::move(frame);
    emit frameChanged();
    if (resized)
        emit frameSizeChanged();
    // Rearmed by attach() alone, so it fires once per attached stream even if the track followed
    // changes.
    if (!std::exchange(m_firstFrameSeen, true))
        emit firstFrameRendered();
}

// --- Constraints.

nlohmann::json MediaConstraints::toJson() const {
    // Unset limits leave their keys out. The doubled braces matter: {{"max", 640}} is an object,
    // while {"max", 640} would become an array.
    nlohmann::json video = {{"facingMode", facingMode.toStdString()}};
    if (maxWidth)
        video["width"] = {{"max", *maxWidth}};
    if (maxHeight)
        video["height"] = {{"max", *maxHeight}};
    if (maxFrameRate)
        video["frameRate"] = {{"max", *maxFrameRate}};
    return {{"video", video},
            {"audio",
             {{"echoCancellation", echoCancellation},
              {"noiseSuppression", noiseSuppression},
              {"autoGainControl", autoGainControl}}}};
}

MediaConstraints cameraConstraints(const Config& preferences) {
    MediaConstraints constraints;
    constraints.facingMode = preferences.useRearCamera ? QStringLiteral("environment") : QStringLiteral("user");
    // The three limits are set together or not at all; the sound options keep their defaults
    // either way.
    if (preferences.lowBandwidth) {
        constraints.maxWidth = 640;
        constraints.maxHeight = 480;
        constraints.maxFrameRate = 15;
    }
    return constraints;
}

nlohmann::json ScreenConstraints::toJson() const {
    // For the id "screen0" at the default rate, the video part is {"deviceId": {"exact":
    // "screen0"}, "mandatory": {"frameRate": 30.0}}.
    return {{"audio", false},
            {"video", {{"deviceId", {{"exact", deviceId.toStdString()}}}, {"mandatory", {{"frameRate", frameRate}}}}}};
}

} // namespace corvane
