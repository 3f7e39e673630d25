// The controls of the call bars: the captioned round button, and the "More"
// button with its pop-up of call settings (where the panel sits, which rows
// it shows, what a tap on a row calls, when it closes), through the state
// and the view.

#include "fixtures/quick.h"

#include "widgets/call_more_button.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace std::chrono_literals;
using fixtures::findNamed;

namespace {

// Every callback given, writing "key value" (or "flipCamera") to `log`.
struct Owner {
    QStringList log;

    CallMoreActions actions(bool flip = true, bool speaker = true) {
        const auto toggle = [this](const char* key) {
            return [this, key](bool value) { log << QString::fromUtf8(key) + (value ? " true" : " false"); };
        };
        CallMoreActions a{toggle("startMuted"),   toggle("startCameraOff"), toggle("mirror"),
                          toggle("lowBandwidth"), toggle("autoAccept"),     toggle("fadeHangup"),
                          {},                     {}};
        if (flip)
            a.onFlipCamera = [this] { log << QStringLiteral("flipCamera"); };
        if (speaker)
            a.onActiveSpeaker = toggle("activeSpeaker");
        return a;
    }
};

QStringList column(const QVariantList& rows, const char* field) {
    QStringList values;
    for (const QVariant& row : rows)
        values << row.toMap().value(QString::fromUtf8(field)).toString();
    return values;
}

CallMoreValues allValues(bool value) {
    return {value, value, value, value, value, value, value};
}

const QSizeF kWindow(800, 600);
const QRectF kButton(500, 480, 56, 83);

// A dark call bar of three buttons and the More button at its right end.
const char* kBar = R"(
import QtQuick
import QtQuick.Controls
import Corvane

ApplicationWindow {
    width: 480
    height: 640
    visible: true
    color: "#1b1d21"

    property int taps: 0
    property bool moreShown: true

    Row {
        objectName: "bar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        spacing: 24

        CallControlButton { objectName: "mute"; icon: "mic"; label: "Mute"; onTapped: taps++ }
        CallControlButton { icon: "videocam"; label: "Camera" }
        CallControlButton { icon: "call_end"; iconColor: "#e53935"; label: "Hang up" }
        Loader {
            active: moreShown
            sourceComponent: CallMoreButton {}
        }
    }
}
)";

} // namespace

