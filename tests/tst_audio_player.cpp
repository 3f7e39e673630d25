// The system's audio player with the packaged call tones: each one starts or
// fails within the bound (machines without an audio device included), and
// names that are not packaged sounds are refused.

#include "fixtures/await.h"
#include "fixtures/failure.h"
#include "fixtures/loop_watch.h"

#include "platform/audio_player.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace corvane;
using namespace std::chrono_literals;

class TestAudioPlayer : public QObject {
    Q_OBJECT

  private slots:
    // A user's first sound makes GStreamer read its plug-in registry anew,
    // which takes seconds, then makes the media backend's player and starts
    // the sound, which takes up to a second on a busy machine: the event
    // loop goes on meanwhile. First, while nothing in the process has
    // started GStreamer.
    void firstSoundLeavesTheLoopFree() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        qputenv("GST_REGISTRY", folder.filePath(QStringLiteral("registry.bin")).toLocal8Bit());
        const fixtures::LoopWatch watch;
        const auto player = createSystemAudioPlayer();
        fixtures::failureOf([&] { fixtures::await(player->play(QStringLiteral("sounds/ringback.mp3"), true, 0.2), 20s); });
        player->stop();
        QVERIFY2(watch.longestStall() < 500, qPrintable(QString::number(watch.longestStall())));
    }

    void playsOrFailsInTime_data() {
        QTest::addColumn<QString>("sound");
        QTest::addColumn<bool>("loop");
        QTest::addColumn<double>("volume");
        QTest::addRow("ring-back") << QStringLiteral("sounds/ringback.mp3") << true << 0.2;
        QTest::addRow("busy") << QStringLiteral("sounds/busysignal.mp3") << true << 1.0;
        QTest::addRow("ring") << QStringLiteral("sounds/ringtone.mp3") << true << 1.0;
    }
    void playsOrFailsInTime() {
        QFETCH(QString, sound);
        QFETCH(bool, loop);
        QFETCH(double, volume);
        const auto player = createSystemAudioPlayer();
        QElapsedTimer clock;
        clock.start();
        const QString failure =
            fixtures::failureOf([&] { fixtures::await(player->play(sound, loop, volume), 10s); });
        qInfo() << sound << (failure.isEmpty() ? QStringLiteral("plays") : failure) << "after"
                << clock.elapsed() << "ms";
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        player->stop();
        player->stop();
        // A second play on the same player ends within the bound too.
        clock.restart();
        fixtures::failureOf([&] { fixtures::await(player->play(sound, loop, volume), 10s); });
        QVERIFY(clock.elapsed() < 4000);
        player->stop();
    }

    // A call answered while its ring-back is starting: the waiting play ends
    // at once and does not report a sound that was stopped.
    void stopEndsAWaitingPlay() {
        const auto player = createSystemAudioPlayer();
        auto playing = player->play(QStringLiteral("sounds/ringback.mp3"), true, 0.2);
        player->stop();
        QElapsedTimer clock;
        clock.start();
        const QString failure = fixtures::failureOf([&] { fixtures::await(std::move(playing), 10s); });
        QVERIFY(!failure.isEmpty());
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }

    void refusesOtherNames_data() {
        QTest::addColumn<QString>("sound");
        QTest::addRow("unknown") << QStringLiteral("sounds/doorbell.mp3");
        QTest::addRow("outside sounds") << QStringLiteral("corvane.png");
        QTest::addRow("climbs out") << QStringLiteral("sounds/../corvane.png");
        QTest::addRow("resource path") << QStringLiteral(":/assets/sounds/ringback.mp3");
        QTest::addRow("file path") << QFINDTESTDATA("tst_audio_player.cpp");
        QTest::addRow("empty") << QString();
    }
    void refusesOtherNames() {
        QFETCH(QString, sound);
        const auto player = createSystemAudioPlayer();
        QElapsedTimer clock;
        clock.start();
        const QString failure =
            fixtures::failureOf([&] { fixtures::await(player->play(sound, false, 1.0), 10s); });
        QCOMPARE(failure, QStringLiteral("Exception: No such sound: ") + sound);
        QVERIFY(clock.elapsed() < 1000);
        player->stop();
    }
};

QTEST_MAIN(TestAudioPlayer)
#include "tst_audio_player.moc"
