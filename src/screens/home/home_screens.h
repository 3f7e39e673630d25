#pragma once

// The screens that the home page opens over itself as modal pop-ups, and how
// each is asked of the UI service.

#include "platform/ui_service.h"

#include <QString>

#include <optional>

namespace corvane {

enum class HomeScreen { Account, Devices, Networks, Services, JoinNetwork, Wizards, Ip, Settings };

// The screen's class name ("AccountScreen", "DeviceScreen", ...), which the
// UI service's request carries as its name.
QString homeScreenName(HomeScreen screen);
// The screen by the name that the drawer and the deep links use ("accounts",
// "devices", "networks", "services", "join", "wizards", "ip", "settings").
std::optional<HomeScreen> homeScreenByLink(const QString& name);
// The name of `screen` in that list.
QString homeScreenLink(HomeScreen screen);

// The UI service's request that shows `screen`.
ScreenRequest homeScreenRequest(HomeScreen screen);

} // namespace corvane
