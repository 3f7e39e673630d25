#pragma once

// The local media that the call service and the conference client share,
// and their steps: composite presentation streams, swapping the tracks the
// senders send, the low-bandwidth cap and the end of a stream this side took.

#include "calls/media.h"
#include "calls/webrtc_engine.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace corvane {

// Stops the tracks of a stream this side took and disposes of it.
void endStream(const StreamPtr& stream);

// `stream` itself without `videoTrack`; otherwise a new stream `compositeId`
// of the audio tracks of `stream` (which may be null) and `videoTrack`.
StreamPtr composePresentationStream(const StreamPtr& stream, const TrackPtr& videoTrack, const QString& compositeId);

// Empties and disposes a composite stream; its tracks go on, they belong to
// the camera and screen streams. `tag` leads the log line of a failure.
void disposeComposite(const StreamPtr& stream, const char* tag);

// For every sender that sends a track: a video one gets `videoTrack` (which
// may be null) when `replaceVideo`, an audio one `audioTrack` when
// `replaceAudio`. Senders that went meanwhile are passed over.
QCoro::Task<> replaceOutgoingTracks(QList<QPointer<RtpSender>> senders, bool replaceVideo, TrackPtr videoTrack,
                                    bool replaceAudio, TrackPtr audioTrack);

// Caps every encoding of every sender of a video track at the low-bandwidth
// bit rate. Fails with the first sender that refuses; the rest keep theirs.
QCoro::Task<> capVideoBitrate(QList<QPointer<RtpSender>> senders);

// The local media of a call or a room: the camera stream, the screen stream
// while sharing, what the user sees of themselves (the camera stream, or while
// sharing a composite of its sound and the screen's picture) and the surface
// that shows it. The owner's senders send them; the owner hears of changes.
class LocalMedia : public QObject {
public:
    class Owner {
    public:
        // The senders of every connection that sends the local media.
        virtual QList<QPointer<RtpSender>> outgoingSenders() const = 0;
        // What must live on while those senders are in use; null: nothing.
        virtual std::shared_ptr<void> holdSenders() const { return nullptr; }
        // Something read from here changed.
        virtual void notify() = 0;
        // Sharing the screen began or ended.
        virtual void screenSharingChanged() {}

    protected:
        virtual ~Owner() = default;
    };

    // `compositePrefix` leads the ids of composite streams, `tag` the log
    // lines, and `ending` the failure of a share cut short by invalidate()
    // or release(), as in "The call ended".
    LocalMedia(Owner& owner, MediaProvider* media, QString compositePrefix, const char* tag, QString ending);

    VideoSurface* renderer() const { return m_renderer; }
    const StreamPtr& cameraStream() const { return m_cameraStream; }
    const StreamPtr& screenStream() const { return m_screenStream; }
    const StreamPtr& presentationStream() const { return m_presentationStream; }
    bool ready() const { return m_ready; }
    bool renderingPaused() const { return m_renderingPaused; }
    bool stoppingScreenShare() const { return m_stoppingScreenShare; }
    bool isScreenSharing() const { return m_screenStream != nullptr; }

    // What began before this is stale: the media it brings are not kept.
    void invalidate() { ++m_epoch; }

    // Asks for the camera and microphone with the current preferences. Null
    // (and the stream given back) when invalidated meanwhile; fails without a
    // provider or when they are refused.
    QCoro::Task<StreamPtr> takeCamera();
    // Makes `stream` the camera stream and shows it; an earlier one ends. Its
    // microphone starts off when `startMuted`, its camera as preferred.
    void useCamera(const StreamPtr& stream, bool startMuted);
    // Takes the camera again with the current preferences, keeping what is
    // muted and what is shared; a failure is only logged.
    QCoro::Task<> resetCamera();
    // Sends and shows the first screen instead of the camera, once
    // `acquireCamera` has taken the camera.
    QCoro::Task<> startScreenShare(std::function<QCoro::Task<>()> acquireCamera);
    QCoro::Task<> stopScreenShare();
    // Detaches the surface and attaches it again; false when rendering was
    // already paused or running.
    bool pauseRendering();
    bool resumeRendering();
    // Caps the senders' video at the low-bandwidth bit rate; a failure is
    // only logged.
    QCoro::Task<> applyBandwidthLimit();
    // Stops and forgets the streams and invalidates what is under way;
    // `freshSurface` puts a new surface in place of the old.
    void release(bool freshSurface = false);

private:
    QCoro::Task<> replaceOutgoingTracks(bool replaceVideo, TrackPtr videoTrack, bool replaceAudio = false,
                                        TrackPtr audioTrack = nullptr);
    void setPresentationStream(StreamPtr stream, TrackPtr videoTrack = nullptr);
    void disposeIfComposite(const StreamPtr& stream) const;

    Owner& m_owner;
    MediaProvider* m_media;
    QString m_compositePrefix;
    const char* m_tag;
    QString m_ending;
    VideoSurface* m_renderer; // a child of this
    StreamPtr m_cameraStream;
    StreamPtr m_screenStream;
    StreamPtr m_presentationStream;
    bool m_ready = false;
    bool m_renderingPaused = false;
    bool m_stoppingScreenShare = false;
    quint64 m_epoch = 0;
};

} // namespace corvane
