/*
 * Draws the networks with their members and carries out what the user does in a row: switch, edit,
 * delete, chat, call. The shared status `message` is the source: initialize() takes this device's
 * records from it into m_ourVpns, refresh() asks for a redraw at the next turn, and redraw()
 * builds the row maps that the list model hands to the view. The actions are coroutines, and the
 * panel may be gone after any co_await, so they hold a QPointer to it and test that before they
 * touch the panel again. `message`, `lastEnabled` and the call flags are shared with the rest of
 * the program and may change during an await.
 */
#include "screens/home/vpn_panel/vpn_panel_state.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/vpn_api.h"
#include "calls/panel_calls.h"
#include "platform/secure_storage.h"
#include "platform/single_instance.h"
#include "platform/ui_service.h"
#include "screens/home/shell_flags.h"
#include "screens/home/user_actions.h"
#include "screens/home/vpn_panel/panel_screens.h"
#include "screens/home/vpn_panel/vpn_switch.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/milestones.h"
#include "widgets/theme.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

namespace corvane {

using namespace std::chrono_literals;

namespace {

// enable() takes any status other than these three for a connection, so a new status that means
// "not connected" has to be added here and to its test.
const QString kConnecting = QStringLiteral("ConnectionStatus.connecting");
const QString kDisconnecting = QStringLiteral("ConnectionStatus.disconnecting");
const QString kDisconnected = QStringLiteral("ConnectionStatus.disconnected");
constexpr auto kPollInterval = 100ms;
// The icon of a call that ended.
const QColor kCallEndRed = QColor(Qt::red);
// Reads of the tunnel status after an enable or a disable.
constexpr int kStatusReads = 11;

// `inPanelAction` is raised while any enable or disable of a panel runs;
// they may overlap (two quick flips), so it falls only when the last ends.
// Each is a user's switch that a sync run must not undo.
int runningPanelActions = 0;

class PanelAction {
    // Moves userActionGeneration at both ends of the action, so a sync run that overlaps it finds
    // out through userActedSince().
    const UserAction m_userAction;

public:
    PanelAction() {
        ++runningPanelActions;
        inPanelAction = true;
    }
    ~PanelAction() {
        --runningPanelActions;
        inPanelAction = runningPanelActions > 0;
    }
    PanelAction(const PanelAction&) = delete;
    PanelAction& operator=(const PanelAction&) = delete;
};

// A missing record and an unset flag both count as disabled.
bool isEnabled(const Ptr<VPN>& vpn) { return vpn && vpn->enable.value_or(false); }


// The failure's text as the user reads it, without its first "Exception: ".
QString shownFailure(const std::exception& e) {
    // Only the first occurrence goes, wherever it stands. showVideoScreen() relies on this:
    // "Exception: Call cancelled" has to become "Call cancelled" for its test of the beginning to
    // match.
    QString shown = failureText(e);
    const QString prefix = QStringLiteral("Exception: ");
    const qsizetype at = shown.indexOf(prefix);
    if (at >= 0)
        shown.remove(at, prefix.size());
    return shown;
}

SnackBar resultSnackBar(const Ptr<VPN>& vpn, const QString& outcome) {
    SnackBar bar;
    bar.text = vpn ? text(vpn->netName) : QString();
    bar.subtitle = outcome;
    bar.image = QStringLiteral("assets/corvane.png");
    bar.background = outcomeBackground(outcome);
    bar.duration = getSnackDuration();
    return bar;
}

SnackBar plainSnackBar(QString line, QColor background) {
    SnackBar bar;
    bar.text = std::move(line);
    bar.background = background;
    bar.duration = getSnackDuration();
    return bar;
}

// The tunnel controller's listener of the first panel: forwards to it while
// it exists.
QCoro::Task<> forwardToPanel(QPointer<VpnExpansionPanelState> panel, Ptr<VPN> vpn) {
    if (panel)
        co_await panel->vpnListener(std::move(vpn));
}

// The VPN editor's onVpnUpdated: the panel takes the saved record, then the
// callback hears of it.
QCoro::Task<> savedInEditor(QPointer<VpnExpansionPanelState> panel, Ptr<VPN> saved) {
    if (!panel)
        co_return;
    co_await panel->updateVpnCallback(saved);
    // The panel is tested again because it may have been destroyed while it took the record.
    if (panel)
        panel->notifyCallback(true, saved);
}

// This device's record of each network of `status`, in order: the first of
// `deviceId` in each (none for a network without one).
RecordList<VPN> ownRecords(const Message& status, const QString& deviceId) {
    // A network without a record of this device adds nothing, so the list can be shorter than the
    // networks and its indexes then shift: of three networks with no record in the second, entry 1
    // belongs to the third. inStep() tells whether the indexes agree.
    RecordList<VPN> records;
    for (const auto& network : status.config) {
        if (!network)
            continue;
        for (const auto& record : network->vpns) {
            if (record && text(record->deviceid) == deviceId) {
                records.append(record);
                break;
            }
        }
    }
    return records;
}

} // namespace

// Outcomes not named here, such as on demand and disconnected, get the neutral colour.
QColor outcomeBackground(const QString& outcome) {
    if (outcome == panel_outcome::connected)
        return snackGood();
    if (outcome == panel_outcome::failedToConnect || outcome == panel_outcome::needsPermission)
        return snackBad();
    return snackNeutral();
}

// A member can be reached only while both ends are enabled, so either flag off or unset leaves
// every button hidden. The gap is wanted only between two buttons, hence with chat and video
// together.
RowButtons rowButtons(bool ownEnabled, const VPN& member) {
    RowButtons buttons;
    if (!ownEnabled || !member.enable.value_or(false))
        return buttons;
    buttons.chat = member.textEnabled.value_or(false);
    buttons.video = member.videoEnabled.value_or(false);
    buttons.gap = buttons.chat && buttons.video;
    buttons.conference = member.conferenceEnabled.value_or(false);
    return buttons;
}

// Gives the bare host for calls and conferences: the first address, cut at the slash if it carries
// a prefix length. Empty means there is nothing to dial, and the callers then give up.
QString hostOf(const VPN& member) {
    if (!member.current || !member.current->address || member.current->address->isEmpty())
        return QString();
    const QString first = member.current->address->first();
    const qsizetype slash = first.indexOf(QLatin1Char('/'));
    return slash < 0 ? first : first.left(slash);
}

// Unlike hostOf(), this keeps the whole list with its prefix lengths; the row shows it and
// copyAddress() copies the same text.
QString addressesOf(const VPN& member) {
    if (!member.current || !member.current->address)
        return QString();
    return member.current->address->join(QLatin1Char(','));
}

// --- The view's list model --------------------------------------------------------

int VpnNetworkModel::rowCount(const QModelIndex& parent) const {
    // Counts the rows put out so far, not the networks known: m_shown trails m_networks.size()
    // while batches are still to come. The list is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : m_shown;
}

QVariant VpnNetworkModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_shown)
        return QVariant();
    if (role == NetworkRole)
        return m_networks[index.row()];
    if (role == PanelRole)
        return QVariant::fromValue(m_panel);
    return QVariant();
}

