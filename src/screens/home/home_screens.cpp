/*
 * Maps each home screen to its name, its link word and the request that opens it. One constant
 * table answers the name and link lookups in both directions, while a switch passes the request on
 * to the screen's own builder. Nothing is kept between calls; the join request reads the current
 * message at the moment it is built.
 */
#include "screens/home/home_screens.h"

#include "api/api.h"
#include "screens/accounts/account_screen_state.h"
#include "screens/devices/device_screen_state.h"
#include "screens/ip/ip_screen.h"
#include "screens/join/join_network_screen.h"
#include "screens/networks/network_screen_state.h"
#include "screens/services/services_screen_state.h"
#include "screens/settings/settings_screen_state.h"
#include "screens/wizards/wizards_screen_state.h"
#include "utilities/debug.h"

namespace corvane {

namespace {

struct ScreenInfo {
    HomeScreen screen;
    const char* name;
    const char* link;
};

// Rows are found by value; the first also serves info as the fallback for a screen without a row.
// A new screen needs a row here and a case in homeScreenRequest.
constexpr ScreenInfo kScreens[] = {
    {HomeScreen::Account, "AccountScreen", "accounts"},
    {HomeScreen::Devices, "DeviceScreen", "devices"},
    {HomeScreen::Networks, "NetworkScreen", "networks"},
    {HomeScreen::Services, "ServicesScreen", "services"},
    {HomeScreen::JoinNetwork, "JoinNetworkScreen", "join"},
    {HomeScreen::Wizards, "WizardsScreen", "wizards"},
    {HomeScreen::Ip, "IpScreen", "ip"},
    {HomeScreen::Settings, "SettingsScreen", "settings"},
};

const ScreenInfo& info(HomeScreen screen) {
    for (const auto& entry : kScreens)
        if (entry.screen == screen)
            return entry;
    return kScreens[0];
}

} // namespace

QString homeScreenName(HomeScreen screen) { return QString::fromLatin1(info(screen).name); }

// The match is exact and case-sensitive: "devices" gives Devices, while "Devices" gives nullopt,
// which callers must handle.
std::optional<HomeScreen> homeScreenByLink(const QString& name) {
    for (const auto& entry : kScreens)
        if (name == QLatin1String(entry.link))
            return entry.screen;
    return std::nullopt;
}

QString homeScreenLink(HomeScreen screen) { return QString::fromLatin1(info(screen).link); }

ScreenRequest homeScreenRequest(HomeScreen screen) {
    switch (screen) {
    // There may be no message yet, so the device passed on can be null.
    case HomeScreen::JoinNetwork: {
        // This device; the sync loop picks the new VPN up after the screen.
        const JoinNetworkScreen join{message ? message->device : nullptr, [](Ptr<VPN> vpn) -> QCoro::Task<> {
                                         qCDebug(lcShell).noquote() << "VPN added:" << vpn->name.value_or(QString());
                                         co_return;
                                     }};
        return join.request();
    }
    case HomeScreen::Account:
        return accountScreenRequest();
    case HomeScreen::Devices:
        return deviceScreenRequest();
    case HomeScreen::Networks:
        return networkScreenRequest();
    case HomeScreen::Services:
        return servicesScreenRequest();
    case HomeScreen::Wizards:
        return wizardsScreenRequest();
    case HomeScreen::Settings:
        return settingsScreenRequest();
    // Ip leaves the switch for the request built below it. With no default label, compilers can
    // warn when an enumerator has no case here.
    case HomeScreen::Ip:
        break;
    }
    return ScreenRequest{homeScreenName(HomeScreen::Ip), kIpPage, {}};
}

} // namespace corvane
