#pragma once

// The home page's VPN panel: one expandable panel per network of this
// device's status record `message`, with the switch of this device's VPN in
// that network in its header and one row per member VPN in its body.
//
// VpnExpansionPanelState decides and VpnExpansionPanel.qml draws. The state
// keeps this device's VPN of each network (`ourVpns`, the very records of
// `message`, by network index) and the expanded flags; it enables and
// disables VPNs for the switches (VpnSwitchState) with a poll of the tunnel
// and a result snack bar, follows VPN changes that other parts of the
// program announce through the tunnel controller, takes the VPN editor's
// saved records, deletes this device's connection to a network, and opens
// the editor, calls, chats and conferences of the members.
//
// Everything runs on the event loop. Coroutines check that the state is
// still there after every wait; what they do to the tunnel and to `message`
// goes on when the panel has gone, only its snack bars and dialogs do not.

#include "api/vpn_api.h"
#include "models/message.h"

#include <QAbstractListModel>
#include <QColor>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>

namespace corvane {

class VpnSwitchState;
class VpnExpansionPanelState;

// The panel has added its listener to the tunnel controller (once per
// process; the listener stays bound to that first panel).
inline bool panelListenersAdded = false;
// A text chat screen is open (one opened from a row, or by an incoming chat).
inline bool textChatOpen = false;
// The panel that is shown, if any: the sync runs and the sign-in call its
// initialize() through it.
inline QPointer<VpnExpansionPanelState> vpnPanelKey;
// The tray menu's (set by it): a panel's switch of the network `netName`
// shows `on`, before anything is saved (the tunnel helper's start may keep
// the enable waiting).
inline std::function<void(const QString& netName, bool on)> trayShowsSwitch;

// The outcomes that the result snack bar of enable and disable shows.
namespace panel_outcome {
inline const QString connected = QStringLiteral("Connected");
inline const QString onDemand = QStringLiteral("on-demand vpn enabled");
inline const QString failedToConnect = QStringLiteral("Failed to connect");
inline const QString needsPermission = QStringLiteral("To connect, accept VPN permissions");
inline const QString disconnected = QStringLiteral("Disconnected");
} // namespace panel_outcome

// Snack bar backgrounds: a VPN that came up, a failure or refusal, and a
// neutral outcome.
inline QColor snackGood() { return QColor::fromRgba(0xFF339966); }
inline QColor snackBad() { return QColor::fromRgba(0xFF993366); }
inline QColor snackNeutral() { return QColor::fromRgba(0xFF336699); }
// The background of the result snack bar for `outcome`.
QColor outcomeBackground(const QString& outcome);

// The buttons at the end of a member's row, in this order.
struct RowButtons {
    bool chat = false;
    // 8 pixels between the chat and the video button.
    bool gap = false;
    bool video = false;
    bool conference = false;
    bool operator==(const RowButtons&) const = default;
};
// None unless this device's VPN in the network (`ownEnabled`) and the member
// itself are enabled; then one per flag of the member that is set.
RowButtons rowButtons(bool ownEnabled, const VPN& member);

// The member's address for calls: its first address up to the first "/";
// "" when it has no settings or no address.
QString hostOf(const VPN& member);
// All of the member's addresses joined with ","; "" when it has none.
QString addressesOf(const VPN& member);

// The networks of the panel as the view's list model: one row per entry of
// VpnExpansionPanelState::networks, with the roles "network" (that map) and
// "panel" (the panel's state). A redraw with as many networks re-emits only
// the rows that changed, so that the views of the others stay as they are;
// another count removes the rows past it, or adds the new ones a few at a
// time: those that one turn of the event loop makes in kBatchTime come at
// once (one at least), the others on later turns, each at most kBatchTime
// long, so that no turn makes hundreds of views while the first frames show
// the top of the list.
class VpnNetworkModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { NetworkRole = Qt::UserRole + 1, PanelRole };
    static constexpr std::chrono::milliseconds kBatchTime{8};