QHash<int, QByteArray> VpnNetworkModel::roleNames() const {
    return {{NetworkRole, "network"}, {PanelRole, "panel"}};
}

void VpnNetworkModel::setNetworks(const QVariantList& networks) {
    // The rows shown stay (a reset would make their views anew, each network
    // open again from nothing, and the page that holds them would shrink and
    // lose its place): those past the new count go, the others change, and
    // new ones come after them as the batches make them.
    const QVariantList previous = std::exchange(m_networks, networks);
    // With five rows shown and three networks left, rows 3 to 4 go and m_shown becomes 3. The loop
    // below can then index both lists up to m_shown.
    if (m_shown > m_networks.size()) {
        beginRemoveRows(QModelIndex(), int(m_networks.size()), m_shown - 1);
        m_shown = int(m_networks.size());
        endRemoveRows();
    }
    // Rows are compared by position, not by network id, so a network that moved shows as a change
    // of each row it affects. Rows with equal maps send no signal and their views are left alone.
    for (int i = 0; i < m_shown; ++i)
        if (previous[i] != m_networks[i])
            emit dataChanged(index(i), index(i), {NetworkRole});
    // A batch that is already waiting will find the new networks by itself; a second one started
    // here would only run beside it.
    if (m_shown < m_networks.size()) {
        if (!m_morePending)
            showMore();
    } else {
        milestones::reach(milestones::Point::RowsPrepared);
    }
}

void VpnNetworkModel::showMore() {
    m_morePending = false;
    QElapsedTimer batch;
    batch.start();
    // The first row goes out whatever the clock says, so the list is never left empty while there
    // is a network to show. After that rows are added until the time of the batch is used up.
    while (m_shown < m_networks.size() && (m_shown == 0 || batch.elapsed() < kBatchTime.count())) {
        beginInsertRows(QModelIndex(), m_shown, m_shown);
        ++m_shown;
        endInsertRows();
    }
    // The zero timer gives the event loop a turn between batches, so that the window can draw and
    // take input. The exchange raises the flag and starts the timer only if none was waiting, and
    // the next showMore() lowers it again.
    if (m_shown < m_networks.size() && !std::exchange(m_morePending, true))
        QTimer::singleShot(0, this, &VpnNetworkModel::showMore);
    else if (m_shown == m_networks.size())
        milestones::reach(milestones::Point::RowsPrepared);
}

// --- Life ----------------------------------------------------------------------

VpnExpansionPanelState::VpnExpansionPanelState(QObject* parent)
    : QObject(parent), m_networkModel(new VpnNetworkModel(this)) {
    // A switch written to the settings file (a wizard's pause, the tray, a
    // link) shows in the switches at the next turn, as it shows in the tray:
    // from the records of the current status, also when that one replaced
    // the status the panel was drawn from.
    connect(&api(), &Api::settingsSaved, this, [this](const Ptr<Message>& saved) {
        // The own records are read anew only when the saved status is the current one; a save of
        // another status object just causes a redraw.
        if (m_shown && saved && saved == message)
            m_ourVpns = ownRecords(*message, thisDeviceId());
        refresh();
    });
}

VpnExpansionPanelState::~VpnExpansionPanelState() { m_shown = false; }

void VpnExpansionPanelState::firstShown() {
    // The listener is added once for the whole program and holds the first panel through a
    // QPointer, so it does nothing once that panel is gone. reloadShownPanel instead looks up
    // vpnPanelKey when it is called, and so reaches the panel shown last.
    if (!panelListenersAdded) {
        panelListenersAdded = true;
        QPointer<VpnExpansionPanelState> self(this);
        vpnApi().vpnListeners.push_back([self](Ptr<VPN> vpn) { return forwardToPanel(self, std::move(vpn)); });
        reloadShownPanel = [] {
            if (vpnPanelKey && vpnPanelKey->isShown())
                vpnPanelKey->initialize();
        };
    }
    // Raised before the calls below, because initialize() takes over its expanded flags, and
    // redraw() draws, only while the panel is shown.
    m_shown = true;
    vpnPanelKey = this;
    m_expanded.clear();
    if (message)
        for (qsizetype i = 0; i < message->config.size(); ++i)
            m_expanded.append(false);
    initialize();
    // The first frame that shows the panel shows its networks already: a
    // frame drawn before a deferred redraw would show none, and the home
    // page the sign-in hint over the kept networks.
    redraw();
}

// --- The per-network lists ------------------------------------------------------

