#pragma once

// The page of a text chat with one peer device. The chat itself (the data
// channel, the push fallback, reconnecting) lives in the call service; the
// page shows the connection, the texts exchanged while it is open, and sends
// what the user types. A new page starts empty.

#include "calls/call_service.h"
#include "screens/chat/chat_text.h"
#include "screens/kit/pictures.h"
#include "screens/kit/screen_state.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace corvane {

inline const QUrl kTextChatScreenPage{QStringLiteral("qrc:/qt/qml/Corvane/screens/chat/TextChatScreen.qml")};

// One side of the chat.
struct ChatUser {
    QString id;
    QString firstName;
    // A Base64 picture; "" for none.
    QString avatarBase64;
};

// How an own text fared: none on the channel, sent or failed by push, or
// still waiting (for the channel an accepted chat expects, or for its push's
// answer).
enum class ChatMark { None, Sent, Failed, Waiting };

struct ChatMessage {
    ChatUser author;
    QDateTime created;
    QString text;
    ChatMark mark = ChatMark::None;
    // This page's number of an own text, to find it again once it went out;
    // 0 for the peer's.
    quint64 serial = 0;
};

// The peer of `service`'s chat, as its texts show it.
ChatUser chatPeerOf(const CallService& service);

class TextChatScreenState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the chat page's state is made with its call service")
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    // The connection strip's text.
    Q_PROPERTY(QString stripText READ stripText NOTIFY changed)
    // The shown messages, newest first, each a map: own, author (first
    // name), avatar (the source of the author's held picture, or ""),
    // text, large (emoji only), time, mark ("", "sent", "failed",
    // "waiting"), dateLine
    // ("" for none), firstOfRun, lastOfRun (oldest and newest of one
    // author's run).
    Q_PROPERTY(QVariantList messages READ messages NOTIFY changed)

public:
    static constexpr qsizetype kMaxMessages = 100;

    TextChatScreenState(CallService& service, QString description, QObject* parent = nullptr);
    ~TextChatScreenState() override;

    bool connected() const { return m_service.dataChannelOpen(); }
    QString stripText() const;
    QVariantList messages() const;

    ChatUser me() const;
    ChatUser peer() const;
    const QList<ChatMessage>& shownMessages() const { return m_messages.entries(); }

    // For tests: the clock of new messages and of the date lines.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // For tests: whether bubble times use a 24-hour clock.
    void set24HourClock(bool twentyFour) { m_24Hour = twentyFour; }

    // Texts that came before the page was opened (`texts`, oldest first),
    // shown as if they had arrived while it was open.
    void showEarlier(const QList<ChatMessage>& texts);

    // The subscriptions, once, when the page is first shown.
    Q_INVOKABLE void start();
    // The send button: a text that is not empty goes out as the user's own.
    Q_INVOKABLE void send(const QString& text);
    // "End call".
    Q_INVOKABLE void hangUp();
    // A refused back request.
    Q_INVOKABLE void backPressed();

    QCoro::Task<> sendMessage(ChatMessage message);
    QCoro::Task<> handleBackPressed();

signals:
    void changed();
    // The view scrolls to the newest message.
    void scrollToNewest();

private:
    void incomingMessage(const QString& text);
    void callEnded();
    QCoro::Task<> acceptReconnect();
    void add(ChatMessage message);
    // Gives the shown own text of `message.serial`, which waited, the mark
    // of `message`: it went out or failed.
    void settle(const ChatMessage& message);
    void leave();

    CallService& m_service;
    QString m_description;
    RecentList<ChatMessage> m_messages{kMaxMessages};
    // The authors' pictures while the page is open.
    mutable HeldPictures m_pictures;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
    bool m_24Hour = systemUses24HourClock();
    quint64 m_lastSerial = 0;
    bool m_started = false;
    bool m_backHandled = false;
    bool m_closing = false;
};

// The UI service's request of the chat page with `state` (not owned; it
// must outlive the request).
ScreenRequest textChatScreenRequest(TextChatScreenState* state);

} // namespace corvane
