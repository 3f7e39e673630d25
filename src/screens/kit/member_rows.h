#pragma once

// What the screens whose rows open to a list of member rows share (the
// networks with their members, the devices with their memberships): a row's
// "expanded" flag and its "vpns", the member rows that the view draws while
// the row is open.

#include "models/json_codec.h"
#include "screens/kit/row_model.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>

#include <algorithm>
#include <utility>

namespace corvane {

// Opens or closes the row with `key`, with `members` its member rows (none
// for a closed row). The view takes the member rows while the row reads open
// and keeps them while it closes: opening, the rows come before the flag;
// closing, the flag goes before the rows, so that the rows stay until the
// row has shut.
void setRowOpen(RowModel& model, const QString& key, bool open, const QVariantList& members);

// The records of `records` grouped by their `field` (a network id, a device
// id) for the rows with `ids`, in that order, each group in the order of
// `records`; the records without the field belong to every row without an
// id. In one pass; pure, for a worker.
template <typename R>
QList<RecordList<R>> groupBy(const RecordList<R>& records, Opt<QString> R::*field,
                             const QList<Opt<QString>>& ids) {
    QHash<QString, RecordList<R>> byId;
    RecordList<R> withoutId;
    for (const auto& record : records)
        if (record)
            ((*record).*field ? byId[*((*record).*field)] : withoutId).append(record);
    QList<RecordList<R>> grouped;
    grouped.reserve(ids.size());
    for (const Opt<QString>& id : ids)
        grouped.append(id ? byId.value(*id) : withoutId);
    return grouped;
}

// The ids of `records`, in order: the rows that groupBy groups for.
template <typename R> QList<Opt<QString>> idsOf(const RecordList<R>& records) {
    QList<Opt<QString>> ids;
    ids.reserve(records.size());
    for (const auto& record : records)
        ids.append(record->id);
    return ids;
}

// Gives each of `owners` its group of `groups` (groupBy's for idsOf(owners))
// as its `members`, and answers what they held before, for the caller to let
// go of (on a worker, for a large account).
template <typename O, typename R>
QList<Opt<RecordList<R>>> handOut(const RecordList<O>& owners, QList<RecordList<R>> groups,
                                  Opt<RecordList<R>> O::*members) {
    QList<Opt<RecordList<R>>> before;
    before.reserve(owners.size());
    for (qsizetype i = 0; i < owners.size(); ++i)
        before.append(std::exchange((*owners[i]).*members, std::move(groups[i])));
    return before;
}

// How many records `list` holds, its null entries aside (none when absent):
// a row's "memberCount".
template <typename R> int presentCount(const Opt<RecordList<R>>& list) {
    return list ? int(std::count_if(list->cbegin(), list->cend(),
                                    [](const Ptr<R>& record) { return bool(record); }))
                : 0;
}

} // namespace corvane
