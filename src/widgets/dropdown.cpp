/*
 * Keeps the text, selection and pending value of an editable drop-down and reports the user's
 * input to its callbacks. Typing enters through textEdited and a menu pick through choose; both
 * change the state through select and writeText first, then call the report methods, so a callback
 * finds the new text and selection in place. What the owner writes, through setText or through
 * setValue and the next build, takes the same two helpers but reports to no callback. Items count
 * as absent when their QVariant is invalid or null.
 */
#include "widgets/dropdown.h"

#include "utilities/debug.h"

#include <QJSEngine>
#include <QPointer>

namespace corvane {

// showsHint is computed from these four properties and stored nowhere, so each of their signals is
// forwarded as its change signal. A further input to showsHint needs its signal in this list, or
// bindings go stale.
EditableDropDownState::EditableDropDownState(QObject* parent) : QObject(parent) {
    for (const auto changed : {&EditableDropDownState::textChanged, &EditableDropDownState::selectionChanged,
                               &EditableDropDownState::readOnlyChanged, &EditableDropDownState::hintTextChanged})
        connect(this, changed, this, &EditableDropDownState::showsHintChanged);
}

// Notifies on every write, also of an equal list. The selection and the text stay as they are,
// even when the selected item is not in the new list.
void EditableDropDownState::setItems(const QVariantList& items) {
    m_items = items;
    emit itemsChanged();
}

QStringList EditableDropDownState::itemTexts() const {
    QStringList texts;
    texts.reserve(m_items.size());
    for (const QVariant& item : m_items)
        texts.append(textOf(item));
    return texts;
}

// A JavaScript function that throws, or a state that belongs to no QML engine, falls through to
// the item's own text form, so the caller gets a text in either case.
QString EditableDropDownState::textOf(const QVariant& item) const {
    if (m_itemToString)
        return m_itemToString(item);
    if (m_jsItemToString.isCallable()) {
        if (QJSEngine* engine = qjsEngine(this)) {
            const QJSValue text = m_jsItemToString.call({engine->toScriptValue(item)});
            if (!text.isError())
                return text.toString();
            qCDebug(lcShell).noquote() << "drop-down itemToString failed:" << text.toString();
        }
    }
    return item.toString();
}

void EditableDropDownState::setItemToString(ItemToString function) {
    m_itemToString = std::move(function);
    emit itemsChanged();
}

void EditableDropDownState::setItemToStringFunction(const QJSValue& function) {
    m_jsItemToString = function;
    emit itemsChanged();
}

void EditableDropDownState::setHintText(const QString& hint) {
    if (hint == m_hintText)
        return;
    m_hintText = hint;
    emit hintTextChanged();
}

void EditableDropDownState::setReadOnly(bool readOnly) {
    if (readOnly == m_readOnly)
        return;
    m_readOnly = readOnly;
    emit readOnlyChanged();
}

void EditableDropDownState::setInitialValue(const QVariant& item) {
    m_initialValue = item;
    emit initialValueChanged();
}

void EditableDropDownState::setValue(const QVariant& item) {
    m_value = item;
    emit valueChanged();
}

void EditableDropDownState::setText(const QString& text) {
    writeText(text);
}

void EditableDropDownState::setChangedHandler(const QJSValue& handler) {
    m_jsChanged = handler;
    emit handlersChanged();
}

void EditableDropDownState::setSelectedHandler(const QJSValue& handler) {
    m_jsSelected = handler;
    emit handlersChanged();
}

void EditableDropDownState::setTextChangedHandler(const QJSValue& handler) {
    m_jsTextChanged = handler;
    emit handlersChanged();
}

// The flag is set before anything is written because the signals sent below may lead back here
// through build(); the nested call then returns at once.
void EditableDropDownState::initialize() {
    if (m_initialized)
        return;
    m_initialized = true;
    if (given(m_initialValue)) {
        select(m_initialValue);
        writeText(textOf(m_initialValue));
    } else if (m_readOnly) {
        writeText(m_hintText);
    }
}

void EditableDropDownState::componentComplete() {
    // Must be cleared before build(), which returns early while it is set.
    m_creating = false;
    initialize();
    build();
}

// Applies a pending value once. With none pending, a build leaves text and selection alone, so
// repeated builds don't undo what the user typed or chose.
void EditableDropDownState::build() {
    if (m_creating)
        return;
    initialize();
    if (!given(m_value))
        return;
    const QVariant item = m_value;
    // Cleared first: a build started from the notification finds nothing.
    m_value = QVariant();
    emit valueChanged();
    writeText(textOf(item));
    select(item);
}

// Runs on each edit, so the selection follows the typing. With the items "a" and "ab", typing "a"
// selects the first, "ab" the second, and "abc" clears the selection and reports free text. A
// match is reported to both onChanged and onSelected, unlike a menu choice, which reports to one
// of them.
void EditableDropDownState::textEdited(const QString& text) {
    writeText(text);
    int found = -1;
    for (int i = 0; i < m_items.size(); ++i) {
        if (textOf(m_items.at(i)) == text) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        select(QVariant());
        reportText(text);
        return;
    }
    // A copy, since a slot or callback below may replace the item list.
    const QVariant item = m_items.at(found);
    select(item);
    // The first callback may delete this object; the second report is then skipped.
    QPointer<EditableDropDownState> alive(this);
    reportChanged(item);
    if (alive)
        reportSelected(item);
}

void EditableDropDownState::choose(int index) {
    if (index < 0 || index >= m_items.size())
        return;
    const QVariant item = m_items.at(index);
    select(item);
    // Unlike in textEdited, the field doesn't hold the item's text yet, so it is written here,
    // before the report.
    writeText(textOf(item));
    if (hasOnSelected())
        reportSelected(item);
    else
        reportChanged(item);
}

void EditableDropDownState::menuFailed(const QString& error) {
    qCDebug(lcShell).noquote() << "Error showing dropdown menu: " + error;
}

// Clearing an empty selection is silent, but selecting the same item again still notifies. A null
// item is stored as an invalid QVariant, which gives QML one form of "none".
void EditableDropDownState::select(const QVariant& item) {
    const bool had = given(m_selected);
    if (!had && !given(item))
        return;
    m_selected = given(item) ? item : QVariant();
    emit selectionChanged();
}

// Equal text ends here without a signal, so a slot that writes the same text back starts no loop.
void EditableDropDownState::writeText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
}

