#pragma once

// Local and remote media as the call and conference services see them:
// tracks (one source of sound or pictures each), streams (an ordered group of
// tracks), video surfaces that show a stream, and the provider that opens the
// camera, the microphone and the screen. Tracks and streams are shared: a
// track belongs to the stream it came from (the camera's, the screen's, the
// peer's) and may also sit in a composite stream that only groups it.
//
// Everything here lives on the Qt thread, except where a comment says a call
// may come from any thread (the pictures, which the media sources make on
// their own threads).

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvane {

struct Config;

enum class TrackKind { Audio, Video };

// Receives a video track's pictures, on the thread that made them.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // One picture, in QImage::Format_RGBX8888 (or any format QImage draws).
    virtual void present(const QImage& frame) = 0;
};

// One source of sound or pictures: the microphone, the camera, a screen, or
// what the peer sends. A disabled track goes on but carries silence or black
// pictures; a stopped one has released its source and carries nothing.
class MediaTrack : public QObject {
    Q_OBJECT

public:
    MediaTrack(TrackKind kind, QString id, QObject* parent = nullptr);
    ~MediaTrack() override;

    TrackKind kind() const { return m_kind; }
    bool isAudio() const { return m_kind == TrackKind::Audio; }
    bool isVideo() const { return m_kind == TrackKind::Video; }
    QString id() const { return m_id; }

    // Readable from any thread.
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    bool stopped() const { return m_stopped; }
    // Releases the source; nothing is carried from now on. Never fails, and
    // a second stop does nothing.
    void stop();

    // Pictures of a video track go to each sink until it is removed or the
    // track stops; a disabled track hands black pictures of the same size.
    // Callable from any thread.
    void addFrameSink(std::shared_ptr<FrameSink> sink);
    void removeFrameSink(const FrameSink* sink);
    bool hasFrameSinks() const;

    // How loud the track is, 0 (silence) to 1 (full scale): measured on the
    // peer's sound; 0 for every other track.
    double audioLevel() const { return m_audioLevel; }

signals:
    void enabledChanged(bool enabled);
    void ended();
    void audioLevelChanged(double level);

protected:
    // The source releases its device (once, on the Qt thread).
    virtual void release() {}
    // Hands one picture to the sinks; callable from any thread.
    void deliver(const QImage& frame);
    // A new measurement; on the Qt thread. Clamped to 0..1.
    void setAudioLevel(double level);

private:
    TrackKind m_kind;
    QString m_id;
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_stopped{false};
    double m_audioLevel = 0;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<FrameSink>> m_sinks;
};

using TrackPtr = std::shared_ptr<MediaTrack>;

// An ordered group of tracks with an id. Disposing a stream only forgets it:
// its tracks go on until stopped.
class MediaStream : public QObject {
    Q_OBJECT

public:
    explicit MediaStream(QString id, QObject* parent = nullptr);

    QString id() const { return m_id; }
    QList<TrackPtr> tracks() const { return m_tracks; }
    QList<TrackPtr> audioTracks() const;
    QList<TrackPtr> videoTracks() const;
    TrackPtr firstAudioTrack() const;
    TrackPtr firstVideoTrack() const;

    // A track is held once; adding it again does nothing. Both fail on a
    // disposed stream.
    void addTrack(TrackPtr track);
    void removeTrack(const TrackPtr& track);

    bool disposed() const { return m_disposed; }
    // Forgets the tracks; the stream cannot be used again.
    void dispose();

signals:
    void trackAdded(const corvane::TrackPtr& track);
    void trackRemoved(const corvane::TrackPtr& track);
    void disposing();

private:
    void requireUsable() const;

    QString m_id;
    QList<TrackPtr> m_tracks;
    bool m_disposed = false;
};

using StreamPtr = std::shared_ptr<MediaStream>;

// `prefix` and the time in microseconds since the epoch: the id of a local
// stream made to group tracks of other streams.
QString compositeStreamId(const QString& prefix = QStringLiteral("local-"));

