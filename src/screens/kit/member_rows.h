#pragma once

// What the screens whose rows open to a list of member rows share (the
// networks with their members, the devices with their memberships): a row's
// "expanded" flag and its "vpns", the member rows that the view draws while
// the row is open.

#include "models/json_codec.h"
#include "screens/kit/row_model.h"

#include <QString>
#include <QVariantList>

#include <algorithm>

namespace corvane {

// Opens or closes the row with `key`, with `members` its member rows (none
// for a closed row). The view takes the member rows while the row reads open
// and keeps them while it closes: opening, the rows come before the flag;
// closing, the flag goes before the rows, so that the rows stay until the
// row has shut.
void setRowOpen(RowModel& model, const QString& key, bool open, const QVariantList& members);

// How many records `list` holds, its null entries aside (none when absent):
// a row's "memberCount".
template <typename R> int presentCount(const Opt<RecordList<R>>& list) {
    return list ? int(std::count_if(list->cbegin(), list->cend(), [](const Ptr<R>& record) { return bool(record); }))
                : 0;
}

} // namespace corvane
