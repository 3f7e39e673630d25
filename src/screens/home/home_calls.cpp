#include "screens/home/home_calls.h"

#include "api/api.h"
#include "api/config.h"
#include "api/vpn_api.h"
#include "calls/call_service.h"
#include "platform/ui_service.h"
#include "screens/home/vpn_panel/panel_screens.h"
#include "screens/home/vpn_panel/vpn_panel_state.h"
#include "screens/incoming/incoming_call_dialog.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include <QTimer>

namespace corvane {

HomeCalls::HomeCalls(CallService& calls, AudioPlayerFactory audio, Hooks hooks, QObject* parent)
    : QObject(parent), m_calls(calls), m_hooks(std::move(hooks)), m_ring(std::move(audio)) {
    if (!m_hooks.tunnelStatus)
        m_hooks.tunnelStatus = [] { return vpnApi().status(); };
    if (!m_hooks.startTunnel) {
        m_hooks.startTunnel = [](QString netName) -> QCoro::Task<> {
            auto starting = vpnApi().start(std::move(netName), message);
            co_await std::move(starting);
        };
    }
}

HomeCalls::~HomeCalls() {
    m_ring.stop();
    if (m_dialog)
        m_dialog->close();
}

bool HomeCalls::pageShown() const { return !m_hooks.pageShown || m_hooks.pageShown(); }

void HomeCalls::updateFab() {
    if (m_hooks.updateFabState)
        m_hooks.updateFabState();
}

void HomeCalls::bringToFront() {
    if (m_hooks.bringWindowToFront)
        m_hooks.bringWindowToFront();
}

void HomeCalls::listen() {
    if (m_listening)
        return;
    m_listening = true;
    connect(&m_calls, &CallService::onIncomingCall, this, &HomeCalls::incomingCall);
    connect(&m_calls, &CallService::onCallEnded, this, &HomeCalls::callEnded);
    connect(&m_calls, &CallService::onStateChanged, this, [this] {
        if (pageShown())
            updateFab();
    });
    connect(&m_calls, &CallService::onIncomingTextChat, this, &HomeCalls::incomingTextChat);
    connect(&m_calls, &CallService::onMessage, this, &HomeCalls::messageArrived);
}

QString HomeCalls::peerKey() const {
    const SignalingPeer& peer = m_calls.socketPeer();
    return peer.netId + QLatin1Char('/') + peer.deviceId + QLatin1Char('/') + peer.address.toString();
}

// --- Video calls -------------------------------------------------------------

void HomeCalls::incomingCall() {
    if (!pageShown())
        return;
    // Placing a call, or looking at the preview of a call to this device.
    if (m_calls.outgoingCall() || (m_calls.inCall() && m_calls.isLoopback()))
        return;
    // The answer under way takes the offer, also one the caller sent again.
    if (m_answering)
        return;
    bringToFront();
    if (config.autoAccept) {
        stopRingtone();
        detach(answer(), QStringLiteral("Automatic answer"));
        return;
    }
    showVideoCallDialog();
    ringAfterNextFrame();
}

QCoro::Task<> HomeCalls::answer() {
    QPointer<HomeCalls> self(this);
    CallService* calls = &m_calls;
    m_answering = true;
    bool answered = false;
    try {
        auto camera = calls->initCamera();
        co_await std::move(camera);
        // The caller may have given up while the camera started.
        if (!calls->pendingVideoOffer())
            throw Exception(QStringLiteral("Call cancelled before it was answered"));
        auto accepting = calls->acceptCall();
        co_await std::move(accepting);
        answered = true;
    } catch (const std::exception& e) {
        qCWarning(lcCalls).noquote() << "The incoming call could not be answered:" << failureText(e);
    }
    if (self)
        m_answering = false;
    if (!answered) {
        auto ending = calls->hangUp(false);
        co_await std::move(ending);
        co_return;
    }
    if (!self || !self->pageShown())
        co_return;
    detach(VideoScreen{calls}.show(self), QStringLiteral("Call page"));
}

void HomeCalls::showVideoCallDialog() {
    if (!pageShown() || incomingCallDialogOpen())
        return;
    auto* dialog = new IncomingCallDialogState(m_calls);
    m_dialog = dialog;
    detach(runDialog(dialog), QStringLiteral("Incoming-call dialog"));
}

QCoro::Task<> HomeCalls::runDialog(IncomingCallDialogState* dialog) {
    QPointer<HomeCalls> self(this);
    CallService* calls = &m_calls;
    auto showing = showOwnedState(this, dialog, incomingCallDialogRequest(dialog));
    const std::optional<QString> result = co_await std::move(showing);
    if (!self)
        co_return;
    if (result == kAnswerCall) {
        stopRingtone();
        auto answering = answer();
        co_await std::move(answering);
    } else if (result == kDeclineCall) {
        stopRingtone();
        // The call is reset before a failure could be reported.
        detach(calls->hangUp(true), QStringLiteral("Declined call"));
    }
}

void HomeCalls::callEnded() {
    if (!pageShown())
        return;
    stopRingtone();
    updateFab();
    // This dialog only, not whatever page is on top.
    if (m_dialog)
        m_dialog->close();
}

void HomeCalls::ringAfterNextFrame() {
    // The call may have ended in the same turn: no dialog, no ring.
    QTimer::singleShot(0, this, [this] {
        if (pageShown() && incomingCallDialogOpen())
            playRingtone();
    });
}

void HomeCalls::playRingtone() { m_ring.start(); }

void HomeCalls::stopRingtone() { m_ring.stop(); }

// --- Chats ---------------------------------------------------------------------

void HomeCalls::incomingTextChat() {
    if (!pageShown())
        return;
    // A peer that reconnects to the chat on screen does not pull the window
    // forward each time.
    const QString peer = peerKey();
    if (!textChatOpen || peer != m_raisedFor) {
        m_raisedFor = peer;
        bringToFront();
    }
    // An open chat page takes the reconnect itself.
    if (textChatOpen)
        return;
    textChatOpen = true;
    detach(takeTextChat(), QStringLiteral("Incoming chat"));
}

QCoro::Task<> HomeCalls::takeTextChat() {
    QPointer<HomeCalls> self(this);
    bool accepted = false;
    try {
        auto accepting = m_calls.acceptCall();
        co_await std::move(accepting);
        accepted = true;
    } catch (const std::exception& e) {
        qCWarning(lcCalls).noquote() << "The incoming chat could not be taken:" << failureText(e);
    }
    // A chat that could not be taken leaves no page behind, nor the flag.
    if (!accepted || !self || !self->pageShown()) {
        textChatOpen = false;
        co_return;
    }
    auto showing = showTextChat();
    co_await std::move(showing);
}

QCoro::Task<> HomeCalls::showTextChat(QList<ChatMessage> earlier) {
    QPointer<HomeCalls> self(this);
    const QString description = message && message->device ? text(message->device->description) : QString();
    const TextChatScreen screen{description, &m_calls, std::move(earlier)};
    auto showing = screen.show(this);
    co_await std::move(showing);
    textChatOpen = false;
    if (self)
        m_raisedFor.clear();
}

SnackBar HomeCalls::messageSnackBar(const QString& sender, const QString& text) {
    SnackBar bar;
    bar.text = sender.isEmpty() ? QStringLiteral("New message") : sender;
    bar.bold = true;
    // One line: the text's own line breaks become spaces.
    bar.subtitle = text.simplified();
    bar.icon = QStringLiteral("message");
    bar.iconSize = 24;
    bar.background = QColor(0xFF1976D2);
    bar.stays = true;
    bar.action = QStringLiteral("Open");
    return bar;
}

void HomeCalls::messageArrived(const QString& text) {
    if (!pageShown() || textChatOpen)
        return;
    SnackBar bar = messageSnackBar(m_calls.remoteName(), text);
    // The text lives on nowhere else: the page that "Open" opens shows it,
    // with the ones the bars before it announced. Who sent it is taken now,
    // as the peer may hang up before the page opens.
    m_unread.prepend(ChatMessage{chatPeerOf(m_calls), QDateTime::currentDateTime(), text, ChatMark::None});
    QPointer<HomeCalls> self(this);
    bar.onAction = [self] {
        if (!self || !self->pageShown() || textChatOpen)
            return;
        textChatOpen = true;
        QList<ChatMessage> earlier(self->m_unread.entries().crbegin(), self->m_unread.entries().crend());
        self->m_unread = RecentList<ChatMessage>(TextChatScreenState::kMaxMessages);
        detach(self->showTextChat(std::move(earlier)), QStringLiteral("Chat page"));
    };
    // One snack bar at a time: a later text from the peer takes its place.
    ui().showSnackBar(this, bar);
}

// --- Back in the program ---------------------------------------------------------

QCoro::Task<bool> HomeCalls::ensureVpnRunningForCall() {
    QPointer<HomeCalls> self(this);
    auto reading = m_hooks.tunnelStatus();
    const QString status = co_await std::move(reading);
    if (status.startsWith(kConnectPrefix))
        co_return true;
    if (!self || !message || !message->device)
        co_return false;
    // Only the caller's network, and only when this device is in it already.
    const QString netId = m_calls.socketPeer().netId;
    Ptr<VPN> ours;
    for (const auto& network : message->config) {
        if (!network || text(network->netid) != netId)
            continue;
        try {
            ours = vpnApi().findOurVPN(text(message->device->id), network->vpns);
        } catch (const std::exception&) {
            // This device is no member there.
        }
        break;
    }
    if (!ours || !ours->enable.value_or(false))
        co_return false;
    try {
        auto starting = m_hooks.startTunnel(text(ours->netName));
        co_await std::move(starting);
    } catch (const std::exception& e) {
        qCWarning(lcCalls).noquote() << "The tunnel for the waiting call did not start:" << failureText(e);
    }
    co_return true;
}

QCoro::Task<bool> HomeCalls::resumed() {
    QPointer<HomeCalls> self(this);
    CallService* calls = &m_calls;
    if (calls->pendingVideoOffer() && pageShown()) {
        // Being answered already (raising the window brings the program
        // back): nothing more.
        if (m_answering)
            co_return true;
        bool automatic = config.autoAccept;
        if (automatic) {
            m_answering = true;
            auto ensuring = ensureVpnRunningForCall();
            automatic = co_await std::move(ensuring);
            if (!self)
                co_return true;
            m_answering = false;
            // The caller gave up meanwhile.
            if (!calls->pendingVideoOffer())
                co_return true;
        }
        stopRingtone();
        if (!automatic) {
            showVideoCallDialog();
            ringAfterNextFrame();
            co_return true;
        }
        m_answering = true;
        try {
            auto camera = calls->initCamera();
            co_await std::move(camera);
        } catch (const std::exception& e) {
            qCWarning(lcCalls).noquote() << "The camera did not start for the waiting call:" << failureText(e);
        }
        bool answered = false;
        try {
            if (!calls->pendingVideoOffer())
                throw Exception(QStringLiteral("Call cancelled before it was answered"));
            auto accepting = calls->acceptCall();
            co_await std::move(accepting);
            answered = true;
        } catch (const std::exception& e) {
            qCWarning(lcCalls).noquote() << "The waiting call could not be answered:" << failureText(e);
        }
        if (!self)
            co_return true;
        m_answering = false;
        if (!answered) {
            // Gives back the camera taken for it.
            auto ending = calls->hangUp(false);
            co_await std::move(ending);
            co_return true;
        }
        if (self->pageShown())
            detach(VideoScreen{calls}.show(self), QStringLiteral("Call page"));
        co_return true;
    }
    if (calls->pendingTextOffer() && !textChatOpen && pageShown()) {
        bool accepted = false;
        try {
            auto accepting = calls->acceptCall();
            co_await std::move(accepting);
            accepted = true;
        } catch (const std::exception& e) {
            qCWarning(lcCalls).noquote() << "The waiting chat could not be taken:" << failureText(e);
        }
        if (accepted && self && self->pageShown() && !textChatOpen) {
            textChatOpen = true;
            detach(self->showTextChat(), QStringLiteral("Chat page"));
        }
    }
    co_return false;
}

} // namespace corvane
