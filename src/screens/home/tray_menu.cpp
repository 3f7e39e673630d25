#include "screens/home/tray_menu.h"

#include "api/api.h"
#include "api/vpn_api.h"
#include "platform/single_instance.h"
#include "platform/window_control.h"
#include "screens/home/user_actions.h"
#include "screens/home/vpn_panel/vpn_panel_state.h"
#include "screens/home/vpn_panel/vpn_switch.h"
#include "utilities/async.h"
#include "utilities/debug.h"

#include <QPointer>

#include <algorithm>

namespace corvane {

using platform::TrayMenuItem;

TrayMenu::TrayMenu(QObject* parent) : QObject(parent) {}

TrayMenu::TrayMenu(Hooks hooks, QObject* parent) : QObject(parent), m_hooks(std::move(hooks)) {}

TrayMenu::~TrayMenu() = default;

namespace {

// Whether the tray shows `a` as it shows `b` (the ids aside).
bool showsAlike(const QList<TrayMenuItem>& a, const QList<TrayMenuItem>& b) {
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(), [](const TrayMenuItem& x, const TrayMenuItem& y) {
        return x.key == y.key && x.type == y.type && x.label == y.label && x.checked == y.checked &&
               x.disabled == y.disabled;
    });
}

// The network `key` checked as `on` in `items`, every other one unchecked.
void showClicked(QList<TrayMenuItem>& items, const QString& key, bool on) {
    for (TrayMenuItem& item : items)
        if (item.type == platform::TrayItemType::Checkbox)
            item.checked = item.key == key && on;
}

// The switch of `vpn` (by its id: a rebuild of the menu replaces the
// current record, and the panel holds the one it drew from until its next
// redraw) in the VPN panel that is shown; null when there is none.
VpnSwitchState* panelSwitchOf(const VPN& vpn) {
    VpnExpansionPanelState* panel = vpnPanelKey.data();
    if (!panel || !panel->isShown() || !panel->inStep() || !vpn.id)
        return nullptr;
    const RecordList<VPN>& ours = panel->ourVpns();
    for (int i = 0; i < ours.size(); ++i) {
        if (!ours[i] || ours[i]->id != vpn.id)
            continue;
        VpnSwitchState* control = panel->switchAt(i);
        return control && control->vpn() == ours[i] ? control : nullptr;
    }
    return nullptr;
}

} // namespace

void TrayMenu::listen() {
    if (m_clicks)
        return;
    // Every switch written to the settings file shows in the menu at once:
    // a wizard's pause and resume, a sync run, the panel, a link.
    connect(&api(), &Api::settingsSaved, this, &TrayMenu::followSave);
    trayShowsSwitch = [self = QPointer<TrayMenu>(this)](const QString& netName, bool on) {
        if (self)
            self->showSwitch(netName, on);
    };
    platform::Tray* source = &platform::tray();
    m_clicks = connect(source, &platform::Tray::menuItemClicked, this,
                       [this](const TrayMenuItem& item) { detach(onMenuItemClick(item), QStringLiteral("tray click")); });
    connect(source, &platform::Tray::iconPressed, this, [this](platform::TrayButton) {
        // Both buttons pop the menu up.
        onTrayIconMouseDown();
    });
}

QCoro::Task<> TrayMenu::initTray() {
    QPointer<TrayMenu> self(this);
    auto items = std::make_shared<ItemList>();
    const int actionsAtStart = userActionGeneration;

    try {
        const QString icon = kIconPath;
        co_await platform::tray().setIcon(icon);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "the tray icon could not be set:" << failureText(e);
    }
    try {
        const QString tip = kToolTip;
        co_await platform::tray().setToolTip(tip);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "the tray tooltip could not be set:" << failureText(e);
    }
    if (!self)
        co_return;

    m_trayMenu = items;

    // The menu shows the settings file as it reads now, and the current
    // record becomes that file's (loadSettings makes it so), except when a
    // user's switch overlapped the rebuild: the file may have been read
    // before the switch saved, and the switch goes on with the record it
    // started on, which stays the current one (its end rebuilds the menu).
    const Ptr<Message> current = message;
    Ptr<Message> loaded = co_await api().loadSettings();
    if (message == loaded && userActedSince(actionsAtStart))
        message = current;
    // A menu that went away meanwhile builds nothing.
    if (!self)
        co_return;

    // Fails for a network without this device: the tray keeps the menu it
    // had.
    appendItems(*items, *loaded);

    // This rebuild hands its own list: an overlapping rebuild that started
    // later may have put another one into trayMenu meanwhile, and it hands
    // that one when it ends, so the last to finish wins.
    const ItemList menu = *items;
    co_await platform::tray().setContextMenu(menu);
}

