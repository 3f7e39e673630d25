#pragma once

// The texts and rules of the chat page that need no call: which texts are
// shown large, the date lines between days, the time under a bubble, and the
// page's short memory of messages.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace corvane {

// True when `text`, trimmed, is not empty and holds only emoji, their
// modifiers and joiners, and blanks: such a text is shown large.
bool isAllEmoji(const QString& text);

// The date line over a message created at `created`, seen at `now`: only
// the time today, the weekday and time within the current week, day and
// month within the current year, else the full date.
QString chatDateLine(const QDateTime& created, const QDateTime& now);

// Whether a date line goes above the message created at `created`, whose
// older neighbour was created at `previous` (none: it is the oldest shown).
bool startsChatDay(const std::optional<QDateTime>& previous, const QDateTime& created);

// The time under a bubble: on a 24-hour clock or with AM/PM.
QString bubbleTime(const QDateTime& created, bool twentyFourHour);

// Whether this computer's locale shows times on a 24-hour clock.
bool systemUses24HourClock();

// The newest `cap` entries, newest first: adding one at the front drops the
// oldest beyond the cap.
template <class T>
class RecentList {
public:
    explicit RecentList(qsizetype cap) : m_cap(cap) {}

    void prepend(T entry) {
        m_entries.prepend(std::move(entry));
        while (m_entries.size() > m_cap)
            m_entries.removeLast();
    }

    // The newest entry that `pred` holds for, to change in place; null when
    // none does (it may have been dropped).
    template <class Pred>
    T* findIf(Pred pred) {
        for (T& entry : m_entries)
            if (pred(entry))
                return &entry;
        return nullptr;
    }

    const QList<T>& entries() const { return m_entries; }
    qsizetype size() const { return m_entries.size(); }
    const T& at(qsizetype i) const { return m_entries.at(i); }

private:
    qsizetype m_cap;
    QList<T> m_entries;
};

} // namespace corvane