void VpnExpansionPanelState::initialize() {
    // Without a status or a device there are no own records. The redraw that follows draws
    // whatever networks the status still has, but out of step.
    if (!message || !message->device) {
        m_ourVpns.clear();
        refresh();
        return;
    }
    const QString deviceId = thisDeviceId();
    const RecordList<VPNConfig>& config = message->config;

    // This device's enabled VPNs, with their network indexes, and the new
    // expanded flags.
    struct Enabled {
        Ptr<VPN> vpn;
        int index;
    };
    QList<Enabled> enabled;
    QList<bool> flags;
    m_ourVpns.clear();
    for (int i = 0; i < config.size(); ++i) {
        try {
            const Ptr<VPN> ours = vpnApi().findOurVPN(deviceId, config[i] ? config[i]->vpns : RecordList<VPN>());
            if (ours->enable.value_or(false))
                enabled.append({ours, i});
            // The open or closed state goes by the index of the network. An index beyond the old
            // flags belongs to a new network, which starts closed.
            flags.append(i < m_expanded.size() ? m_expanded[i] : false);
        } catch (const std::exception& e) {
            qCWarning(lcShell).noquote() << "VPN panel:" << ownFailureText(e) << "in network" << i;
            break;
        }
    }

    // Keep exactly one: the one updated last; of equal times, the earlier.
    if (enabled.size() >= 2) {
        Enabled best = enabled.first();
        std::int64_t bestTime =
            best.vpn->updated ? best.vpn->updated->toUtcMicros() : DateTime::nowLocal().toUtcMicros();
        for (qsizetype k = 1; k < enabled.size(); ++k) {
            const Enabled& candidate = enabled[k];
            // Only a strictly later time replaces the best so far: with updates at 100, 300 and
            // 300 the second record is taken and the third is not.
            if (candidate.vpn->updated && candidate.vpn->updated->toUtcMicros() > bestTime) {
                best = candidate;
                bestTime = candidate.vpn->updated->toUtcMicros();
            }
        }
        // Holds the index of the network within the status. updateVpnCallback() uses it as an
        // index into m_ourVpns, which is the same place only while the panel is in step.
        lastEnabled = best.index;
        qCInfo(lcShell).noquote() << "VPN panel: several VPNs of this device are enabled; keeping"
                                  << text(best.vpn->netName);
        // Not awaited, since initialize() is an ordinary function that has to return with the
        // lists filled. The enable and the disables below thus run on beside the redraw.
        detach(vpnApi().enable(best.vpn, message), QStringLiteral("Enable the VPN updated last"));
        for (const Enabled& other : enabled) {
            if (other.vpn == best.vpn)
                continue;
            // The flag is lowered before the request is made, so disableVPN() is handed a record
            // that already says disabled.
            other.vpn->enable = false;
            detach(api().disableVPN(other.vpn), QStringLiteral("Disable VPN"));
        }
    }

    // Read from all the networks again and not gathered in the loop above, because that loop ends
    // at the first network whose lookup throws.
    m_ourVpns = ownRecords(*message, deviceId);

    // A panel that is not shown keeps its old expanded flags; only the own records are brought up
    // to date.
    if (m_shown) {
        m_expanded = flags;
        refresh();
    }
}

QVariantList VpnExpansionPanelState::memberRows(int index) const {
    QVariantList members;
    // m_ourVpns is checked as well as the networks, since it is shorter when a network has no
    // record of this device. No rows are made in that case.
    if (!message || index < 0 || index >= message->config.size() || !message->config[index] ||
        index >= m_ourVpns.size())
        return members;
    const QString deviceId = thisDeviceId();
    const RecordList<VPN>& vpns = message->config[index]->vpns;
    // This device's own record decides for the whole network: while it is disabled, no member row
    // gets a button.
    const bool ownEnabled = isEnabled(m_ourVpns[index]);
    members.reserve(vpns.size());
    for (int j = 0; j < vpns.size(); ++j) {
        const Ptr<VPN>& member = vpns[j];
        // A missing record makes no row, but `j` still counts it. The memberIndex sent to the view
        // is therefore the place in the network's list, which is what memberAt() looks up.
        if (!member)
            continue;
        const RowButtons buttons = rowButtons(ownEnabled, *member);
        QVariantMap row;
        // The row carries the panel so that the view can call its actions. QVariant needs a plain
        // QObject pointer, hence the cast in this const method.
        row.insert(QStringLiteral("panel"), QVariant::fromValue<QObject*>(const_cast<VpnExpansionPanelState*>(this)));
        row.insert(QStringLiteral("networkIndex"), index);
        row.insert(QStringLiteral("memberIndex"), j);
        row.insert(QStringLiteral("name"), text(member->name));
        row.insert(QStringLiteral("bold"), member->enable.value_or(false));
        row.insert(QStringLiteral("addresses"), addressesOf(*member));
        row.insert(QStringLiteral("own"), text(member->deviceid) == deviceId);
        row.insert(QStringLiteral("chat"), buttons.chat);
        row.insert(QStringLiteral("gap"), buttons.gap);
        row.insert(QStringLiteral("video"), buttons.video);
        row.insert(QStringLiteral("conference"), buttons.conference);
        members.append(row);
    }
    return members;
}

QVariantList VpnExpansionPanelState::networks() const {
    // As last drawn, with the members of every network, open or closed.
    QVariantList out = m_networks;
    for (QVariant& drawn : out) {
        QVariantMap entry = drawn.toMap();
        // Open networks got their members in redraw(). Networks drawn out of step are left empty,
        // because the index of a network and that of the own record may then differ.
        if (entry.value(QStringLiteral("inStep")).toBool() && !entry.value(QStringLiteral("expanded")).toBool()) {
            entry.insert(QStringLiteral("members"), memberRows(entry.value(QStringLiteral("index")).toInt()));
            drawn = entry;
        }
    }
    return out;
}

// ownRecords() gives at most one record for each network, so equal sizes mean that every network
// has one and that the indexes agree. A status without networks is in step too, with no records.
bool VpnExpansionPanelState::inStep() const {
    return message && m_ourVpns.size() == message->config.size();
}

// Out of step the drawn list is empty, so every index gives null then, although the switches
// themselves live on in m_switches.
VpnSwitchState* VpnExpansionPanelState::switchAt(int index) const {
    return index >= 0 && index < m_drawnSwitches.size() ? m_drawnSwitches[index] : nullptr;
}

// Any number of calls in one turn lead to a single redraw, so callers may refresh after each small
// change. Before the panel is shown and after it has gone, nothing is queued.
void VpnExpansionPanelState::refresh() {
    if (!m_shown || m_redrawPending)
        return;
    m_redrawPending = true;
    QTimer::singleShot(0, this, &VpnExpansionPanelState::redraw);
}

