/*
 * Runs the form that creates a VPN for one device on one network. start() launches load(), which
 * reads the settings, registers this device if it is not registered yet, and fills m_networks with
 * the networks still open to it. Typing or choosing changes the name through setDnsName(), and
 * join() checks the form before joinNetwork() sends the VPN. The screen must be set before
 * start(), as load() throws without a device. Both coroutines hold a QPointer to the screen,
 * because it can be destroyed while they wait.
 */
#include "screens/join/join_network_screen.h"

#include "api/api.h"
#include "api/vpn_api.h"
#include "platform/ui_service.h"
#include "screens/kit/record_text.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "widgets/theme.h"

#include <QSet>
#include <QVariantMap>

#include <algorithm>

namespace corvane {

namespace {

const QString kDnsNameRule = QStringLiteral("please enter a valid dns name");
const QString kNetworkRule = QStringLiteral("please select a network");

// The opener's callback with the created VPN. The callback is kept in this
// coroutine's frame for as long as the task it started runs.
QCoro::Task<> tellOpener(JoinNetworkScreen::OnJoined onJoined, Ptr<VPN> vpn) {
    auto telling = onJoined(std::move(vpn));
    co_await std::move(telling);
}

// The ids of the networks that `device` has joined: those of its VPN list,
// or, for this device without one, those of the status record's networks.
QSet<QString> joinedNetworks(const Device& device, bool isThisDevice, const Message& status) {
    QSet<QString> joined;
    // A VPN list that is present but empty still counts: the set stays empty and the status record
    // is not consulted. A missing netid goes in as an empty string, which is also how load() looks
    // up a network without an id.
    if (device.vpns) {
        for (const auto& vpn : *device.vpns)
            if (vpn)
                joined.insert(vpn->netid.value_or(QString()));
    } else if (isThisDevice) {
        for (const auto& config : status.config)
            if (config)
                joined.insert(config->netid.value_or(QString()));
    }
    return joined;
}

} // namespace

ScreenRequest JoinNetworkScreen::request() const {
    ScreenRequest request;
    request.name = QStringLiteral("JoinNetworkScreen");
    request.page = kJoinNetworkPage;
    request.properties.insert(QStringLiteral("screen"), QVariant::fromValue(*this));
    return request;
}

JoinNetworkScreenState::JoinNetworkScreenState(QObject* parent) : ScreenState(parent) { setLoading(true); }

void JoinNetworkScreenState::setScreen(const QVariant& screen) {
    // Only a variant holding exactly this type is taken; anything else leaves the current screen
    // in place and emits nothing.
    if (screen.metaType() == QMetaType::fromType<JoinNetworkScreen>())
        setScreen(screen.value<JoinNetworkScreen>());
}

void JoinNetworkScreenState::setScreen(JoinNetworkScreen screen) {
    m_screen = std::move(screen);
    emit screenChanged();
}

QVariantList JoinNetworkScreenState::networkItems() const {
    QVariantList items;
    for (const auto& network : m_networks) {
        QVariantMap item;
        item.insert(QStringLiteral("id"), network->id.value_or(QString()));
        item.insert(QStringLiteral("netName"), network->netName.value_or(QString()));
        item.insert(QStringLiteral("description"), network->description.value_or(QString()));
        items.append(item);
    }
    return items;
}

QString JoinNetworkScreenState::dnsNameError() const {
    // chooseNetwork() does not set m_nameChecked, so in a field the user has not edited, the name
    // it builds shows no error until "join" is pressed.
    return (m_nameChecked || m_formChecked) && !isDnsName(m_dnsName) ? kDnsNameRule : QString();
}

QString JoinNetworkScreenState::networkError() const {
    // The chosen network counts, not the field's text: a read-only picker
    // shows its hint as its text before anything is chosen.
    return m_formChecked && !m_selectedNetwork ? kNetworkRule : QString();
}

void JoinNetworkScreenState::start() {
    // exchange() gives the old value: false on the first call, true afterwards. Nothing resets the
    // flag, so calling start() again does not repeat a failed load.
    if (std::exchange(m_started, true))
        return;
    setLoading(true);
    detach(load(), QStringLiteral("join network load"));
}

void JoinNetworkScreenState::updateDnsName(const QString& text) {
    m_nameChecked = true;
    setDnsName(text);
}

void JoinNetworkScreenState::chooseNetwork(const QString& networkId) {
    const auto chosen = std::find_if(m_networks.cbegin(), m_networks.cend(), [&](const Ptr<Network>& network) {
        return network->id.value_or(QString()) == networkId;
    });
    if (chosen == m_networks.cend() || !m_screen.device)
        return;
    // Stored before setDnsName(), whose errorsChanged covers networkError() too. A device "laptop"
    // and a network "office" give "laptop.office", replacing whatever was typed.
    m_selectedNetwork = *chosen;
    setDnsName(m_screen.device->name.value_or(QString()) + QLatin1Char('.') +
               m_selectedNetwork->netName.value_or(QString()));
}

void JoinNetworkScreenState::join() {
    if (m_joining)
        return;
    m_formChecked = true;
    emit errorsChanged();
    // joinNetwork() dereferences the device and the network, so this check is its precondition.
    if (!isDnsName(m_dnsName) || !m_selectedNetwork || !m_screen.device)
        return;
    // Set before the coroutine is called: it runs at once up to its first real wait, and a failure
    // there clears the flag, which a later setJoining(true) would undo.
    setJoining(true);
    detach(joinNetwork(), QStringLiteral("join network"));
}

QCoro::Task<> JoinNetworkScreenState::load() {
    QPointer<ScreenState> self(this);
    try {
        if (!m_screen.device)
            throw Exception(QStringLiteral("no device to join"));
        Ptr<Message> loaded = co_await api().loadSettings();
        if (!self)
            co_return;
        message = loaded;
        m_isThisDevice = message->device && m_screen.device->id == message->device->id;

        if (m_isThisDevice && !message->device->registered.value_or(false) && stillShown(self)) {
            try {
                Ptr<Device> registered = co_await api().makeDevice(QPointer<QObject>(this));
                if (!self)
                    co_return;
                // Stored before getStatus() so that, if that call fails, the code below still
                // picks up the registered device. The failure itself is only logged, and the load
                // goes on to the networks.
                message->device = registered;
                Ptr<Message> status = co_await api().getStatus();
                if (!self)
                    co_return;
                message = status;
                api().saveSettings(message);
            } catch (const std::exception& e) {
                qCDebug(lcShell).noquote() << "Error creating device:" << failureText(e);
            }
        }
        // This device as the status record now holds it: registered, with
        // the id and name the account service gave it.
        if (m_isThisDevice && message->device)
            m_screen.device = message->device;
        setDnsName(m_screen.device->name.value_or(QString()));

        RecordList<Network> offered = co_await api().getNetworks();
        if (!self)
            co_return;
        // Built after the registration step, from the device as it stands now. With A and B joined
        // and A, B and C offered, only C reaches m_networks.
        const QSet<QString> joined = joinedNetworks(*m_screen.device, m_isThisDevice, *message);
        for (const auto& network : offered)
            if (network && !joined.contains(network->id.value_or(QString())))
                m_networks.append(network);
        emit networksChanged();
    } catch (const AuthException& e) {
        // The home page asks for a sign-in once this screen has closed.
        qCDebug(lcShell).noquote() << "Error loading networks:" << failureText(e);
        if (self)
            close();
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << "Error loading networks:" << failureText(e);
    }
    // Success and both kinds of failure arrive here, so a screen that still exists does not stay
    // in the loading state.
    if (self)
        setLoading(false);
}

QCoro::Task<> JoinNetworkScreenState::joinNetwork() {
    QPointer<ScreenState> self(this);
    // These copies live in the coroutine's frame: choosing another network during the waits does
    // not change what is being joined, and the objects outlive the screen if it goes.
    const Ptr<Device> device = m_screen.device;
    const Ptr<Network> network = m_selectedNetwork;
    const JoinNetworkScreen::OnJoined onJoined = m_screen.onJoined;
    try {
        // This device's key pair is made by the account client, which keeps
        // the private key here; another device gets its pair from us.
        Ptr<Settings> settings = Settings::empty();
        if (!m_isThisDevice) {
            const KeyPair keys = co_await vpnApi().generateKeys();
            if (!self)
                co_return;
            settings->privateKey = keys.privateKey;
            settings->publicKey = keys.publicKey;
        }
        auto vpn = std::make_shared<VPN>();
        vpn->id = QString();
        vpn->accountid = device->accountid;
        vpn->deviceid = device->id;
        vpn->name = m_dnsName;
        vpn->netid = network->id;
        vpn->netName = network->netName;
        vpn->failover = 0;
        vpn->failCount = 0;
        vpn->enable = false;
        vpn->tags = QStringList{};
        vpn->createdBy = QString();
        vpn->updatedBy = QString();
        vpn->current = settings;

        Ptr<VPN> created = co_await api().createVPN(vpn);
        refreshNeeded = true;
        // Comes before the stillShown() check, so the opener gets the VPN even when the screen is
        // no longer shown. An empty callback would throw when called, hence the test.
        if (onJoined)
            detach(tellOpener(onJoined, created), QStringLiteral("join network callback"));
        qCDebug(lcShell).noquote() << "VPN created:" << created->name.value_or(QString());
        if (!stillShown(self))
            co_return;
        SnackBar done;
        done.text = device->name.value_or(QString());
        done.subtitle = created->name.value_or(QString()) + QStringLiteral(" joined ") +
                        created->netName.value_or(QString()) + QStringLiteral(" network");
        done.image = QStringLiteral("assets/corvane.png");
        done.background = Theme::brand();
        done.duration = getSnackDuration();
        showSnackBar(done);
        // m_joining stays set after a success, so join() keeps refusing presses and the same form
        // cannot create a second VPN.
        close();
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << "Error joining network:" << failureText(e);
        if (!self)
            co_return;
        // Lets the user press "join" again; the chosen network and the name are kept.
        setJoining(false);
        SnackBar failed;
        failed.text = failureText(e);
        failed.background = Theme::refusal();
        failed.duration = getSnackDuration();
        showSnackBar(failed);
    }
}


void JoinNetworkScreenState::setJoining(bool joining) {
    if (m_joining == joining)
        return;
    m_joining = joining;
    emit joiningChanged();
}

void JoinNetworkScreenState::setDnsName(const QString& name) {
    if (m_dnsName != name) {
        m_dnsName = name;
        emit dnsNameChanged();
    }
    // Emitted even when the name is unchanged, because the callers may just have changed
    // m_nameChecked or m_selectedNetwork, on which the errors also depend.
    emit errorsChanged();
}

} // namespace corvane
