// The GStreamer media provider with its test sources: the pictures of the
// camera and of a screen reach a video surface in the colour of their
// pattern, at the size asked for; a refused or missing camera fails with the
// texts the call service looks for; a stopped track releases its source.

#include "calls/gst_media_p.h"

#include "fixtures/colours.h"
#include "fixtures/await.h"
#include "fixtures/loop_watch.h"

#include "calls/gst_media.h"
#include "utilities/exceptions.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

using namespace corvane;

namespace {

// An upper bound for the polling macros, not a delay: they return as soon as their condition
// holds, so only a failing check takes the full 15 s.
constexpr int kLimitMs = 15000;

// Options for a provider that runs on test sources. With the default `none` there is no screen to
// list or capture, so only tests about screens need to name one.
GstMediaProvider::Options testSources(const QString& camera, const QString& screen = QStringLiteral("none")) {
    GstMediaProvider::Options options;
    options.testSources = true;
    options.testCamera = camera;
    options.testScreen = screen;
    return options;
}

using fixtures::middleColour;

// Within 40 steps of each channel.
bool near(const QColor& seen, const QColor& wanted) { return seen.isValid() && fixtures::nearColour(seen, wanted, 41); }

// A surface showing `stream`.
std::unique_ptr<VideoSurface> showing(const StreamPtr& stream) {
    // The surface is initialised to the end before the stream is attached. It comes back before
    // any picture has necessarily arrived, so callers poll for a colour or a frame.
    auto surface = std::make_unique<VideoSurface>();
    fixtures::await(surface->initialize());
    surface->attach(stream);
    return surface;
}

// The failure text of `task`, empty when it succeeds.
template <typename T> QString failureOf(QCoro::Task<T> task) {
    // Only the project's own Exception and its subclasses become a text; any other exception goes
    // on to the test. The task's value is thrown away. Callers look for a non-empty error name, so
    // an unexpected success fails them too.
    try {
        fixtures::await(std::move(task));
    } catch (const Exception& e) {
        return e.text();
    }
    return {};
}

} // namespace

// Every test builds its own provider and stream, so none depends on another's order. A slot named
// with `_data` fills the table for the slot of the same name without it, which then runs once per
// row.
class GstMediaTest : public QObject {
    Q_OBJECT

private slots:
    // One audio and one video track; the pictures show the pattern, black
    // while disabled; the camera switch moves the same track on to the next
    // pattern; the samples for senders are S16LE 48 kHz mono and, below,
    // I420.
    void cameraStream() {
        GstMediaProvider provider(testSources(QStringLiteral("red")));
        const StreamPtr stream = fixtures::await(provider.getUserMedia({}));
        QCOMPARE(stream->audioTracks().size(), 1);
        QCOMPARE(stream->videoTracks().size(), 1);
        const auto surface = showing(stream);
        // Pictures arrive asynchronously; the macro runs the event loop and reads the colour anew
        // on each try. The size below is compared once only, which works because a frame is known
        // to be there by then.
        QTRY_VERIFY_WITH_TIMEOUT(near(middleColour(*surface), Qt::red), kLimitMs);
        QCOMPARE(surface->frameSize(), QSize(640, 480));

        // Held across the camera switch so that the track found in the stream afterwards can be
        // compared with this very object.
        const TrackPtr video = stream->firstVideoTrack();
        video->setEnabled(false);
        QTRY_VERIFY_WITH_TIMEOUT(near(middleColour(*surface), Qt::black), kLimitMs);
        video->setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(near(middleColour(*surface), Qt::red), kLimitMs);

        // The surface is not attached again after the switch, so seeing green there shows that the
        // next source feeds the consumers the track already had.
        fixtures::await(provider.switchCamera(video));
        QCOMPARE(stream->firstVideoTrack(), video);
        QTRY_VERIFY_WITH_TIMEOUT(near(middleColour(*surface), Qt::green), kLimitMs);

        // Sample consumers are reached through the GStreamer track type, hence the cast, which
        // gives null for any other kind of track. The raw pointer stays valid because the stream
        // holds the track.
        auto* audio = dynamic_cast<GstMediaTrack*>(stream->firstAudioTrack().get());
        QVERIFY(audio);
        // Guards `format` and `silent`, which the consumer writes while the test polls them. The
        // consumer captures these locals by reference.
        std::mutex mutex;
        QString format;
        bool silent = true;
        const int consumer = audio->addSampleConsumer([&](GstSample* sample) {
            // The caps string is newly allocated and has to be released with g_free. The caps and
            // the buffer still belong to the sample, so they are not unreferenced here.
            gchar* caps = gst_caps_to_string(gst_sample_get_caps(sample));
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            gst_buffer_map(buffer, &map, GST_MAP_READ);
            // In signed 16-bit audio, silence is the value 0, so a silent buffer holds nothing but
            // zero bytes, and a single non-zero byte makes it sound.
            const bool zero = std::all_of(map.data, map.data + map.size, [](guint8 byte) { return byte == 0; });
            gst_buffer_unmap(buffer, &map);
            // Locked only after the scan and the unmapping, so a polling test waits for two
            // assignments and not for a walk over the whole buffer.
            const std::lock_guard lock(mutex);
            format = QString::fromUtf8(caps);
            silent = zero;
            g_free(caps);
        });
        // `silent` starts out true, so the format is checked as well: until the first sample has
        // set it, the answer is false whichever state is wanted.
        const auto sampled = [&](bool wantSilence) {
            const std::lock_guard lock(mutex);
            return !format.isEmpty() && silent == wantSilence;
        };
        QTRY_VERIFY_WITH_TIMEOUT(sampled(false), kLimitMs);
        {
            const std::lock_guard lock(mutex);
            for (const char* field : {"format=(string)S16LE", "rate=(int)48000", "channels=(int)1"})
                QVERIFY2(format.contains(QLatin1String(field)), qPrintable(format));
        }
        // A muted microphone goes on sending, silence.
        audio->setEnabled(false);
        // The wait for sound saw `silent` as false, so finding it true here takes a later sample.
        // A track that merely stopped sending would leave the flag false and run into the limit.
        QTRY_VERIFY_WITH_TIMEOUT(sampled(true), kLimitMs);
        // Removed while the mutex and the two variables it captures still exist.
        audio->removeSampleConsumer(consumer);
    }