void VpnExpansionPanelState::redraw() {
    // Lowered first, so that a refresh asked for during this redraw queues another one and is not
    // lost. firstShown() calls redraw() directly, and a redraw queued before that still runs
    // afterwards.
    m_redrawPending = false;
    if (!m_shown)
        return;
    const int count = message ? int(message->config.size()) : 0;
    const bool step = inStep();

    // Out of step the switches stay as they are, undrawn, until the next
    // redraw in step finds them by their network again.
    QList<VpnSwitchState*> drawn;
    if (step) {
        QHash<QString, VpnSwitchState*> previous = m_switches;
        m_switches.clear();
        for (int i = 0; i < count; ++i) {
            QString key = text(message->config[i]->netid);
            // The switches are kept by network id. When two networks share the id "abc" and the
            // second stands at index 4, its key becomes "abc#4", so it gets a switch of its own
            // and does not replace the first.
            if (m_switches.contains(key))
                key += QLatin1Char('#') + QString::number(i);
            // take() removes each switch that is found, so those left in `previous` after the loop
            // belong to networks that are gone.
            VpnSwitchState* control = previous.take(key);
            if (!control)
                control = new VpnSwitchState(this, i);
            // A kept switch may have moved with its network, so it is told its present index at
            // every redraw.
            control->rebuild(i);
            m_switches.insert(key, control);
            drawn.append(control);
        }
        // Deleted only when the event loop runs again, because the rows still shown refer to these
        // switches until setNetworks() below replaces them.
        for (VpnSwitchState* gone : std::as_const(previous))
            gone->deleteLater();
    }
    m_drawnSwitches = drawn;

    QVariantList networks;
    networks.reserve(count);
    for (int i = 0; i < count; ++i) {
        const Ptr<VPNConfig>& network = message->config[i];
        const bool expanded = i < m_expanded.size() && m_expanded[i];
        QVariantMap entry;
        entry.insert(QStringLiteral("index"), i);
        entry.insert(QStringLiteral("panel"), QVariant::fromValue<QObject*>(this));
        entry.insert(QStringLiteral("inStep"), step);
        entry.insert(QStringLiteral("expanded"), expanded);
        // Out of step the row stays in the list with its id but without texts, switch or members,
        // so the number of rows does not jump.
        if (step && network) {
            entry.insert(QStringLiteral("netid"), text(network->netid));
            entry.insert(QStringLiteral("netName"), text(network->netName));
            entry.insert(QStringLiteral("description"), text(network->description));
            entry.insert(QStringLiteral("switchState"), QVariant::fromValue<QObject*>(drawn[i]));
            // A closed network makes no member rows: its members are drawn
            // once it is opened.
            entry.insert(QStringLiteral("members"), expanded ? memberRows(i) : QVariantList());
        } else {
            entry.insert(QStringLiteral("netid"), network ? text(network->netid) : QString());
            entry.insert(QStringLiteral("netName"), QString());
            entry.insert(QStringLiteral("description"), QString());
            entry.insert(QStringLiteral("switchState"), QVariant::fromValue<QObject*>(nullptr));
            entry.insert(QStringLiteral("members"), QVariantList());
        }
        networks.append(entry);
    }
    m_networks = networks;
    m_networkModel->setNetworks(m_networks);
    emit redrawn();

    // Out of step: initialize once after this frame. A network without a
    // record of this device keeps the panel out of step; it is not tried
    // again until the status record or its networks change.
    if (!step && message) {
        // One attempt is made for each pair of status and network count. With three networks and
        // two own records the panel initializes once and then rests; a fourth network or a new
        // status object brings another attempt. Without this, the refresh in initialize() would
        // lead to a redraw, that to an initialize, and so on without end.
        const bool tried = m_outOfStepTriedFor.lock() == message && m_outOfStepTriedCount == message->config.size();
        if (!tried) {
            m_outOfStepTriedFor = message;
            m_outOfStepTriedCount = message->config.size();
            // The timer is bound to this object, so the call is dropped if the panel is destroyed
            // first.
            QTimer::singleShot(0, this, [this] {
                if (m_shown)
                    initialize();
            });
        }
    }
}

void VpnExpansionPanelState::notifyCallback(bool enabled, Ptr<VPN> vpn) {
    // The callback is started and not awaited, so the signal goes out without waiting for the
    // callback to complete.
    if (m_callback)
        detach(m_callback(enabled, std::move(vpn)), QStringLiteral("VPN panel callback"));
    emit vpnSwitched(enabled);
}

// --- Enable and disable ------------------------------------------------------------

QCoro::Task<bool> VpnExpansionPanelState::enable(Ptr<VPN> vpn, bool silent, SwitchCause cause) {
    // Only the snack bar needs the panel itself. The rest works on the record and on shared state,
    // so it is carried to its end even if the panel goes away meanwhile.
    QPointer<VpnExpansionPanelState> self(this);
    if (!vpn)
        co_return false;
    // Lives in the coroutine's frame until the method ends, so the status reads and the update of
    // the call flags below still count as part of the user's switch.
    const PanelAction action;
    auto enabling = vpnApi().enableOutcome(vpn, message, cause);
    const EnableEnd end = co_await std::move(enabling);
    // Given way to a later choice, or no tunnel helper and its start said
    // why in its own snack bar: there is nothing more to say here.
    if (end == EnableEnd::GaveWay || end == EnableEnd::NoHelper)
        co_return false;
    bool ok = end == EnableEnd::Up;

    QString outcome;
    // An on-demand VPN need not be up right after the enable, so its status is not read. It counts
    // as a success whichever of the remaining ends the enable had.
    if (vpn->current && vpn->current->enableOnDemand.value_or(false)) {
        outcome = panel_outcome::onDemand;
        ok = true;
    } else if (ok) {
        // Failure is assumed until a read shows otherwise. There are up to 11 reads with 100 ms
        // after each, so a tunnel that does not come up is given about 1.1 s plus the time of the
        // reads.
        outcome = panel_outcome::failedToConnect;
        ok = false;
        for (int read = 0; read < kStatusReads; ++read) {
            const QString status = co_await vpnApi().status();
            if (status != kConnecting && status != kDisconnecting && status != kDisconnected) {
                outcome = panel_outcome::connected;
                ok = true;
                break;
            }
            co_await delay(kPollInterval);
        }
    } else {
        outcome = panel_outcome::needsPermission;
    }
    SnackBar result = resultSnackBar(vpn, outcome);
    // No tunnel helper: what its start met and what to do, until read.
    if (const QString helperFailure = platform::tunnelHelperStart().failure();
        !ok && !helperFailure.isEmpty()) {
        result.subtitle = helperFailure;
        result.background = snackBad();
        result.stays = true;
        result.subtitleLines = 8;
    }

    // The panel may have been closed during the polling. The result is then not shown, but it is
    // still returned.
    if (!silent && self && self->isShown())
        ui().showSnackBar(self, result);

    if (ok) {
        wasConnected = true;
        const Ptr<Device> device = message ? message->device : nullptr;
        // Only unset flags take the device's value; an explicit false stays. With chat unset,
        // video false and both on for the device, chat becomes true and video stays false. If the
        // device has neither on, nothing is filled in or sent.
        const bool unset = !vpn->textEnabled.has_value() || !vpn->videoEnabled.has_value();
        if (unset && device && (device->textEnabled.value_or(false) || device->videoEnabled.value_or(false))) {
            if (!vpn->textEnabled.has_value())
                vpn->textEnabled = device->textEnabled;
            if (!vpn->videoEnabled.has_value())
                vpn->videoEnabled = device->videoEnabled;
            try {
                // A failure is only logged and leaves `ok` as it is, because the VPN is enabled
                // whether or not its call flags reached the service.
                co_await api().updateVPN(vpn);
            } catch (const std::exception& e) {
                qCWarning(lcShell).noquote() << "VPN panel: updating the call flags failed:" << ownFailureText(e);
            }
        }
    }
    co_return ok;
}

