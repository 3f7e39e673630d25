/*
 * Keeps one process-wide callback, which setObserver replaces and reach calls synchronously, or
 * skips while empty.
 */
#include "utilities/milestones.h"

namespace corvane::milestones {

namespace {

std::function<void(Point, const QString&)>& observer() {
    static std::function<void(Point, const QString&)> held;
    return held;
}

} // namespace

void setObserver(std::function<void(Point, const QString&)> value) { observer() = std::move(value); }

void reach(Point point, const QString& what) {
    // Bound by reference, not copied: the callback must not call setObserver while it runs.
    if (const auto& watching = observer())
        watching(point, what);
}

} // namespace corvane::milestones
