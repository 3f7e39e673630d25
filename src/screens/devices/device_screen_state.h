#pragma once

// The devices screen: every device of the signed-in user's accounts with its
// VPNs. From it the user adds and edits devices (DeviceDialogState), deletes
// devices and VPNs by a swipe, opens the VPN editor for one VPN and the join
// screen for one device. DeviceScreen.qml draws it.
//
// It sets `refreshNeeded` after changes that touch this device, and closes
// itself after a change of this device's VPN, so that the home page's sync
// loop, which runs whenever this screen closes, brings the tunnel into line.

#include "models/account.h"
#include "models/device.h"
#include "screens/kit/row_model.h"
#include "screens/kit/screen_state.h"

#include <QHash>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace corvane {

inline const QUrl kDeviceScreenPage{QStringLiteral("qrc:/qt/qml/Corvane/screens/devices/DeviceScreen.qml")};

// The UI service's request that shows the devices screen.
ScreenRequest deviceScreenRequest();

// The base is named in full: the QML type registry finds it only so.
class DeviceScreenState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // No device is listed at all (a search that matches none is not this).
    Q_PROPERTY(bool noDevices READ noDevices NOTIFY rowsChanged)
    // The search text; each change filters the rows at once.
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY rowsChanged)
    // The rows of the devices that pass the filter, in list order: {key,
    // id, name, description, selected, expanded, canJoin, memberCount, vpns:
    // [{key, id, netName, bold, subtitle, enabled, deviceKey, state}],
    // state}; `state` is this object.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // The same rows as the view's list model, a role per field ("selected",
    // "expanded" and "state" as "rowSelected", "rowExpanded" and
    // "screenState"), where a closed row's "vpns" is empty: its VPNs' rows
    // are made once it is opened. A change re-emits only the rows and fields
    // it changed.
    Q_PROPERTY(QObject* rowModel READ rowModel CONSTANT)

public:
    explicit DeviceScreenState(QObject* parent = nullptr);
    // The records go on a worker: those of a large account take a while to free.
    ~DeviceScreenState() override;

    bool noDevices() const { return m_devices.isEmpty(); }
    QString query() const { return m_query; }
    void setQuery(const QString& query);
    QVariantList rows() const;
    QObject* rowModel() const { return m_rowModel; }

    const RecordList<Device>& devices() const { return m_devices; }
    const RecordList<Account>& accounts() const { return m_accounts; }
    const RecordList<Account>& members() const { return m_members; }
    const Ptr<Device>& selectedDevice() const { return m_selectedDevice; }
    bool changed() const { return m_changed; }
    bool isExpanded(const QString& deviceId) const { return m_expanded.value(deviceId, false); }
    // The join button of a device's row is offered.
    bool canJoin(const Device& device) const;

    // The load, once: started without waiting when the screen is first shown.
    Q_INVOKABLE void start();
    // Pull-to-refresh: loads again without the spinner.
    Q_INVOKABLE void refresh();
    // The open/close control of the device row `deviceId`.
    Q_INVOKABLE void setExpanded(const QString& deviceId, bool expanded);

    // The floating button: the add dialog, then the new device.
    Q_INVOKABLE void addDevice();
    // A tap on the device row `deviceId`: the update dialog, then the
    // device as the account service stored it in place of the tapped one.
    Q_INVOKABLE void tapDevice(const QString& deviceId);
    // Swipes of a device row and of a VPN row (`vpnKey` is the row's key):
    // the confirmation, the deletion, then answerSwipe().
    Q_INVOKABLE void swipeDevice(const QString& deviceId);
    Q_INVOKABLE void swipeVpn(const QString& deviceId, const QString& vpnKey);
    // The join button of the device row `deviceId`: the join screen.
    Q_INVOKABLE void joinDevice(const QString& deviceId);
    // A tap on a VPN row: the VPN editor.
    Q_INVOKABLE void openVpn(const QString& deviceId, const QString& vpnKey);

    // The steps behind them, each awaited to its end (tests await them).
    QCoro::Task<> load();
    QCoro::Task<> reload();
    QCoro::Task<> add();
    // The update dialog for `device`; answers the device to list in its
    // place: the stored one after a successful update, `device` unchanged
    // otherwise.
    QCoro::Task<Ptr<Device>> updateDevice(Ptr<Device> device);
    QCoro::Task<> tap(Ptr<Device> device);
    QCoro::Task<bool> confirmDismiss(Ptr<Device> device);
    QCoro::Task<bool> confirmDismissVpn(Ptr<VPN> vpn, Ptr<Device> device);
    QCoro::Task<> showJoinNetworkScreen(Ptr<Device> device);
    QCoro::Task<> showVpnScreen(Ptr<VPN> vpn);
    // The VPN editor's callback with the VPN as the user saved it.
    QCoro::Task<> updateVpnCallback(Ptr<VPN> vpn);

signals:
    void rowsChanged();

private:
    // What a deletion came to: done, or the failure to show (empty: none).
    struct Deletion {
        bool done = false;
        QString failure;
    };
    QCoro::Task<Deletion> dismiss(Ptr<Device> device);
    QCoro::Task<Deletion> deleteVpn(Ptr<VPN> vpn, Ptr<Device> device);
    QCoro::Task<> swipeDeviceRow(QString key);
    QCoro::Task<> swipeVpnRow(QString deviceId, QString key);
    // The join screen's callback: `vpn` joins `device`'s list.
    static QCoro::Task<> joined(QPointer<DeviceScreenState> self, Ptr<Device> device, Ptr<VPN> vpn);
    // The VPN editor's callback while this screen exists.
    static QCoro::Task<> savedInEditor(QPointer<DeviceScreenState> self, Ptr<VPN> vpn);
    // Takes the VPNs with `vpnId` out of `device`'s list and out of the
    // listed device with its id (a reload may have replaced the record).
    void removeVpn(const Ptr<Device>& device, const QString& vpnId);

    Ptr<Device> listed(const QString& deviceId) const;
    // The rows; the VPN rows of every row, or of the open ones only.
    QList<QVariantMap> rowMaps(bool allMembers) const;
    QVariantList memberRows(const Device& device) const;
    Ptr<VPN> vpnOfRow(const Device& device, const QString& key) const;

    RowModel* m_rowModel;
    RecordList<Device> m_devices;
    RecordList<Account> m_accounts;
    RecordList<Account> m_members;
    QHash<QString, bool> m_expanded;
    QString m_query;
    bool m_started = false;
    // A form dialog of this screen is open, or its record is being sent:
    // another press of "add device" or of a row does nothing meanwhile.
    bool m_formOpen = false;
    Ptr<Device> m_selectedDevice;
    bool m_changed = false;
};

} // namespace corvane
