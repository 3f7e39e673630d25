#pragma once

// What the VPN panel's rows need of the call service: place a 1:1 call, open
// a text chat's data connection, hang up, and send a best-effort bye; and the
// flag that a call is being placed. The program installs its call service;
// without one (in tests of the panel alone) the default only keeps the flag
// and logs the requests.

#include <QCoroTask>
#include <QString>

namespace corvane {

// What the user is told of a chat with this device's own row: there is
// nobody to talk to, so nothing is opened or sent.
inline const QString kChatWithItself = QStringLiteral("A chat cannot be opened with this computer itself");

class PanelCalls {
public:
    virtual ~PanelCalls() = default;

    // A call is being placed; incoming calls are ignored meanwhile. The
    // panel sets it before it opens the call screen; hangUp clears it.
    virtual bool outgoingCall() const = 0;
    // A call's media connection is up, or the local preview of a call to
    // this device's own address is shown.
    virtual bool inCall() const { return false; }
    virtual void setOutgoingCall(bool placing) = 0;

    // Begins placing a call to the peer at `host` as far as the peer sees
    // nothing of it (the camera, the peer connection and its offer), while
    // the peer is rung; the startCall(host) that follows goes on from there
    // and fails with what failed here. A hang-up meanwhile drops it.
    virtual void prepareCall(QString host) { Q_UNUSED(host) }
    // Calls the peer at `host` (an address without prefix length). Fails
    // with a text that begins "Call cancelled" when the call was hung up
    // while it was being placed, and with other texts when it cannot connect.
    virtual QCoro::Task<> startCall(QString host) = 0;
    // Opens the data-only connection of a text chat with the peer at `host`;
    // its failures end its own task only. This device's own address fails at
    // once with kChatWithItself.
    virtual QCoro::Task<> startDataCall(QString host, QString deviceId, QString netId) = 0;
    // Ends the call or chat, sending a bye first when `sendBye` is set, and
    // clears outgoingCall.
    virtual QCoro::Task<> hangUp(bool sendBye) = 0;
    // Tells the peer at `host` that the call is over; never fails.
    virtual QCoro::Task<> trySendByeTo(QString host) = 0;
};

// The installed calls; the default until one is installed.
PanelCalls& panelCalls();
// Installs `calls` (not owned); null goes back to the default.
void setPanelCalls(PanelCalls* calls);

} // namespace corvane
