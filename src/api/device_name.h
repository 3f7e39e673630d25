#pragma once

// Who this computer is to the account service: the name and description
// under which it registers as a device, and the user's short name that they
// are made from.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>

namespace corvane {

// A short name for the signed-in user, possibly empty.
QString getHint();

// The text up to its first blank.
QString firstWordOf(const QString& text);
// A name that can stand for the user: not empty and not the placeholder "Me".
bool isUsableName(const QString& name);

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
