#pragma once

// The ways the program is driven from outside the window besides the tray:
// links of its own URL form (from the system, from the host's deep-link
// channel and from links inside the help pages) and the voice-assistant
// channel. Links open the home page's screens or start and stop this
// device's VPN in a named network; the voice channel switches VPNs directly.
//
// Accepted links (the scheme is not looked at, hosts and segments are
// compared exactly):
// - host "agent": every path segment counts, from the first;
// - the host of the maker's web site (environment().websiteUrl): the
//   segments after a first segment "agent".
// The first segment that counts picks the action: "join", "services",
// "settings", "ip", "about" (only while the page is shown), "networks",
// "devices", "accounts", "wizards". "networks" alone opens the networks
// screen; "networks/<name>/start" and "networks/<name>/stop" switch this
// device's VPN in the network of exactly that name.
//
// The home page owns one DeepLinks: it fills in the hooks, installs the
// voice channel's handler and calls initDeepLinks in its start sequence, and
// calls settingsLoaded once its settings step has run. Everything runs on the
// event-loop thread.

#include "method_channel.h"
#include "platform/link_source.h"
#include "screens/home/home_screens.h"
#include "utilities/async.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>

namespace corvane {

// The host's deep-link channel: "onLink" with the link as text.
inline const QString kDeepLinkChannel = QStringLiteral("com.corvane.agent/deep_link");
// The voice-assistant channel: "connectToNetwork" {"networkName"},
// "disconnectFromNetwork" and "listNetworks".
inline const QString kSiriChannel = QStringLiteral("com.corvane.agent/siri");

// The channels by those names, made on first use.
MethodChannel& deepLinkChannel();
MethodChannel& siriChannel();

class DeepLinks : public QObject {
    Q_OBJECT

public:
    // Opens one of the home page's screens (or its about dialog). The task
    // completes when the screen has closed; links start it without waiting,
    // except the wizards screen, which a link waits for.
    using Screen = std::function<QCoro::Task<>()>;

    // What the home page fills in; each may be left empty (then its link
    // does nothing).
    struct Hooks {
        // The screen that a link names by the same word as the drawer
        // (homeScreenByLink).
        std::function<QCoro::Task<>(HomeScreen)> showScreen;
        Screen showAboutDialog;
        // Rebuild the home page after a network link or a voice command.
        std::function<void()> rebuildPage;
        // Whether the home page is shown; unset: not shown.
        std::function<bool()> pageShown;
    };

    // How long a start or stop link waits for the settings file to be
    // loaded before it is dropped.
    static constexpr std::chrono::minutes kSettingsWait{2};

    explicit DeepLinks(QObject* parent = nullptr);
    ~DeepLinks() override;

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    // The link source to listen to; unset: platform::linkSource() at the
    // time of initDeepLinks. The caller keeps ownership.
    void setLinkSource(platform::LinkSource* source) { m_source = source; }
    void setSettingsWait(std::chrono::milliseconds wait) { m_settingsWait = wait; }

    // Installs handleSiriMethodCall as the handler of the voice channel.
    void installSiriHandler();
    // Sets deepLinkHandler to this object's link handling, installs the
    // deep-link channel's handler, listens to the link source's later links
    // (each handled without waiting; the source's errors are only logged)
    // and starts handling the start link, when there is one, without
    // waiting. A second call replaces the earlier subscription.
    void initDeepLinks();

    // The settings file has been loaded into `message` (or its loading has
    // ended with a failure): start and stop links waiting for it go on.
    void settingsLoaded();
    bool isSettingsLoaded() const { return m_settingsLoaded; }

    // Acts on one link; an empty URL or a link of another form does nothing.
    // A start or stop link waits for settingsLoaded first, and acts only on a
    // network of `message` with exactly that name; it fails when this device
    // has no VPN in that network.
    QCoro::Task<> handleDeepLink(QUrl url);

    // Enables this device's VPN in the first network whose name equals
    // `name` ignoring letter case, and waits for it; for "" starts enabling
    // this device's VPN in the first network without waiting. Then rebuilds
    // the page. Fails when this device has no VPN in the chosen network.
    QCoro::Task<> connectToNetwork(QString name);
    // Disables each of this device's enabled VPNs in turn, starts stopping
    // its tunnel without waiting and rebuilds the page. Stops at the first
    // network without a VPN of this device, with that failure.
    QCoro::Task<> disconnectFromNetwork();

    // The replies of the two channels. The voice channel's commands are
    // started without waiting: their failures reach only the debug log.
    MethodReply handleSiriMethodCall(const QString& method, const QVariant& arguments);
    MethodReply handleDeepLinkMethodCall(const QString& method, const QVariant& arguments);

private:
    void openScreen(HomeScreen screen);
    void rebuildPage();
    QCoro::Task<> networksLink(QStringList segments);
    QCoro::Task<bool> waitForSettings();
    QCoro::Task<> handleInitialLink(QPointer<platform::LinkSource> source);

    Hooks m_hooks;
    QPointer<platform::LinkSource> m_source;
    QMetaObject::Connection m_linkSubscription;
    QMetaObject::Connection m_errorSubscription;
    std::shared_ptr<MethodCallHandler> m_linkChannelHandler;
    std::shared_ptr<MethodCallHandler> m_siriHandler;
    bool m_settingsLoaded = false;
    std::chrono::milliseconds m_settingsWait{kSettingsWait};
    // Shared with the waits, so that a wait outliving this object still ends
    // at its bound.
    std::shared_ptr<Waker> m_settingsWaker = std::make_shared<Waker>();
};

} // namespace corvane
