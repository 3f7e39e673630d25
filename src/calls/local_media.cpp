/*
 * Takes the camera and the screen, puts their tracks on the owner's outgoing senders and shows the
 * result on a video surface. The shown stream is either the camera stream itself or a composite
 * that borrows the camera's audio tracks and the screen's video track. Acquiring the camera and
 * storing it are separate steps: resetCamera and startScreenShare do nothing until useCamera has
 * marked the media ready. The longer operations are coroutines; release raises an epoch counter,
 * by which a suspended capture learns that its result is no longer wanted.
 */
#include "calls/local_media.h"

#include "api/config.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"

namespace corvane {

namespace {

// The cap on each outgoing video encoding in low-bandwidth mode, in bit/s.
constexpr int kLowBandwidthBitrate = 128000;

} // namespace

void endStream(const StreamPtr& stream) {
    for (const TrackPtr& track : stream->tracks())
        track->stop();
    stream->dispose();
}

// Without a video track the same pointer comes back, not a copy, which is why callers compare
// pointers to tell whether a composite was made. With one, a camera stream of microphone and
// camera tracks plus a screen track gives a composite of microphone and screen. A null stream
// gives a composite of the video track alone.
StreamPtr composePresentationStream(const StreamPtr& stream, const TrackPtr& videoTrack, const QString& compositeId) {
    if (!videoTrack)
        return stream;
    auto composite = std::make_shared<MediaStream>(compositeId);
    if (stream) {
        for (const TrackPtr& track : stream->audioTracks())
            composite->addTrack(track);
    }
    composite->addTrack(videoTrack);
    return composite;
}

// The tracks are taken out and not stopped, because the camera or screen stream still uses them. A
// track that fails to come out is logged and the rest go on.
void disposeComposite(const StreamPtr& stream, const char* tag) {
    const QList<TrackPtr> tracks = stream->tracks();
    for (const TrackPtr& track : tracks) {
        try {
            stream->removeTrack(track);
        } catch (const std::exception& e) {
            qCDebug(lcCalls).noquote() << tag << "removing a track from a composite stream:" << failureText(e);
        }
    }
    stream->dispose();
}

// The arguments are taken by value so that they live in the coroutine across its suspensions. A
// sender destroyed during an earlier await reads as null and is skipped. A sender's kind is known
// only from the track it carries, so one without a track is left alone.
QCoro::Task<> replaceOutgoingTracks(QList<QPointer<RtpSender>> senders, bool replaceVideo, TrackPtr videoTrack,
                                    bool replaceAudio, TrackPtr audioTrack) {
    for (const QPointer<RtpSender>& sender : senders) {
        if (!sender)
            continue;
        const TrackPtr current = sender->track();
        if (!current)
            continue;
        if (replaceVideo && current->isVideo()) {
            auto replacing = sender->replaceTrack(videoTrack);
            co_await std::move(replacing);
        } else if (replaceAudio && current->isAudio()) {
            auto replacing = sender->replaceTrack(audioTrack);
            co_await std::move(replacing);
        }
    }
}

// The cap applies to each encoding, not to the sender as a whole: three encodings may together
// still reach 384000 bit/s.
QCoro::Task<> capVideoBitrate(QList<QPointer<RtpSender>> senders) {
    for (const QPointer<RtpSender>& sender : senders) {
        if (!sender)
            continue;
        const TrackPtr track = sender->track();
        if (!track || !track->isVideo())
            continue;
        RtpParameters parameters = sender->parameters();
        if (parameters.encodings.isEmpty())
            continue;
        for (RtpEncoding& encoding : parameters.encodings)
            encoding.maxBitrate = kLowBandwidthBitrate;
        auto applying = sender->setParameters(std::move(parameters));
        co_await std::move(applying);
    }
}

LocalMedia::LocalMedia(Owner& owner, MediaProvider* media, QString compositePrefix, const char* tag, QString ending)
    : m_owner(owner), m_media(media), m_compositePrefix(std::move(compositePrefix)), m_tag(tag),
      m_ending(std::move(ending)), m_renderer(new VideoSurface(this)) {}

// Only fetches the stream; storing it is left to useCamera. A missing provider throws, but a
// release during the capture yields a null stream, so the caller must test for null.
QCoro::Task<StreamPtr> LocalMedia::takeCamera() {
    if (!m_media)
        throw Exception(QStringLiteral("No camera or microphone"));
    const QPointer<LocalMedia> self(this);
    // If this is 3 and release runs during the await, m_epoch is 4 on resumption and the capture
    // is ended. The self test comes first there, since reading m_epoch needs a living object.
    const quint64 epoch = m_epoch;
    auto asking = m_media->getUserMedia(cameraConstraints(config));
    StreamPtr stream = co_await std::move(asking);
    // Released while the camera was asked for: the stream is not wanted, also
    // when that release has already finished.
    if (!self || epoch != m_epoch) {
        endStream(stream);
        co_return StreamPtr();
    }
    co_return stream;
}

void LocalMedia::useCamera(const StreamPtr& stream, bool startMuted) {
    // A second acquisition that finished after the first: the newer one is kept.
    const StreamPtr old = m_cameraStream;
    // Must run while m_cameraStream still names the old camera. Otherwise disposeIfComposite would
    // take the old camera stream for a composite and strip its tracks before endStream could stop
    // them.
    setPresentationStream(stream);
    m_cameraStream = stream;
    if (old && old != stream)
        endStream(old);
    if (startMuted)
        setAllEnabled(stream, TrackKind::Audio, false);
    if (config.startCameraOff)
        setAllEnabled(stream, TrackKind::Video, false);
    m_ready = true;
    m_owner.notify();
}

QCoro::Task<> LocalMedia::replaceOutgoingTracks(bool replaceVideo, TrackPtr videoTrack, bool replaceAudio,
                                                TrackPtr audioTrack) {
    const std::shared_ptr<void> held = m_owner.holdSenders();
    // The namespace is spelled out because this method's own name hides the free function.
    auto replacing = corvane::replaceOutgoingTracks(m_owner.outgoingSenders(), replaceVideo, std::move(videoTrack),
                                                    replaceAudio, std::move(audioTrack));
    co_await std::move(replacing);
}

QCoro::Task<> LocalMedia::applyBandwidthLimit() {
    const std::shared_ptr<void> held = m_owner.holdSenders();
    // Copied because the object may be gone by the time the handler logs. Failures end here, so a
    // cap that cannot be set does not fail the caller.
    const char* const tag = m_tag;
    try {
        auto capping = capVideoBitrate(m_owner.outgoingSenders());
        co_await std::move(capping);
    } catch (const std::exception& e) {
        qCDebug(lcCalls).noquote() << tag << "the bit-rate cap:" << failureText(e);
    }
}

void LocalMedia::setPresentationStream(StreamPtr stream, TrackPtr videoTrack) {
    const StreamPtr previous = m_presentationStream;
    m_presentationStream = composePresentationStream(stream, videoTrack, compositeStreamId(m_compositePrefix));
    // The surface moves to the new stream before the old composite is disposed below. While
    // rendering is paused only the member changes, and resumeRendering attaches it later.
    if (!m_renderingPaused && m_renderer->initialized())
        m_renderer->attach(m_presentationStream);
    if (previous != m_presentationStream)
        disposeIfComposite(previous);
}

// A composite is recognised by exclusion, as a stream that is neither camera nor screen, so the
// result depends on when those two members are updated.
void LocalMedia::disposeIfComposite(const StreamPtr& stream) const {
    if (stream && stream != m_cameraStream && stream != m_screenStream)
        disposeComposite(stream, m_tag);
}

// Swaps in a fresh camera capture, keeping the on/off state of sound and picture. The old camera
// ends only after the senders have switched, so a failed capture leaves it running. Failures are
// logged, not thrown.
QCoro::Task<> LocalMedia::resetCamera() {
    if (!m_ready || !m_media)
        co_return;
    const QPointer<LocalMedia> self(this);
    const char* const tag = m_tag;
    const quint64 epoch = m_epoch;
    const bool audioOn = anyEnabled(m_presentationStream, TrackKind::Audio);
    const bool videoOn = anyEnabled(m_presentationStream, TrackKind::Video);
    // The new capture, until it is the camera stream.
    StreamPtr stream;
    try {
        auto asking = m_media->getUserMedia(cameraConstraints(config));
        stream = co_await std::move(asking);
        // The media were released meanwhile: so goes this.
        if (!self || epoch != m_epoch) {
            endStream(stream);
            co_return;
        }
        setAllEnabled(stream, TrackKind::Audio, audioOn);
        setAllEnabled(stream, TrackKind::Video, videoOn);
        // During a screen share the video sender keeps the screen track and only the audio is
        // replaced.
        auto replacing = replaceOutgoingTracks(!isScreenSharing(), stream->firstVideoTrack(), true,
                                                       stream->firstAudioTrack());
        co_await std::move(replacing);
        if (!self || epoch != m_epoch) {
            endStream(stream);
            co_return;
        }
        const StreamPtr old = m_cameraStream;
        setPresentationStream(stream, isScreenSharing() ? m_screenStream->firstVideoTrack() : nullptr);
        m_cameraStream = stream;
        if (old)
            endStream(old);
        if (config.lowBandwidth) {
            auto limiting = applyBandwidthLimit();
            co_await std::move(limiting);
            if (!self)
                co_return;
        }
        m_owner.notify();
    } catch (const std::exception& e) {
        qCDebug(lcCalls).noquote() << tag << "the camera could not be taken again:" << failureText(e);
        // A capture that never became the camera is given back.
        if (self && stream && stream != m_cameraStream)
            endStream(stream);
    }
}

// Unlike resetCamera, failures reach the caller. If acquireCamera finishes without the media being
// ready, the call returns quietly.
QCoro::Task<> LocalMedia::startScreenShare(std::function<QCoro::Task<>()> acquireCamera) {
    if (m_screenStream || m_stoppingScreenShare)
        co_return;
    const QPointer<LocalMedia> self(this);
    const quint64 epoch = m_epoch;
    const QString ending = m_ending;
    auto acquiring = acquireCamera();
    co_await std::move(acquiring);
    // Another share may have begun while the camera was taken, or the media
    // may have been released.
    if (!self || m_screenStream || m_stoppingScreenShare || !m_media || !m_ready || epoch != m_epoch)
        co_return;
    // Read after the camera was acquired, so a camera that starts off also makes the screen track
    // start disabled.
    const bool videoOn = anyEnabled(m_presentationStream, TrackKind::Video);
    StreamPtr capture;
    try {
        auto listing = m_media->screenSources();
        const QList<ScreenSource> sources = co_await std::move(listing);
        if (sources.isEmpty())
            throw Exception(QStringLiteral("No screen sources were found"));
        auto capturing = m_media->getDisplayMedia(ScreenConstraints{sources.first().id});
        capture = co_await std::move(capturing);
        // Thrown rather than returned, so that the handler below ends the capture.
        if (!self || epoch != m_epoch)
            throw Exception(ending + QStringLiteral(" while the screen was captured"));
        const TrackPtr screen = capture->firstVideoTrack();
        if (!screen)
            throw Exception(QStringLiteral("Screen sharing did not return a video track"));
        screen->setEnabled(videoOn);
        // Set before the senders switch: a release during that await then finds the capture and
        // stops it, and a second start returns at once.
        m_screenStream = capture;
        auto replacing = replaceOutgoingTracks(true, screen);
        co_await std::move(replacing);
        if (!self || epoch != m_epoch)
            throw Exception(ending + QStringLiteral(" while the screen was shared"));
        setPresentationStream(m_cameraStream ? m_cameraStream : m_presentationStream, screen);
        if (config.lowBandwidth) {
            auto limiting = applyBandwidthLimit();
            co_await std::move(limiting);
            if (!self)
                co_return;
        }
        m_owner.screenSharingChanged();
        m_owner.notify();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A different share that has since taken this place is left untouched.
        if (self && m_screenStream == capture)
            m_screenStream.reset();
        if (capture)
            endStream(capture);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> LocalMedia::stopScreenShare() {
    if (!m_screenStream || m_stoppingScreenShare)
        co_return;
    const QPointer<LocalMedia> self(this);
    m_stoppingScreenShare = true;
    // Emptied at once, while the flag above keeps another start or stop out until this one has
    // finished.
    const StreamPtr capture = std::exchange(m_screenStream, nullptr);
    const bool videoOn = anyEnabled(m_presentationStream, TrackKind::Video);
    const TrackPtr camera = m_cameraStream ? m_cameraStream->firstVideoTrack() : nullptr;
    // The camera takes over the on/off state the picture had during the share.
    if (camera)
        camera->setEnabled(videoOn);
    std::exception_ptr failure;
    try {
        auto replacing = replaceOutgoingTracks(true, camera);
        co_await std::move(replacing);
        if (config.lowBandwidth) {
            auto limiting = applyBandwidthLimit();
            co_await std::move(limiting);
        }
    } catch (...) {
        // Kept until the end, so that the local streams go back to the camera even when the
        // senders could not be switched.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (m_cameraStream) {
        setPresentationStream(m_cameraStream);
    } else {
        // With no camera to fall back on, the surface is detached before the composite it showed
        // is disposed.
        const StreamPtr previous = std::exchange(m_presentationStream, nullptr);
        if (m_renderer->initialized())
            m_renderer->detach();
        disposeIfComposite(previous);
    }
    endStream(capture);
    m_stoppingScreenShare = false;
    m_owner.notify();
    m_owner.screenSharingChanged();
    if (failure)
        std::rethrow_exception(failure);
}

bool LocalMedia::pauseRendering() {
    if (m_renderingPaused)
        return false;
    m_renderingPaused = true;
    if (m_renderer->initialized())
        m_renderer->detach();
    return true;
}

// Returns whether anything changed. The stream attached is the current one, which may have been
// set during the pause.
bool LocalMedia::resumeRendering() {
    if (!m_renderingPaused)
        return false;
    m_renderingPaused = false;
    if (m_renderer->initialized())
        m_renderer->attach(m_presentationStream);
    return true;
}

void LocalMedia::release(bool freshSurface) {
    ++m_epoch;
    if (m_renderer->initialized())
        m_renderer->detach();
    QList<StreamPtr> streams;
    // Without a share the presentation and camera are usually one stream, which is listed once.
    // With one there are three: microphone and screen, microphone and camera, and screen, so five
    // entries reduce to three tracks.
    for (StreamPtr stream : {std::exchange(m_presentationStream, nullptr), std::exchange(m_cameraStream, nullptr),
                             std::exchange(m_screenStream, nullptr)}) {
        if (stream && !streams.contains(stream))
            streams.append(stream);
    }
    m_ready = false;
    m_renderingPaused = false;
    m_stoppingScreenShare = false;
    // The composite shares its tracks with the others: each stops once.
    QList<TrackPtr> tracks;
    for (const StreamPtr& stream : streams) {
        for (const TrackPtr& track : stream->tracks()) {
            if (!tracks.contains(track))
                tracks.append(track);
        }
    }
    for (const TrackPtr& track : tracks)
        track->stop();
    for (const StreamPtr& stream : streams)
        stream->dispose();
    if (freshSurface) {
        m_renderer->dispose();
        // Deletion waits for the event loop, so the old surface outlives this call; a pointer to
        // it kept elsewhere must be replaced by the new one.
        m_renderer->deleteLater();
        m_renderer = new VideoSurface(this);
    }
}

} // namespace corvane