QCoro::Task<> VpnExpansionPanelState::disable(Ptr<VPN> vpn, bool silent) {
    QPointer<VpnExpansionPanelState> self(this);
    if (!vpn)
        co_return;
    const PanelAction action;
    try {
        const Ptr<Settings> settings = vpn->current;
        // Holds for on demand switched on, and for on demand switched off explicitly while its
        // text is still there. An unset flag matches neither part, so such a VPN goes straight to
        // the disable.
        if (settings && (settings->enableOnDemand == true ||
                         (settings->enableOnDemand == false && !text(settings->onDemand).isEmpty()))) {
            auto removing = vpnApi().addTunnel(vpn, true);
            co_await std::move(removing);
        }
        auto disabling = vpnApi().disable(vpn, message);
        co_await std::move(disabling);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "VPN panel: disable:" << ownFailureText(e);
    }
    // Accepts any status that begins with the disconnected text. The eleventh read ends the loop
    // without a wait, so there are at most ten waits, 1 s in all, besides the time of the reads.
    for (int read = 1; read <= kStatusReads; ++read) {
        const QString status = co_await vpnApi().status();
        if (status.startsWith(kDisconnected) || read == kStatusReads)
            break;
        co_await delay(kPollInterval);
    }
    if (!silent && self && self->isShown())
        ui().showSnackBar(self, resultSnackBar(vpn, panel_outcome::disconnected));
}

QCoro::Task<> VpnExpansionPanelState::vpnListener(Ptr<VPN> vpn) {
    QPointer<VpnExpansionPanelState> self(this);
    if (!vpn)
        co_return;
    // Tells whether the listener brings news or only an echo. When the record passed in is the
    // very object that `message` holds, as after a UserSwitch on the same status, the flags are
    // equal and the panel is just redrawn, with no second enable or disable.
    bool differs = false;
    if (message) {
        for (const auto& network : message->config) {
            if (!network || network->netid != vpn->netid)
                continue;
            for (auto& record : network->vpns) {
                if (record && record->id == vpn->id) {
                    // Compared before the next line puts the new record in, since the old flag
                    // cannot be read afterwards.
                    differs = record->enable.value_or(false) != vpn->enable.value_or(false);
                    record = vpn;
                    break;
                }
            }
            break;
        }
    }
    // m_ourVpns holds pointers of its own, so the record is replaced there as well; otherwise the
    // panel would go on drawing the old object.
    for (auto& record : m_ourVpns) {
        if (record && record->id == vpn->id) {
            record = vpn;
            break;
        }
    }
    // The switch is redrawn with the new flag before the enable or disable below, which may take a
    // second or more.
    refresh();
    if (!differs)
        co_return;
    if (vpn->enable.value_or(false)) {
        auto enabling = enable(vpn);
        co_await std::move(enabling);
    } else {
        auto disabling = disable(vpn);
        co_await std::move(disabling);
    }
    if (self)
        self->refresh();
}

QCoro::Task<> VpnExpansionPanelState::updateVpnCallback(Ptr<VPN> vpn) {
    QPointer<VpnExpansionPanelState> self(this);
    try {
        if (!vpn)
            co_return;
        if (vpn->deviceid == thisDeviceId()) {
            // The saved record takes the place of the one in `message` first:
            // the enable below walks and sends the records held there, and
            // would otherwise send the settings from before the save back to
            // the account service. A peer's record waits for the next sync.
            if (message)
                replaceRecord(*message, vpn);
            int idx = -1;
            for (int i = 0; i < m_ourVpns.size(); ++i) {
                // The record is sought by id, because the saved one is a new object. If it is not
                // listed, `idx` stays -1 and neither the list nor a tunnel is touched.
                if (m_ourVpns[i] && m_ourVpns[i]->id == vpn->id) {
                    idx = i;
                    break;
                }
            }
            if (idx >= 0) {
                m_ourVpns[idx] = vpn;
                // A saved record that is disabled only takes its place in the list; no tunnel is
                // started or stopped for it.
                if (vpn->enable.value_or(false)) {
                    // lastEnabled at this index means that the saved VPN was the last one enabled,
                    // so it goes through the tunnel controller again, without the panel's polling
                    // and its result snack bar.
                    if (lastEnabled != -1 && lastEnabled == idx) {
                        // The running VPN takes its new settings.
                        vpn->enable = true;
                        auto enabling = vpnApi().enable(vpn, message);
                        co_await std::move(enabling);
                    } else {
                        // The VPN enabled before is taken down, and that is awaited, before the
                        // new one goes up. The bounds are tested because lastEnabled may be -1 or
                        // may date from a longer list.
                        if (lastEnabled >= 0 && lastEnabled < m_ourVpns.size() && isEnabled(m_ourVpns[lastEnabled])) {
                            // Held by a pointer of its own, since m_ourVpns may be filled anew
                            // while the disable is awaited.
                            const Ptr<VPN> previous = m_ourVpns[lastEnabled];
                            previous->enable = false;
                            auto disabling = disable(previous);
                            co_await std::move(disabling);
                            isConnected = false;
                            previous->enable = false;
                            if (self)
                                self->refresh();
                        }
                        if (!self)
                            co_return;
                        auto enabling = self->enable(vpn);
                        co_await std::move(enabling);
                        // Whatever the enable answered, the saved VPN is the
                        // one enabled last.
                        vpn->enable = true;
                        lastEnabled = idx;
                        if (self)
                            self->refresh();
                    }
                }
            }
        }

        if (message)
            api().saveSettings(message);
        // The current status has been saved by now even if the panel is gone; only the redraw
        // depends on the panel.
        if (!self || !self->isShown())
            co_return;
        self->refresh();
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "VPN panel: taking the saved VPN:" << ownFailureText(e);
        if (self && self->isShown())
            ui().showSnackBar(self, plainSnackBar(QStringLiteral("failed to update vpn: ") + failureText(e), snackBad()));
    }
}

