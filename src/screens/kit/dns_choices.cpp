/*
 * Keeps the DNS field's chosen entry and its text in step. preselect() and type() fill an empty
 * list from the presets, then selectByAddresses() picks the matching entry or overwrites the last
 * one, so the list must not be empty by then. preselect() and choose() finish with showChoice(),
 * while type() leaves the user's text alone.
 */
#include "screens/kit/dns_choices.h"

#include "utilities/exceptions.h"

#include <algorithm>

namespace corvane {

void DnsChoices::reset() {
    m_items.clear();
    for (const auto& item : dnsItems())
        m_items.append(std::make_shared<const DnsItem>(*item));
    m_selected.reset();
    m_text.clear();
}

void DnsChoices::preselect(const QStringList& dns) {
    if (m_items.isEmpty())
        reset();
    const QString text = dns.join(QStringLiteral(", "));
    selectByAddresses(std::make_shared<const DnsItem>(DnsItem{dns, QStringLiteral("Custom ") + text, text}));
    showChoice();
}

bool DnsChoices::choose(int index) {
    if (index < 0 || index >= m_items.size())
        return false;
    m_selected = m_items[index];
    showChoice();
    return true;
}

QString DnsChoices::type(const QString& text) {
    m_text = text;
    if (m_items.isEmpty())
        reset();
    try {
        selectByAddresses(normalizeDns(text));
    } catch (const Exception& e) {
        return e.text();
    }
    return QString();
}

QStringList DnsChoices::names() const {
    QStringList names;
    for (const auto& item : m_items)
        names.append(item->name);
    return names;
}

QStringList DnsChoices::addresses() const {
    return m_selected ? m_selected->addresses : QStringList();
}

// Compares description texts, so order matters: preselect() turns {a, b} into "a, b", which does
// not match "b, a".
void DnsChoices::selectByAddresses(const Item& item) {
    const auto found = std::find_if(m_items.begin(), m_items.end(),
                                    [&](const Item& choice) { return choice->description == item->description; });
    if (found != m_items.end()) {
        m_selected = *found;
        return;
    }
    m_items.last() = item;
    m_selected = item;
}

void DnsChoices::showChoice() {
    if (!m_selected)
        return;
    // Compares pointers, not contents; it works because selectByAddresses() puts the same shared
    // entry in both places.
    const bool custom = m_selected == m_items.last();
    m_text = custom ? m_selected->description : m_selected->name;
}

} // namespace corvane
