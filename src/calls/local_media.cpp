#include "calls/local_media.h"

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

} // namespace corvane
