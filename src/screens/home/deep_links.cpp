/*
 * Links and voice-assistant calls arrive here and become screen openings or VPN switches. Links
 * from the global handler, the host's channel, the link source and the program's start all meet in
 * handleDeepLink, which cuts the URL into segments and chooses by the first one; voice calls go
 * through handleSiriMethodCall to coroutines that switch VPNs directly. Work is mostly detached,
 * so the channels reply before it ends. Coroutines that touch members after an await hold a
 * QPointer to this object and test it first, because the object may be destroyed meanwhile. The
 * global `message` supplies the networks acted on.
 */
#include "screens/home/deep_links.h"

#include "api/api.h"
#include "api/vpn_api.h"
#include "platform/link_source.h"
#include "screens/home/link_segments.h"
#include "screens/home/user_actions.h"
#include "utilities/debug.h"
#include "widgets/appbar.h"

#include <QCoroSignal>
#include <QVariantList>
#include <QVariantMap>

namespace corvane {

namespace {

// The process's deep-link handler is this object's while it lives.
DeepLinks* handlerOwner = nullptr;

// The voice channel's enable of `ours` in `status`, as a user's switch that
// the VPN panel is told of.
QCoro::Task<> enableAsUser(Ptr<VPN> ours, Ptr<Message> status) {
    // As a local of the coroutine it exists before the enabling starts and lasts until the
    // announcement has finished. If enabling throws, nothing is announced.
    UserSwitch userSwitch(status);
    auto enabling = vpnApi().enable(ours, status);
    co_await std::move(enabling);
    auto announcing = userSwitch.announce();
    co_await std::move(announcing);
}

// The channels' handlers: they answer for the DeepLinks that installed them
// while it lives.
class LinkChannelHandler : public MethodCallHandler {
public:
    explicit LinkChannelHandler(DeepLinks* links) : m_links(links) {}
    QCoro::Task<MethodReply> handleMethodCall(QString method, QVariant arguments) override {
        MethodReply reply =
            m_links ? m_links->handleDeepLinkMethodCall(method, arguments) : MethodReply::success(QVariant());
        // The reply is already complete here. Commands were only started, so success does not mean
        // that they have finished.
        co_return reply;
    }

private:
    // Becomes null when the DeepLinks is destroyed, since a shared handler may be kept alive
    // elsewhere for longer.
    QPointer<DeepLinks> m_links;
};

class SiriChannelHandler : public MethodCallHandler {
public:
    explicit SiriChannelHandler(DeepLinks* links) : m_links(links) {}
    QCoro::Task<MethodReply> handleMethodCall(QString method, QVariant arguments) override {
        // Once the DeepLinks is gone this channel answers "not implemented", while the link
        // channel above still answers success.
        MethodReply reply =
            m_links ? m_links->handleSiriMethodCall(method, arguments) : MethodReply::notImplemented();
        co_return reply;
    }

private:
    QPointer<DeepLinks> m_links;
};

} // namespace

MethodChannel& deepLinkChannel() {
    static MethodChannel channel(kDeepLinkChannel);
    return channel;
}

MethodChannel& siriChannel() {
    static MethodChannel channel(kSiriChannel);
    return channel;
}

DeepLinks::DeepLinks(QObject* parent) : QObject(parent) {}

DeepLinks::~DeepLinks() {
    // Clears the channel only if the handler there is still this object's. Without the comparison,
    // destroying an old DeepLinks would remove the handler that a newer one has installed.
    if (m_linkChannelHandler && MethodChannel::handler(kDeepLinkChannel) == m_linkChannelHandler)
        MethodChannel::setHandler(kDeepLinkChannel, nullptr);
    if (m_siriHandler && MethodChannel::handler(kSiriChannel) == m_siriHandler)
        MethodChannel::setHandler(kSiriChannel, nullptr);
    // The stored lambda cannot be compared to learn whose it is, so handlerOwner settles that.
    if (handlerOwner == this) {
        handlerOwner = nullptr;
        deepLinkHandler = nullptr;
    }
}

void DeepLinks::installSiriHandler() {
    m_siriHandler = std::make_shared<SiriChannelHandler>(this);
    MethodChannel::setHandler(kSiriChannel, m_siriHandler);
}

void DeepLinks::initDeepLinks() {
    QPointer<DeepLinks> self(this);
    // The handler is global and could be called after this object has gone, hence the guarded
    // pointer instead of a plain `this`.
    deepLinkHandler = [self](QUrl url) {
        if (self)
            detach(self->handleDeepLink(std::move(url)), QStringLiteral("deep link"));
    };
    handlerOwner = this;

    m_linkChannelHandler = std::make_shared<LinkChannelHandler>(this);
    MethodChannel::setHandler(kDeepLinkChannel, m_linkChannelHandler);

    // On the first call both connections are still empty, and disconnecting an empty one does
    // nothing.
    disconnect(m_linkSubscription);
    disconnect(m_errorSubscription);
    // The pointer is guarded, so a source that was set but has been destroyed since also falls
    // back to the platform's.
    platform::LinkSource* source = m_source ? m_source.data() : &platform::linkSource();
    m_linkSubscription = connect(source, &platform::LinkSource::linkReceived, this, [this](QUrl url) {
        detach(handleDeepLink(std::move(url)), QStringLiteral("deep link"));
    });
    m_errorSubscription = connect(source, &platform::LinkSource::failed, this, [](const QString& text) {
        qCWarning(lcShell).noquote() << "the link source failed:" << text;
    });
    // Comes after the connections, so a link received while the start link is still being read is
    // not missed.
    detach(handleInitialLink(source), QStringLiteral("start link"));
}

QCoro::Task<> DeepLinks::handleInitialLink(QPointer<platform::LinkSource> source) {
    QPointer<DeepLinks> self(this);
    if (!source)
        co_return;
    QUrl link;
    try {
        link = co_await source->initialLink();
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "the start link could not be read:" << failureText(e);
        co_return;
    }
    // An empty link means that the program was started without one.
    if (!self || link.isEmpty())
        co_return;
    detach(handleDeepLink(link), QStringLiteral("start link"));
}

void DeepLinks::settingsLoaded() {
    // Set before waking, because a resumed wait reads the flag to decide its answer.
    m_settingsLoaded = true;
    m_settingsWaker->wake();
}

QCoro::Task<bool> DeepLinks::waitForSettings() {
    QPointer<DeepLinks> self(this);
    if (m_settingsLoaded)
        co_return true;
    // The local copy keeps the waker alive through the wait even if this object is destroyed.
    const std::shared_ptr<Waker> waker = m_settingsWaker;
    auto waiting = waker->wait(m_settingsWait);
    co_await std::move(waiting);
    // The order matters: the member may be read only while the object exists. False covers both a
    // timeout and a destroyed object.
    co_return self&& m_settingsLoaded;
}

void DeepLinks::openScreen(HomeScreen screen) {
    if (m_hooks.showScreen)
        detach(m_hooks.showScreen(screen), homeScreenName(screen));
}

void DeepLinks::rebuildPage() {
    if (m_hooks.rebuildPage)
        m_hooks.rebuildPage();
}

QCoro::Task<> DeepLinks::handleDeepLink(QUrl url) {
    if (url.isEmpty())
        co_return;
    const QStringList segments = linkActionSegments(url);
    if (segments.isEmpty())
        co_return;
    const QString& first = segments.first();
    // Empty when the word names no screen. An empty optional equals no HomeScreen value, so the
    // comparisons below need no separate test.
    const std::optional<HomeScreen> screen = homeScreenByLink(first);
    if (first == QLatin1String("about")) {
        if (m_hooks.pageShown && m_hooks.pageShown() && m_hooks.showAboutDialog)
            detach(m_hooks.showAboutDialog(), QStringLiteral("about dialog"));
    } else if (screen == HomeScreen::Networks) {
        co_await networksLink(segments);
    } else if (screen == HomeScreen::Wizards) {
        if (m_hooks.showScreen) {
            auto showing = m_hooks.showScreen(HomeScreen::Wizards);
            co_await std::move(showing);
        }
    } else if (screen) {
        openScreen(*screen);
    } else {
        // Cut to 64 characters, as a link comes from outside and may be of any length.
        qCInfo(lcShell).noquote() << "a link names nothing known:" << first.left(64);
    }
}

QCoro::Task<> DeepLinks::networksLink(QStringList segments) {
    if (segments.size() == 1) {
        openScreen(HomeScreen::Networks);
        co_return;
    }
    // A name without an action, such as "networks/office", does nothing.
    if (segments.size() == 2)
        co_return;
    // For "networks/office/start" the name is "office" and the action "start"; further segments
    // are ignored. An action other than start or stop switches nothing but still rebuilds the
    // page.
    const QString netName = segments[1];
    const QString action = segments[2];
    QPointer<DeepLinks> self(this);
    if (action == QLatin1String("start") || action == QLatin1String("stop")) {
        // A link given at start-up arrives while the settings file is still
        // being read: acting on the default record would save it over the
        // file.
        const bool loaded = co_await waitForSettings();
        if (!self)
            co_return;
        if (!loaded) {
            qCWarning(lcShell) << "the settings were not loaded in time; a network link is dropped";
            co_return;
        }
        // Read after the wait, since loading the settings may change what `message` points to. The
        // local pointer keeps that record alive during the switch.
        Ptr<Message> status = message;
        if (!status || networkIndex(*status, netName) < 0) {
            qCInfo(lcShell).noquote() << "a link names no network of this device:" << netName.left(64);
            co_return;
        }
        {
            // The inner block ends the switch before the listeners are notified. An exception from
            // start or stop leaves the coroutine, skipping the save, the notification and the
            // rebuild.
            UserSwitch userSwitch(status);
            if (action == QLatin1String("start")) {
                auto starting = vpnApi().start(netName, status);
                co_await std::move(starting);
            } else {
                auto stopping = vpnApi().stop(netName, status);
                co_await std::move(stopping);
            }
            auto announcing = userSwitch.announce();
            co_await std::move(announcing);
            api().saveSettings(message);
        }
        // The sync run that this starts comes after the switch.
        api().notifyListeners(message);
    }
    if (self)
        rebuildPage();
}

QCoro::Task<> DeepLinks::connectToNetwork(QString name) {
    QPointer<DeepLinks> self(this);
    const Ptr<Message> status = message;
    if (!status)
        co_return;
    const QString deviceId = deviceIdOf(*status);
    // Held as a local value so that the loop does not run over the message's own list, which could
    // change during an await.
    const RecordList<VPNConfig> networks = status->config;
    for (const auto& network : networks) {
        // A network without a name compares as "". Of two names differing only in case, such as
        // "Home" and "home", the first listed wins because of the break.
        if (network->netName.value_or(QString()).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const Ptr<VPN> ours = vpnApi().findOurVPN(deviceId, network->vpns);
        auto enabling = enableAsUser(ours, status);
        co_await std::move(enabling);
        break;
    }
    if (name.isEmpty() && !networks.isEmpty()) {
        const Ptr<VPN> ours = vpnApi().findOurVPN(deviceId, networks.first()->vpns);
        detach(enableAsUser(ours, status), QStringLiteral("enable the first network"));
    }
    // Reached also when no network matched.
    if (self)
        rebuildPage();
}

QCoro::Task<> DeepLinks::disconnectFromNetwork() {
    QPointer<DeepLinks> self(this);
    const Ptr<Message> status = message;
    if (!status)
        co_return;
    const QString deviceId = deviceIdOf(*status);
    const RecordList<VPNConfig> networks = status->config;
    // One switch spans the whole loop and is announced after each VPN that was disabled.
    UserSwitch userSwitch(status);
    for (const auto& network : networks) {
        const Ptr<VPN> ours = vpnApi().findOurVPN(deviceId, network->vpns);
        // An unset `enable` counts as off, so that VPN is skipped.
        if (!ours->enable.value_or(false))
            continue;
        auto disabling = vpnApi().disable(ours, status);
        co_await std::move(disabling);
        detach(vpnApi().stopTunnel(ours), QStringLiteral("stopTunnel"));
        auto announcing = userSwitch.announce();
        co_await std::move(announcing);
        // The loop itself uses only locals, so the remaining VPNs are still disabled if this
        // object is destroyed midway; just the rebuild needs it.
        if (self)
            rebuildPage();
    }
}

MethodReply DeepLinks::handleSiriMethodCall(const QString& method, const QVariant& arguments) {
    if (method == QLatin1String("connectToNetwork")) {
        const QVariant name = arguments.toMap().value(QStringLiteral("networkName"));
        // Types are checked strictly: a number is refused rather than converted, and a missing key
        // gives an invalid value and the same error. An empty text passes and selects the first
        // network.
        if (arguments.typeId() != QMetaType::QVariantMap || name.typeId() != QMetaType::QString)
            return MethodReply::error(QStringLiteral("error"),
                                      QStringLiteral("connectToNetwork needs the text networkName"));
        detach(connectToNetwork(name.toString()), QStringLiteral("connectToNetwork"));
        return MethodReply::success();
    }
    if (method == QLatin1String("disconnectFromNetwork")) {
        detach(disconnectFromNetwork(), QStringLiteral("disconnectFromNetwork"));
        return MethodReply::success();
    }
    if (method == QLatin1String("listNetworks")) {
        // Stays empty, and is still a success, while there is no message.
        QVariantList networks;
        if (message) {
            for (const auto& network : message->config) {
                QVariantMap entry;
                // The "id" is the network's name, the value that connectToNetwork compares with;
                // "name" carries the description.
                entry.insert(QStringLiteral("id"), network->netName.value_or(QString()));
                entry.insert(QStringLiteral("name"), network->description.value_or(QString()));
                networks.append(entry);
            }
        }
        return MethodReply::success(networks);
    }
    return MethodReply::notImplemented();
}

MethodReply DeepLinks::handleDeepLinkMethodCall(const QString& method, const QVariant& arguments) {
    if (method == QLatin1String("onLink")) {
        if (arguments.typeId() != QMetaType::QString)
            return MethodReply::error(QStringLiteral("error"),
                                      QStringLiteral("onLink needs the link as text"));
        // Strict parsing refuses malformed text, such as a stray percent sign, that the default
        // mode would repair. Empty text is not a valid URL either and gets the error below.
        const QUrl url(arguments.toString(), QUrl::StrictMode);
        if (!url.isValid())
            return MethodReply::error(QStringLiteral("error"), QStringLiteral("onLink got no valid link"));
        detach(handleDeepLink(url), QStringLiteral("deep link"));
    }
    // Methods other than "onLink" also end here and are answered with success.
    return MethodReply::success();
}

} // namespace corvane
