#include "screens/home/home_screens.h"

#include "api/api.h"
#include "screens/accounts/account_screen_state.h"
#include "screens/devices/device_screen_state.h"
#include "screens/ip/ip_screen.h"
#include "screens/join/join_network_screen.h"
#include "screens/networks/network_screen_state.h"
#include "screens/services/services_screen_state.h"
#include "screens/settings/settings_screen_state.h"
#include "utilities/debug.h"
#include "widgets/vpn_panel/panel_screens.h"

namespace corvane {

namespace {

struct ScreenInfo {
    HomeScreen screen;
    const char* name;
    const char* link;
    const char* title;
    const char* helpPage;
};

constexpr ScreenInfo kScreens[] = {
    {HomeScreen::Account, "AccountScreen", "accounts", "accounts", "accounts"},
    {HomeScreen::Devices, "DeviceScreen", "devices", "devices", "devices"},
    {HomeScreen::Networks, "NetworkScreen", "networks", "networks", "networks"},
    {HomeScreen::Services, "ServicesScreen", "services", "services", "services"},
    {HomeScreen::JoinNetwork, "JoinNetworkScreen", "join", "join network", "join-network"},
    {HomeScreen::Wizards, "WizardsScreen", "wizards", "wizards", "wizards"},
    {HomeScreen::Ip, "IpScreen", "ip", "connection status", "ip"},
    {HomeScreen::Settings, "SettingsScreen", "settings", "settings", "settings"},
};

const ScreenInfo& info(HomeScreen screen) {
    for (const auto& entry : kScreens)
        if (entry.screen == screen)
            return entry;
    return kScreens[0];
}

} // namespace

QString homeScreenName(HomeScreen screen) { return QString::fromLatin1(info(screen).name); }

std::optional<HomeScreen> homeScreenByLink(const QString& name) {
    for (const auto& entry : kScreens)
        if (name == QLatin1String(entry.link))
            return entry.screen;
    return std::nullopt;
}

QString homeScreenLink(HomeScreen screen) { return QString::fromLatin1(info(screen).link); }

ScreenRequest homeScreenRequest(HomeScreen screen) {
    const ScreenInfo& entry = info(screen);
    if (screen == HomeScreen::JoinNetwork) {
        // This device; the sync loop picks the new VPN up after the screen.
        const JoinNetworkScreen join{message ? message->device : nullptr, [](Ptr<VPN> vpn) -> QCoro::Task<> {
                                         qCDebug(lcShell).noquote() << "VPN added:" << vpn->name.value_or(QString());
                                         co_return;
                                     }};
        return join.request();
    }
    if (screen == HomeScreen::Account)
        return accountScreenRequest();
    if (screen == HomeScreen::Devices)
        return deviceScreenRequest();
    if (screen == HomeScreen::Networks)
        return networkScreenRequest();
    if (screen == HomeScreen::Services)
        return servicesScreenRequest();
    if (screen == HomeScreen::Settings)
        return settingsScreenRequest();
    if (screen == HomeScreen::Ip)
        return ScreenRequest{QString::fromLatin1(entry.name), kIpPage, {}};
    return placeholder(QString::fromLatin1(entry.name), QString::fromLatin1(entry.title),
                       QStringLiteral("This screen is not available yet."), QString::fromLatin1(entry.helpPage));
}

} // namespace corvane
