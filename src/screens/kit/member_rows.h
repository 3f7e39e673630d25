#pragma once

// What the screens whose rows open to a list of member rows share (the
// networks with their members, the devices with their memberships): a row's
// "expanded" flag and its "vpns", the member rows that the view draws while
// the row is open.

#include "screens/kit/row_model.h"

#include <QString>
#include <QVariantList>

namespace corvane {

// Opens or closes the row with `key`, with `members` its member rows (none
// for a closed row). The view takes the member rows while the row reads open
// and keeps them while it closes: opening, the rows come before the flag;
// closing, the flag goes before the rows, so that the rows stay until the
// row has shut.
void setRowOpen(RowModel& model, const QString& key, bool open, const QVariantList& members);

} // namespace corvane
