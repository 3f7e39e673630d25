#pragma once

// The home page's tray: the context menu that opens, hides and closes the
// window and switches this device's VPN per network, rebuilt from the
// settings file after every change that can affect it; and the page's three
// window operations (show, hide, bring to the front).
//
// The menu, top to bottom: "_open", "_hide", a separator when there is at
// least one network, one checkbox per network of `message.config` (its
// netName, checked when this device's VPN there is enabled), a separator,
// "_exit".

#include "models/message.h"
#include "platform/tray.h"

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace corvane {

class TrayMenu : public QObject {
    Q_OBJECT

public:
    // What the home page fills in; each may be left empty.
    struct Hooks {
        // Rebuilds the home page after a network was switched from the tray.
        std::function<void()> rebuildPage;
    };

    // The icon, a packaged asset, and the tooltip.
    static inline const QString kIconPath = QStringLiteral("assets/corvane-logo-32.ico");
    static inline const QString kToolTip = QStringLiteral("corvane app");
    // "Open" and 30 spaces.
    static inline const QString kOpenLabel = QStringLiteral("Open") + QString(30, QLatin1Char(' '));

    explicit TrayMenu(QObject* parent = nullptr);
    explicit TrayMenu(Hooks hooks, QObject* parent = nullptr);
    ~TrayMenu() override;

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    // Registers this menu as the listener of the tray installed now
    // (platform::tray()): its item clicks run onMenuItemClick without
    // waiting, its icon presses onTrayIconMouseDown. From then on every save
    // of the settings file shows in the menu's checks at the next turn of
    // the event loop (without a read of the file), and every switch of the
    // VPN panel at once. Later calls do nothing.
    void listen();

    // The rebuild: a fresh item list put into trayMenu, the settings file read
    // into `message`, one checkbox per network, then the list handed to the
    // tray. A failing icon or tooltip is only logged. Fails (and the tray
    // keeps the menu it had) when a network holds no VPN of this device.
    // Callers start it without waiting.
    QCoro::Task<> initTray();

    // A picked menu item. "_open" shows the window (not awaited), "_hide"
    // hides it, "_exit" takes the icon away and ends the process through
    // exitZero, other "_" keys do nothing. A network's key: the tray shows
    // the item switched and the other items unchecked at once, and this
    // device's VPN in that network is enabled when the item showed it off
    // and disabled when it showed it on, as the user's own switch (the
    // answers are not read): through the shown VPN panel's switch of that
    // network when there is one (the panel shows it as its own, without a
    // snack bar), else through the tunnel controller. Then the page is
    // rebuilt and initTray started without waiting. A key that names no
    // network of `message` is only logged.
    QCoro::Task<> onMenuItemClick(platform::TrayMenuItem item);
    // The tray shows the network `key` switched `on` and every other one
    // off (a switch that nothing has saved yet), until the next rebuild or
    // save.
    void showSwitch(const QString& key, bool on);
    // A left or right press on the icon: pops the context menu up.
    void onTrayIconMouseDown();
    // "_exit": the icon goes (not awaited) and the process ends through
    // exitZero. SIGTERM and SIGINT end the program here too.
    static void exitProgram();

    // Shows the window, then gives it the focus.
    QCoro::Task<> showWindow();
    QCoro::Task<> hideWindow();
    // Shows and focuses the window without waiting.
    void bringWindowToFront();

    // The current item list: the one the last rebuild started (a rebuild that
    // failed half-way leaves its partial list here while the tray keeps the
    // menu it had).
    const QList<platform::TrayMenuItem>& trayMenu() const { return *m_trayMenu; }

private:
    using ItemList = QList<platform::TrayMenuItem>;

    // The items for `status`, after those in `items`. Fails when a network
    // holds no VPN of this device.
    static void appendItems(ItemList& items, const Message& status);
    // The settings file was saved with `saved`: the menu shows its switches
    // at the next turn of the event loop.
    void followSave(Ptr<Message> saved);
    void showSaved();

    Hooks m_hooks;
    std::shared_ptr<ItemList> m_trayMenu = std::make_shared<ItemList>();
    // Set once listen() has connected to the tray.
    QMetaObject::Connection m_clicks;
    // The last record saved that the menu does not show yet.
    Ptr<Message> m_saved;
    bool m_followPending = false;
};

} // namespace corvane
