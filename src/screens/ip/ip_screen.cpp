/*
 * Fetches the public address, times the service and judges whether traffic leaves through the
 * expected tunnel exit. test() does this in sequence: the address and ping go into the members
 * first, then checkTunnel() finds the expected host and the two are compared. runFix() restarts
 * the tunnel and ends in the same test(). The coroutines write their results into shared members
 * and emit changed() after a batch of them, so the page can show partial results. A screen may be
 * destroyed during a wait, which is why they test a QPointer before touching members again.
 */
#include "screens/ip/ip_screen.h"

#include "api/api.h"
#include "api/vpn_api.h"
#include "platform/ui_service.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/net.h"
#include "widgets/theme.h"

#include <QHostAddress>

#include <cmath>

namespace corvane {

namespace {

const QString kFullTunnel = QStringLiteral("0.0.0.0/0");

// This device's VPN in `config`: the first whose deviceid is `deviceId`.
Ptr<VPN> ownVpnIn(const VPNConfig& config, const QString& deviceId) {
    for (const auto& vpn : config.vpns)
        if (vpn && vpn->deviceid.value_or(QString()) == deviceId)
            return vpn;
    return nullptr;
}

} // namespace

// Times of 10900, 11200 and 12999 microseconds count as 10, 11 and 12, so the result is 11,
// although their exact mean would round to 12.
int meanMilliseconds(const std::array<std::chrono::microseconds, 3>& times) {
    qint64 sum = 0;
    for (const auto time : times)
        sum += std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
    return int(std::lround(double(sum) / double(times.size())));
}

QString endpointHost(const QString& endpoint) {
    // For "[x]:80" the bracket closes at 2 and mid(1, 1) gives "x". Without this branch, a
    // bracketed IPv6 address with no port would be cut at one of its own colons. A missing "]"
    // falls through to the rule below, where "vpn:80" gives "vpn".
    if (endpoint.startsWith(QLatin1Char('['))) {
        const qsizetype close = endpoint.indexOf(QLatin1Char(']'));
        if (close > 0)
            return endpoint.mid(1, close - 1);
    }
    const qsizetype colon = endpoint.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? endpoint : endpoint.left(colon);
}

bool isSameHost(const QString& address, const QString& host) {
    QHostAddress a;
    QHostAddress b;
    // setAddress() fails for a host name, so a name is compared as text, case included, and is not
    // resolved.
    if (a.setAddress(address) && b.setAddress(host))
        return a == b;
    return address == host;
}

IpScreenState::IpScreenState(QObject* parent) : ScreenState(parent) {}

QString IpScreenState::serviceHost() const { return net::networkEnvironment().publicAddressHost; }

void IpScreenState::start() {
    // The flag is set before the test begins, so a second call returns even while the first test
    // is still waiting.
    if (std::exchange(m_started, true))
        return;
    detach(test(), QStringLiteral("connection status test"));
}

void IpScreenState::copyIp() { copy(m_ip, QStringLiteral("ip address copied to clipboard")); }

void IpScreenState::copyStatus() { copy(m_status, QStringLiteral("copied to clipboard")); }

void IpScreenState::copy(const QString& text, const QString& said) {
    ui().copyToClipboard(text);
    SnackBar copied;
    copied.text = said;
    copied.background = Theme::brand();
    copied.duration = getSnackDuration();
    showSnackBar(copied);
}

void IpScreenState::openServiceSite() { ui().openExternal(net::publicAddressServiceUrl()); }

void IpScreenState::fix() { detach(runFix(), QStringLiteral("connection status fix")); }

Ptr<VPN> IpScreenState::enabledVpn() const { return message ? vpnApi().findOurEnabledVPN(*message) : nullptr; }

// Walks the networks in which this device's VPN is enabled until one has a peer that routes
// kFullTunnel, and returns true with that peer's host as the expected one. False means that no
// such peer was found, and test() then makes no address comparison.
bool IpScreenState::checkTunnel() {
    const Ptr<Message> status = api().getSettings();
    if (!status)
        return false;
    const QString deviceId = deviceIdOf(*status);
    for (const auto& config : status->config) {
        if (!config)
            continue;
        const Ptr<VPN> own = ownVpnIn(*config, deviceId);
        if (!own || !own->enable.value_or(false))
            continue;
        m_description = config->description.value_or(QString());
        for (const auto& vpn : config->vpns) {
            if (!vpn)
                continue;
            const Ptr<Settings>& current = vpn->current;
            const QString endpoint = current ? current->endpoint.value_or(QString()) : QString();
            const bool fullTunnel = current && current->allowedIPs && current->allowedIPs->contains(kFullTunnel);
            if (fullTunnel) {
                if (vpn->role.value_or(QString()) == QLatin1String("Ingress"))
                    m_isMultihop = true;
                m_expectedHost = endpointHost(endpoint);
                return true;
            }
            // A provisional host: the search goes on, and a full-tunnel peer found later
            // overwrites it.
            if (vpn->type.value_or(QString()) == QLatin1String("Service"))
                m_expectedHost = endpointHost(endpoint);
        }
    }
    return false;
}

QCoro::Task<> IpScreenState::test() {
    QPointer<IpScreenState> self(this);
    // Taken once, so that the address request and the three timed ones use the same environment.
    const net::NetworkEnvironment env = net::networkEnvironment();
    try {
        net::PublicAddressReply first = co_await net::queryPublicAddressService(env);
        if (!self)
            co_return;
        if (first.statusCode != 200) {
            m_ip = QStringLiteral("failed to fetch ip address");
            m_showFix = false;
            emit changed();
        } else {
            const std::optional<QString> address = net::publicAddressIn(first.body);
            // This exception ends in the outer handler below, which shows the general error text
            // in place of an address.
            if (!address)
                throw Exception(QStringLiteral("the public-address reply holds no ip"));
            m_ip = *address;
            // Announced before the timing, so the address is visible while three more requests
            // run.
            emit changed();
            // A timing request that fails leaves the ping out; the address
            // it did not fetch stays.
            try {
                std::array<std::chrono::microseconds, 3> times{};
                // The requests run one after another, each awaited before the next begins, so
                // their times do not overlap. The first request, which fetched the address, is not
                // part of the mean.
                for (auto& time : times) {
                    net::PublicAddressReply timed = co_await net::queryPublicAddressService(env);
                    if (!self)
                        co_return;
                    time = timed.elapsed;
                }
                m_ping = QString::number(meanMilliseconds(times)) + QStringLiteral(" ms");
            } catch (const std::exception& e) {
                qCDebug(lcShell).noquote() << "public-address timing failed:" << failureText(e);
                if (!self)
                    co_return;
                // A ping left from an earlier test would otherwise stay beside the new address.
                m_ping.clear();
            }
            emit changed();
        }
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << "public-address check failed:" << failureText(e);
        // The exception may arrive after a wait, so the screen can be gone here too.
        if (!self)
            co_return;
        m_ip = QStringLiteral("error fetching ip address");
        m_showFix = false;
        emit changed();
    }

    try {
        // Connected means the tunnel says so, not only the record.
        const Ptr<VPN> vpn = enabledVpn();
        // This turns true just when there is a VPN to ask about, so the code after the check below
        // can use vpn without a null test.
        bool connected = false;
        if (vpn) {
            auto asking = tunnelIsConnected();
            connected = co_await std::move(asking);
            if (!self)
                co_return;
        }
        if (!connected) {
            m_status = QStringLiteral("not connected to corvane vpn");
            m_showFix = false;
            emit changed();
            co_return;
        }
        const bool found = checkTunnel();
        if (vpn->current && vpn->current->enableOnDemand.value_or(false))
            m_isOnDemand = true;
        if (vpn->current && vpn->current->enableApps.value_or(false))
            m_isPerApp = true;
        const QString netName = vpn->netName.value_or(QString());
        // The order decides. A matching address wins over the flags; with a differing one,
        // on-demand and per-app come before multihop, as each explains the difference. The last
        // branch, where nothing explains it, is the one that offers "Fix".
        if (!found) {
            m_status = QStringLiteral("connected to ") + netName;
        } else if (isSameHost(m_ip, m_expectedHost)) {
            m_status = QStringLiteral("connected to ") + netName;
            m_showFix = false;
        } else if (m_isOnDemand) {
            m_status = QStringLiteral("on-demand is enabled for ") + netName;
            m_showFix = false;
        } else if (m_isPerApp) {
            m_status = QStringLiteral("per-app vpn is enabled for ") + netName;
            m_showFix = false;
        } else if (m_isMultihop) {
            m_status = QStringLiteral("** MULTIHOP **");
        } else {
            m_status = QStringLiteral("ip address is incorrect for ") + netName;
            m_showFix = true;
        }
        emit changed();
    } catch (const std::exception& e) {
        // The previous verdict stays on the screen, since the status is assigned after the calls
        // that can fail.
        qCDebug(lcShell).noquote() << "connection status verdict failed:" << failureText(e);
    }
}

QCoro::Task<> IpScreenState::runFix() {
    QPointer<IpScreenState> self(this);
    const Ptr<VPN> vpn = enabledVpn();
    if (!vpn) {
        m_status = QStringLiteral("No VPNs are connected");
        emit changed();
        co_return;
    }
    // Copied into the coroutine, because the pause after the stop may end when the screen no
    // longer exists.
    const Pauses pauses = m_pauses;
    const std::shared_ptr<ProgressDialog> progress = showProgress(QString(), ProgressClosing::ByOwnerOnly);
    try {
        // The screen is not looked at between these steps, so closing it does not leave the
        // restart half done. A failed stop skips the adding and the start, but the test below
        // still runs.
        co_await vpnApi().stopTunnel(vpn);
        co_await delay(pauses.afterStop);
        // The tunnel is started just when adding it reported success.
        const bool installed = co_await vpnApi().addTunnel(vpn);
        if (installed) {
            try {
                co_await vpnApi().startTunnel(vpn);
            } catch (const std::exception& e) {
                qCDebug(lcShell).noquote() << "fix: the tunnel did not start:" << failureText(e);
            }
        }
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << "fix failed:" << failureText(e);
    }
    // The spinner goes in every case: left open over a closed screen, it
    // would cover the window for good.
    if (!self) {
        progress->close();
        co_return;
    }
    // Hides the button before the pause; the test that follows decides whether it returns.
    m_showFix = false;
    emit changed();
    co_await delay(pauses.beforeTest);
    if (self)
        co_await test();
    // Reached also when the screen goes away during the pause or the test, since the coroutine
    // holds the dialog itself.
    progress->close();
}

} // namespace corvane
