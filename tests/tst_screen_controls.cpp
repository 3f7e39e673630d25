// The controls that the screens are made of: the title that shrinks to fit,
// the checked form field, the list that refreshes when pulled, the record
// dates and form buttons, and the page that ties a screen's state to the UI
// service's request.

#include "fixtures/colours.h"
#include "fixtures/await.h"
#include "fixtures/quick.h"
#include "fixtures/main_window.h"

#include "platform/ui_service.h"
#include "screens/kit/screen_state.h"
#include "widgets/theme.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

// Drives the controls in real windows with simulated mouse and keyboard input, then reads back
// their properties, signals and pixels. One engine and one window are built up front and shared,
// so the tests of single controls find theirs by object name and hand on whatever values they
// leave. Tests of whole screens create a window from inline QML on the same engine, or a fixture
// main window, give a ScreenState to the page and await the answer to its request. Warnings of the
// shared engine are gathered as they come and checked after each test; the fixture windows keep a
// list of their own.
Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace std::chrono_literals;
using fixtures::findNamed;

namespace {

// A window with one of each control, named after it.
const char* kWindow = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

ApplicationWindow {
    width: 400
    height: 600
    visible: true

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        FitText {
            objectName: "fit"
            Layout.preferredWidth: 200
            maxSize: 24
            minSize: 12
            text: "home"
        }
        ValidatedField {
            objectName: "name"
            Layout.fillWidth: true
            label: "name"
            placeholderText: "a name for the network"
            error: "the name is taken"
        }
        ValidatedField {
            objectName: "key"
            Layout.fillWidth: true
            label: "public key"
            text: "q0f3pCq1V8u5"
            readOnly: true
            actionIcon: "auto_fix_high"
            actionToolTip: "new key pair"
        }
        RecordDates {
            objectName: "dates"
            Layout.fillWidth: true
            created: "created 3/7/2025 1:05 pm by demo@corvane.test"
            updated: "updated N/A by "
        }
        FormButtons {
            objectName: "buttons"
            Layout.fillWidth: true
        }
        PullToRefresh {
            objectName: "pull"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            ListView {
                objectName: "list"
                anchors.fill: parent
                model: 30
                delegate: ItemDelegate {
                    required property int index
                    width: ListView.view.width
                    text: "row " + index
                }
            }
        }
    }
}
)";

using fixtures::sceneRect;

// Compares with a fixed tolerance of 12, since rendered pixels need not match a theme colour
// exactly.
bool near(QColor a, QColor b) { return fixtures::nearColour(a, b, 12); }

} // namespace

// The slots run in the order in which they are declared, and the controls of the shared window
// keep their values from one test or data row to the next. A test that needs a certain value
// therefore sets it itself, and a new test must not count on the values written in the QML above.
class TstScreenControls : public QObject {
    Q_OBJECT

    std::unique_ptr<QQmlApplicationEngine> engine;
    // Owned by the engine as its root object, so it is valid only between initTestCase() and
    // cleanupTestCase().
    QQuickWindow* window = nullptr;
    // Never emptied: after a first warning, the check in cleanup() fails for every later test too,
    // so the first failure is the one to look at.
    QStringList warnings;

    // Searches the shared window only; tests that open another window call findNamed() on that one
    // or go through their fixture.
    QObject* named(const QString& name) const { return findNamed(window, name); }

    // Takes the window as an argument because some tests picture a window of their own. The
    // returned image lets a caller check single pixels as well.
    QImage picture(QQuickWindow* shown, const QString& name) {
        return fixtures::picture(shown, QStringLiteral(ARTIFACTS_DIR), name);
    }

