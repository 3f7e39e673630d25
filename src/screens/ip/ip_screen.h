#pragma once

// The connection status screen: this computer's public IPv4 address as the
// public-address service sees it, the time a request to that service takes,
// and whether the address is the exit of this device's enabled VPN. When it
// is not, "Fix" restarts the tunnel and tests again.

#include "models/message.h"
#include "screens/kit/screen_state.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <chrono>

namespace corvane {

inline const QUrl kIpPage{QStringLiteral("qrc:/qt/qml/Corvane/screens/ip/IpScreen.qml")};

// The ping of three timed requests: each taken in whole milliseconds (the
// rest dropped), their mean brought to the nearest whole number, halves away
// from zero.
int meanMilliseconds(const std::array<std::chrono::microseconds, 3>& times);

// The host of a VPN endpoint: the part before its last ":" (all of it
// without one); a bracketed IPv6 address without its brackets.
QString endpointHost(const QString& endpoint);

// The public address is `host`: the same address when both are addresses
// (any spelling of an IPv6 address), else the same text.
bool isSameHost(const QString& address, const QString& host);

// The base is named with its namespace: Qt 6.4's type registrar finds a QML base
// class only by its qualified name.
class IpScreenState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // The public-address service's host name: the screen's title.
    Q_PROPERTY(QString serviceHost READ serviceHost CONSTANT)
    // The public address, or what went wrong in getting it.
    Q_PROPERTY(QString ip READ ip NOTIFY changed)
    // The verdict on the tunnel; empty until given.
    Q_PROPERTY(QString status READ status NOTIFY changed)
    // The mean of three timed requests: "<n> ms"; empty when not measured.
    Q_PROPERTY(QString ping READ ping NOTIFY changed)
    // The description of the network of this device's enabled VPN.
    Q_PROPERTY(QString description READ description NOTIFY changed)
    Q_PROPERTY(bool showFix READ showFix NOTIFY changed)

public:
    // The pauses of "Fix": after the tunnel has stopped, and before the
    // test runs again.
    struct Pauses {
        std::chrono::milliseconds afterStop{2'000};
        std::chrono::milliseconds beforeTest{3'000};
    };

    explicit IpScreenState(QObject* parent = nullptr);

    QString serviceHost() const;
    QString ip() const { return m_ip; }
    QString status() const { return m_status; }
    QString ping() const { return m_ping; }
    QString description() const { return m_description; }
    bool showFix() const { return m_showFix; }
    const QString& expectedHost() const { return m_expectedHost; }

    void setPauses(Pauses pauses) { m_pauses = pauses; }

    // The first test, once, when the screen is first shown.
    Q_INVOKABLE void start();
    // A tap on the address or on the verdict: copies it.
    Q_INVOKABLE void copyIp();
    Q_INVOKABLE void copyStatus();
    // A tap on the title: the service's own page in the browser.
    Q_INVOKABLE void openServiceSite();
    // "Fix": restarts this device's enabled VPN's tunnel and tests again.
    Q_INVOKABLE void fix();

    // The test: the address, the ping and the verdict.
    QCoro::Task<> test();
    QCoro::Task<> runFix();

signals:
    void changed();

private:
    // This device's enabled VPN, or none.
    Ptr<VPN> enabledVpn() const;
    // Finds the full-tunnel peer of the enabled network; sets expectedHost,
    // description and isMultihop on the way.
    bool checkTunnel();
    void copy(const QString& text, const QString& said);

    Pauses m_pauses;
    bool m_started = false;
    QString m_ip = QStringLiteral("Fetching IP...");
    QString m_status;
    QString m_ping;
    QString m_description;
    QString m_expectedHost;
    bool m_showFix = false;
    // Once set, these stay while the screen is open.
    bool m_isMultihop = false;
    bool m_isOnDemand = false;
    bool m_isPerApp = false;
};

} // namespace corvane