// --- Deleting this device's connection to a network ----------------------------------

QCoro::Task<bool> VpnExpansionPanelState::deleteVPN(Ptr<VPN> r) {
    QPointer<VpnExpansionPanelState> self(this);
    bool deleted = false;
    try {
        // Caught by this method's own handler: a missing record is logged and answered with false,
        // and the caller sees no exception.
        if (!r)
            throw Exception(QStringLiteral("No VPN to delete"));
        // A running tunnel is stopped before its record is deleted. The wait ends at the
        // disconnected status or after kDeleteDisconnectReads reads, and the deletion goes ahead
        // in either case.
        if (r->enable.value_or(false)) {
            co_await vpnApi().stopTunnel(r);
            QString status = co_await vpnApi().status();
            for (int read = 1; read < kDeleteDisconnectReads && status != kDisconnected; ++read) {
                co_await delay(kPollInterval);
                status = co_await vpnApi().status();
            }
        }
        auto deleting = api().deleteVPN(text(r->id));
        co_await std::move(deleting);
        // Set as soon as the service has deleted the record. If fetching the status fails after
        // that, the error is logged but the method still answers true, and the caller goes on to
        // offer the service's deletion.
        deleted = true;

        const QString publicKey = r->current ? text(r->current->publicKey) : QString();
        // The stored entry is named by the public key, and it is removed only after the deletion
        // succeeded, so a failed deletion leaves it in place.
        if (!publicKey.isEmpty())
            detach(platform::storage().remove(publicKey), QStringLiteral("Forget the deleted VPN's key"));
        // Indexes shift when a network leaves the list, so the old one could point at a different
        // VPN. -1 stands for none.
        lastEnabled = -1;
        auto fetching = api().getStatus();
        Ptr<Message> fetched = co_await std::move(fetching);
        // An empty answer keeps the status as it was, with the deleted record still in it, until a
        // later fetch replaces it.
        if (fetched)
            message = fetched;
        if (self)
            self->refresh();
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "VPN panel: deleting the connection:" << ownFailureText(e);
    }
    co_return deleted;
}

QCoro::Task<> VpnExpansionPanelState::dismiss(Ptr<VPN> r) {
    QPointer<VpnExpansionPanelState> self(this);
    if (!r)
        co_return;
    auto loading = api().getServices();
    const RecordList<Service> services = co_await std::move(loading);
    // Accounts with the role "User" are not asked, and neither is anyone when no account is
    // present. The account is read after the await, so it is the one of this moment.
    if (!currentAccount || currentAccount->role == QStringLiteral("User"))
        co_return;
    for (const auto& service : services) {
        // A service belongs to the deleted connection when its network has the record's network
        // id. If several match, the dialogs come one after another.
        if (!service || !service->net || service->net->id != r->netid)
            continue;
        if (!self || !self->isShown())
            co_return;
        Alert alert;
        alert.title = QStringLiteral("delete service");
        alert.text = QStringLiteral("do you also want to delete \"") + text(service->description) +
                     QStringLiteral("\", the service associated with this network?");
        alert.buttons = QStringList{QStringLiteral("no"), QStringLiteral("yes")};
        auto asking = ui().showAlert(self, alert);
        const std::optional<QString> answer = co_await std::move(asking);
        // A dialog closed without an answer compares unequal to "yes" and so keeps the service.
        // The deletion is detached, so the next question does not wait for it.
        if (answer == QStringLiteral("yes"))
            detach(api().deleteService(text(service->id)), QStringLiteral("Delete service"));
    }
}

QCoro::Task<> VpnExpansionPanelState::deleteConnection(int index) {
    QPointer<VpnExpansionPanelState> self(this);
    if (!message || index < 0 || index >= message->config.size() || index >= m_ourVpns.size()) {
        // The view hears of the end even when there was nothing to delete. Every way out of this
        // method sends the signal as long as the panel exists; here the id is empty, since no
        // network was found.
        emit deletionFinished(QString());
        co_return;
    }
    // Id and name are copied before the dialog opens, because `message` may be another object once
    // it has been answered.
    const QString netid = text(message->config[index]->netid);
    const QString netName = text(message->config[index]->netName);
    // The connection is known by its id across the dialog: a sync run while
    // it is open may move or drop the networks, and the index with them.
    const QString vpnId = m_ourVpns[index] ? text(m_ourVpns[index]->id) : QString();
    Alert confirm;
    confirm.title = QStringLiteral("delete vpn connection");
    confirm.text = QStringLiteral("are you sure you want to delete this device's connection to ") + netName +
                   QStringLiteral("?");
    confirm.buttons = QStringList{QStringLiteral("cancel"), QStringLiteral("delete")};
    confirm.buttonColours = {{QStringLiteral("cancel"), Theme::brand()}, {QStringLiteral("delete"), Theme::refusal()}};
    // "delete" leaves the dialog open while the deletion runs; the service
    // dialogs come on top of it.
    auto asking = ui().showHeldAlert(this, confirm, QStringLiteral("delete"));
    const HeldAnswer answer = co_await std::move(asking);
    // With the panel gone nothing is deleted, whatever the answer was. The dialog is closed here
    // so that it does not stay open.
    if (!self) {
        answer.dialog->close();
        co_return;
    }
    if (answer.answer != QStringLiteral("delete")) {
        emit self->deletionFinished(netid);
        co_return;
    }

    try {
        Ptr<VPN> r;
        // Looks in the status of this moment for the id noted before the dialog and takes the
        // first match. If a sync run has dropped the record, `r` stays null and the exception
        // below leads to the common end.
        if (message && !vpnId.isEmpty())
            forEachOwnRecord(*message, [&](const Ptr<VPN>& record) {
                if (!r && text(record->id) == vpnId)
                    r = record;
            });
        if (!r)
            throw Exception(QStringLiteral("The connection to ") + netName + QStringLiteral(" is no longer listed"));
        auto deleting = self->deleteVPN(r);
        const bool deleted = co_await std::move(deleting);
        // The service is offered for deletion only once the connection itself has been deleted,
        // and only while there is a panel to ask from.
        if (deleted && self) {
            auto offering = self->dismiss(r);
            co_await std::move(offering);
            // Fetched again because the service dialogs may have stood open for a while. This
            // status is also saved, which deleteVPN() does not do with the one it fetched.
            auto fetching = api().getStatus();
            Ptr<Message> fetched = co_await std::move(fetching);
            if (fetched) {
                message = fetched;
                api().saveSettings(message);
            }
        }
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "VPN panel: deleting the connection:" << ownFailureText(e);
    }
    // Reached after success and after a caught failure alike, so the held dialog does not outlast
    // the deletion.
    answer.dialog->close();
    if (self) {
        emit self->deletionFinished(netid);
        self->refresh();
    }
}

