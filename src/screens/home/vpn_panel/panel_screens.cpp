#include "screens/home/vpn_panel/panel_screens.h"

#include "calls/call_service.h"
#include "calls/conference_service.h"
#include "calls/panel_calls.h"
#include "platform/ui_service.h"
#include "screens/call/video_screen.h"
#include "screens/chat/text_chat_screen.h"
#include "screens/conference/conference_room.h"
#include "screens/conference/conference_screen.h"
#include "utilities/async.h"

#include <QJSEngine>

namespace corvane {

VpnScreen::VpnScreen(Ptr<VPN> vpn, OnVpnUpdated onVpnUpdated)
    : m_vpn(std::move(vpn)), m_onVpnUpdated(std::move(onVpnUpdated)) {
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
}

ScreenRequest VpnScreen::request() {
    ScreenRequest request;
    request.name = QStringLiteral("VpnScreen");
    request.page = kVpnScreenPage;
    request.properties.insert(QStringLiteral("screen"), QVariant::fromValue<QObject*>(this));
    return request;
}

QCoro::Task<std::optional<QString>> VpnScreen::show(QObject* context) { return ui().showScreen(context, request()); }

QCoro::Task<std::optional<QString>> VideoScreen::show(QObject* context) const {
    // The call goes on however the page closes.
    auto* state = new VideoScreenState(calls ? *calls : CallService::instance());
    return showOwnedState(context, state, videoScreenRequest(state));
}

QCoro::Task<std::optional<QString>> TextChatScreen::show(QObject* context) const {
    // The page ends its chat itself ("End call", a refused back request);
    // its app bar's back arrow leaves the chat connected.
    auto* state = new TextChatScreenState(calls ? *calls : CallService::instance(), description);
    state->showEarlier(earlier);
    return showOwnedState(context, state, textChatScreenRequest(state));
}

QCoro::Task<std::optional<QString>> ConferenceScreen::show(QObject* context) const {
    auto* room =
        new ClientRoom<ConferenceService>(conferences ? *conferences : ConferenceService::instance());
    auto* state = new ConferenceScreenState(*room, serverUrl, roomId, title);
    room->setParent(state);
    // The page leaves the room however it closes.
    return showOwnedState(context, state, conferenceScreenRequest(state));
}

} // namespace corvane