    // A camera that takes 3 s to open leaves the event loop free meanwhile;
    // one that has not started within the limit fails at the limit.
    void slowCamera_data() {
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<bool>("starts");
        // The two limits lie either side of the 3000 ms opening: 5000 leaves 2 s to spare, 1000
        // runs out 2 s before the camera is open.
        QTest::addRow("opens within the limit") << 5000 << true;
        QTest::addRow("opens after the limit") << 1000 << false;
    }
    void slowCamera() {
        QFETCH(int, limitMs);
        QFETCH(bool, starts);
        GstMediaProvider::Options options = testSources(QStringLiteral("red"));
        options.testCameraOpening = std::chrono::milliseconds(3000);
        options.startLimit = std::chrono::milliseconds(limitMs);
        GstMediaProvider provider(options);
        // Created before the request so that it covers the whole opening. An opening that blocked
        // the event loop would show up as a stall of about 3000 ms, far over the 500 allowed.
        const fixtures::LoopWatch watch;
        QElapsedTimer clock;
        clock.start();
        StreamPtr stream;
        QString failure;
        try {
            stream = fixtures::await(provider.getUserMedia({}));
        } catch (const Exception& e) {
            failure = e.text();
        }
        const qint64 took = clock.elapsed();
        QVERIFY2(watch.longestStall() < 500, qPrintable(QString::number(watch.longestStall())));
        if (starts) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            // Shows that the slow opening really took place; without it the stall check above
            // would prove nothing.
            QVERIFY(took >= 3000);
            const auto surface = showing(stream);
            QTRY_VERIFY_WITH_TIMEOUT(near(middleColour(*surface), Qt::red), kLimitMs);
            // The switch opens the next camera just as slowly.
            auto switching = provider.switchCamera(stream->firstVideoTrack());
            fixtures::await(std::move(switching));
            QTRY_VERIFY_WITH_TIMEOUT(near(middleColour(*surface), Qt::green), kLimitMs);
            // The same watch has been running since before the first request, so this covers both
            // the first opening and the switch.
            QVERIFY2(watch.longestStall() < 500, qPrintable(QString::number(watch.longestStall())));
        } else {
            QVERIFY2(failure.contains(QLatin1String("did not start in time")), qPrintable(failure));
            // Ending before 3000 ms shows that the limit ended the request and not the camera. The
            // failure comes at about 1000 ms, and the 2500 ms wait below carries the test to about
            // 3500, past the end of the opening, with the provider still alive.
            QVERIFY(took < 3000);
            // The camera still opening is stopped once it has opened.
            QTest::qWait(2500);
        }
    }

    // A track stopped while its camera opens releases it without waiting
    // for it; the switch that was opening it ends at once.
    void stopWhileOpening() {
        GstMediaProvider::Options options = testSources(QStringLiteral("red"));
        GstMediaProvider quick(options);
        const StreamPtr stream = fixtures::await(quick.getUserMedia({}));
        // Only the second provider opens slowly. The first delivers a running track at once, so
        // the time measured below belongs to the switch alone.
        options.testCameraOpening = std::chrono::milliseconds(3000);
        GstMediaProvider slow(options);
        const fixtures::LoopWatch watch;
        QElapsedTimer clock;
        clock.start();
        // The task starts when it is called, so the camera is already opening when the timer is
        // set. The timer can fire only once the await below runs the event loop, about 200 ms in.
        auto switching = slow.switchCamera(stream->firstVideoTrack());
        // The lambda holds its own reference to the stream, so the track exists whenever the timer
        // fires.
        QTimer::singleShot(200, [stream] { stream->firstVideoTrack()->stop(); });
        fixtures::await(std::move(switching));
        // The stop comes at about 200 ms; a switch that waited for the camera would need the full
        // 3000. The wait at the end of the test outlasts that opening while both providers still
        // exist.
        QVERIFY(clock.elapsed() < 2000);
        QVERIFY2(watch.longestStall() < 500, qPrintable(QString::number(watch.longestStall())));
        QTest::qWait(3000);
    }

    // The camera's samples reach the encoder in I420, the encoder's own
    // format, with no round trip through RGB; a disabled camera sends black
    // of the same size (Y 16, U and V 128: zero bytes would be dark green),
    // while the surface shows black too.
    void cameraSamplesForSenders() {
        GstMediaProvider provider(testSources(QStringLiteral("white")));
        const StreamPtr stream = fixtures::await(provider.getUserMedia({}));
        auto* video = dynamic_cast<GstMediaTrack*>(stream->firstVideoTrack().get());
        QVERIFY(video);
        const auto surface = showing(stream);
        // What one sample looked like, reduced to plain values so that nothing points into the
        // frame once it is unmapped.
        struct Seen {
            QString format;
            QSize size;
            QList<int> planeValues; // the byte every plane holds throughout, -1 when they differ
        };
        std::mutex mutex;
        std::optional<Seen> seen;
        const int consumer = video->addSampleConsumer([&](GstSample* sample) {
            GstVideoInfo info;
            GstVideoFrame frame;
            // The caps have to be read first, since mapping the frame needs the layout they
            // describe. If either step fails, nothing is mapped, and the sample is skipped without
            // an unmap.
            if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
                !gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
                return;
            Seen now{QString::fromUtf8(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info))),
                     QSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)), {}};
            for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&frame); ++plane) {
                const auto* data = static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
                // Rows are stepped by the stride but compared over the width only, because a row
                // may end in padding whose bytes mean nothing.
                const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
                // The size macros take a component, not a plane. U and V are equally large, so
                // component 1 serves both: at 640x480 the Y plane is 640x480 and the other two are
                // 320x240.
                const int width = GST_VIDEO_FRAME_COMP_WIDTH(&frame, plane == 0 ? 0 : 1);
                const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane == 0 ? 0 : 1);
                // The first byte is the reference for the whole plane. An int, so that -1 stays
                // distinct from every byte value; it also ends the row loop at the first row that
                // differs.
                int value = data[0];
                for (int row = 0; row < rows && value >= 0; ++row) {
                    const guint8* line = data + row * stride;
                    if (!std::all_of(line, line + width, [value](guint8 byte) { return byte == value; }))
                        value = -1;
                }
                now.planeValues << value;
            }
            gst_video_frame_unmap(&frame);
            const std::lock_guard lock(mutex);
            seen = now;
        });
        // Copies the values under the lock. Before the first sample the list is empty, which
        // equals neither expected triple, so polling simply goes on.
        const auto planes = [&]() -> QList<int> {
            const std::lock_guard lock(mutex);
            return seen ? seen->planeValues : QList<int>();
        };
        // White is Y 235 with U and V at 128.
        QTRY_COMPARE_WITH_TIMEOUT(planes(), (QList<int>{235, 128, 128}), kLimitMs);
        {
            // `seen` has a value here: the comparison above could only succeed after a sample, and
            // nothing empties it again.
            const std::lock_guard lock(mutex);
            QCOMPARE(seen->format, QStringLiteral("I420"));
            QCOMPARE(seen->size, QSize(640, 480));
        }
        QTRY_VERIFY_WITH_TIMEOUT(near(middleColour(*surface), Qt::white), kLimitMs);
        video->setEnabled(false);
        // The last triple seen was that of white, so 16, 128, 128 has to come from a newer sample:
        // the disabled track keeps sending.
        QTRY_COMPARE_WITH_TIMEOUT(planes(), (QList<int>{16, 128, 128}), kLimitMs);
        {
            const std::lock_guard lock(mutex);
            QCOMPARE(seen->format, QStringLiteral("I420"));
            QCOMPARE(seen->size, QSize(640, 480));
        }
        QTRY_VERIFY_WITH_TIMEOUT(near(middleColour(*surface), Qt::black), kLimitMs);
        video->removeSampleConsumer(consumer);
    }

    void constrainedSize_data() {
        QTest::addColumn<QString>("cameraSize"); // CORVANE_TEST_CAMERA_SIZE; empty: unset
        QTest::addColumn<QSize>("bound"); // empty: none
        QTest::addColumn<QSize>("size");
        QTest::addRow("unbounded") << "" << QSize() << QSize(640, 480);
        QTest::addRow("low bandwidth") << "" << QSize(640, 480) << QSize(640, 480);
        QTest::addRow("smaller") << "" << QSize(320, 240) << QSize(320, 240);
        QTest::addRow("larger test camera") << "1280x720@30" << QSize() << QSize(1280, 720);
        // A bound gives exactly its own size: 1280x720 bounded by 640x480 becomes 640x480, not the
        // 640x360 that keeping the proportions would give.
        QTest::addRow("larger test camera, low bandwidth") << "1280x720" << QSize(640, 480) << QSize(640, 480);
    }
    void constrainedSize() {
        QFETCH(QString, cameraSize);
        QFETCH(QSize, bound);
        QFETCH(QSize, size);
        GstMediaProvider::Options options = testSources(QStringLiteral("blue"));
        // Writes the size into the options, so it has to come before the provider is built from
        // them.
        if (!cameraSize.isEmpty())
            QVERIFY(GstMediaProvider::readTestCameraSize(cameraSize, options));
        GstMediaProvider provider(options);
        MediaConstraints constraints;
        // A default QSize is -1 by -1 and so not valid; in those rows the constraints keep their
        // defaults.
        if (bound.isValid()) {
            constraints.maxWidth = bound.width();
            constraints.maxHeight = bound.height();
            constraints.maxFrameRate = 15;
        }
        const StreamPtr stream = fixtures::await(provider.getUserMedia(constraints));
        const auto surface = showing(stream);
        // Any first frame will do, since only its size is compared; the colour plays no part here.
        QTRY_VERIFY_WITH_TIMEOUT(surface->hasFrame(), kLimitMs);
        QCOMPARE(surface->frameSize(), size);
    }

    void testCameraSizeText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("rate");
        QTest::addRow("size") << "1280x720" << true << QSize(1280, 720) << 30;
        QTest::addRow("size and rate") << "320x240@15" << true << QSize(320, 240) << 15;
        // The width alone would read here, yet the expected size is still 640x480: a text that
        // fails part of the way must leave nothing of itself in the options.
        QTest::addRow("no height") << "1280x" << false << QSize(640, 480) << 30;
        QTest::addRow("zero") << "0x720" << false << QSize(640, 480) << 30;
        QTest::addRow("negative") << "-1280x720" << false << QSize(640, 480) << 30;
        QTest::addRow("no rate") << "1280x720@" << false << QSize(640, 480) << 30;
        QTest::addRow("words") << "hd" << false << QSize(640, 480) << 30;
    }
    // A text that does not read leaves the default size and rate.
    void testCameraSizeText() {
        QFETCH(QString, text);
        QFETCH(bool, read);
        QFETCH(QSize, size);
        QFETCH(int, rate);
        // Fresh options for each row, so what remains after a failed read are the defaults,
        // 640x480 at 30.
        GstMediaProvider::Options options;
        QCOMPARE(GstMediaProvider::readTestCameraSize(text, options), read);
        QCOMPARE(options.testCameraSize, size);
        QCOMPARE(options.testCameraRate, rate);
    }

    void refusedAndMissing() {
        // The camera's name selects the failure. The names looked for are those browsers use for a
        // denied and for an absent device; the rest of the text is left open.
        GstMediaProvider refused(testSources(QStringLiteral("refused")));
        QVERIFY(failureOf(refused.getUserMedia({})).contains(QLatin1String("NotAllowedError")));
        GstMediaProvider missing(testSources(QStringLiteral("missing")));
        QVERIFY(failureOf(missing.getUserMedia({})).contains(QLatin1String("NotFoundError")));
    }

    // What GStreamer says when a device cannot be opened.
    void failureTexts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("text");
        // The code says only that opening failed; the details mark it as a refusal. They decide
        // the prefix but do not appear in the expected text. Stored as an int because a row's
        // values must match the column types exactly.
        const int openRead = GST_RESOURCE_ERROR_OPEN_READ_WRITE;
        QTest::addRow("camera permission") << openRead << "Could not open device '/dev/video0' for reading and writing."
                                           << "system error: Permission denied"
                                           << "NotAllowedError: Could not open device '/dev/video0' for reading and writing.";
        QTest::addRow("not authorised") << int(GST_RESOURCE_ERROR_NOT_AUTHORIZED) << "Not authorised" << ""
                                        << "NotAllowedError: Not authorised";
        // Here the code is the general failure, so only the words "Access denied" in the message
        // can tell that it was a refusal.
        QTest::addRow("sound server refuses") << int(GST_RESOURCE_ERROR_FAILED) << "Failed to connect: Access denied"
                                              << "" << "NotAllowedError: Failed to connect: Access denied";
        QTest::addRow("no such device") << int(GST_RESOURCE_ERROR_NOT_FOUND) << "Cannot identify device '/dev/video9'."
                                        << "" << "NotFoundError: Cannot identify device '/dev/video9'.";
        QTest::addRow("busy passes through") << int(GST_RESOURCE_ERROR_BUSY) << "Device '/dev/video0' is busy" << ""
                                             << "Device '/dev/video0' is busy";
    }
    void failureTexts() {
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, details);
        QFETCH(QString, text);
        // GLib copies the message, so the temporary UTF-8 bytes may go at the end of the line. The
        // literal variant also keeps a percent sign in a message from being read as a format.
        GError* error = g_error_new_literal(GST_RESOURCE_ERROR, code, message.toUtf8().constData());
        QCOMPARE(mediaFailureText(error, details), text);
        g_error_free(error);
    }

    void screens() {
        GstMediaProvider none(testSources(QStringLiteral("red"), QStringLiteral("none")));
        QVERIFY(fixtures::await(none.screenSources()).isEmpty());
        // With no screens listed, asking for an id anyway has to fail as not found rather than
        // give an empty stream.
        QVERIFY(failureOf(none.getDisplayMedia({QStringLiteral("screen-0")})).contains(QLatin1String("NotFoundError")));

        GstMediaProvider green(testSources(QStringLiteral("red"), QStringLiteral("green")));
        const QList<ScreenSource> sources = fixtures::await(green.screenSources());
        QCOMPARE(sources.size(), 1);
        QCOMPARE(sources.first().id, QStringLiteral("screen-0"));
        QCOMPARE(sources.first().name, QStringLiteral("Screen 1"));
        const StreamPtr capture = fixtures::await(green.getDisplayMedia({sources.first().id}));
        // A single track that is also the video track: a screen capture brings no audio with it.
        QCOMPARE(capture->tracks().size(), 1);
        QVERIFY(capture->firstVideoTrack());
        const auto surface = showing(capture);
        // The camera of this provider is red, so green can only be the screen's picture.
        QTRY_VERIFY_WITH_TIMEOUT(near(middleColour(*surface), Qt::green), kLimitMs);
        QCOMPARE(surface->frameSize(), QSize(1280, 720));
    }

    // A stopped track's source is gone: its consumers get nothing more.
    void stopReleases() {
        GstMediaProvider provider(testSources(QStringLiteral("red")));
        const StreamPtr stream = fixtures::await(provider.getUserMedia({}));
        auto* video = dynamic_cast<GstMediaTrack*>(stream->firstVideoTrack().get());
        QVERIFY(video);
        std::atomic<int> samples{0};
        video->addSampleConsumer([&samples](GstSample*) { ++samples; });
        // Samples have to flow before the stop, or an unchanged count afterwards would prove
        // nothing.
        QTRY_VERIFY_WITH_TIMEOUT(samples > 0, kLimitMs);
        video->stop();
        QVERIFY(video->stopped());
        // Read after stop() has returned, so samples delivered while it was stopping still count.
        // At the default 30 pictures a second, a source still running would add about nine during
        // the 300 ms wait.
        const int seen = samples;
        QTest::qWait(300);
        QCOMPARE(samples.load(), seen);
    }
};

// Runs the tests under a QCoreApplication: there is an event loop for the awaits and timers, but
// no display is needed.
QTEST_GUILESS_MAIN(GstMediaTest)
#include "tst_gst_media.moc"
