#pragma once

// The editable drop-down: a text field with a drop-down arrow, where the
// user either types a value or picks one of a list of items from a menu.
// Typed text that equals an item's text exactly selects the first such item;
// other typed text is reported as free text. Read-only, it is a plain picker.
//
// This state class holds the rules: the items and their texts, the field's
// text, the selection and the three callbacks; EditableDropDown.qml draws
// the field, the arrow and the menu and hands the user's typing and choices
// here. Whether a callback is given matters (a menu choice reports to
// `onSelected` only when there is one, else to `onChanged`), so each
// callback is either set or not: from C++ as a std::function, from QML as a
// JavaScript function (null for none). Both may be set; both are called.
//
// The state is also the field's text controller: owners read and write
// `text`; text written by an owner is not typing and selects nothing.

#include <QJSValue>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace corvane {

class EditableDropDownState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The menu's items, in menu order; of any type.
    Q_PROPERTY(QVariantList items READ items WRITE setItems NOTIFY itemsChanged)
    // The items' texts by itemToString, in the same order: the menu's rows.
    Q_PROPERTY(QStringList itemTexts READ itemTexts NOTIFY itemsChanged)
    // An item's text: a JavaScript function(item) returning a text; not a
    // function: the item's own text form.
    Q_PROPERTY(
        QJSValue itemToString READ itemToStringFunction WRITE setItemToStringFunction NOTIFY itemsChanged)
    // The grey hint of the empty field; the starting text of a read-only
    // field without an initial value.
    Q_PROPERTY(QString hintText READ hintText WRITE setHintText NOTIFY hintTextChanged)
    Q_PROPERTY(bool readOnly READ readOnly WRITE setReadOnly NOTIFY readOnlyChanged)
    // The item selected when the control is created (read then only); null
    // or undefined for none.
    Q_PROPERTY(QVariant initialValue READ initialValue WRITE setInitialValue NOTIFY initialValueChanged)
    // An item to select from outside, applied at the next build and then
    // cleared. Every write counts, also of the item already given.
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)
    // The field's text.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // The field holds its hint as its text (read-only, nothing chosen): the
    // view draws it as a hint, not as a value.
    Q_PROPERTY(bool showsHint READ showsHint NOTIFY showsHintChanged)
    // The selected item; undefined when there is none.
    Q_PROPERTY(QVariant selected READ selected NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    // The callbacks from QML: JavaScript functions, or null when not given.
    Q_PROPERTY(QJSValue changedHandler READ changedHandler WRITE setChangedHandler NOTIFY handlersChanged)
    Q_PROPERTY(QJSValue selectedHandler READ selectedHandler WRITE setSelectedHandler NOTIFY handlersChanged)
    Q_PROPERTY(QJSValue textChangedHandler READ textChangedHandler WRITE setTextChangedHandler NOTIFY
                   handlersChanged)

  public:
    using ItemCallback = std::function<void(const QVariant& item)>;
    using TextCallback = std::function<void(const QString& text)>;
    using ItemToString = std::function<QString(const QVariant& item)>;

    explicit EditableDropDownState(QObject* parent = nullptr);

    QVariantList items() const { return m_items; }
    void setItems(const QVariantList& items);
    QStringList itemTexts() const;
    // An item's text by the C++ function, else the JavaScript one, else the
    // item's own text form.
    QString textOf(const QVariant& item) const;
    void setItemToString(ItemToString function);
    QJSValue itemToStringFunction() const { return m_jsItemToString; }
    void setItemToStringFunction(const QJSValue& function);

    QString hintText() const { return m_hintText; }
    void setHintText(const QString& hint);
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);
    QVariant initialValue() const { return m_initialValue; }
    void setInitialValue(const QVariant& item);
    QVariant value() const { return m_value; }
    void setValue(const QVariant& item);
    bool hasValue() const { return given(m_value); }

    QString text() const { return m_text; }
    // The owner writes the field's text; nothing is selected or reported.
    void setText(const QString& text);
    QVariant selected() const { return m_selected; }
    bool hasSelection() const { return given(m_selected); }
    bool showsHint() const {
        return m_readOnly && !hasSelection() && !m_hintText.isEmpty() && m_text == m_hintText;
    }

    // The callbacks from C++; an empty function is not given.
    void setOnChanged(ItemCallback callback) { m_onChanged = std::move(callback); }
    void setOnSelected(ItemCallback callback) { m_onSelected = std::move(callback); }
    void setOnTextChanged(TextCallback callback) { m_onTextChanged = std::move(callback); }
    QJSValue changedHandler() const { return m_jsChanged; }
    void setChangedHandler(const QJSValue& handler);
    QJSValue selectedHandler() const { return m_jsSelected; }
    void setSelectedHandler(const QJSValue& handler);
    QJSValue textChangedHandler() const { return m_jsTextChanged; }
    void setTextChangedHandler(const QJSValue& handler);
    bool hasOnChanged() const { return bool(m_onChanged) || m_jsChanged.isCallable(); }
    bool hasOnSelected() const { return bool(m_onSelected) || m_jsSelected.isCallable(); }
    bool hasOnTextChanged() const { return bool(m_onTextChanged) || m_jsTextChanged.isCallable(); }

    // The control's creation, once: the initial value becomes the selection
    // and its text the field's; without one a read-only field starts with
    // the hint; else the text stays as the owner set it. A state made by QML
    // runs it when its creation completes; otherwise the first build does.
    Q_INVOKABLE void initialize();
    // One build: applies a pending `value` (its text into the field, the
    // selection) and clears it.
    Q_INVOKABLE void build();
    // The user changed the field's text to `text`.
    Q_INVOKABLE void textEdited(const QString& text);
    // The user chose item `index` in the menu. An index outside the items
    // does nothing.
    Q_INVOKABLE void choose(int index);
    // Opening the menu failed; written to the debug log.
    Q_INVOKABLE void menuFailed(const QString& error);

    void classBegin() override { m_creating = true; }
    void componentComplete() override;

  signals:
    void itemsChanged();
    void hintTextChanged();
    void readOnlyChanged();
    void initialValueChanged();
    void valueChanged();
    void textChanged();
    void selectionChanged();
    void showsHintChanged();
    void handlersChanged();

  private:
    static bool given(const QVariant& item) { return item.isValid() && !item.isNull(); }
    void select(const QVariant& item);
    void writeText(const QString& text);
    void reportChanged(const QVariant& item);
    void reportSelected(const QVariant& item);
    void reportText(const QString& text);
    void callJs(const QJSValue& function, const QJSValue& argument, const char* what);

    QVariantList m_items;
    ItemToString m_itemToString;
    QJSValue m_jsItemToString;
    QString m_hintText;
    bool m_readOnly = false;
    QVariant m_initialValue;
    QVariant m_value;
    QString m_text;
    QVariant m_selected;
    bool m_initialized = false;
    // Made by QML and its creation not yet complete: bindings are still
    // being set, so nothing is built.
    bool m_creating = false;

    ItemCallback m_onChanged;
    ItemCallback m_onSelected;
    TextCallback m_onTextChanged;
    QJSValue m_jsChanged;
    QJSValue m_jsSelected;
    QJSValue m_jsTextChanged;
};

} // namespace corvane