// --- Row actions ----------------------------------------------------------------------

QCoro::Task<bool> VpnExpansionPanelState::showVpnScreen(Ptr<VPN> v) {
    if (!v || text(v->id).isEmpty())
        co_return false;
    QPointer<VpnExpansionPanelState> self(this);
    // The editor lives in this coroutine's frame and so outlives the task awaited below, as show()
    // requires. The callback holds the panel weakly, because a save may end after the panel has
    // gone.
    VpnScreen editor(v, [self](Ptr<VPN> saved) { return savedInEditor(self, std::move(saved)); });
    auto showing = editor.show(this);
    const std::optional<QString> result = co_await std::move(showing);
    // Only the text "cancelled" gives false. Closing without a text, as after a save, counts as
    // done.
    co_return result != kScreenCancelled;
}

QCoro::Task<bool> VpnExpansionPanelState::notifyPeer(Ptr<VPN> v, bool isCall) {
    try {
        const QString toDevice = text(v->deviceid);
        // No push goes to this device itself, to a record without a device, or from a program
        // without a device of its own. False means only that nobody was rung; the callers go on.
        if (toDevice.isEmpty() || toDevice == thisDeviceId() || !message || !message->device)
            co_return false;
        const Device& device = *message->device;
        const QString sender = pushSenderName();
        DevicePush push;
        push.accountid = device.accountid;
        push.deviceId = device.id;
        push.apiKey = device.apiKey;
        push.netid = v->netid;
        push.toDeviceId = toDevice;
        push.isVoIP = isCall;
        push.title = isCall ? QStringLiteral("Incoming Call") : QStringLiteral("Incoming Message");
        push.message = sender + (isCall ? QStringLiteral(" is calling") : QStringLiteral(" wants to chat"));
        auto sending = api().sendPush(push);
        co_await std::move(sending);
        // Says that the request was completed, not that the peer has seen the push. After a
        // failure the answer is false, so a call is then placed without the pause for ringing.
        co_return true;
    } catch (const std::exception& e) {
        qCWarning(lcCalls).noquote() << "VPN panel: the push to the peer failed:" << ownFailureText(e);
    }
    co_return false;
}

std::shared_ptr<void> VpnExpansionPanelState::takeCallAction() {
    // The first caller finds false and raises the flag. A second click finds true and gets null,
    // which the row actions take as a sign to do nothing.
    if (std::exchange(m_callAction, true)) {
        qCInfo(lcCalls) << "VPN panel: a call action is under way already";
        return nullptr;
    }
    QPointer<VpnExpansionPanelState> self(this);
    // The shared pointer serves as a guard and owns nothing: its deleter only lowers the flag,
    // once the coroutine that holds it ends by any path. The QPointer covers a panel that was
    // destroyed first.
    return std::shared_ptr<void>(this, [self](void*) {
        if (self)
            self->m_callAction = false;
    });
}

QCoro::Task<bool> VpnExpansionPanelState::showVideoScreen(Ptr<VPN> v) {
    if (!v || text(v->id).isEmpty())
        co_return false;
    QPointer<VpnExpansionPanelState> self(this);
    const QString host = hostOf(*v);
    if (host.isEmpty())
        co_return false;
    const std::shared_ptr<void> action = takeCallAction();
    if (!action)
        co_return false;
    // Raised before the screen opens and the peer is rung, so that a hang-up at any time from then
    // on can be seen in the test of outgoingCall() below.
    panelCalls().setOutgoingCall(true);
    // The screen's task is kept and not awaited here: the page opens now, while the ringing and
    // the connecting go on behind it.
    auto screenClosed = VideoScreen{}.show(this);

    // Copied now, because the member could no longer be read if the panel were destroyed during
    // the ring.
    const std::chrono::milliseconds pause = m_callPause;
    auto ringing = notifyPeer(v, true);
    const bool rung = co_await std::move(ringing);
    // The camera and the peer connection come up during the wait after the
    // ring; the peer sees the offer only after it.
    panelCalls().prepareCall(host);
    // Without a push nobody was rung, so there is nothing to wait for and the call is placed at
    // once.
    if (rung) {
        auto pausing = delay(pause);
        co_await std::move(pausing);
    }
    // The peer has been rung already, so it gets a goodbye although no call was placed. The
    // screen's task is left to finish by itself.
    if (!panelCalls().outgoingCall()) {
        // Hung up while the peer was rung.
        detach(panelCalls().trySendByeTo(host), QStringLiteral("Bye to the peer"));
        detach(std::move(screenClosed), QStringLiteral("Call screen"));
        co_return false;
    }

    bool placed = false;
    QString failure;
    try {
        auto calling = panelCalls().startCall(host);
        co_await std::move(calling);
        placed = true;
    } catch (const std::exception& e) {
        // The text is kept for later because co_await is not allowed inside a catch block, and the
        // cleanup below has to await.
        failure = shownFailure(e);
    }
    if (placed) {
        // The call action is held until the screen closes, so no second call or chat can be
        // started from the panel before that.
        const std::optional<QString> result = co_await std::move(screenClosed);
        co_return result != kScreenCancelled;
    }

    // Comes before the test of the panel: a call that failed half-way is taken down even if the
    // panel is gone.
    auto hangingUp = panelCalls().hangUp(false);
    co_await std::move(hangingUp);
    if (!self || !self->isShown()) {
        detach(std::move(screenClosed), QStringLiteral("Call screen"));
        co_return false;
    }
    // The kind of failure is known only by its text, after shownFailure() has taken the prefix
    // off. A change of that wording would turn the cancelled call into an ordinary error with an
    // alert.
    if (failure.startsWith(QStringLiteral("Call cancelled"))) {
        detach(panelCalls().trySendByeTo(host), QStringLiteral("Bye to the peer"));
        // The address stands in for the name unless the record lists the peer's device, whose
        // description is then shown.
        QString peer = host;
        if (v->devices) {
            for (const auto& device : *v->devices) {
                if (device && device->id == v->deviceid) {
                    peer = text(device->description);
                    break;
                }
            }
        }
        SnackBar bar = plainSnackBar(QStringLiteral("Call Cancelled"), snackBad());
        bar.subtitle = QStringLiteral("call to ") + peer + QStringLiteral(" cancelled");
        bar.icon = QStringLiteral("call_end");
        bar.iconColour = kCallEndRed;
        ui().showSnackBar(self, bar);
        detach(std::move(screenClosed), QStringLiteral("Call screen"));
        co_return false;
    }
    // Other errors are told only after the call screen has closed, so the panel is tested once
    // more before the alert.
    co_await std::move(screenClosed);
    if (self && self->isShown()) {
        Alert alert{QStringLiteral("Error"), failure, {QStringLiteral("OK")}};
        auto telling = ui().showAlert(self, alert);
        co_await std::move(telling);
    }
    co_return false;
}