void TrayMenu::appendItems(ItemList& items, const Message& status) {
    items.append(TrayMenuItem::normal(QStringLiteral("_open"), kOpenLabel));
    items.append(TrayMenuItem::normal(QStringLiteral("_hide"), QStringLiteral("Hide")));
    if (!status.config.isEmpty()) {
        items.append(TrayMenuItem::separator());
        const QString deviceId = deviceIdOf(status);
        for (const auto& config : status.config) {
            const Ptr<VPN> ours = vpnApi().findOurVPN(deviceId, config->vpns);
            const QString netName = config->netName.value_or(QString());
            items.append(TrayMenuItem::checkbox(netName, netName, ours->enable.value_or(false)));
        }
    }
    items.append(TrayMenuItem::separator());
    items.append(TrayMenuItem::normal(QStringLiteral("_exit"), QStringLiteral("Exit")));
}

void TrayMenu::followSave(Ptr<Message> saved) {
    m_saved = std::move(saved);
    if (m_followPending)
        return;
    // Once per turn of the event loop, however many saves it made.
    m_followPending = true;
    QMetaObject::invokeMethod(this, &TrayMenu::showSaved, Qt::QueuedConnection);
}

void TrayMenu::showSaved() {
    m_followPending = false;
    const Ptr<Message> saved = std::exchange(m_saved, nullptr);
    if (!saved)
        return;
    auto items = std::make_shared<ItemList>();
    try {
        appendItems(*items, *saved);
    } catch (const std::exception& e) {
        qCInfo(lcShell).noquote() << "the tray keeps its menu:" << failureText(e);
        return;
    }
    // A save that changed nothing the menu shows leaves it as it is (an
    // open menu is not made again under the pointer).
    if (showsAlike(*items, platform::tray().contextMenu()))
        return;
    m_trayMenu = items;
    const ItemList menu = *items;
    detach(platform::tray().setContextMenu(menu), QStringLiteral("tray menu"));
}

QCoro::Task<> TrayMenu::onMenuItemClick(TrayMenuItem item) {
    QPointer<TrayMenu> self(this);
    const QString key = item.key;
    // What the item showed when it was clicked: the click asks for the
    // other, whatever the record reads by now.
    const bool shownOn = item.checked;

    if (key == QLatin1String("_open")) {
        detach(showWindow(), QStringLiteral("show window"));
        co_return;
    }
    if (key == QLatin1String("_hide")) {
        co_await hideWindow();
        co_return;
    }
    if (key == QLatin1String("_exit")) {
        exitProgram();
        co_return;
    }
    if (key.startsWith(QLatin1Char('_')))
        co_return;

    // Only the networks of the current record are switched.
    if (networkIndex(*api().getSettings(), key) < 0) {
        qCWarning(lcShell).noquote() << "a tray click on" << key << "which names no network of this device";
        co_return;
    }

    // The walk holds the list it started on; a rebuild meanwhile puts a new
    // one into trayMenu without touching this one.
    const std::shared_ptr<ItemList> items = m_trayMenu;
    {
        const Ptr<Message> status = api().getSettings();
        UserSwitch userSwitch(status);
        const QString deviceId = deviceIdOf(*status);
        // The tray shows the switch at once, as the panel does, also while
        // the tunnel's side is waited on (pkexec may ask for a password): a
        // second click on the item asks for the other again.
        showClicked(*items, key, !shownOn);
        showSwitch(key, !shownOn);

        const RecordList<VPNConfig> networks = status->config;
        for (const auto& config : networks) {
            if (config->netName != key)
                continue;
            const Ptr<VPN> ours = vpnApi().findOurVPN(deviceId, config->vpns);
            if (VpnSwitchState* control = panelSwitchOf(*ours)) {
                // The panel's own switch of that network, so that it shows
                // the change and the wait as its own.
                co_await control->change(!shownOn, VpnSwitchState::From::Tray);
            } else if (!shownOn) {
                co_await vpnApi().enable(ours, status, SwitchCause::UsersSwitch);
            } else {
                // Also when the record reads off already (a wizard's pause
                // took it down): the user's choice ends that pause.
                co_await vpnApi().disable(ours, status, SwitchCause::UsersSwitch);
            }
        }
        // The VPN panel shows a switch it did not make at once.
        auto announcing = userSwitch.announce();
        co_await std::move(announcing);
    }
    if (!self)
        co_return;

    if (m_hooks.rebuildPage)
        m_hooks.rebuildPage();
    detach(initTray(), QStringLiteral("tray menu"));
}

void TrayMenu::showSwitch(const QString& key, bool on) {
    ItemList menu = platform::tray().contextMenu();
    showClicked(menu, key, on);
    if (showsAlike(menu, platform::tray().contextMenu()))
        return;
    detach(platform::tray().setContextMenu(menu), QStringLiteral("tray menu"));
}

void TrayMenu::exitProgram() {
    detach(platform::tray().destroy(), QStringLiteral("remove tray icon"));
    exitZero();
}

void TrayMenu::onTrayIconMouseDown() { platform::tray().popUpContextMenu(); }

QCoro::Task<> TrayMenu::showWindow() {
    co_await platform::showMainWindow();
    co_await platform::focusMainWindow();
}

QCoro::Task<> TrayMenu::hideWindow() { co_await platform::hideMainWindow(); }

void TrayMenu::bringWindowToFront() {
    detach(platform::showMainWindow(), QStringLiteral("show window"));
    detach(platform::focusMainWindow(), QStringLiteral("focus window"));
}

} // namespace corvane
