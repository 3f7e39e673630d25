#pragma once

// The home page's state: the start sequence that runs once after the page's
// first frame (single instance, settings, version text, this device's enabled
// tunnel, then the tray and the update check), the account-client listener,
// and the values the page's view binds to.

#include "models/message.h"
#include "screens/home/sync_loop.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

namespace corvane {

namespace platform {
class InstanceServer;
}

class HomePageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The program's version, "+" and its build number; "Unknown" until read.
    Q_PROPERTY(QString versionText READ versionText NOTIFY versionTextChanged)
    // The start sequence has loaded the settings; the body shows `message`.
    Q_PROPERTY(bool loaded READ loaded NOTIFY messageRefreshed)

public:
    // The steps that the tray, deep links, calls, the sync loop and the
    // update check fill in; each is started without waiting unless said.
    struct Steps {
        std::function<void()> initDeepLinks;
        std::function<void()> setUpCallListeners;
        std::function<void()> initTray;
        // Re-initialises the VPN panel; unset: the shown panel's initialize.
        std::function<void()> initializePanel;
        // A sync run for the account client's listener; unset: this page's
        // own sync loop.
        std::function<void(Ptr<Message>)> onRefresh;
        std::function<void()> showUpdates;
    };

    explicit HomePageState(QObject* parent = nullptr);
    ~HomePageState() override;

    QString versionText() const { return m_versionText; }
    bool loaded() const { return m_loaded; }
    bool tunnelStarted() const { return m_tunnelStarted; }

    // Runs the start sequence once; later calls do nothing.
    Q_INVOKABLE void start();
    // The refresh button and pull-to-refresh: one sync run.
    Q_INVOKABLE void refresh() { m_sync.refresh(); }
    SyncLoop& syncLoop() { return m_sync; }
    QCoro::Task<> doHeavyLifting();

    // The link this process was started with, handed to a running instance.
    void setStartLink(QUrl link) { m_startLink = std::move(link); }
    void setSteps(Steps steps) { m_steps = std::move(steps); }
    // The pause between tries of the tunnel installation at start.
    void setInstallPause(std::chrono::milliseconds pause) { m_installPause = pause; }
    static constexpr int kInstallAttempts = 5;
    static constexpr std::chrono::seconds kUpdateCheckDelay{30};

signals:
    void versionTextChanged();
    void messageRefreshed();
    // A later start asked for the window.
    void raiseRequested();
    // A later start handed on its link.
    void linkReceived(QUrl url);
    // The first start: the feature tour runs over the floating button, then
    // the menu button.
    void tourRequested();

private:
    QCoro::Task<> initializeSettings();
    void readVersion();
    QCoro::Task<> talkToWireGuard();
    void apiListener(Ptr<Message> msg);
    void refreshMessageFuture();

    Steps m_steps;
    QUrl m_startLink;
    QString m_versionText = QStringLiteral("Unknown");
    bool m_started = false;
    bool m_loaded = false;
    bool m_tunnelStarted = false;
    std::chrono::milliseconds m_installPause{std::chrono::seconds(2)};
    QPointer<platform::InstanceServer> m_instanceServer;
    SyncLoop m_sync;
    QTimer m_updateTimer;
};

} // namespace corvane