QCoro::Task<bool> VpnExpansionPanelState::showTextChatScreen(Ptr<VPN> v) {
    if (!v || text(v->id).isEmpty())
        co_return false;
    QPointer<VpnExpansionPanelState> self(this);
    const QString host = hostOf(*v);
    if (host.isEmpty())
        co_return false;
    // This device's own row has nobody to chat with: that is said at once,
    // and nothing is rung, dialled or opened to type into.
    if (!thisDeviceId().isEmpty() && text(v->deviceid) == thisDeviceId()) {
        ui().showSnackBar(this, plainSnackBar(kChatWithItself, snackNeutral()));
        co_return false;
    }
    const std::shared_ptr<void> action = takeCallAction();
    if (!action)
        co_return false;
    auto notifying = notifyPeer(v, false);
    // The answer is not used: the chat opens whether or not the push went out.
    co_await std::move(notifying);
    // Detached, so the chat page opens while the connection is still being made. A failure to
    // connect therefore does not reach the catch below.
    detach(panelCalls().startDataCall(host, text(v->deviceid), text(v->netid)), QStringLiteral("Chat connection"));

    QString failure;
    try {
        // Raised for as long as the page is open and lowered on both ways out, after a normal
        // close and after an exception.
        textChatOpen = true;
        const TextChatScreen screen{text(v->name)};
        auto showing = screen.show(self);
        const std::optional<QString> result = co_await std::move(showing);
        textChatOpen = false;
        co_return result != kScreenCancelled;
    } catch (const std::exception& e) {
        failure = shownFailure(e);
    }
    // Reached only when showing the page threw: the connection started above is ended, whether the
    // panel still exists or not. The await is the reason why this stands outside the catch block.
    auto hangingUp = panelCalls().hangUp(false);
    co_await std::move(hangingUp);
    textChatOpen = false;
    if (self && self->isShown()) {
        Alert alert{QStringLiteral("Error"), failure, {QStringLiteral("OK")}};
        auto telling = ui().showAlert(self, alert);
        co_await std::move(telling);
    }
    co_return false;
}

QCoro::Task<> VpnExpansionPanelState::showConferenceScreen(Ptr<VPN> v) {
    if (!v || !v->enable.value_or(false) || !isShown())
        co_return;
    QPointer<VpnExpansionPanelState> self(this);
    const QString host = hostOf(*v);
    if (host.isEmpty())
        co_return;
    const std::shared_ptr<void> action = takeCallAction();
    if (!action)
        co_return;
    // As a URL host, so that an IPv6 address gets its brackets.
    QUrl server;
    server.setScheme(QStringLiteral("ws"));
    server.setHost(host);
    server.setPort(3001);
    // A host that QUrl does not accept leaves the URL invalid or without a host. No screen has
    // been opened at that point, so the action just ends.
    if (!server.isValid() || server.host().isEmpty()) {
        qCWarning(lcCalls) << "VPN panel: the member's address is no host; no conference";
        co_return;
    }
    // The member's own address serves as the conference server and the network id as the room, so
    // devices of one network that choose the same member meet in the same room. The object stays
    // in this frame while its show() runs.
    const ConferenceScreen screen{server.toString(QUrl::FullyEncoded), text(v->netid), text(v->netName)};
    auto showing = screen.show(this);
    co_await std::move(showing);
}

// --- From the view ------------------------------------------------------------------------

Ptr<VPN> VpnExpansionPanelState::memberAt(int index, int member) const {
    // Checked against the current status and not the rows as drawn: a click on a row whose network
    // or member has gone since gives null, and the actions below then do nothing.
    if (!message || index < 0 || index >= message->config.size() || !message->config[index])
        return nullptr;
    const RecordList<VPN>& vpns = message->config[index]->vpns;
    return member >= 0 && member < vpns.size() ? vpns[member] : nullptr;
}

void VpnExpansionPanelState::toggleExpanded(int index) {
    if (index < 0)
        return;
    // The flags may be shorter than the list. With two flags and index 4, three closed ones are
    // added and the fifth is then opened.
    while (m_expanded.size() <= index)
        m_expanded.append(false);
    m_expanded[index] = !m_expanded[index];
    refresh();
}

void VpnExpansionPanelState::requestDelete(int index) {
    // Returns to the view at once; the end of the deletion is told by deletionFinished().
    detach(deleteConnection(index), QStringLiteral("Delete the VPN connection"));
}

void VpnExpansionPanelState::openEditor(int index, int member) {
    if (const Ptr<VPN> v = memberAt(index, member))
        detach(showVpnScreen(v), QStringLiteral("VPN editor"));
}

void VpnExpansionPanelState::copyAddress(int index, int member) {
    const Ptr<VPN> v = memberAt(index, member);
    if (!v)
        return;
    ui().copyToClipboard(addressesOf(*v));
    ui().showSnackBar(this, plainSnackBar(QStringLiteral("copied ip address to clipboard"), snackNeutral()));
}

void VpnExpansionPanelState::textChat(int index, int member) {
    if (const Ptr<VPN> v = memberAt(index, member))
        detach(showTextChatScreen(v), QStringLiteral("Text chat"));
}

void VpnExpansionPanelState::videoCall(int index, int member) {
    if (const Ptr<VPN> v = memberAt(index, member))
        detach(showVideoScreen(v), QStringLiteral("Video call"));
}

void VpnExpansionPanelState::conference(int index, int member) {
    if (const Ptr<VPN> v = memberAt(index, member))
        detach(showConferenceScreen(v), QStringLiteral("Conference"));
}

} // namespace corvane
