#include "utilities/milestones.h"

namespace corvane::milestones {

namespace {

std::function<void(Point)>& observer() {
    static std::function<void(Point)> held;
    return held;
}

} // namespace

void setObserver(std::function<void(Point)> value) { observer() = std::move(value); }

void reach(Point point) {
    if (const auto& watching = observer())
        watching(point);
}

} // namespace corvane::milestones
