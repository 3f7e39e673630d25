#pragma once

// The screens that the VPN panel's rows open as modal pop-ups: the VPN
// editor, the 1:1 call, the text chat and the conference room. Each is built
// with what its screen needs and shown through the UI service; show()
// completes when the screen has closed, with the text it closed with
// ("cancelled") or none.

#include "models/vpn.h"
#include "platform/ui_service.h"
#include "screens/chat/text_chat_screen.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace corvane {

class CallService;
class ConferenceService;

// The text that a screen closes with when the user cancelled it.
inline const QString kScreenCancelled = QStringLiteral("cancelled");

// The VPN editor's page.
inline const QUrl kVpnScreenPage{QStringLiteral("qrc:/qt/qml/Corvane/screens/vpn/VpnScreen.qml")};

// The editor of one VPN record. When the account service has accepted the
// edited record, the editor awaits `onVpnUpdated` with the record that the
// service returned, then closes without a result; cancelling
// closes it with "cancelled". The page (VpnScreen.qml) gets this object as
// its `screen`.
class VpnScreen : public QObject {
    Q_OBJECT

public:
    using OnVpnUpdated = std::function<QCoro::Task<>(Ptr<VPN>)>;

    VpnScreen(Ptr<VPN> vpn, OnVpnUpdated onVpnUpdated);

    const Ptr<VPN>& vpn() const { return m_vpn; }
    // The page's state keeps a copy: a save that outlasts the page still
    // reports the record.
    const OnVpnUpdated& onVpnUpdated() const { return m_onVpnUpdated; }

    // The UI service's request that shows the editor; this object must
    // outlive the request.
    ScreenRequest request();
    // Shows the editor; this object must outlive the returned task.
    QCoro::Task<std::optional<QString>> show(QObject* context);

private:
    Ptr<VPN> m_vpn;
    OnVpnUpdated m_onVpnUpdated;
};

// The 1:1 call screen over the whole window: it shows the call that the call
// service holds. Closing it leaves the call running.
struct VideoScreen {
    // The call service whose call it shows; null: the program's.
    CallService* calls = nullptr;
    QCoro::Task<std::optional<QString>> show(QObject* context) const;
};

// The text chat screen; `description` is shown while the chat connects.
struct TextChatScreen {
    QString description;
    // The call service whose chat it shows; null: the program's.
    CallService* calls = nullptr;
    // Texts that came while no chat page was open, oldest first: the page
    // starts with them.
    QList<ChatMessage> earlier;
    QCoro::Task<std::optional<QString>> show(QObject* context) const;
};

// The conference room `roomId` on the conference server at `serverUrl`
// (a WebSocket URL), with `title` in its top bar.
struct ConferenceScreen {
    QString serverUrl;
    QString roomId;
    QString title;
    // The conference client that joins it; null: the program's.
    ConferenceService* conferences = nullptr;
    QCoro::Task<std::optional<QString>> show(QObject* context) const;
};

} // namespace corvane
