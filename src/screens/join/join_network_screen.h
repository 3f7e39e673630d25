#pragma once

// The join screen: makes one device a member of one network of the account.
// It offers the networks the device has not joined yet, lets the user pick
// one and name the new VPN (a DNS host name), creates the VPN through the
// account service and hands it to the opener's callback. The screen closes
// with no result; the VPN reaches the opener only through the callback.

#include "models/device.h"
#include "models/network.h"
#include "models/vpn.h"
#include "screens/kit/screen_state.h"

#include <QCoroTask>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace corvane {

// What the opener gives the screen: the device to join and the callback
// that gets the created VPN (started, not awaited). It travels to the view
// as the page's `screen` property, by value.
struct JoinNetworkScreen {
    using OnJoined = std::function<QCoro::Task<>(Ptr<VPN>)>;

    Ptr<Device> device;
    OnJoined onJoined;

    // The UI service's request that shows the screen.
    ScreenRequest request() const;
};

inline const QUrl kJoinNetworkPage{QStringLiteral("qrc:/qt/qml/Corvane/screens/join/JoinNetworkScreen.qml")};

// The base is named with its namespace: Qt 6.4's type registrar finds a QML base
// class only by its qualified name.
class JoinNetworkScreenState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // The opener's JoinNetworkScreen, set once by the view.
    Q_PROPERTY(QVariant screen READ screenValue WRITE setScreen NOTIFY screenChanged)
    // The name the new VPN will carry, shown in the "dns name" field.
    Q_PROPERTY(QString dnsName READ dnsName NOTIFY dnsNameChanged)
    // The networks offered: {id, netName, description} in the order the
    // account service listed them.
    Q_PROPERTY(QVariantList networks READ networkItems NOTIFY networksChanged)
    // The fields' rules once the user has edited them or pressed "join";
    // empty while they hold.
    Q_PROPERTY(QString dnsNameError READ dnsNameError NOTIFY errorsChanged)
    Q_PROPERTY(QString networkError READ networkError NOTIFY errorsChanged)
    // A join is under way: "join" does nothing meanwhile.
    Q_PROPERTY(bool joining READ joining NOTIFY joiningChanged)

public:
    explicit JoinNetworkScreenState(QObject* parent = nullptr);

    QVariant screenValue() const { return QVariant::fromValue(m_screen); }
    void setScreen(const QVariant& screen);
    void setScreen(JoinNetworkScreen screen);

    QString dnsName() const { return m_dnsName; }
    QVariantList networkItems() const;
    const RecordList<Network>& networks() const { return m_networks; }
    const Ptr<Network>& selectedNetwork() const { return m_selectedNetwork; }
    QString dnsNameError() const;
    QString networkError() const;
    bool joining() const { return m_joining; }
    bool isThisDevice() const { return m_isThisDevice; }

    // The load, once: started without waiting when the screen is first shown.
    Q_INVOKABLE void start();
    // The user typed `text` into "dns name".
    Q_INVOKABLE void updateDnsName(const QString& text);
    // The user chose the offered network with id `networkId`: the name
    // becomes the device's name + "." + the network's name.
    Q_INVOKABLE void chooseNetwork(const QString& networkId);
    // "join": checks the form and, when it holds and no join is under way,
    // creates the VPN.
    Q_INVOKABLE void join();
    // "cancel": closes the screen.
    Q_INVOKABLE void cancel() { close(); }

signals:
    void screenChanged();
    void dnsNameChanged();
    void networksChanged();
    void errorsChanged();
    void joiningChanged();

private:
    QCoro::Task<> load();
    QCoro::Task<> joinNetwork();
    void setJoining(bool joining);
    void setDnsName(const QString& name);

    JoinNetworkScreen m_screen;
    bool m_started = false;
    bool m_isThisDevice = true;
    QString m_dnsName;
    RecordList<Network> m_networks;
    Ptr<Network> m_selectedNetwork;
    // The user edited "dns name", or pressed "join": its rule shows.
    bool m_nameChecked = false;
    // "join" was pressed: every rule shows.
    bool m_formChecked = false;
    bool m_joining = false;
};

} // namespace corvane

Q_DECLARE_METATYPE(corvane::JoinNetworkScreen)
