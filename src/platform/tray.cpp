/*
 * Keeps one current tray for the program and drives the desktop's icon and menu through Qt.
 * Callers build menu items, each with its own id, and pass them to setContextMenu, which stores
 * the list and hands it to the current implementation to draw. A chosen menu entry comes back as
 * an id, and reportClick turns it into the stored item and emits it. Until a tray is installed, an
 * in-memory fallback only logs, so callers need no null check.
 */
#include "platform/tray.h"

#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include <QAction>
#include <QCursor>
#include <QDir>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QSystemTrayIcon>

namespace corvane::platform {

namespace {

// Ids start at 1 and rise across all menus, so an id from a replaced menu does not match an item
// made later. The counter has no lock: make items on one thread.
int nextItemId() {
    static int last = 0;
    return ++last;
}

// Keeps what it is asked in memory and logs it: the tray before one is
// installed.
class MemoryTray final : public Tray {
public:
    QCoro::Task<> setIcon(QString path) override {
        qCDebug(lcShell).noquote() << "no tray installed; icon" << path;
        co_return;
    }
    QCoro::Task<> setToolTip(QString text) override {
        qCDebug(lcShell).noquote() << "no tray installed; tooltip" << text;
        co_return;
    }
    void popUpContextMenu() override { qCDebug(lcShell) << "no tray installed; no menu to pop up"; }
    QCoro::Task<> destroy() override { co_return; }

protected:
    QCoro::Task<> applyContextMenu(QList<TrayMenuItem> items) override {
        qCDebug(lcShell) << "no tray installed; menu of" << items.size() << "items";
        co_return;
    }
};

Tray& fallbackTray() {
    static MemoryTray fallback;
    return fallback;
}

// Returns the pointer by reference so that setTray can assign through it. The static is set on
// first use, so the fallback is there however early tray() is called.
Tray*& installed() {
    static Tray* current = &fallbackTray();
    return current;
}

// A relative path names a packaged asset under the resource root.
QString resolveIconPath(const QString& path) {
    // For example, "icons/on.png" becomes ":/icons/on.png", while ":/on.png" and "/tmp/on.png"
    // stay as they are.
    if (path.startsWith(QLatin1Char(':')) || QDir::isAbsolutePath(path))
        return path;
    return QStringLiteral(":/") + path;
}

} // namespace

TrayMenuItem TrayMenuItem::normal(QString key, QString label) {
    TrayMenuItem item;
    item.key = std::move(key);
    item.type = TrayItemType::Normal;
    item.label = std::move(label);
    item.id = nextItemId();
    return item;
}

TrayMenuItem TrayMenuItem::checkbox(QString key, QString label, bool checked) {
    TrayMenuItem item;
    item.key = std::move(key);
    item.type = TrayItemType::Checkbox;
    item.label = std::move(label);
    item.checked = checked;
    item.id = nextItemId();
    return item;
}

TrayMenuItem TrayMenuItem::separator() {
    TrayMenuItem item;
    item.type = TrayItemType::Separator;
    item.disabled = true;
    item.id = nextItemId();
    return item;
}

QCoro::Task<> Tray::setContextMenu(QList<TrayMenuItem> items) {
    // Stored before it is applied, so a click finds its item as soon as the new menu is up.
    m_menu = items;
    co_await applyContextMenu(std::move(items));
}

void Tray::reportClick(int id) {
    for (const TrayMenuItem& item : m_menu) {
        if (item.id == id) {
            // A copy, because a slot may set a new menu and so replace the list that `item` refers
            // to. Returning right after the emit keeps the loop off that changed list.
            const TrayMenuItem clicked = item;
            emit menuItemClicked(clicked);
            return;
        }
    }
    qCWarning(lcShell) << "a click on tray menu item" << id << "that the menu does not hold";
}

Tray& tray() { return *installed(); }

// Takes no ownership: the caller keeps `tray` alive until another one, or null, is set.
void setTray(Tray* tray) { installed() = tray ? tray : &fallbackTray(); }

// ---- LinuxTray ----------------------------------------------------------------

LinuxTray::LinuxTray(QObject* parent) : Tray(parent) {}

LinuxTray::~LinuxTray() {
    if (m_icon)
        m_icon->hide();
}

void LinuxTray::ensureWidgets() {
    // Made on first use: the menu is the program's first widget, and the
    // widget style and the tray's look-up wait until the window is up.
    if (m_icon)
        return;
    m_icon = std::make_unique<QSystemTrayIcon>();
    m_menu = std::make_unique<QMenu>();
    // The program pops the menu up itself (popUpContextMenu), so the icon gets
    // no menu of its own and a right press shows one menu, not two.
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            reportIconPress(TrayButton::Left);
        else if (reason == QSystemTrayIcon::Context)
            reportIconPress(TrayButton::Right);
    });
}

bool LinuxTray::systemTrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool LinuxTray::trayPresent() {
    if (systemTrayAvailable())
        return true;
    // Only the message is limited to once; availability is asked anew on each call, so a tray that
    // appears later is used.
    if (!m_absenceLogged) {
        m_absenceLogged = true;
        qCInfo(lcShell) << "this desktop has no system tray; the tray menu is kept in memory only";
    }
    return false;
}

QCoro::Task<> LinuxTray::setIcon(QString path) {
    const QString file = resolveIconPath(path);
    QImageReader reader(file);
    // QIcon reports no error for a bad file, so it is checked here, before the shown icon is
    // touched.
    if (!reader.canRead())
        throw Exception(QStringLiteral("the tray icon cannot be read: ") + path);
    ensureWidgets();
    m_icon->setIcon(QIcon(file));
    if (trayPresent())
        m_icon->show();
    co_return;
}

QCoro::Task<> LinuxTray::setToolTip(QString text) {
    ensureWidgets();
    m_icon->setToolTip(text);
    co_return;
}

QCoro::Task<> LinuxTray::applyContextMenu(QList<TrayMenuItem> items) {
    ensureWidgets();
    // Clearing also deletes the menu's own old actions, and their click connections go with them.
    m_menu->clear();
    for (const TrayMenuItem& item : items) {
        if (item.type == TrayItemType::Separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(item.label);
        action->setEnabled(!item.disabled);
        if (item.type == TrayItemType::Checkbox) {
            // Qt flips the tick on a click, but the stored item keeps the `checked` value it was
            // given, and that is what menuItemClicked carries.
            action->setCheckable(true);
            action->setChecked(item.checked);
        }
        const int id = item.id;
        connect(action, &QAction::triggered, this, [this, id] { reportClick(id); });
    }
    // Says once that nothing is shown when there is no tray.
    trayPresent();
    co_return;
}

void LinuxTray::popUpContextMenu() {
    if (!trayPresent())
        return;
    ensureWidgets();
    if (!m_menu->isVisible())
        m_menu->popup(QCursor::pos());
}

QCoro::Task<> LinuxTray::destroy() {
    // Only hides: the widgets stay, and a later setIcon can show the icon again.
    if (m_icon)
        m_icon->hide();
    co_return;
}

} // namespace corvane::platform