    explicit VpnNetworkModel(QObject* panel) : QAbstractListModel(panel), m_panel(panel) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setNetworks(const QVariantList& networks);

private:
    // Adds the next rows, for up to kBatchTime, and comes back for the rest.
    void showMore();

    QObject* m_panel;
    QVariantList m_networks;
    // The rows shown so far: the first ones of m_networks.
    int m_shown = 0;
    bool m_morePending = false;
};

class VpnExpansionPanelState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // One map per network of `message.config`, in order: "index", "netid",
    // "netName", "description", "expanded", "inStep", "switchState" (the
    // header's VpnSwitchState, null while out of step), "panel" (this
    // object) and "members", a list of maps with "name",
    // "bold", "addresses", "own", "chat", "gap", "video", "conference",
    // "panel", "networkIndex" and "memberIndex". Out of step, the texts and
    // members are empty.
    Q_PROPERTY(QVariantList networks READ networks NOTIFY redrawn)
    // The same as a list model, where a closed network's "members" is
    // empty: its member rows are made once it is opened.
    Q_PROPERTY(QObject* networkModel READ networkModelObject CONSTANT)
    // There are no networks to show (read without making the list of maps
    // into a script array).
    Q_PROPERTY(bool noNetworks READ noNetworks NOTIFY redrawn)
    // `ourVpns` has one entry per network.
    Q_PROPERTY(bool inStep READ inStep NOTIFY redrawn)

public:
    // Called after a switch change and after the VPN editor saved; not
    // awaited.
    using Callback = std::function<QCoro::Task<>(bool enabled, Ptr<VPN> vpn)>;

    // The most reads of the tunnel status while a deleted connection's
    // tunnel goes down (100 ms apart); the deletion goes on after them.
    static constexpr int kDeleteDisconnectReads = 30;

    explicit VpnExpansionPanelState(QObject* parent = nullptr);
    ~VpnExpansionPanelState() override;

    void setCallback(Callback callback) { m_callback = std::move(callback); }

    // The view is shown for the first time: adds the panel's listener to the
    // tunnel controller (once per process), collapses every network and
    // runs initialize(). The panel counts as shown from here on.
    Q_INVOKABLE void firstShown();
    bool isShown() const { return m_shown; }

    // Rebuilds `ourVpns` from `message` and keeps at most one of this
    // device's VPNs enabled: of several, the one updated last stays (it is
    // enabled without waiting) and the others are disabled here and at the
    // account service. Runs in one pass; never fails.
    Q_INVOKABLE void initialize();

    // Enables `vpn` through the tunnel controller, polls the tunnel and
    // shows the result snack bar unless `silent`. True when it is up. The
    // user's own switch (SwitchCause::UsersSwitch) has a tunnel helper that
    // does not answer started again; when it still does not, the start's
    // own snack bar says why and what to do, and this one shows none. An
    // enable that gave way to a later choice while the helper started shows
    // none either.
    QCoro::Task<bool> enable(Ptr<VPN> vpn, bool silent = false, SwitchCause cause = SwitchCause::Choice);
    // Disables `vpn`, waits a little for the tunnel to go down and shows
    // "Disconnected" unless `silent`.
    QCoro::Task<> disable(Ptr<VPN> vpn, bool silent = false);
    // Another part of the program changed the enable flag of `vpn` (a new
    // record): it takes the old one's place, and the tunnel follows.
    QCoro::Task<> vpnListener(Ptr<VPN> vpn);
    // The VPN editor saved `vpn` (the account service's record).
    QCoro::Task<> updateVpnCallback(Ptr<VPN> vpn);

    // Deletes this device's connection `r` at the account service (after
    // stopping its tunnel when it is enabled), forgets its private key and
    // reloads the status. True once the account service has deleted it.
    QCoro::Task<bool> deleteVPN(Ptr<VPN> r);
    // Offers to delete the account's services in the deleted connection's
    // network, one dialog each.
    QCoro::Task<> dismiss(Ptr<VPN> r);
    // The header's swipe on network `index`: asks, then, with the dialog
    // still open, deletes this device's connection found again by its id,
    // offers the services, reloads and saves the status;
    // deletionFinished(netid) at the end, whatever happened.
    QCoro::Task<> deleteConnection(int index);

    // The row actions. False when the member has no id (or, for calls and
    // chats, no address) and when the screen closed with "cancelled". The
    // call, chat and conference actions run one at a time: a press while
    // one runs (a double press) does nothing and answers false.
    QCoro::Task<bool> showVpnScreen(Ptr<VPN> v);
    QCoro::Task<bool> showVideoScreen(Ptr<VPN> v);
    QCoro::Task<bool> showTextChatScreen(Ptr<VPN> v);
    QCoro::Task<> showConferenceScreen(Ptr<VPN> v);

    // From the view, by network index and member index in that network.
    Q_INVOKABLE void toggleExpanded(int index);
    Q_INVOKABLE void requestDelete(int index);
    Q_INVOKABLE void openEditor(int index, int member);
    Q_INVOKABLE void copyAddress(int index, int member);
    Q_INVOKABLE void textChat(int index, int member);
    Q_INVOKABLE void videoCall(int index, int member);
    Q_INVOKABLE void conference(int index, int member);

    const RecordList<VPN>& ourVpns() const { return m_ourVpns; }
    const QList<bool>& expanded() const { return m_expanded; }
    bool inStep() const;
    QVariantList networks() const;
    bool noNetworks() const { return m_networks.isEmpty(); }
    QAbstractItemModel* networkModel() const { return m_networkModel; }
    QObject* networkModelObject() const { return m_networkModel; }
    // The switch of network `index` as last drawn; null while out of step.
    VpnSwitchState* switchAt(int index) const;

    // Redraws the panel after the current event has been handled (several
    // calls make one redraw); nothing while it is not shown.
    void refresh();
    // Calls the callback (without waiting) and emits vpnSwitched.
    void notifyCallback(bool enabled, Ptr<VPN> vpn);

    // The pause after the push that rings a peer (2 s).
    void setCallPause(std::chrono::milliseconds pause) { m_callPause = pause; }

