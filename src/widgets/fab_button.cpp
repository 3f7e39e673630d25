/*
 * Decides which state a floating button draws and whether it is shown. The current state (m_fab)
 * and the drawn one (m_drawn) are kept apart: build() settles the first, draw() copies it into the
 * second, and updateShown() then works out visibility. build() and setFabState() let failures
 * through to C++ callers, while rebuild() and showState() catch them for QML.
 */
#include "widgets/fab_button.h"

#include "api/config.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include <QJSEngine>
#include <QJSValue>
#include <QPointer>
#include <QVariantMap>

namespace corvane {

namespace {

// Takes a FabState, a JavaScript object still wrapped in a QJSValue, or a plain map. Missing keys,
// or a value that is no map, give empty strings instead of a failure.
FabState fabStateFromVariant(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<FabState>())
        return value.value<FabState>();
    QVariant plain = value;
    if (plain.metaType() == QMetaType::fromType<QJSValue>())
        plain = plain.value<QJSValue>().toVariant();
    const QVariantMap map = plain.toMap();
    FabState state;
    state.key = map.value(QStringLiteral("key")).toString();
    state.icon = map.value(QStringLiteral("icon")).toString();
    state.label = map.value(QStringLiteral("label")).toString();
    return state;
}

} // namespace

FabButtonState::FabButtonState(QObject* parent) : QObject(parent) {}

void FabButtonState::setInitialState(const QString& key) {
    if (key == m_initialState)
        return;
    m_initialState = key;
    emit initialStateChanged();
}

// Only stores the list; the drawn state stays until a build, and a state already current is kept
// as a copy even if the new list lacks it.
void FabButtonState::setStates(QList<FabState> states) {
    if (states == m_states)
        return;
    m_states = std::move(states);
    emit statesChanged();
}

QVariantList FabButtonState::statesForQml() const {
    QVariantList out;
    for (const FabState& state : m_states)
        out.append(QVariant::fromValue(state));
    return out;
}

void FabButtonState::setStatesFromQml(const QVariantList& states) {
    QList<FabState> list;
    for (const QVariant& value : states)
        list.append(fabStateFromVariant(value));
    setStates(std::move(list));
}

void FabButtonState::setVisible(bool visible) {
    if (visible == m_visible)
        return;
    m_visible = visible;
    emit visibleChanged();
    updateShown();
}

// Returns the first match when keys repeat. The reference points into m_states, so callers copy it
// before anything can replace the list.
const FabState& FabButtonState::find(const QString& key) const {
    for (const FabState& state : m_states)
        if (state.key == key)
            return state;
    // The failure of a search of a list that holds no match.
    throw Exception(QStringLiteral("No element"));
}

void FabButtonState::build() {
    if (m_states.isEmpty())
        return;
    // Works on local copies, so a throw from find() or the chooser leaves the members untouched.
    // With the initial state "a" and a chooser that answers "b", the key becomes "a" while "b" is
    // drawn.
    QString key = m_state;
    FabState current = m_fab;
    if (!m_started) {
        current = find(m_initialState);
        key = m_initialState;
    }
    const bool allowed = config.fabVisible;
    if (m_chooser)
        current = m_chooser(key, m_states);

    m_started = true;
    m_allowed = allowed;
    m_fab = current;
    if (key != m_state) {
        m_state = key;
        emit stateChanged();
    }
    draw();
}

void FabButtonState::setFabState(const QString& key) {
    const FabState found = find(key);
    // Marks the first state as taken, or build() would replace this choice with the initial state.
    m_started = true;
    m_fab = found;
    if (key != m_state) {
        m_state = key;
        emit stateChanged();
    }
    build();
}

void FabButtonState::rebuild() {
    try {
        build();
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << "floating button build failed:" << failureText(e);
    }
}

// A state with no QML engine has no script to throw into, so its failure is logged.
void FabButtonState::showState(const QString& key) {
    try {
        setFabState(key);
    } catch (const Exception& e) {
        if (QJSEngine* engine = qjsEngine(this))
            engine->throwError(e.text());
        else
            qCDebug(lcShell).noquote() << "floating button state" << key << "failed:" << e.toString();
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << "floating button state" << key << "failed:" << failureText(e);
    }
}

void FabButtonState::press() {
    if (!m_shown)
        return;
    // The owner's action starts from what the user saw and pressed.
    const FabState pressedState = m_drawn;
    // A slot of the signal may delete the button, so no member is read before this check.
    QPointer<FabButtonState> alive(this);
    emit pressed(pressedState);
    if (!alive || !m_chooser)
        return;
    try {
        // Asks with the key of the drawn state, not m_state: with "a" as the key and "b" drawn, it
        // asks for "b". m_state stays "a", and the next build asks with that again.
        m_fab = m_chooser(pressedState.key, m_states);
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << "floating button chooser failed after a press:" << failureText(e);
    }
}

void FabButtonState::draw() {
    // The first draw notifies even when the state equals the empty default.
    const bool changed = !m_built || !(m_drawn == m_fab);
    m_drawn = m_fab;
    m_built = true;
    if (changed)
        emit fabChanged();
    updateShown();
}

// The owner's wish counts at once, the preference as the last build read it. Runs after m_built is
// set, so the first draw can show the button.
void FabButtonState::updateShown() {
    const bool shown = m_visible && m_allowed && m_built;
    if (shown == m_shown)
        return;
    m_shown = shown;
    emit shownChanged();
}

} // namespace corvane
