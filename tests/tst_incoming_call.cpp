// The incoming-call dialog: the initials, the caller as the dialog shows it
// while the peer's identity fills in, its answers through the program's
// window (with pictures in both orientations), the initials in place of a
// broken picture, and the looped ring tone.

#include "fixtures/fake_audio.h"
#include "fixtures/main_window.h"
#include "fixtures/pictures.h"
#include "fixtures/quick.h"

#include "screens/incoming/incoming_call_dialog.h"
#include "screens/incoming/ring_tone.h"
#include "screens/kit/pictures.h"
#include "utilities/async.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QQuickItem>
#include <QTest>

#include <optional>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// A Base64 PNG of `side` pixels: a blue disc on orange, so that a picture
// shows how it was cut.
QString avatarPicture(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(QColor(240, 150, 40));
    QPainter painter(&image);
    painter.setBrush(QColor(40, 90, 200));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(side * 0.2, side * 0.2, side * 0.6, side * 0.6));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

using fixtures::sceneRect;

} // namespace

class TstIncomingCall : public QObject {
    Q_OBJECT

    // The dialog's request on the window, answered into `result`.
    struct Open {
        bool done = false;
        std::optional<QString> result;
    };
    void open(fixtures::MainWindow& main, IncomingCallDialogState& state, Open& into) {
        detach(
            [](QQuickWindow* window, IncomingCallDialogState* state, Open* into) -> QCoro::Task<> {
                auto shown = ui().showScreen(window, incomingCallDialogRequest(state));
                into->result = co_await std::move(shown);
                into->done = true;
            }(main.window, &state, &into),
            "incoming-call dialog");
    }

private slots:
    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::addRow("empty") << "" << "?";
        QTest::addRow("only spaces") << " \t\n " << "?";
        QTest::addRow("one word") << "ann" << "A";
        QTest::addRow("fallback name") << "Unknown Caller" << "UC";
        QTest::addRow("three words, extra spaces") << "  ann   bo\tcyr  " << "AB";
        QTest::addRow("not ASCII") << "élodie ørsted" << "ÉØ";
    }
    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(initialsOf(name), initials);
    }

    // The name falls back to the device, then to "Unknown Caller"; the
    // initials follow the name shown.
    void callerShown_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("initials");
        QTest::addRow("name") << "bo berg" << "desk" << "bo berg" << "BB";
        QTest::addRow("device only") << "" << "office desk" << "office desk" << "OD";
        QTest::addRow("neither") << "" << "" << "Unknown Caller" << "UC";
    }
    void callerShown() {
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, shown);
        QFETCH(QString, initials);
        IncomingCallDialogState state([&] { return Caller{name, description, QString()}; });
        QCOMPARE(state.callerName(), shown);
        QCOMPARE(state.description(), description);
        QCOMPARE(state.initials(), initials);
    }

    // The identity arrives after the offer: the shown dialog picks it up on
    // its next refresh, and its picture once it is decoded. A closed dialog
    // reads the caller no more.
    void identityFillsIn() {
        Caller caller;
        int reads = 0;
        IncomingCallDialogState state([&] {
            ++reads;
            return caller;
        });
        QCOMPARE(state.callerName(), QString("Unknown Caller"));
        caller = Caller{"Bo", "desk", avatarPicture(40)};
        QTRY_COMPARE_WITH_TIMEOUT(state.callerName(), QString("Bo"), 2000);
        QTRY_VERIFY(!state.avatar().isEmpty());
        const QImage shown = heldPicture(state.avatar());
        QCOMPARE(shown.size(), QSize(40, 40));
        QCOMPARE(shown.pixelColor(20, 20), QColor(40, 90, 200));

        state.viewClosed();
        const int readsWhenClosed = reads;
        caller.name = "Cy";
        QTest::qWait(int(IncomingCallDialogState::kRefreshInterval.count()) * 2);
        QCOMPARE(reads, readsWhenClosed);
        QCOMPARE(state.callerName(), QString("Bo"));
        // The closed dialog let go of the picture.
        QVERIFY(heldPicture(state.avatar()).isNull());
    }

    // A picture that is not Base64 of a picture within the limits is not
    // shown: the initials stand in.
    void brokenPictureShowsInitials_data() {
        QTest::addColumn<QString>("picture");
        QTest::addRow("not Base64") << "not base64!";
        QTest::addRow("Base64 of text") << QString::fromLatin1(QByteArray("plain text").toBase64());
        QTest::addRow("5600 by 5600") << fixtures::pngBase64(QSize(5600, 5600), Qt::red);
        QTest::addRow("more text than any picture") << QString(4 * 1024 * 1024, 'A');
    }
    void brokenPictureShowsInitials() {
        QFETCH(QString, picture);
        fixtures::MainWindow main;
        QVERIFY(main.window);
        IncomingCallDialogState state([&] { return Caller{"bo berg", "desk", picture}; });
        Open opened;
        open(main, state, opened);
        QTRY_VERIFY(fixtures::visibleItem(main.named("answerButtonCircle")));
        QTRY_VERIFY(!state.pictureLoading());
        QCOMPARE(state.avatar(), QString());
        QVERIFY(fixtures::visibleItem(main.named("incomingCallInitials")));
        QVERIFY(!fixtures::visibleItem(main.named("incomingCallPicture")));
        QCOMPARE(main.named("incomingCallInitials")->property("text").toString(), QString("BB"));
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
        state.close();
        QTRY_VERIFY(opened.done);
    }

    // Over the program's window: the buttons answer "answer" and "decline",
    // and so does Escape (the call must not wait on with the dialog gone);
    // a click beside the card does not close it; the opener's close (the
    // call ended) closes it without an answer.
    void answers_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<std::optional<QString>>("result");
        QTest::addRow("Answer") << "answerButtonCircle" << std::optional<QString>("answer");
        QTest::addRow("Decline") << "declineButtonCircle" << std::optional<QString>("decline");
        QTest::addRow("closed by its opener") << "close" << std::optional<QString>();
        QTest::addRow("Escape") << "escape" << std::optional<QString>("decline");
    }
    void answers() {
        QFETCH(QString, how);
        QFETCH(std::optional<QString>, result);
        fixtures::MainWindow main;
        QVERIFY(main.window);
        IncomingCallDialogState state([] { return Caller{"Bo", "desk", QString()}; });
        Open opened;
        open(main, state, opened);
        QTRY_VERIFY(fixtures::visibleItem(main.named("answerButtonCircle")));
        fixtures::waitUntilScreenTakesClicks(); // and the pop-up's entry is over
        QTest::mouseClick(main.window, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::qWait(100);
        QVERIFY(!opened.done);
        QVERIFY(state.shown());

        if (how == "close")
            state.close();
        else if (how == "escape")
            QTest::keyClick(main.window, Qt::Key_Escape);
        else
            QTest::mouseClick(main.window, Qt::LeftButton, {}, sceneRect(main.named(how)).center().toPoint());
        QTRY_VERIFY(opened.done);
        QCOMPARE(opened.result, result);
        QTRY_VERIFY(!main.named("incomingCallDialog"));
        QVERIFY(!state.shown());
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
    }

    // Landscape: the tight spacing and the 64-pixel picture; portrait: the
    // loose spacing and 110 pixels. The card is at most 420 less the side
    // margins wide, in the middle.
    void pictures_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("withAvatar");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qreal>("side");
        QTest::addRow("landscape") << QSize(800, 600) << true << "incoming-call-landscape" << 64.0;
        QTest::addRow("portrait") << QSize(420, 800) << false << "incoming-call-portrait" << 110.0;
    }
    void pictures() {
        QFETCH(QSize, window);
        QFETCH(bool, withAvatar);
        QFETCH(QString, name);
        QFETCH(qreal, side);
        fixtures::MainWindow main;
        QVERIFY(main.window);
        main.window->resize(window);
        QTRY_COMPARE(main.window->size(), window);
        const Caller caller{withAvatar ? "Bo Berg" : "élodie   ørsted durand", "Bo's desk in the office",
                            withAvatar ? avatarPicture(200) : QString()};
        IncomingCallDialogState state([&] { return caller; });
        Open opened;
        open(main, state, opened);
        QTRY_VERIFY(fixtures::visibleItem(main.named("answerButtonCircle")));
        QTRY_COMPARE(sceneRect(main.named("incomingCallDialog")), QRectF(QPointF(0, 0), QSizeF(window)));
        QTRY_COMPARE(fixtures::visibleItem(main.named("incomingCallPicture")), withAvatar);
        if (withAvatar) // loaded from the held picture
            QTRY_COMPARE(main.named("incomingCallPicture")->property("status").toInt(), 1);
        QCOMPARE(fixtures::visibleItem(main.named("incomingCallInitials")), !withAvatar);
        if (!withAvatar)
            QCOMPARE(main.named("incomingCallInitials")->property("text").toString(), QString("ÉØ"));
        QCOMPARE(sceneRect(main.named("incomingCallAvatar")).size(), QSizeF(side, side));
        const QRectF card = sceneRect(main.named("incomingCallCard"));
        QCOMPARE(card.width(), qMin(420.0, qreal(window.width())) - 48);
        QCOMPARE(card.center().x(), window.width() / 2.0);
        QCOMPARE(main.named("incomingCallDescription")->property("text").toString(),
                 QString("Bo's desk in the office"));
        QCOMPARE(main.named("declineButtonCircle")->property("width").toReal(), 70.0);
        main.picture(ARTIFACTS_DIR, name);
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
        state.close();
        QTRY_VERIFY(opened.done);
    }

    // The ring loops the packaged tone on one player; a second start rings
    // it from the beginning, stop ends it, and a play that fails leaves the
    // next start working.
    void ringTone() {
        QVERIFY(QFile::exists(QStringLiteral(":/assets/") + RingTone::kSound));
        fixtures::RecordingAudio audio;
        int made = 0;
        auto& journal = audio.log->journal;
        {
            RingTone ring([&] {
                ++made;
                return audio.factory()();
            });
            ring.stop();
            QCOMPARE(made, 0);
            ring.start();
            ring.start();
            ring.stop();
            ring.stop();
            QCOMPARE(journal, QStringList({"play sounds/ringtone.mp3 loop 1", "stop sounds/ringtone.mp3",
                                           "play sounds/ringtone.mp3 loop 1", "stop sounds/ringtone.mp3"}));
            journal.clear();
            audio.log->failPlay = true;
            ring.start();
            audio.log->failPlay = false;
            ring.start();
            QCOMPARE(journal, QStringList({"play sounds/ringtone.mp3 loop 1", "play sounds/ringtone.mp3 loop 1"}));
            journal.clear();
        }
        // Going away ends the ring.
        QCOMPARE(journal, QStringList({"stop sounds/ringtone.mp3"}));
        QCOMPARE(made, 1);
    }
};

QTEST_MAIN(TstIncomingCall)
#include "tst_incoming_call.moc"
