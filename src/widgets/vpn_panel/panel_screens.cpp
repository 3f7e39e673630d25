#include "widgets/vpn_panel/panel_screens.h"

#include "calls/call_service.h"
#include "platform/ui_service.h"
#include "screens/call/video_screen.h"
#include "utilities/async.h"
#include "widgets/vpn_panel/panel_calls.h"

#include <QJSEngine>

namespace corvane {

ScreenRequest placeholder(QString name, QString title, QString text, QString helpPage) {
    ScreenRequest request;
    request.name = std::move(name);
    request.page = kScreenPlaceholderPage;
    request.properties.insert(QStringLiteral("title"), title);
    request.properties.insert(QStringLiteral("text"), text);
    request.properties.insert(QStringLiteral("helpPage"), helpPage);
    return request;
}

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

namespace {

// The chat page has no hang-up button yet: closing it ends its chat, unless a
// call's media is up (that goes on, and the home page offers to return to it).
QCoro::Task<std::optional<QString>> showCallPage(QObject* context, ScreenRequest request) {
    auto showing = ui().showScreen(context, std::move(request));
    std::optional<QString> result = co_await std::move(showing);
    if (!panelCalls().inCall())
        detach(panelCalls().hangUp(true), QStringLiteral("Hang-up of a closed call page"));
    co_return result;
}

} // namespace

QCoro::Task<std::optional<QString>> VideoScreen::show(QObject* context) const {
    auto* state = new VideoScreenState(CallService::instance());
    QJSEngine::setObjectOwnership(state, QJSEngine::CppOwnership);
    auto showing = ui().showScreen(context, videoScreenRequest(state));
    std::optional<QString> result = co_await std::move(showing);
    // A page that showed the state may still be on its way out and bound to
    // it: the page's engine frees it once nothing refers to it. The call goes
    // on either way.
    if (state->started())
        QJSEngine::setObjectOwnership(state, QJSEngine::JavaScriptOwnership);
    else
        delete state;
    co_return result;
}

QCoro::Task<std::optional<QString>> TextChatScreen::show(QObject* context) const {
    return showCallPage(context, placeholder(QStringLiteral("TextChatScreen"), description, QStringLiteral("text chat"),
                                             QStringLiteral("text-chat")));
}

QCoro::Task<std::optional<QString>> ConferenceScreen::show(QObject* context) const {
    ScreenRequest request = placeholder(QStringLiteral("ConferenceScreen"), title, QStringLiteral("conference room"),
                                        QStringLiteral("conference"));
    request.properties.insert(QStringLiteral("serverUrl"), serverUrl);
    request.properties.insert(QStringLiteral("roomId"), roomId);
    return ui().showScreen(context, std::move(request));
}

} // namespace corvane