signals:
    void redrawn();
    // The callback was called: a VPN was switched on or off, or saved.
    void vpnSwitched(bool enabled);
    // The swipe on the network `netid` is over; its header slides back.
    void deletionFinished(const QString& netid);

private:
    void redraw();
    // The member rows of network `index` as the view draws them.
    QVariantList memberRows(int index) const;
    Ptr<VPN> memberAt(int index, int member) const;
    // Pushes the ring (a call) or the chat notice to the peer's device;
    // true when the push went out without a failure, after which a call
    // waits the call pause before it dials.
    QCoro::Task<bool> notifyPeer(Ptr<VPN> v, bool isCall);
    // Takes the rows' one call, chat or conference action: null when one is
    // under way already. The action is over when the hold goes.
    std::shared_ptr<void> takeCallAction();

    Callback m_callback;
    QList<bool> m_expanded;
    RecordList<VPN> m_ourVpns;
    QVariantList m_networks;
    VpnNetworkModel* m_networkModel;
    // The switches by netid, kept across redraws.
    QHash<QString, VpnSwitchState*> m_switches;
    QList<VpnSwitchState*> m_drawnSwitches;
    bool m_shown = false;
    bool m_redrawPending = false;
    // A call, chat or conference action of a row is under way.
    bool m_callAction = false;
    // The status record and network count for which an out-of-step redraw
    // last ran initialize(); it is not run again for the same.
    std::weak_ptr<Message> m_outOfStepTriedFor;
    qsizetype m_outOfStepTriedCount = -1;
    std::chrono::milliseconds m_callPause{std::chrono::seconds(2)};
};

} // namespace corvane
