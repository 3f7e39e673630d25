#pragma once

// The DNS provider field of the record forms (the VPN editor, the network
// dialogs): a private copy of the presets, the chosen entry and the field's
// text. Each form works on its own copy, so replacing the custom entry (the
// last one) never touches dnsItems().

#include "models/dns_item.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace corvane {

class DnsChoices {
public:
    using Item = std::shared_ptr<const DnsItem>;

    // A fresh copy of the presets; nothing chosen, an empty text.
    void reset();
    // Chooses for a record's DNS list: the first entry with those addresses,
    // else the custom entry made of them (also for an empty list), and shows
    // the choice.
    void preselect(const QStringList& dns);
    // The user picked entry `index` from the menu, or typed its name: it is
    // chosen and shown. False for an index out of range.
    bool choose(int index);
    // The user typed `text`, naming no entry. The text stays as typed; the
    // first entry with the addresses it names is chosen, else the custom
    // entry becomes them. A text naming an address that is not one leaves
    // the choice as it was and answers why; otherwise an empty text.
    QString type(const QString& text);
    // Shows the choice again over what was typed.
    void showChoice();

    const QList<Item>& items() const { return m_items; }
    QStringList names() const;
    // What the field shows: a preset's name, the custom entry's addresses,
    // or the text as typed.
    const QString& text() const { return m_text; }
    // The chosen entry; null before anything is chosen.
    const Item& selected() const { return m_selected; }
    // The chosen entry's addresses: what the record gets; none without one.
    QStringList addresses() const;

private:
    void selectByAddresses(const Item& item);

    QList<Item> m_items;
    Item m_selected;
    QString m_text;
};

} // namespace corvane
