/*
 * Each call writes both values of the row, one setValue() after the other, and stores the given
 * members even when the row closes.
 */
#include "screens/kit/member_rows.h"

namespace corvane {

void setRowOpen(RowModel& model, const QString& key, bool open, const QVariantList& members) {
    const QString expanded = QStringLiteral("expanded");
    const QString vpns = QStringLiteral("vpns");
    if (open) {
        model.setValue(key, vpns, members);
        model.setValue(key, expanded, true);
    } else {
        model.setValue(key, expanded, false);
        model.setValue(key, vpns, members);
    }
}

} // namespace corvane
