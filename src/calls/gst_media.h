#pragma once

#include "calls/media.h"

#include <chrono>
#include <memory>

namespace corvane {

// How long a device may take to deliver its first sample.
constexpr std::chrono::milliseconds kMediaStartLimit{5000};

// Opens the camera, the microphone and the screens through GStreamer: the
// machine's devices (v4l2 cameras, the sound server's microphones, the X
// screens), or generated test sources.
class GstMediaProvider final : public MediaProvider {
public:
    struct Options {
        // Generated pictures and a quiet tone in place of the devices.
        bool testSources = false;
        // A videotestsrc pattern name, or "refused" (access is denied) or
        // "missing" (there is no camera).
        QString testCamera = QStringLiteral("smpte");
        // A videotestsrc pattern name, or "none" (no screen to share).
        QString testScreen = QStringLiteral("colors");
        // How long the test camera takes to open, as a slow device may.
        std::chrono::milliseconds testCameraOpening{0};
        // How long a device may take to deliver its first sample.
        std::chrono::milliseconds startLimit = kMediaStartLimit;
        // The test camera's largest pictures and rate; the constraints may
        // ask for less.
        QSize testCameraSize{640, 480};
        int testCameraRate = 30;
    };

    // "WIDTHxHEIGHT" or "WIDTHxHEIGHT@RATE" into `options`' test camera
    // size and rate; false (and nothing changed) when it reads otherwise.
    static bool readTestCameraSize(const QString& text, Options& options);

    // Initialises GStreamer once per process; fails when it cannot start.
    explicit GstMediaProvider(Options options);

    // The program's provider, as the environment chooses (CORVANE_MEDIA,
    // CORVANE_TEST_CAMERA, CORVANE_TEST_SCREEN, CORVANE_TEST_CAMERA_SIZE).
    static std::unique_ptr<GstMediaProvider> fromEnvironment();

    QCoro::Task<StreamPtr> getUserMedia(MediaConstraints constraints) override;
    QCoro::Task<QList<ScreenSource>> screenSources() override;
    QCoro::Task<StreamPtr> getDisplayMedia(ScreenConstraints constraints) override;
    QCoro::Task<> switchCamera(TrackPtr track) override;

private:
    Options m_options;
};

} // namespace corvane
