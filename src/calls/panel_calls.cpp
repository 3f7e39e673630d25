/*
 * Keeps the process-wide choice of the calls that the VPN panel talks to. It starts at a built-in
 * default that holds the outgoing flag and completes each request at once; setPanelCalls swaps it.
 */
#include "calls/panel_calls.h"

#include "utilities/debug.h"

namespace corvane {

namespace {

// No call service yet: keeps the flag and logs the requests.
class NoCalls final : public PanelCalls {
public:
    bool outgoingCall() const override { return m_outgoing; }
    void setOutgoingCall(bool placing) override { m_outgoing = placing; }

    QCoro::Task<> startCall(QString) override {
        qCInfo(lcCalls) << "no call service: the call is not placed";
        co_return;
    }
    QCoro::Task<> startDataCall(QString, QString, QString) override {
        qCInfo(lcCalls) << "no call service: the chat is not connected";
        co_return;
    }
    QCoro::Task<> hangUp(bool) override {
        m_outgoing = false;
        co_return;
    }
    QCoro::Task<> trySendByeTo(QString) override { co_return; }

private:
    bool m_outgoing = false;
};

NoCalls& fallback() {
    static NoCalls calls;
    return calls;
}

// Returns the pointer by reference so that setPanelCalls can assign through it. It starts at the
// default, so panelCalls() has an object to dereference before anything is installed.
PanelCalls*& installed() {
    static PanelCalls* calls = &fallback();
    return calls;
}

} // namespace

PanelCalls& panelCalls() { return *installed(); }

void setPanelCalls(PanelCalls* calls) { installed() = calls ? calls : &fallback(); }

} // namespace corvane