    // Drags the list down by `distance` from its top, in steps, and lets go.
    void pull(QObject* list, int distance) {
        // Starts 20 below the list's top edge and 100 in from its left, so the press lands on a
        // row while the list is still at its top.
        const QPoint start = sceneRect(list).topLeft().toPoint() + QPoint(100, 20);
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        // The drag goes in steps of 10 with 16 ms before each, because a list takes a press for a
        // drag only once it sees the pointer move. A distance of 200 gives 20 moves, one of 40
        // gives 4.
        for (int moved = 10; moved <= distance; moved += 10) {
            QTest::mouseMove(window, start + QPoint(0, moved), 16);
        }
        // Lets go at the exact distance, which the loop above would miss if it were not a multiple
        // of 10.
        QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(0, distance), 16);
    }

  private slots:
    // The order matters here: the style must be chosen before any QML that imports the controls is
    // loaded, and the UI service is registered before the engine exists, so that QML finds it from
    // the start.
    void initTestCase() {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        setUi(QmlUi::instance());
        engine = std::make_unique<QQmlApplicationEngine>();
        // Connected before loadData(), so that warnings raised while the window loads are caught
        // as well.
        connect(engine.get(), &QQmlEngine::warnings, this, [this](const QList<QQmlError>& list) {
            for (const auto& warning : list)
                warnings << warning.toString();
        });
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->loadData(kWindow);
        // A QML error in the window leaves no root object, so the run stops here and not at a null
        // window later.
        QCOMPARE(engine->rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow*>(engine->rootObjects().first());
        QVERIFY(window);
        // Simulated clicks and grabbed pictures need a window that is really on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    void cleanupTestCase() {
        // The engine takes the window and all its QML objects with it, and does so before the UI
        // service is unregistered, so nothing in QML outlives the service it may call.
        engine.reset();
        setUi(nullptr);
    }

    // Runs after every test function and every data row, so a warning is reported close to the
    // step that raised it. It also covers the components that tests build on the shared engine.
    void cleanup() { QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n'))); }

    // Runs first, while the controls still have the values from the QML: the picture shows the
    // field's error text and the short title, which later tests change.
    void controlsPicture() {
        const QImage shot = picture(window, QStringLiteral("screen-controls"));
        QObject* buttons = named("buttons");
        // The sample lies 12 below the button's centre, to read the button's fill and not a letter
        // of its label. Scene coordinates index the image directly, so this needs one image pixel
        // per scene unit.
        QVERIFY(near(shot.pixelColor(sceneRect(findNamed(buttons, "cancelButton")).center().toPoint() + QPoint(0, 12)),
                     Theme::refusal()));
        QVERIFY(near(shot.pixelColor(sceneRect(findNamed(buttons, "confirmButton")).center().toPoint() + QPoint(0, 12)),
                     Theme::confirm()));
        QObject* dates = named("dates");
        for (const char* line : {"createdLine", "updatedLine"}) {
            QObject* label = findNamed(dates, line);
            QVERIFY(label);
            QVERIFY(label->property("font").value<QFont>().italic());
            QCOMPARE(label->property("horizontalAlignment").toInt(), int(Qt::AlignHCenter));
        }
        // The two fields differ in their `actionIcon`: "key" sets one and shows its button, "name"
        // sets none and must hide it.
        QVERIFY(findNamed(named("key"), "fieldAction")->property("visible").toBool());
        QVERIFY(!findNamed(named("name"), "fieldAction")->property("visible").toBool());
    }

    // The text is drawn at the largest size at which it fits, never below
    // the smallest.
    void fitTextShrinks_data() {
        // The sizes refer to the label in the shared window, which is 200 wide with sizes from 12
        // to 24. The second and fourth rows use the same text, so only the number of lines differs
        // between them.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("size"); // "max", "between" or "min"
        QTest::addRow("short") << "home" << 1 << "max";
        QTest::addRow("a little long") << "the home network's devices" << 1 << "between";
        QTest::addRow("far too long") << QString(20, 'W') + " and then some more words" << 1 << "min";
        QTest::addRow("two lines") << "the home network's devices" << 2 << "between";
    }

    // `fittedSize` is read right after the text is set, without waiting, so the label has to work
    // it out at once and not at the next frame. Every row ends with the text "home" on one line,
    // the state the next row starts from.
    void fitTextShrinks() {
        QFETCH(QString, text);
        QFETCH(int, lines);
        QFETCH(QString, size);
        QObject* fit = named("fit");
        fit->setProperty("maximumLineCount", lines);
        fit->setProperty("text", text);
        const qreal fitted = fit->property("fittedSize").toReal();
        // The fitted size may be fractional while a font's pixel size is whole, so it is cut down
        // and not rounded: 17.8 would give 17. Rounding up could make the text too wide again.
        QCOMPARE(fit->property("font").value<QFont>().pixelSize(), int(fitted));
        if (size == "max")
            QCOMPARE(fitted, 24.0);
        else if (size == "min")
            QCOMPARE(fitted, 12.0);
        else
            QVERIFY2(fitted > 12 && fitted < 24, qPrintable(QString::number(fitted)));
        // Above the smallest size the text must fit entirely, within the width of 200 and the
        // allowed lines. At the smallest size there is no room left to shrink, so the rest is cut
        // off.
        if (size != "min") {
            // Once the layout has given the label its new height.
            QTRY_VERIFY(!fit->property("truncated").toBool());
            QVERIFY(fit->property("contentWidth").toReal() <= 200);
            QVERIFY(fit->property("lineCount").toInt() <= lines);
        } else {
            QVERIFY(fit->property("truncated").toBool());
        }
        // On one line the same text must be smaller still.
        if (lines > 1) {
            // Only the two-line row gets here. It proves that a change of the line count alone
            // triggers a new fit, without the text being set again.
            fit->setProperty("maximumLineCount", 1);
            QVERIFY(fit->property("fittedSize").toReal() < fitted);
        }
        // Shorter again, the text grows back.
        fit->setProperty("text", QStringLiteral("home"));
        // Guards against a fit that only ever shrinks: the search has to start again from the
        // largest size, 24, for each new text.
        QCOMPARE(fit->property("fittedSize").toReal(), 24.0);
    }

    // Covers the error line, the user's edits and the action button. It leaves the "name" field
    // without an error, limited to 4 characters and with the text "work".
    void validatedField() {
        QObject* field = named("name");
        QObject* error = findNamed(field, "fieldError");
        QVERIFY(error->property("visible").toBool());
        QCOMPARE(error->property("text").toString(), QStringLiteral("the name is taken"));
        QCOMPARE(error->property("color").value<QColor>(), Theme::refusal());
        // An empty error hides the line altogether, so there is no separate flag for whether the
        // field is in error.
        field->setProperty("error", QString());
        QVERIFY(!error->property("visible").toBool());

        // Every change of the user's is told; a text set by the screen is not.
        QSignalSpy edited(field, SIGNAL(edited(QString)));
        // With room for 4 characters, typing "homes" tells of "h", "ho", "hom" and "home"; the "s"
        // is refused and must not cause a fifth signal.
        field->setProperty("maximumLength", 4);
        auto* input = qobject_cast<QQuickItem*>(findNamed(field, "fieldInput"));
        // Key events go to the window, which passes them to the item with the active focus, so
        // without this the letters would not reach the field.
        input->forceActiveFocus();
        for (const char key : std::string_view("homes"))
            QTest::keyClick(window, key);
        QCOMPARE(field->property("text").toString(), QStringLiteral("home"));
        QCOMPARE(edited.size(), 4);
        QCOMPARE(edited.last().first().toString(), QStringLiteral("home"));
        // The count stays at 4, which matters to a screen that writes its own state back into the
        // field: a signal here would make it react to its own change.
        field->setProperty("text", QStringLiteral("work"));
        QCOMPARE(edited.size(), 4);

        QObject* key = named("key");
        // This field is read-only, yet its button still has to work.
        QSignalSpy action(key, SIGNAL(actionTriggered()));
        QTest::mouseClick(window, Qt::LeftButton, {},
                          sceneRect(findNamed(key, "fieldAction")).center().toPoint());
        QCOMPARE(action.size(), 1);
    }

    // Pulled past the threshold the list asks for a refresh once, on letting
    // go; a short pull, or one while a refresh runs, asks for none.
    void pullToRefresh_data() {
        // `refreshing` is the state set before the pull, `refreshes` the number of signals
        // expected from it.
        QTest::addColumn<int>("distance");
        QTest::addColumn<bool>("refreshing");
        QTest::addColumn<int>("refreshes");
        QTest::addRow("past the threshold") << 200 << false << 1;
        QTest::addRow("short") << 40 << false << 0;
        QTest::addRow("while refreshing") << 200 << true << 0;
    }

    void pullToRefresh() {
        QFETCH(int, distance);
        QFETCH(bool, refreshing);
        QFETCH(int, refreshes);
        QObject* area = named("pull");
        QObject* list = named("list");
        // Set before the pull, since a refresh that is already running is what must suppress the
        // signal.
        area->setProperty("refreshing", refreshing);
        QSignalSpy refresh(area, SIGNAL(refresh()));
        pull(list, distance);
        // The list springs back after it is let go; waiting for it to settle gives a late or
        // doubled signal time to arrive and leaves the list at its top for the next row.
        QTRY_COMPARE(list->property("verticalOvershoot").toReal(), 0.0);
        QCOMPARE(refresh.size(), refreshes);
        // The spinner follows the property alone. In the first row the refresh is asked for but
        // `refreshing` stays false, so no spinner shows: it is up to the screen to set it.
        QCOMPARE(findNamed(area, "refreshSpinner")->property("visible").toBool(), refreshing);
        if (refreshing)
            picture(window, QStringLiteral("screen-controls-refreshing"));
        area->setProperty("refreshing", false);
    }

    // The page answers the UI service's request when its state closes, and
    // tells the state when it goes away without closing.
    void screenPage_data() {
        // An empty optional means the request ended without a result, which is what every way out
        // but a close with a value has to give.
        QTest::addColumn<QString>("how");
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addRow("closed with a result") << "close" << std::optional<QString>(QStringLiteral("saved"));
        QTest::addRow("closed without one") << "close" << std::optional<QString>();
        QTest::addRow("back arrow") << "back" << std::optional<QString>();
        QTest::addRow("destroyed") << "destroy" << std::optional<QString>();
    }

    // The test plays the part that normally hosts the screen: it takes the request's id from the
    // service's signal, builds the page by itself and passes it that id.
    void screenPage() {
        QFETCH(QString, how);
        QFETCH(std::optional<QString>, answer);
        QmlUi* service = QmlUi::instance();
        int requestId = 0;
        const auto connection =
            connect(service, &QmlUi::screenRequested, this, [&](int id, int, bool, const QUrl&, const QVariantMap&) { requestId = id; });
        auto shown = service->showScreen(window, ScreenRequest{QStringLiteral("Test"), {}, {}});
        disconnect(connection);
        QVERIFY(requestId > 0);

        // Declared before the page and so destroyed after it, which keeps the page's pointer to it
        // valid to the end.
        ScreenState state;
        QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Corvane/widgets/ScreenPage.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // The state and the id go in as initial properties, so they are already there when the
        // page completes and ties the two together; the check of `state.requestId()` below relies
        // on that.
        std::unique_ptr<QObject> page(component.createWithInitialProperties(
            {{"state", QVariant::fromValue(static_cast<QObject*>(&state))},
             {"requestId", requestId},
             {"title", QStringLiteral("networks")},
             {"helpPage", QStringLiteral("networks")}}));
        QVERIFY(page);
        auto* item = qobject_cast<QQuickItem*>(page.get());
        // Sets only the visual parent, so that the page is drawn and takes clicks; the unique_ptr
        // still owns it. No layout sizes it here, so that is done by hand.
        item->setParentItem(window->contentItem());
        item->setSize(QSizeF(window->width(), window->height()));
        QCOMPARE(state.requestId(), requestId);
        QCOMPARE(findNamed(page.get(), "appBarTitle")->property("text").toString(), QStringLiteral("networks"));

        if (how == "close") {
            state.close(answer);
        } else if (how == "back") {
            QTest::qWait(50);
            // A click in the app bar's left corner, where the back arrow sits; the page fills the
            // window from (0, 0), so window coordinates hold for the page too.
            QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(28, 28));
        } else {
            // Destroying the page is enough for the state to know that it is no longer shown, but
            // the request is answered only when the host reports the dismissal, which the test
            // does in its place.
            page.reset();
            QVERIFY(!state.shown());
            service->dismissed(requestId);
        }
        // The wait is limited to 2 s, so a request that is never answered fails the test and does
        // not hang it.
        QCOMPARE(fixtures::await(std::move(shown), 2s), answer);
        QVERIFY(!state.shown());
    }

    // While loading, a spinner in the brand blue stands in for the content.
    void screenPageLoading() {
        ScreenState state;
        QQmlComponent component(engine.get());
        component.setData(R"(
import QtQuick
import QtQuick.Controls
import Corvane
ApplicationWindow {
    width: 400
    height: 300
    visible: true
    property alias page: page
    ScreenPage {
        id: page
        anchors.fill: parent
        title: "the devices of every network of this account"
        loading: true
        Label { objectName: "body"; text: "content" }
    }
}
)",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto* shown = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        QObject* page = root->property("page").value<QObject*>();
        page->setProperty("state", QVariant::fromValue(static_cast<QObject*>(&state)));
        QVERIFY(findNamed(page, "screenLoading")->property("visible").toBool());
        QVERIFY(!findNamed(page, "body")->property("visible").toBool() ||
                !qobject_cast<QQuickItem*>(findNamed(page, "body"))->isVisible());
        QObject* title = findNamed(page, "appBarTitle");
        // The app bar's title shrinks as well, below the 24 it would otherwise be drawn at.
        QVERIFY(title->property("fittedSize").toReal() < 24);
        picture(shown, QStringLiteral("screen-page-loading"));
        page->setProperty("loading", false);
        QVERIFY(qobject_cast<QQuickItem*>(findNamed(page, "body"))->isVisible());
        // The window goes first, while the state still lives, so that the check below sees the
        // state react to its page's end.
        root.reset();
        QVERIFY(!state.shown());
    }
    // The record list's rows open to their second level and delete by a
    // swipe that waits for its screen's answer: "no" springs the row back,
    // "yes" takes it away, and an answer for another key touches nothing.
    void recordListRows() {
        // The QML below keeps a log in its root: `opened` gathers entries such as "net:2=true" and
        // `asked` the keys of the rows that were swiped, so the test can check both the order and
        // the number of requests.
        ScreenState state;
        QQmlComponent component(engine.get());
        component.setData(R"(
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Corvane
ApplicationWindow {
    id: root
    width: 420
    height: 420
    visible: true
    property ScreenState screenState: null
    property var opened: []
    property var asked: []
    property alias list: list
    RecordList {
        id: list
        anchors.fill: parent
        model: [{ key: "net:1", title: "home", open: true }, { key: "net:2", title: "office", open: false }]
        delegate: ExpandableRow {
            id: row
            required property var modelData
            objectName: "row-" + modelData.key
            expanded: modelData.open
            onToggled: open => { root.opened = root.opened.concat([row.modelData.key + "=" + open]); row.expanded = open }
            header: SwipeRow {
                screenState: root.screenState
                key: row.modelData.key
                deleteLabel: "delete"
                onDismissRequested: root.asked = root.asked.concat([row.modelData.key])
                ListRow { title: row.modelData.title; subtitle: "a network" }
            }
            ListRow { title: "laptop"; subtitle: "10.0.0.2/32" }
            ListRow { title: "nas"; subtitle: "no ip address" }
        }
    }
}
)",
                          QUrl());
        std::unique_ptr<QObject> root(component.createWithInitialProperties(
            {{"screenState", QVariant::fromValue(static_cast<QObject*>(&state))}}));
        QVERIFY2(root, qPrintable(component.errorString()));
        auto* shown = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY(QTest::qWaitForWindowExposed(shown));

        QObject* home = findNamed(shown, "row-net:1");
        QObject* office = findNamed(shown, "row-net:2");
        QVERIFY(home && office);
        // Waits, as the open part may still be growing to its height. "office" starts closed, so
        // its part must have no height at all.
        QTRY_VERIFY(findNamed(home, "expandedPart")->property("height").toReal() > 100);
        QCOMPARE(findNamed(office, "expandedPart")->property("height").toReal(), 0.0);
        picture(shown, QStringLiteral("record-list"));

        // The control asks; the screen decides, and the part slides open.
        QTest::mouseClick(shown, Qt::LeftButton, {}, sceneRect(findNamed(office, "expandButton")).center().toPoint());
        // One click must give exactly one entry. The row opens only because the handler in the QML
        // sets `expanded` in answer to the signal.
        QCOMPARE(root->property("opened").toStringList(), QStringList{"net:2=true"});
        QTRY_VERIFY(findNamed(office, "expandedPart")->property("height").toReal() > 100);

        // Drags from 20 inside the row's right edge 300 to the left, in 30 moves. On a row as wide
        // as the window, 420, that runs from x 400 to x 100, well over half of it.
        const auto swipe = [&](QObject* row) {
            const QRectF rect = sceneRect(findNamed(row, QStringLiteral("swipeRow-") + row->property("modelData").toMap().value("key").toString()));
            const QPoint start(int(rect.right()) - 20, int(rect.center().y()));
            QTest::mousePress(shown, Qt::LeftButton, {}, start);
            for (int moved = 10; moved <= 300; moved += 10)
                QTest::mouseMove(shown, start - QPoint(moved, 0), 10);
            QTest::mouseRelease(shown, Qt::LeftButton, {}, start - QPoint(300, 0), 10);
        };
        auto* homeHeader = findNamed(home, "swipeRow-net:1");
        swipe(home);
        QTRY_COMPARE(root->property("asked").toStringList(), QStringList{"net:1"});
        picture(shown, QStringLiteral("record-list-swiped"));
        // The row has asked and now waits: it stays swiped aside until its own key is answered.
        QVERIFY(homeHeader->property("asking").toBool());
        // A yes for "net:2" reaches the same state that both rows listen to, so "net:1" has to
        // compare keys before it acts.
        state.answerSwipe(QStringLiteral("net:2"), true);
        QVERIFY(qobject_cast<QQuickItem*>(homeHeader)->isVisible());
        state.answerSwipe(QStringLiteral("net:1"), false);
        QTRY_COMPARE(homeHeader->property("position").toReal(), 0.0);

        // A second swipe after a "no" must ask again, so the row has to drop its waiting state
        // when it springs back.
        swipe(home);
        QTRY_COMPARE(root->property("asked").toStringList(), (QStringList{"net:1", "net:1"}));
        state.answerSwipe(QStringLiteral("net:1"), true);
        // The model still holds "net:1", so it is the row that hides itself on a yes, without
        // waiting for new data.
        QVERIFY(!qobject_cast<QQuickItem*>(homeHeader)->isVisible());
    }

    // A page opened from inside a screen goes on that screen's own pop-up
    // and leaves it when it closes; closing the screen takes its pages along.
    void pagesInsideAScreen() {
        fixtures::MainWindow main;
        QVERIFY(main.window);
        const QUrl pageUrl(QStringLiteral("qrc:/qt/qml/Corvane/widgets/ScreenPage.qml"));
        ScreenState host;
        // The state goes in as a plain QObject pointer, and the page is built from the request's
        // URL and properties by the window's host, not by the test.
        const auto request = [&](ScreenState& state, const QString& title) {
            ScreenRequest r{title, pageUrl, {}};
            r.properties.insert(QStringLiteral("state"), QVariant::fromValue(static_cast<QObject*>(&state)));
            r.properties.insert(QStringLiteral("title"), title);
            return r;
        };
        // Finds a page by its title and counts only visible ones, so a page covered by another is
        // reported as null although it still exists.
        const auto titled = [&](const QString& title) {
            for (QQuickItem* item : main.window->contentItem()->findChildren<QQuickItem*>())
                if (item->objectName() == "screenPage" && item->property("title").toString() == title &&
                    item->isVisible())
                    return item;
            return static_cast<QQuickItem*>(nullptr);
        };
        auto hostShown = ui().showScreen(main.window, request(host, QStringLiteral("networks")));
        QTRY_VERIFY(titled("networks"));
        // The page being visible is not enough: a positive id shows that it is tied to the state,
        // which later calls on `host` need.
        QTRY_VERIFY(host.requestId() > 0);

        // The screen's snack bars show over it, and a click on one leaves
        // the screen open.
        SnackBar snack;
        snack.text = QStringLiteral("home network added");
        snack.background = Theme::brand();
        // Longer than the 300 ms wait below, so that the bar is still there for the picture and
        // the click.
        snack.duration = 5s;
        snack.textSize = 18;
        snack.minTextSize = 12;
        host.showSnackBar(snack);
        QObject* bar = main.named("snackBar");
        QTRY_VERIFY(fixtures::visibleItem(bar));
        QObject* text = main.named("snackText");
        QCOMPARE(text->property("font").value<QFont>().pixelSize(), 18);
        QCOMPARE(text->property("minimumPixelSize").toInt(), 12);
        QCOMPARE(text->property("fontSizeMode").toInt(), 1 /* Text.HorizontalFit */);
        QTest::qWait(300);
        const QImage shot = main.picture(QStringLiteral(ARTIFACTS_DIR), QStringLiteral("screen-snack-bar"));
        // A point 10 in and 5 up from the lower right corner, clear of the text. It serves both
        // for the colour and for the click.
        const QPoint onBar = sceneRect(bar).bottomRight().toPoint() - QPoint(10, 5);
        QVERIFY(near(shot.pixelColor(onBar), Theme::brand()));
        QTest::mouseClick(main.window, Qt::LeftButton, {}, onBar);
        QTRY_VERIFY(!fixtures::visibleItem(bar));
        // Gives a click that wrongly passed through to the screen time to close it before the
        // check.
        QTest::qWait(50);
        QVERIFY(host.shown());
        QVERIFY(titled("networks"));

        // The order counts: the first pass closes only the inner page and needs the host to
        // survive, the second closes the host and so must be the last. `hostShown` is moved from
        // only there.
        for (const bool closeHost : {false, true}) {
            ScreenState inner;
            auto innerShown = host.showPage(request(inner, QStringLiteral("vpn")));
            QTRY_VERIFY(titled("vpn"));
            // The inner page takes the place of the host's page in the same pop-up, so only one of
            // them is visible at a time.
            QVERIFY(!titled("networks"));
            if (!closeHost) {
                inner.close(QStringLiteral("saved"));
                QCOMPARE(fixtures::await(std::move(innerShown), 2s), std::optional<QString>(QStringLiteral("saved")));
                QTRY_VERIFY(titled("networks"));
                QVERIFY(host.shown());
            } else {
                host.close();
                // Both requests end without a result: the inner one because its screen went away
                // beneath it, the host's because close() was given no value.
                QCOMPARE(fixtures::await(std::move(innerShown), 2s), std::optional<QString>());
                QCOMPARE(fixtures::await(std::move(hostShown), 2s), std::optional<QString>());
                QTRY_VERIFY(!titled("vpn"));
            }
        }
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join('\n')));
    }
    // A form dialog sits at its own size in the middle of the window; its
    // state closes it with a result, "cancel" closes it without one.
    void formDialog() {
        // A dialog is opened through the state of a screen that is already shown, hence the host
        // page; its request must have an id before showDialog() is called.
        fixtures::MainWindow main;
        QVERIFY(main.window);
        ScreenState host;
        ScreenRequest hostRequest{QStringLiteral("host"), QUrl(QStringLiteral("qrc:/qt/qml/Corvane/widgets/ScreenPage.qml")), {}};
        hostRequest.properties.insert(QStringLiteral("state"), QVariant::fromValue(static_cast<QObject*>(&host)));
        auto hostShown = ui().showScreen(main.window, hostRequest);
        QTRY_VERIFY(host.requestId() > 0);
        for (const bool confirmed : {true, false}) {
            ScreenState form;
            ScreenRequest request{QStringLiteral("form"), QUrl(QStringLiteral("qrc:/qt/qml/Corvane/widgets/FormDialog.qml")), {}};
            request.properties.insert(QStringLiteral("state"), QVariant::fromValue(static_cast<QObject*>(&form)));
            request.properties.insert(QStringLiteral("title"), QStringLiteral("add network"));
            request.properties.insert(QStringLiteral("confirmText"), QStringLiteral("add"));
            auto answer = host.showDialog(request);
            QTRY_VERIFY(form.requestId() > 0);
            QObject* dialog = nullptr;
            // The lookup is repeated until the dialog exists and is visible, and the last pointer
            // found is kept for the checks below.
            QTRY_VERIFY((dialog = main.named("formDialog")) && fixtures::visibleItem(dialog));
            // It slides up into place.
            QTRY_VERIFY(sceneRect(dialog).bottom() < main.window->height() - 24);
            const QRectF rect = sceneRect(dialog);
            QVERIFY(rect.width() < main.window->width() - 100);
            // Only the horizontal centre is compared, within 2, so a dialog still moving up its
            // last stretch does not disturb the check.
            QVERIFY(std::abs(rect.center().x() - main.window->width() / 2.0) < 2);
            if (confirmed) {
                main.picture(QStringLiteral(ARTIFACTS_DIR), QStringLiteral("form-dialog"));
                form.close(QStringLiteral("add"));
                QCOMPARE(fixtures::await(std::move(answer), 2s), std::optional<QString>(QStringLiteral("add")));
            } else {
                // Needed only on this path: the confirmed pass closes through the state, while
                // this one clicks, and a click sent too early would be lost.
                fixtures::waitUntilScreenTakesClicks();
                QTest::mouseClick(main.window, Qt::LeftButton, {},
                                  sceneRect(findNamed(dialog, "cancelButton")).center().toPoint());
                QCOMPARE(fixtures::await(std::move(answer), 2s), std::optional<QString>());
                QVERIFY(!form.shown());
            }
            // Waits for the old dialog to go, or the next pass would find it under the same name.
            // It also ends the dialog before `form` goes out of scope.
            QTRY_VERIFY(!main.named("formDialog"));
        }
        host.close();
        QCOMPARE(fixtures::await(std::move(hostShown), 2s), std::optional<QString>());
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join('\n')));
    }

    // A full-window screen covers the whole window without a frame; a click
    // cannot land beside it, and Escape closes it as its back arrow would.
    void fullWindowScreen() {
        fixtures::MainWindow main;
        QVERIFY(main.window);
        ScreenState state;
        ScreenRequest request{QStringLiteral("call"), QUrl(QStringLiteral("qrc:/qt/qml/Corvane/widgets/ScreenPage.qml")), {}};
        request.properties.insert(QStringLiteral("state"), QVariant::fromValue(static_cast<QObject*>(&state)));
        request.fullWindow = true;
        auto shown = ui().showScreen(main.window, request);
        QObject* page = nullptr;
        QTRY_VERIFY((page = main.named("screenPage")) && fixtures::visibleItem(page));
        // The exact match with the window is what rules out a frame or margin; it is retried until
        // the screen has its final size.
        QTRY_COMPARE(sceneRect(page), QRectF(0, 0, main.window->width(), main.window->height()));
        // In the lower left corner, 5 from each edge, where a framed pop-up would leave the window
        // bare and a click would close it.
        QTest::mouseClick(main.window, Qt::LeftButton, {}, QPoint(5, main.window->height() - 5));
        QTest::qWait(50);
        QVERIFY(state.shown());
        QTest::keyClick(main.window, Qt::Key_Escape);
        QCOMPARE(fixtures::await(std::move(shown), 2s), std::optional<QString>());
        QVERIFY(!state.shown());
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join('\n')));
    }

    // The feature tour says once that it was shown, which keeps it from
    // coming back at the next start: also when the user clicks through it
    // while it opens (its opening transition, long here, then never ends
    // with `opened`), and not again for the clicks after it opened.
    void featureTourSaysItWasShown_data() {
        // The flag is passed on to the QML, where it sets the length of the opening transition: 50
        // ms, or 60000 ms so that the tour is sure to be still opening when the clicks come.
        QTest::addColumn<bool>("waitUntilOpened");
        QTest::addRow("clicked through while it opens") << false;
        QTest::addRow("clicked through once open") << true;
    }
    void featureTourSaysItWasShown() {
        QFETCH(bool, waitUntilOpened);
        QQmlComponent component(engine.get());
        component.setData(R"(
import QtQuick
import QtQuick.Controls
import Corvane
ApplicationWindow {
    width: 400
    height: 300
    visible: true
    property bool waitUntilOpened: false
    property alias tour: tour
    Button { id: first; x: 300; y: 220; text: "first" }
    Button { id: second; x: 10; y: 10; text: "second" }
    FeatureTour {
        id: tour
        steps: [{ target: first, title: "first", description: "the first step" },
                { target: second, title: "second", description: "the second step" }]
        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: waitUntilOpened ? 50 : 60000 } }
    }
}
)",
                          QUrl());
        std::unique_ptr<QObject> root(component.createWithInitialProperties(
            {{QStringLiteral("waitUntilOpened"), waitUntilOpened}}));
        QVERIFY2(root, qPrintable(component.errorString()));
        auto* shown = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        QObject* tour = root->property("tour").value<QObject*>();
        QSignalSpy said(tour, SIGNAL(shown()));
        QSignalSpy finished(tour, SIGNAL(finished()));
        QMetaObject::invokeMethod(tour, "start");
        // A pop-up is `visible` as soon as its opening transition starts but `opened` only once
        // that ends, so this holds in both rows.
        QTRY_VERIFY(tour->property("visible").toBool());
        if (waitUntilOpened) {
            QTRY_VERIFY(tour->property("opened").toBool());
            // Once open, the tour has already said so, before any click.
            QCOMPARE(said.count(), 1);
        }
        // Two clicks in the middle, apart as a user's are.
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        for (int click = 0; click < 2; ++click) {
            // Moves the test's mouse clock on by twice the double-click interval, so the second
            // click counts as a new one and not as half of a double click.
            QTest::lastMouseTimestamp += 2 * interval;
            QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(200, 150));
        }
        // Two steps take two clicks, so the second one ends the tour.
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!tour->property("opened").toBool());
        // The same count is due in both rows: in the first the signal has to come although
        // `opened` was never reached, in the second the clicks must not repeat it.
        QCOMPARE(said.count(), 1);
        QTRY_VERIFY(!tour->property("visible").toBool());
        root.reset();
    }
};

// Creates the application object and runs the slots. The include after it is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstScreenControls)
#include "tst_screen_controls.moc"
