#pragma once

// The floating action button of the home page and of the screens: it shows
// one of a fixed list of states, each a FabState with an icon and a label.
// Its owner switches it by naming a state's key (setFabState) or through a
// chooser that the button asks at every build and after every press. A press
// hands the state shown to the owner (the pressed signal) without waiting
// for what the owner does with it. All floating buttons hide together when
// the preferences' `fabVisible` is false.
//
// The state class decides; FabButton.qml draws it. "Building" is explicit:
// the view builds once when it is first shown, and the owner calls rebuild()
// (or build()) on each of its own rebuilds. The state drawn (`fab`) changes
// only at a build, so the chooser's answer after a press waits for the next
// build, as the owner's action usually causes one.

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace corvane {

// One state of a floating button, built by its owner.
struct FabState {
    Q_GADGET
    QML_VALUE_TYPE(fabState)
    // The name by which the owner and its chooser select the state.
    Q_PROPERTY(QString key MEMBER key)
    // The name of an icon of the icon font ("login"), drawn above the label.
    Q_PROPERTY(QString icon MEMBER icon)
    // Drawn under the icon and as the tooltip; may hold "\n".
    Q_PROPERTY(QString label MEMBER label)

  public:
    QString key;
    QString icon;
    QString label;

    bool operator==(const FabState&) const = default;
};

class FabButtonState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Key of the state shown first, read at the first build; later changes
    // have no effect on a button already built.
    Q_PROPERTY(QString initialState READ initialState WRITE setInitialState NOTIFY initialStateChanged)
    // The states in the owner's order. From QML a list of FabState values or
    // of objects with "key", "icon" and "label".
    Q_PROPERTY(QVariantList states READ statesForQml WRITE setStatesFromQml NOTIFY statesChanged)
    // The owner's wish to show the button.
    Q_PROPERTY(bool visible READ visible WRITE setVisible NOTIFY visibleChanged)
    // The button is drawn and takes input: the owner wants it and the
    // preferences allow floating buttons (as read at the last build), and
    // a state has been built.
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    // The state drawn, as of the last build.
    Q_PROPERTY(corvane::FabState fab READ fab NOTIFY fabChanged)
    // The key last given as initialState or to setFabState; the chooser is
    // asked with it at each build. It may differ from fab.key when the
    // chooser answered otherwise.
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)

  public:
    // Answers the state to show for the key given (which it may ignore) and
    // the button's states. It may change its owner's own fields.
    using Chooser = std::function<FabState(const QString& key, const QList<FabState>& states)>;

    explicit FabButtonState(QObject* parent = nullptr);

    QString initialState() const { return m_initialState; }
    void setInitialState(const QString& key);
    QList<FabState> states() const { return m_states; }
    void setStates(QList<FabState> states);
    QVariantList statesForQml() const;
    void setStatesFromQml(const QVariantList& states);
    bool visible() const { return m_visible; }
    void setVisible(bool visible);
    bool shown() const { return m_shown; }
    FabState fab() const { return m_drawn; }
    QString state() const { return m_state; }
    bool built() const { return m_built; }

    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }
    bool hasChooser() const { return bool(m_chooser); }

    // One build: at the first one the state of `initialState` becomes the
    // current state; then, when the preferences hide floating buttons, the
    // button is hidden; then the chooser, when there is one, answers the
    // state; then that state is drawn. A button without states builds to
    // nothing. Fails with "No element" when `initialState` names no state at
    // the first build, and with whatever the chooser throws; what is drawn
    // stays as it was.
    void build();
    // Shows the state of `key` and rebuilds (so the chooser, when there is
    // one, has the last word). Fails with "No element" when no state has
    // that key, changing nothing.
    void setFabState(const QString& key);

    // The owner's rebuild, and the view's first build: build() with a failure
    // written to the debug log instead of thrown.
    Q_INVOKABLE void rebuild();
    // setFabState for QML: a failure becomes a JavaScript error with the same
    // text, thrown in the calling script.
    Q_INVOKABLE void showState(const QString& key);
    // The user pressed the button: reports the state drawn (the pressed
    // signal, not waited for), then, when there is a chooser, takes its new
    // answer as the current state; that answer is drawn at the next build.
    // Does nothing while the button is not shown.
    Q_INVOKABLE void press();

  signals:
    void initialStateChanged();
    void statesChanged();
    void visibleChanged();
    void shownChanged();
    void fabChanged();
    void stateChanged();
    // A press of the button showing `fab`.
    void pressed(corvane::FabState fab);

  private:
    const FabState& find(const QString& key) const;
    void draw();
    void updateShown();

    QString m_initialState;
    QList<FabState> m_states;
    bool m_visible = true;
    // The preferences allowed floating buttons at the last build.
    bool m_allowed = true;
    bool m_shown = false;
    // The first build (or a setFabState) has taken the first state.
    bool m_started = false;
    // A state has been drawn.
    bool m_built = false;
    Chooser m_chooser;
    // `_state` and `_fab`: the current key and state. A press may change
    // m_fab without a build; m_drawn follows it at the next build.
    QString m_state;
    FabState m_fab;
    FabState m_drawn;
};

} // namespace corvane
