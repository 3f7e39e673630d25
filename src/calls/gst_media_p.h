#pragma once

// GStreamer's side of the media model, shared by the media provider and the
// webrtcbin engine. GLib's headers use "signals" as a name, which Qt makes a
// keyword: include this before any Qt header.

#include <gst/gst.h>
#include <gst/video/video.h>

#include "calls/gst_media.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

class GstMediaTrack;
struct PipelineStart;

// The text a failure to open a device fails with: a refusal (permission or
// access denied) contains "NotAllowedError", a missing device
// "NotFoundError"; anything else is GStreamer's own text.
QString mediaFailureText(const GError* error, const QString& details = {});

// Hands the samples of one appsink to a track, on the streaming thread. The
// track may come later and go at any time: samples nobody takes are dropped.
class SampleInlet {
public:
    // Takes the samples of `appsink`; the appsink keeps the inlet alive.
    static std::shared_ptr<SampleInlet> attachTo(GstElement* appsink);

    // Once this returns, no sample reaches the previous track any more.
    void bind(GstMediaTrack* track);
    void take(GstSample* sample);

private:
    std::mutex m_mutex;
    GstMediaTrack* m_track = nullptr;
};

// Turns a track's pictures into what the screen shows (RGBx): an RGBx
// sample is shown without a copy, any other format is converted once.
// Callable from any thread.
class PictureMaker {
public:
    PictureMaker() = default;
    PictureMaker(const PictureMaker&) = delete;
    PictureMaker& operator=(const PictureMaker&) = delete;
    ~PictureMaker();

    // Null when the sample holds no picture that can be read.
    QImage pictureOf(GstSample* sample);

private:
    std::mutex m_mutex;
    GstVideoInfo m_from{};
    GstVideoInfo m_to{};
    GstVideoConverter* m_converter = nullptr;
};

// A track whose samples come from GStreamer: a local source with a small
// pipeline of its own ending in an appsink, or the peer's media decoded in
// the engine's pipeline. A local source's video is I420, the peer's RGBx;
// sound is S16LE at 48 kHz, mono.
class GstMediaTrack final : public MediaTrack {
public:
    // Receives every sample on the streaming thread; a disabled track hands
    // black pictures or silence of the same format.
    using SampleConsumer = std::function<void(GstSample*)>;

    GstMediaTrack(TrackKind kind, QString id);
    ~GstMediaTrack() override;

    // Runs `source ! tail` as this track's pipeline (the tail ends in an
    // appsink named "sink"). The pipeline starts on a GStreamer worker (a
    // device may take seconds to open) while the Qt thread goes on; this
    // completes with its first sample, or fails with mediaFailureText, or
    // with "did not start in time" once `limit` has passed. Takes `source`
    // over, also on failure.
    QCoro::Task<> run(GstElement* source, QString tail, std::chrono::milliseconds limit = kMediaStartLimit);
    // Runs a new source with the same tail and limit, as a camera switch does.
    QCoro::Task<> switchSource(GstElement* source);
    // The samples of another pipeline's appsink (the peer's media).
    void listen(std::shared_ptr<SampleInlet> inlet);

    // The camera this track shows, when it is a camera's.
    std::optional<int> cameraIndex() const { return m_cameraIndex; }
    void setCameraIndex(int index) { m_cameraIndex = index; }

    // Callable from any thread; once removeSampleConsumer returns, the
    // consumer is not called again.
    int addSampleConsumer(SampleConsumer consumer);
    void removeSampleConsumer(int id);

    // The engine measures the peer's sound (on the Qt thread).
    using MediaTrack::setAudioLevel;

    // One sample from the source, on the streaming thread.
    void take(GstSample* sample);

protected:
    void release() override;

private:
    void stopPipeline();

    std::shared_ptr<SampleInlet> m_inlet;
    GstElement* m_pipeline = nullptr;
    // The pipeline's start while it is on its way up.
    std::shared_ptr<PipelineStart> m_start;
    QString m_tail;
    std::chrono::milliseconds m_startLimit = kMediaStartLimit;
    std::optional<int> m_cameraIndex;
    std::mutex m_consumersMutex;
    std::map<int, SampleConsumer> m_consumers;
    int m_nextConsumer = 0;
    PictureMaker m_pictures;
};

} // namespace corvane