// Whether any track of `kind` in `stream` is enabled; true when there is no
// stream (a microphone or camera nobody has taken yet counts as on).
bool anyEnabled(const StreamPtr& stream, TrackKind kind);
// Enables or disables every track of `kind` in `stream`.
void setAllEnabled(const StreamPtr& stream, TrackKind kind, bool enabled);

// Shows the first video track of one stream (a video track added to the
// stream later is shown too). A surface is initialised before a stream is
// attached, a stream may be attached or detached at any time, and a disposed
// surface cannot be used again. Views draw `frame()` when `frameChanged`.
class VideoSurface : public QObject {
    Q_OBJECT
    // 0 by 0 until a picture has come.
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameSizeChanged)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY frameChanged)

public:
    explicit VideoSurface(QObject* parent = nullptr);
    ~VideoSurface() override;

    // Costs nothing after the first time; fails once disposed.
    QCoro::Task<> initialize();
    bool initialized() const { return m_initialized; }

    // Shows `stream` (none: nothing). Fails unless initialised.
    void attach(StreamPtr stream);
    void detach() { attach(nullptr); }
    const StreamPtr& stream() const { return m_stream; }

    void dispose();
    bool disposed() const { return m_disposed; }

    QSize frameSize() const { return m_frame.size(); }
    bool hasFrame() const { return !m_frame.isNull(); }
    // The latest picture; null while nothing is shown.
    QImage frame() const { return m_frame; }

signals:
    void frameChanged();
    void frameSizeChanged();
    // The first picture after a stream was attached has been drawn.
    void firstFrameRendered();

private:
    class Receiver;

    void follow(TrackPtr track);
    void showLatest();

    bool m_initialized = false;
    bool m_disposed = false;
    StreamPtr m_stream;
    TrackPtr m_track;
    std::shared_ptr<Receiver> m_receiver;
    QImage m_frame;
    bool m_firstFrameSeen = false;
    QMetaObject::Connection m_added;
    QMetaObject::Connection m_disabled;
};

// What the camera and microphone are asked for.
struct MediaConstraints {
    // "user" (the front camera) or "environment" (the rear one).
    QString facingMode = QStringLiteral("user");
    std::optional<int> maxWidth;
    std::optional<int> maxHeight;
    std::optional<int> maxFrameRate;
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGainControl = true;

    // {"video": {...}, "audio": {...}} in the form the browsers' media
    // interface takes.
    nlohmann::json toJson() const;
};

// The constraints the preferences ask for: the rear camera when
// `useRearCamera`, and at most 640 by 480 at 15 frames a second when
// `lowBandwidth`.
MediaConstraints cameraConstraints(const Config& preferences);

// A screen that can be captured.
struct ScreenSource {
    QString id;
    QString name;
};

// What a screen capture is asked for: the screen `deviceId`, no sound.
struct ScreenConstraints {
    QString deviceId;
    double frameRate = 30.0;

    nlohmann::json toJson() const;
};

// Opens the devices: the camera and microphone, the screens. The program's
// provider works on GStreamer (real devices, or test sources chosen by the
// environment); tests of the services use a scripted one.
class MediaProvider {
public:
    virtual ~MediaProvider() = default;
    // A stream with one audio and one video track. A refusal fails with a
    // text that contains "NotAllowedError"; a missing device with one that
    // contains "NotFoundError".
    virtual QCoro::Task<StreamPtr> getUserMedia(MediaConstraints constraints) = 0;
    // The screens that can be captured (no windows), first the main one.
    virtual QCoro::Task<QList<ScreenSource>> screenSources() = 0;
    // A stream with the screen's video track.
    virtual QCoro::Task<StreamPtr> getDisplayMedia(ScreenConstraints constraints) = 0;
    // Moves a camera's track on to the next camera; nothing with only one.
    virtual QCoro::Task<> switchCamera(TrackPtr track) = 0;
};

} // namespace corvane
