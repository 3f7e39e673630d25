// The shared controls: the floating action button (its states, the
// preferences' switch for all floating buttons, the chooser at builds and
// presses) and the editable drop-down (typing, menu choices, start text,
// values from outside), through their states and their views.

#include "fixtures/failure.h"
#include "fixtures/quick.h"

#include "api/config.h"
#include "widgets/dropdown.h"
#include "widgets/fab_button.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;

namespace {

FabState fabState(const char* key, const char* label) {
    FabState state;
    state.key = QString::fromUtf8(key);
    state.icon = QStringLiteral("star");
    state.label = QString::fromUtf8(label);
    return state;
}

QList<FabState> homeStates() {
    return {fabState("return_to_call", "return\nto call"), fabState("login", "login"),
            fabState("wizard", "wizards"), fabState("join", "join network")};
}

// A chooser that answers the state named by `answer` and records the keys it
// was asked with.
struct ScriptedChooser {
    QString answer;
    QStringList askedWith;

    FabButtonState::Chooser chooser() {
        return [this](const QString& key, const QList<FabState>& states) {
            askedWith.append(key);
            for (const FabState& state : states)
                if (state.key == answer)
                    return state;
            return states.first();
        };
    }
};

QVariantMap item(int id, const char* name) {
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), QString::fromUtf8(name)}};
}

// Two items share the text "home"; a drop-down over them whose callbacks
// write to `log` ("changed 1", "selected 1", "text homex").
struct DropDownFixture {
    EditableDropDownState state;
    QStringList log;

    explicit DropDownFixture(bool changed = true, bool selected = true, bool text = true) {
        state.setItems({item(1, "home"), item(2, "work"), item(3, "home")});
        state.setItemToString([](const QVariant& v) { return v.toMap().value("name").toString(); });
        if (changed)
            state.setOnChanged(
                [this](const QVariant& v) { log << "changed " + v.toMap().value("id").toString(); });
        if (selected)
            state.setOnSelected(
                [this](const QVariant& v) { log << "selected " + v.toMap().value("id").toString(); });
        if (text)
            state.setOnTextChanged([this](const QString& t) { log << "text " + t; });
    }

    int selectedId() const { return state.hasSelection() ? state.selected().toMap().value("id").toInt() : 0; }
};

std::unique_ptr<QObject> createWindow(QQmlEngine& engine, const QByteArray& body) {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport Corvane\n"
                      "Window { width: 400; height: 400; visible: true\n" +
                          body + "\n}",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    if (!root)
        qWarning().noquote() << component.errorString();
    return root;
}

void typeInto(QQuickWindow* window, const QByteArray& text) {
    for (const char c : text)
        QTest::keyClick(window, c);
}

QPoint centreOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace

