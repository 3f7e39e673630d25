#include "platform/display_control.h"

#include "utilities/debug.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QPointer>

namespace corvane {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

// The desktop's screen saver inhibition. The cookie comes back later than the
// hold is taken; a hold released before that is given back on arrival.
class DesktopDisplay : public DisplayControl {
public:
    int holdAwake(const QString& reason) override {
        const int hold = ++m_lastHold;
        // Without a session bus the connection attempt could start one of its
        // own; a desktop session always names its bus.
        if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
            qCInfo(lcShell) << "No session bus: the display may sleep during" << reason;
            return hold;
        }
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            qCInfo(lcShell) << "The session bus is not there: the display may sleep during" << reason;
            return hold;
        }
        QDBusMessage inhibit = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
        inhibit << QCoreApplication::applicationName() << reason;
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(inhibit));
        m_pending.insert(hold, true);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this, hold](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<uint> reply = *w;
            const bool stillHeld = m_pending.take(hold);
            if (reply.isError()) {
                qCInfo(lcShell) << "The screen saver refused to stay off:" << reply.error().message();
                return;
            }
            if (stillHeld)
                m_cookies.insert(hold, reply.value());
            else
                unInhibit(reply.value());
        });
        return hold;
    }

    void releaseAwake(int hold) override {
        if (m_pending.contains(hold)) {
            m_pending[hold] = false;
            return;
        }
        if (m_cookies.contains(hold))
            unInhibit(m_cookies.take(hold));
    }

    void setImmersive(bool) override {}

private:
    static void unInhibit(uint cookie) {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
        message << cookie;
        QDBusConnection::sessionBus().asyncCall(message);
    }

    int m_lastHold = 0;
    // Holds whose cookie has not come yet: still held (true) or released.
    QHash<int, bool> m_pending;
    QHash<int, uint> m_cookies;
};

DisplayControl* installed = nullptr;

} // namespace

DisplayControl& displayControl() {
    static DesktopDisplay desktop;
    return installed ? *installed : desktop;
}

void setDisplayControl(DisplayControl* control) { installed = control; }

} // namespace corvane