// The C++ callback runs first and may delete this object, hence the guard before any member is
// read again. The JavaScript one needs the engine to convert the item and is skipped without one.
void EditableDropDownState::reportChanged(const QVariant& item) {
    QPointer<EditableDropDownState> alive(this);
    if (m_onChanged)
        m_onChanged(item);
    if (alive && m_jsChanged.isCallable())
        if (QJSEngine* engine = qjsEngine(this))
            callJs(m_jsChanged, engine->toScriptValue(item), "onChanged");
}

void EditableDropDownState::reportSelected(const QVariant& item) {
    QPointer<EditableDropDownState> alive(this);
    if (m_onSelected)
        m_onSelected(item);
    if (alive && m_jsSelected.isCallable())
        if (QJSEngine* engine = qjsEngine(this))
            callJs(m_jsSelected, engine->toScriptValue(item), "onSelected");
}

void EditableDropDownState::reportText(const QString& text) {
    QPointer<EditableDropDownState> alive(this);
    if (m_onTextChanged)
        m_onTextChanged(text);
    // A string becomes a QJSValue without an engine, so none is looked up here.
    if (alive && m_jsTextChanged.isCallable())
        callJs(m_jsTextChanged, QJSValue(text), "onTextChanged");
}

// An error thrown by the handler ends in the debug log and doesn't reach the caller.
void EditableDropDownState::callJs(const QJSValue& function, const QJSValue& argument, const char* what) {
    // A copy: the handler may replace the property while it runs.
    QJSValue callable = function;
    const QJSValue result = callable.call({argument});
    if (result.isError())
        qCDebug(lcShell).noquote() << "drop-down" << what << "failed:" << result.toString();
}

} // namespace corvane