class TstControls : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }
    void cleanup() { config.fabVisible = true; }

    // The preferences hide every floating button, whatever its owner wants;
    // a change of them is read at the next build.
    void fabVisibility_data() {
        QTest::addColumn<bool>("fabVisible");
        QTest::addColumn<bool>("ownerWants");
        QTest::addColumn<bool>("shown");
        QTest::addRow("both allow") << true << true << true;
        QTest::addRow("owner hides") << true << false << false;
        QTest::addRow("preferences hide") << false << true << false;
        QTest::addRow("both hide") << false << false << false;
    }

    void fabVisibility() {
        QFETCH(bool, fabVisible);
        QFETCH(bool, ownerWants);
        QFETCH(bool, shown);
        config.fabVisible = fabVisible;
        FabButtonState button;
        button.setStates(homeStates());
        button.setInitialState("login");
        button.setVisible(ownerWants);
        button.build();
        QCOMPARE(button.shown(), shown);
        QCOMPARE(button.fab().key, QStringLiteral("login"));

        config.fabVisible = !fabVisible;
        QCOMPARE(button.shown(), shown);
        button.build();
        QCOMPARE(button.shown(), ownerWants && !fabVisible);
    }

    // The chooser's answer shows at the first build, not the initial state's.
    // After a press the owner hears of the state drawn, and the chooser's new
    // answer waits for the next build; a second press before it still
    // reports what is drawn.
    void chooserAtBuildsAndPresses() {
        ScriptedChooser script{QStringLiteral("wizard"), {}};
        FabButtonState button;
        button.setStates(homeStates());
        button.setInitialState("login");
        button.setChooser(script.chooser());
        button.build();
        QCOMPARE(button.fab().key, QStringLiteral("wizard"));
        QCOMPARE(button.state(), QStringLiteral("login"));
        QCOMPARE(script.askedWith, QStringList{"login"});

        QSignalSpy pressed(&button, &FabButtonState::pressed);
        QSignalSpy fabChanged(&button, &FabButtonState::fabChanged);
        script.answer = QStringLiteral("join");
        button.press();
        QCOMPARE(pressed.count(), 1);
        QCOMPARE(pressed.last().first().value<FabState>().key, QStringLiteral("wizard"));
        QCOMPARE(script.askedWith.last(), QStringLiteral("wizard"));
        QCOMPARE(button.fab().key, QStringLiteral("wizard"));
        QCOMPARE(fabChanged.count(), 0);

        button.press();
        QCOMPARE(pressed.last().first().value<FabState>().key, QStringLiteral("wizard"));

        script.answer = QStringLiteral("return_to_call");
        button.build();
        QCOMPARE(button.fab().key, QStringLiteral("return_to_call"));
        QCOMPARE(fabChanged.count(), 1);
    }

    // A press with no chooser reports the state drawn and changes nothing; a
    // hidden or not yet built button takes no press.
    void pressesOfHiddenButtons() {
        FabButtonState button;
        button.setStates(homeStates());
        button.setInitialState("join");
        QSignalSpy pressed(&button, &FabButtonState::pressed);
        button.press();
        QCOMPARE(pressed.count(), 0);

        button.build();
        button.press();
        QCOMPARE(pressed.count(), 1);
        QCOMPARE(pressed.last().first().value<FabState>(), homeStates().at(3));
        QCOMPARE(button.fab().key, QStringLiteral("join"));

        button.setVisible(false);
        button.press();
        config.fabVisible = false;
        button.setVisible(true);
        button.build();
        button.press();
        QCOMPARE(pressed.count(), 1);
    }

    // setFabState switches the state and rebuilds, so a chooser still has
    // the last word; the key already shown changes nothing.
    void setFabState() {
        FabButtonState button;
        button.setStates(homeStates());
        button.setInitialState("login");
        button.build();
        QSignalSpy fabChanged(&button, &FabButtonState::fabChanged);
        button.setFabState("join");
        QCOMPARE(button.fab().key, QStringLiteral("join"));
        QCOMPARE(button.state(), QStringLiteral("join"));
        QCOMPARE(fabChanged.count(), 1);
        button.setFabState("join");
        QCOMPARE(button.fab().key, QStringLiteral("join"));
        QCOMPARE(fabChanged.count(), 1);

        ScriptedChooser script{QStringLiteral("wizard"), {}};
        button.setChooser(script.chooser());
        button.setFabState("login");
        QCOMPARE(script.askedWith, QStringList{"login"});
        QCOMPARE(button.fab().key, QStringLiteral("wizard"));
    }

    // A key that no state holds fails with the list search's error and
    // changes nothing; the owner's rebuild only logs it.
    void unknownKeys() {
        FabButtonState button;
        button.setStates(homeStates());
        button.setInitialState("nowhere");
        QCOMPARE(fixtures::failureOf([&] { button.build(); }), QStringLiteral("Exception: No element"));
        button.rebuild();
        QVERIFY(!button.shown());
        QVERIFY(!button.built());

        button.setInitialState("login");
        button.build();
        QCOMPARE(fixtures::failureOf([&] { button.setFabState("Login"); }),
                 QStringLiteral("Exception: No element"));
        QCOMPARE(button.fab().key, QStringLiteral("login"));
        QCOMPARE(button.state(), QStringLiteral("login"));
        QVERIFY(button.shown());
    }

    // The view: states given from QML, a label with a line break on two
    // lines, the tooltip, a click handed to the state, a failure of an unknown
    // key as a script error, and nothing drawn while the preferences hide it.
    void fabButtonView() {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto root = createWindow(
            engine, "property string pressedKey: \"\"\n"
                    "property string failure: \"\"\n"
                    "function tryUnknown() {\n"
                    "    try { fab.buttonState.showState(\"nowhere\") } catch (e) { failure = e.message }\n"
                    "}\n"
                    "FabButton {\n"
                    "    id: fab\n"
                    "    objectName: \"fab\"\n"
                    "    anchors.right: parent.right\n"
                    "    anchors.bottom: parent.bottom\n"
                    "    buttonState.initialState: \"return_to_call\"\n"
                    "    buttonState.states: [\n"
                    "        { key: \"return_to_call\", icon: \"call\", label: \"return\\nto call\" },\n"
                    "        { key: \"join\", icon: \"switch_access_shortcut_add\", label: \"join network\" }\n"
                    "    ]\n"
                    "    buttonState.onPressed: (state) => pressedKey = state.key\n"
                    "}\n");
        QVERIFY(root);
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* fab = qobject_cast<QQuickItem*>(fixtures::findNamed(root.get(), "fab"));
        auto* control = qobject_cast<QQuickItem*>(fixtures::findNamed(root.get(), "fabControl"));
        auto* label = qobject_cast<QQuickItem*>(fixtures::findNamed(root.get(), "fabLabel"));
        QVERIFY(fab && control && label);
        QCOMPARE(fab->width(), 90.0);
        QCOMPARE(fab->height(), 90.0);
        QVERIFY(control->isVisible());
        QCOMPARE(label->property("text").toString(), QStringLiteral("return\nto call"));
        QTRY_COMPARE(label->property("lineCount").toInt(), 2);
        QVERIFY(label->property("truncated").toBool() == false);

        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(control));
        QCOMPARE(root->property("pressedKey").toString(), QStringLiteral("return_to_call"));

        QMetaObject::invokeMethod(root.get(), "tryUnknown");
        QCOMPARE(root->property("failure").toString(), QStringLiteral("No element"));
        auto* state = fab->property("buttonState").value<FabButtonState*>();
        QVERIFY(state);
        state->setFabState("join");
        QCOMPARE(label->property("text").toString(), QStringLiteral("join network"));

        config.fabVisible = false;
        state->rebuild();
        QVERIFY(!control->isVisible());
        QCOMPARE(fab->width(), 0.0);
        root->setProperty("pressedKey", QString());
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(355, 355));
        QCOMPARE(root->property("pressedKey").toString(), QString());
    }

    // Typed text that equals an item's text exactly selects the first such
    // item and reports it to onChanged, then onSelected; other text clears
    // the selection and goes to onTextChanged only.
    void typing_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("selectedId");
        QTest::addColumn<QStringList>("log");
        QTest::addRow("exact text, first of two") << "home" << 1 << QStringList{"changed 1", "selected 1"};
        QTest::addRow("other item") << "work" << 2 << QStringList{"changed 2", "selected 2"};
        QTest::addRow("one more character") << "homex" << 0 << QStringList{"text homex"};
        QTest::addRow("other case") << "Home" << 0 << QStringList{"text Home"};
        QTest::addRow("no trimming") << "home " << 0 << QStringList{"text home "};
        QTest::addRow("empty") << "" << 0 << QStringList{"text "};
    }

    void typing() {
        QFETCH(QString, typed);
        QFETCH(int, selectedId);
        QFETCH(QStringList, log);
        DropDownFixture f;
        f.state.build();
        f.state.choose(1);
        QCOMPARE(f.selectedId(), 2);
        f.log.clear();

        f.state.textEdited(typed);
        QCOMPARE(f.state.text(), typed);
        QCOMPARE(f.selectedId(), selectedId);
        QCOMPARE(f.log, log);
    }

    // Only the callbacks given are called; text written by the owner is not
    // typing.
    void typingWithoutCallbacks() {
        DropDownFixture f(false, true, false);
        f.state.build();
        f.state.textEdited("work");
        QCOMPARE(f.log, QStringList{"selected 2"});
        f.state.textEdited("elsewhere");
        QVERIFY(!f.state.hasSelection());
        f.state.setText("home");
        QVERIFY(!f.state.hasSelection());
        QCOMPARE(f.log, QStringList{"selected 2"});
    }

    // A menu choice fills the field and reports to onSelected when it is
    // given, else to onChanged.
    void menuChoice_data() {
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QStringList>("log");
        QTest::addRow("both given") << true << true << QStringList{"selected 3"};
        QTest::addRow("only onChanged") << true << false << QStringList{"changed 3"};
        QTest::addRow("only onSelected") << false << true << QStringList{"selected 3"};
        QTest::addRow("neither") << false << false << QStringList{};
    }

    void menuChoice() {
        QFETCH(bool, changed);
        QFETCH(bool, selected);
        QFETCH(QStringList, log);
        DropDownFixture f(changed, selected);
        f.state.build();
        f.state.choose(2);
        QCOMPARE(f.state.text(), QStringLiteral("home"));
        QCOMPARE(f.selectedId(), 3);
        QCOMPARE(f.log, log);
        f.state.choose(3);
        QCOMPARE(f.selectedId(), 3);
        QCOMPARE(f.log, log);
    }

    // The field's text at creation.
    void startText_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("withInitialValue");
        QTest::addColumn<QString>("text");
        QTest::addRow("read-only, no initial value") << true << false << "pick one";
        QTest::addRow("read-only, initial value") << true << true << "work";
        QTest::addRow("editable, no initial value") << false << false << "owner's text";
        QTest::addRow("editable, initial value") << false << true << "work";
    }

    void startText() {
        QFETCH(bool, readOnly);
        QFETCH(bool, withInitialValue);
        QFETCH(QString, text);
        DropDownFixture f;
        f.state.setHintText("pick one");
        f.state.setReadOnly(readOnly);
        f.state.setText("owner's text");
        if (withInitialValue)
            f.state.setInitialValue(item(2, "work"));
        f.state.build();
        QCOMPARE(f.state.text(), text);
        QCOMPARE(f.selectedId(), withInitialValue ? 2 : 0);
        QVERIFY(f.log.isEmpty());
    }

    // A value given from outside is applied at the next build and then
    // cleared; given at each of the owner's rebuilds it resets the field each
    // time, also after the user picked another item.
    void valueAtEachBuild() {
        DropDownFixture f;
        f.state.setInitialValue(item(1, "home"));
        f.state.setValue(item(2, "work"));
        QCOMPARE(f.state.text(), QString());
        f.state.build();
        QCOMPARE(f.state.text(), QStringLiteral("work"));
        QCOMPARE(f.selectedId(), 2);
        QVERIFY(!f.state.hasValue());

        f.state.choose(0);
        f.state.build();
        QCOMPARE(f.state.text(), QStringLiteral("home"));

        f.state.setValue(item(2, "work"));
        f.state.build();
        QCOMPARE(f.state.text(), QStringLiteral("work"));
        QCOMPARE(f.selectedId(), 2);
        QCOMPARE(f.log, QStringList{"selected 1"});
    }

    // The view: typing in the field selects, the arrow opens the menu under
    // the field after taking the focus away, a row is a choice, Escape
    // dismisses the menu without a change, and `text` is the owner's.
    void dropDownView() {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto root = createWindow(
            engine, "property string log: \"\"\n"
                    "EditableDropDown {\n"
                    "    id: servers\n"
                    "    objectName: \"servers\"\n"
                    "    x: 20; y: 20; width: 300\n"
                    "    labelText: \"login server\"\n"
                    "    hintText: \"with or without https\"\n"
                    "    items: [\"https://alpha.test\", \"https://beta.test\"]\n"
                    "    changedHandler: function(item) { log += \"changed \" + item + \";\" }\n"
                    "    selectedHandler: function(item) { log += \"selected \" + item + \";\" }\n"
                    "    textChangedHandler: function(text) { log += \"text \" + text + \";\" }\n"
                    "}\n");
        QVERIFY(root);
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* dropdown = qobject_cast<QQuickItem*>(fixtures::findNamed(root.get(), "servers"));
        auto* field = qobject_cast<QQuickItem*>(fixtures::findNamed(root.get(), "dropDownField"));
        auto* arrow = qobject_cast<QQuickItem*>(fixtures::findNamed(root.get(), "dropDownArrow"));
        QVERIFY(dropdown && field && arrow);
        QCOMPARE(arrow->width(), 36.0);
        QCOMPARE(field->mapFromItem(arrow, QPointF(arrow->width(), 0)).x(), field->width() - 8);

        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        typeInto(window, "https://beta.test");
        // Each key is a change of the text; the last one matches.
        QVERIFY(root->property("log").toString().startsWith("text h;text ht;"));
        QVERIFY(root->property("log").toString().endsWith(
            "text https://beta.tes;changed https://beta.test;selected https://beta.test;"));
        QCOMPARE(dropdown->property("text").toString(), QStringLiteral("https://beta.test"));
        typeInto(window, "x");
        QVERIFY(root->property("log").toString().endsWith("text https://beta.testx;"));

        root->setProperty("log", QString());
        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(arrow));
        QVERIFY(!field->hasActiveFocus());
        QVERIFY(!dropdown->property("menuOpen").toBool());
        QTRY_VERIFY(dropdown->property("menuOpen").toBool());
        auto* row = qobject_cast<QQuickItem*>(fixtures::findNamed(window->contentItem(), "dropDownRow0"));
        auto* second = qobject_cast<QQuickItem*>(fixtures::findNamed(window->contentItem(), "dropDownRow1"));
        QVERIFY(row && second);
        QCOMPARE(row->height(), 48.0);
        QCOMPARE(row->width(), field->width());
        QCOMPARE(second->mapToScene(QPointF()).y() - row->mapToScene(QPointF()).y(), 48.0 + 16.0);
        QCOMPARE(row->mapToScene(QPointF()).toPoint(),
                 field->mapToScene(QPointF(0, field->height())).toPoint());
        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(row));
        QTRY_VERIFY(!dropdown->property("menuOpen").toBool());
        QCOMPARE(dropdown->property("text").toString(), QStringLiteral("https://alpha.test"));
        QCOMPARE(root->property("log").toString(), QStringLiteral("selected https://alpha.test;"));

        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(arrow));
        QTRY_VERIFY(dropdown->property("menuOpen").toBool());
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!dropdown->property("menuOpen").toBool());
        QCOMPARE(dropdown->property("text").toString(), QStringLiteral("https://alpha.test"));
        QCOMPARE(root->property("log").toString(), QStringLiteral("selected https://alpha.test;"));

        dropdown->setProperty("text", QStringLiteral("typed by the owner"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("typed by the owner"));
        QCOMPARE(root->property("log").toString(), QStringLiteral("selected https://alpha.test;"));
    }

    // Read-only, the field starts with the hint and a tap on it opens the
    // menu; a value given by the owner is applied at once.
    void readOnlyDropDownView() {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto root = createWindow(engine, "EditableDropDown {\n"
                                         "    id: roles\n"
                                         "    objectName: \"roles\"\n"
                                         "    x: 20; y: 20; width: 300\n"
                                         "    readOnly: true\n"
                                         "    hintText: \"role\"\n"
                                         "    items: [{ name: \"Owner\" }, { name: \"User\" }]\n"
                                         "    itemToString: function(item) { return item.name }\n"
                                         "}\n");
        QVERIFY(root);
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* dropdown = qobject_cast<QQuickItem*>(fixtures::findNamed(root.get(), "roles"));
        auto* field = qobject_cast<QQuickItem*>(fixtures::findNamed(root.get(), "dropDownField"));
        QVERIFY(dropdown && field);
        QCOMPARE(field->property("text").toString(), QStringLiteral("role"));

        QTest::mouseClick(window, Qt::LeftButton, {},
                          field->mapToScene(QPointF(40, field->height() / 2)).toPoint());
        QTRY_VERIFY(dropdown->property("menuOpen").toBool());
        auto* row = qobject_cast<QQuickItem*>(fixtures::findNamed(window->contentItem(), "dropDownRow1"));
        QVERIFY(row);
        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(row));
        QTRY_COMPARE(field->property("text").toString(), QStringLiteral("User"));

        dropdown->setProperty("value", QVariantMap{{"name", "Owner"}});
        QCOMPARE(field->property("text").toString(), QStringLiteral("Owner"));
        QVERIFY(!dropdown->property("value").isValid());
    }
};

QTEST_MAIN(TstControls)
#include "tst_controls.moc"
