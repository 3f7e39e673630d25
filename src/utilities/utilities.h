#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>

namespace corvane {

// A short name for the signed-in user, possibly empty.
QString getHint();

// One row of the greeting table: the greeting for a network, with the
// user's name already inside.
struct Welcome {
    // Compared exactly with VPN.netName.
    QString netName;
    QString greeting;
};

// The greeting table for `name`, in search order.
QList<Welcome> welcomeTable(const QString& name);

// The greeting at the top of the drawer: "welcome, <name>!" when a name is
// known, else `fallback`; replaced by the table's greeting for the network
// of this device's enabled VPN when the table has one.
QString getWelcomeMessage(const QString& fallback);

// How long the next snack bar stays up: 5 s, shorter when snack bars come in
// quick succession (500 ms at the least). Call once per snack bar, as it is shown.
std::chrono::milliseconds getSnackDuration();

// Replaces the wall clock that getSnackDuration reads (tests); null goes
// back to the system clock.
void setSnackClock(std::function<std::chrono::system_clock::time_point()> clock);

// The name under which this computer registers as a device; never empty.
QCoro::Task<QString> getDeviceName();

// The device's description: the user's short name, "'s " and the operating
// system's product name; possibly empty.
QCoro::Task<QString> getDeviceDescription();

// Where the device information comes from (tests replace it). productName
// may throw when the system does not tell it.
struct DeviceInfo {
    std::function<QString()> hostName;
    std::function<QString()> productName;
};
void setDeviceInfo(DeviceInfo info);

// The operating system's product name: PRETTY_NAME of /etc/os-release (or
// /usr/lib/os-release). Throws Exception when neither file gives one.
QString osProductName();

// PRETTY_NAME of an os-release text, unquoted; null when it has none.
QString prettyNameOf(const QByteArray& osRelease);

} // namespace corvane
