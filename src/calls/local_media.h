#pragma once

// The steps of local media that the call service and the conference client
// share: composite presentation streams, swapping the tracks the senders
// send, the low-bandwidth cap and the end of a stream this side took.

#include "calls/media.h"
#include "calls/webrtc_engine.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>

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

} // namespace corvane
