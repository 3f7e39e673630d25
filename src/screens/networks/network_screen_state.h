#pragma once

// The networks screen: the account's networks, each with the memberships of
// its devices (VPNs). From it the user joins this device to a network by a
// tap, deletes networks and VPNs by a swipe, edits a VPN in the VPN editor,
// opens the join screen, and adds or edits networks in their dialogs.
//
// The screen sets `refreshNeeded` after the changes that touch this
// device's VPNs; once this device's own VPN was created, deleted or saved
// (`changed`), it closes itself when the join screen or the VPN editor
// closes, so that the home page's sync run brings the tunnel into line.

#include "models/network.h"
#include "models/vpn.h"
#include "screens/kit/row_model.h"
#include "screens/kit/screen_state.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace corvane {

inline const QUrl kNetworkScreenPage{QStringLiteral("qrc:/qt/qml/Corvane/screens/networks/NetworkScreen.qml")};

// The UI service's request that shows the networks screen.
ScreenRequest networkScreenRequest();

// The base is named in full: the QML type registry finds it only so.
class NetworkScreenState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // The rows that pass the search, in list order:
    //   {screen, key, id, netName, description, selected, expanded,
    //    memberCount, vpns: [{screen, networkKey, key, id, name, bold,
    //    subtitle, enabled}]}
    // where `screen` is this state.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // The same rows as the view's list model, a role per field, where a
    // closed row's "vpns" is empty: its member rows are made once it is
    // opened. A change re-emits only the rows and fields it changed.
    Q_PROPERTY(QObject* rowModel READ rowModel CONSTANT)
    // The account has no networks: the list shows how to start instead.
    Q_PROPERTY(bool noNetworks READ noNetworks NOTIFY rowsChanged)
    // The search text of the app bar.
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY rowsChanged)

public:
    explicit NetworkScreenState(QObject* parent = nullptr);
    // The records go on a worker: those of a large account take a while to free.
    ~NetworkScreenState() override;

    QVariantList rows() const;
    QObject* rowModel() const { return m_rowModel; }
    bool noNetworks() const { return !loading() && m_networks.isEmpty(); }
    QString query() const { return m_query; }
    void setQuery(const QString& text);

    // The shown records: the networks in list order, each with the VPNs
    // that belong to it; every VPN the account service listed, by netid.
    const RecordList<Network>& networks() const { return m_networks; }
    const RecordList<VPN>& allVpns() const { return m_allVpns; }
    // Whether the row of the network with this id is open.
    bool isExpanded(const QString& networkId) const { return m_expanded.value(networkId, false); }
    bool contains(const QString& networkId) const { return m_expanded.contains(networkId); }
    // The key of the network last tapped or joined; empty for none.
    QString selectedKey() const { return m_selectedKey; }
    // This device's own VPN was created, deleted or saved here.
    bool changed() const { return m_changed; }

    // ---- The view's actions; each starts its task without waiting. ----

    // The first load, once.
    Q_INVOKABLE void start();
    // Pull-to-refresh: the load again, without the spinner.
    Q_INVOKABLE void refresh();
    // The row's open/close control: the row opens or closes as its
    // "expanded" field says.
    Q_INVOKABLE void setExpanded(const QString& key, bool expanded);
    // A tap on a network's row: selects it and joins this device to it;
    // nothing while a join by tap is under way.
    Q_INVOKABLE void tapNetwork(const QString& key);
    // A network's or a VPN's row was swiped away: asks, deletes, and
    // answers the row with answerSwipe().
    Q_INVOKABLE void swipeNetwork(const QString& key);
    Q_INVOKABLE void swipeVpn(const QString& networkKey, const QString& vpnKey);
    // A tap on a VPN's row: the VPN editor.
    Q_INVOKABLE void openVpn(const QString& networkKey, const QString& vpnKey);
    // The floating buttons and the rows' edit button; a second press while
    // the dialog or the join screen is open does nothing.
    Q_INVOKABLE void addNetwork();
    Q_INVOKABLE void joinNetworkScreen();
    Q_INVOKABLE void editNetwork(const QString& key);

    // ---- The operations behind them. ----

    // The load: the networks sorted by name, every VPN grouped into its
    // network. A refused sign-in closes the screen and is passed on.
    QCoro::Task<> initializeSettings();
    QCoro::Task<> joinNetwork(Ptr<Network> network);
    // The swipe's confirmation and deletion of a network; true when it went.
    QCoro::Task<bool> confirmDismiss(Ptr<Network> network);
    QCoro::Task<bool> dismiss(Ptr<Network> network);
    QCoro::Task<bool> confirmDismissVpn(Ptr<VPN> vpn, Ptr<Network> network);
    QCoro::Task<bool> dismissVpn(Ptr<VPN> vpn, Ptr<Network> network);
    QCoro::Task<> showVpnScreen(Ptr<VPN> vpn);
    // The VPN editor's callback after it saved `vpn`.
    QCoro::Task<> updateVpnCallback(Ptr<VPN> vpn);
    QCoro::Task<> showJoinNetwork();
    // The join screen's callback with the VPN it created.
    void addedVpnCallback(const Ptr<VPN>& vpn);
    QCoro::Task<> addNetworkDialog();
    QCoro::Task<> editNetworkDialog(Ptr<Network> network);

    // The listed network by its row key (its id, or its name without one).
    Ptr<Network> networkByKey(const QString& key) const;

signals:
    void rowsChanged();

private:
    // The network's VPN by its row key within the network.
    Ptr<VPN> vpnByKey(const Network& network, const QString& key) const;
    QCoro::Task<> answerNetworkSwipe(QString key, Ptr<Network> network);
    QCoro::Task<> answerVpnSwipe(QString key, Ptr<VPN> vpn, Ptr<Network> network);
    void showFailure(const QString& text);
    // The rows; the member rows of every row, or of the open ones only.
    QList<QVariantMap> rowMaps(bool allMembers) const;
    QVariantList memberRows(const Network& network) const;

    RowModel* m_rowModel;
    RecordList<Network> m_networks;
    RecordList<VPN> m_allVpns;
    QHash<QString, bool> m_expanded;
    QString m_selectedKey;
    QString m_query;
    bool m_started = false;
    bool m_changed = false;
    // A dialog or the join screen is open: its button does nothing.
    bool m_inDialog = false;
    bool m_inJoinScreen = false;
    // A join by tap is under way: taps on the rows do nothing.
    bool m_joiningByTap = false;
};

} // namespace corvane
