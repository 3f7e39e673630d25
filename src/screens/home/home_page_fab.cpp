// The home page's main floating button: which state it shows and what a
// press does.

#include "screens/home/home_page_state.h"

namespace corvane {

QCoro::Task<> HomePageState::fabUpdateState() { co_return; }

void HomePageState::updateFabState() {}

} // namespace corvane