class TstCallControls : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    // The panel's right edge is flush with the button's, its bottom 8 px
    // above the button's top, wherever the button is; a second show while
    // open keeps the first placement.
    void placement_data() {
        QTest::addColumn<QRectF>("button");
        QTest::addColumn<qreal>("right");
        QTest::addColumn<qreal>("bottom");
        QTest::addRow("bar's middle") << kButton << 244.0 << 128.0;
        QTest::addRow("right edge") << QRectF(744, 500, 56, 83) << 0.0 << 108.0;
        QTest::addRow("top-left") << QRectF(0, 0, 56, 83) << 744.0 << 608.0;
    }

    void placement() {
        QFETCH(QRectF, button);
        QFETCH(qreal, right);
        QFETCH(qreal, bottom);
        CallMoreButtonState state;
        state.show(button, kWindow);
        QVERIFY(state.open());
        QCOMPARE(state.panelRight(), right);
        QCOMPARE(state.panelBottom(), bottom);

        state.show(QRectF(10, 10, 56, 83), QSizeF(300, 300));
        QCOMPARE(state.panelRight(), right);
        QCOMPARE(state.panelBottom(), bottom);
    }

    // Six check rows always; "Flip camera" with its action; "Active
    // speaker" last, only with both its value and its callback.
    void rowSet_data() {
        QTest::addColumn<bool>("flip");
        QTest::addColumn<bool>("speakerValue");
        QTest::addColumn<bool>("speakerCallback");
        QTest::addColumn<QStringList>("extra");
        QTest::addRow("everything") << true << true << true << QStringList{"Flip camera", "Active speaker"};
        QTest::addRow("video call") << true << false << false << QStringList{"Flip camera"};
        QTest::addRow("video call, screen shared") << false << false << false << QStringList{};
        QTest::addRow("speaker value only") << false << true << false << QStringList{};
        QTest::addRow("speaker callback only") << true << false << true << QStringList{"Flip camera"};
        QTest::addRow("speaker, no flip") << false << true << true << QStringList{"Active speaker"};
    }

    void rowSet() {
        QFETCH(bool, flip);
        QFETCH(bool, speakerValue);
        QFETCH(bool, speakerCallback);
        QFETCH(QStringList, extra);
        Owner owner;
        CallMoreButtonState state;
        CallMoreValues values;
        if (speakerValue)
            values.activeSpeaker = false;
        state.setValues(values);
        state.setActions(owner.actions(flip, speakerCallback));
        const QStringList labels = QStringList{"Start muted",   "Start with camera off", "Mirror",
                                               "Low bandwidth", "Auto-accept",           "Fade hang-up button"} +
                                   extra;
        QCOMPARE(column(state.rows(), "label"), labels);
        const QStringList checkable = column(state.rows(), "checkable");
        QCOMPARE(checkable.indexOf("false"), extra.indexOf("Flip camera") < 0 ? -1 : 6);
    }

    // Icons and ticks follow the owner's values.
    void rowLooks() {
        Owner owner;
        CallMoreButtonState state;
        state.setActions(owner.actions());
        state.setValues(allValues(true));
        QCOMPARE(column(state.rows(), "icon"),
                 (QStringList{"mic_off", "videocam_off", "flip", "signal_cellular_alt_2_bar", "add_call",
                              "photo_camera", "cameraswitch", "record_voice_over"}));
        QCOMPARE(column(state.rows(), "checked"),
                 (QStringList{"true", "true", "true", "true", "true", "true", "false", "true"}));
        state.setValues(allValues(false));
        QCOMPARE(column(state.rows(), "icon"),
                 (QStringList{"mic", "videocam", "flip", "signal_cellular_alt", "missed_video_call", "photo_camera",
                              "cameraswitch", "record_voice_over"}));
        QCOMPARE(column(state.rows(), "checked").count("true"), 0);
    }

    // A tap on a row calls its callback with the opposite of the value
    // shown and keeps the pop-up open with the timer started again; the tick
    // changes only once the owner passes its new values.
    void tapCallsBack_data() {
        QTest::addColumn<bool>("value");
        QTest::addRow("values false") << false;
        QTest::addRow("values true") << true;
    }

    void tapCallsBack() {
        QFETCH(bool, value);
        Owner owner;
        CallMoreButtonState state;
        state.setActions(owner.actions());
        state.setValues(allValues(value));
        state.show(kButton, kWindow);
        const QStringList keys = column(state.rows(), "key");
        const QString now = value ? " false" : " true";
        for (int i = 0; i < keys.size(); ++i)
            state.tap(i);
        QStringList expected;
        for (const QString& key : keys)
            expected << (key == "flipCamera" ? key : key + now);
        QCOMPARE(owner.log, expected);
        QVERIFY(state.open());
        QVERIFY(state.dismissPending());
        QCOMPARE(column(state.rows(), "checked").first(), value ? "true" : "false");

        state.setValues(allValues(!value));
        QCOMPARE(column(state.rows(), "checked").first(), value ? "false" : "true");
        state.tap(0);
        QCOMPARE(owner.log.last(), "startMuted" + QString(value ? " true" : " false"));

        // A closed pop-up takes no tap.
        state.dismiss();
        state.tap(0);
        QCOMPARE(owner.log.size(), expected.size() + 1);
    }

    // The pop-up closes when the timer runs out; a press holds it until
    // released, and a mouse resting on it holds it open, taps included,
    // until it leaves.
    void dismissTimer() {
        Owner owner;
        CallMoreButtonState state;
        state.setActions(owner.actions());
        state.setDismissDelay(60ms);
        state.show(kButton, kWindow);
        QVERIFY(state.dismissPending());
        QTRY_VERIFY(!state.open());
        QVERIFY(!state.dismissPending());

        state.show(kButton, kWindow);
        state.setPressed(true);
        QVERIFY(!state.dismissPending());
        QTest::qWait(150);
        QVERIFY(state.open());
        state.setPressed(false);
        QVERIFY(state.dismissPending());

        state.setHovered(true);
        QVERIFY(!state.dismissPending());
        state.setPressed(true);
        state.tap(0);
        state.setPressed(false);
        QTest::qWait(150);
        QVERIFY(state.open());
        state.setHovered(false);
        QTRY_VERIFY(!state.open());

        // Leaving the panel as it closes starts nothing.
        state.setHovered(false);
        QVERIFY(!state.dismissPending());
        QCOMPARE(owner.log, QStringList{"startMuted true"});
    }

    // The view: sizes of the bar's buttons, a tap on a caption, the pop-up
    // placed over the More button, a row's tap handed to the owner, a tap
    // outside (on the More button) closing it, the pop-up gone with the
    // button or with its state; and the pictures of both.
    void barAndPopup() {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QStringList warnings;
        connect(&engine, &QQmlEngine::warnings, this, [&](const QList<QQmlError>& list) {
            for (const QQmlError& warning : list)
                warnings << warning.toString();
        });
        QQmlComponent component(&engine);
        component.setData(kBar, QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY(QTest::qWaitForWindowExposed(window));

        auto* mute = qobject_cast<QQuickItem*>(findNamed(window, "mute"));
        auto* circle = qobject_cast<QQuickItem*>(findNamed(mute, "callControlCircle"));
        auto* caption = qobject_cast<QQuickItem*>(findNamed(mute, "callControlCaption"));
        QVERIFY(mute && circle && caption);
        QCOMPARE(circle->size(), QSizeF(56, 56));
        QCOMPARE(caption->y() - circle->height(), 6.0);
        QCOMPARE(caption->property("font").value<QFont>().pointSizeF(), 11.0);
        QTest::mouseClick(window, Qt::LeftButton, {},
                          caption->mapToScene(QPointF(caption->width() / 2, caption->height() / 2)).toPoint());
        QCOMPARE(root->property("taps").toInt(), 1);
        picture(window, "call-controls-bar");

        auto* more = qobject_cast<QQuickItem*>(findNamed(window, "callMoreButton"));
        QVERIFY(more);
        auto* state = more->property("buttonState").value<CallMoreButtonState*>();
        QVERIFY(state);
        Owner owner;
        state->setActions(owner.actions(true, false));
        state->setValues({true, false, true, false, false, false, {}});
        const QRectF button = more->mapRectToScene(QRectF(0, 0, more->width(), more->height()));
        QTest::mouseClick(window, Qt::LeftButton, {}, button.center().toPoint());
        QVERIFY(state->open());
        auto* panel = qobject_cast<QQuickItem*>(findNamed(window, "callMorePanel"));
        QVERIFY(panel);
        QTRY_VERIFY(panel->isVisible());
        const QRectF placed = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
        QCOMPARE(placed.width(), 260.0);
        QCOMPARE(placed.right(), button.right());
        QCOMPARE(placed.bottom(), button.top() - 8);
        QCOMPARE(panel->property("radius").toReal(), 12.0);
        picture(window, "call-controls-more");

        auto* row = qobject_cast<QQuickItem*>(findNamed(window, "callMoreRow-mirror"));
        QVERIFY(row);
        QTest::mouseClick(window, Qt::LeftButton, {},
                          row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        QCOMPARE(owner.log, QStringList{"mirror false"});
        QVERIFY(state->open());
        state->setValues({true, false, false, false, false, false, {}});
        auto* check = findNamed(window, "callMoreCheck-mirror");
        QVERIFY(check);
        QTRY_COMPARE(check->property("name").toString(), QStringLiteral("check_box_outline_blank"));

        QTest::mouseClick(window, Qt::LeftButton, {}, button.center().toPoint());
        QVERIFY(!state->open());
        QTRY_VERIFY(!panel->isVisible());

        QTest::mouseClick(window, Qt::LeftButton, {}, button.center().toPoint());
        QVERIFY(state->open());
        QPointer<QQuickItem> shownPanel(panel);
        root->setProperty("moreShown", false);
        QTRY_VERIFY(!shownPanel || !shownPanel->isVisible());
        QCOMPARE(owner.log, QStringList{"mirror false"});

        // An owner that lets go of the state while the pop-up is open: it
        // closes without a word.
        QTRY_VERIFY(!findNamed(window, "callMoreButton"));
        root->setProperty("moreShown", true);
        QTRY_VERIFY(more = qobject_cast<QQuickItem*>(findNamed(window, "callMoreButton")));
        QTest::mouseClick(window, Qt::LeftButton, {}, button.center().toPoint());
        QTRY_VERIFY((panel = qobject_cast<QQuickItem*>(findNamed(window, "callMorePanel"))) && panel->isVisible());
        QVERIFY(more->setProperty("buttonState", QVariant::fromValue<CallMoreButtonState*>(nullptr)));
        QTRY_VERIFY(!panel->isVisible());
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

  private:
    static void picture(QQuickWindow* window, const char* name) {
        fixtures::picture(window, QStringLiteral(ARTIFACTS_DIR), QString::fromUtf8(name));
    }
};

QTEST_MAIN(TstCallControls)
#include "tst_call_controls.moc"
