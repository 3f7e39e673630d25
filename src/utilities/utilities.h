#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

namespace corvane {

// A short name for the signed-in user, possibly empty.
QString getHint();

// How long the next snack bar stays up: 5 s, shorter when snack bars come in
// quick succession (500 ms at the least). Call once per snack bar, as it is shown.
std::chrono::milliseconds getSnackDuration();

// The name under which this computer registers as a device; never empty.
QCoro::Task<QString> getDeviceName();

// The device's description: the user's short name, "'s " and the operating
// system's product name; possibly empty.
QCoro::Task<QString> getDeviceDescription();

// Where the device information comes from (tests replace it).
struct DeviceInfo {
    std::function<QString()> hostName;
    std::function<QString()> productName;
};
void setDeviceInfo(DeviceInfo info);

} // namespace corvane
