#include "screens/chat/text_chat_screen.h"

#include "api/auth.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

namespace corvane {

namespace {

QString markName(ChatMark mark) {
    switch (mark) {
    case ChatMark::Sent:
        return QStringLiteral("sent");
    case ChatMark::Failed:
        return QStringLiteral("failed");
    case ChatMark::Waiting:
        return QStringLiteral("waiting");
    case ChatMark::None:
        break;
    }
    return QString();
}

} // namespace

TextChatScreenState::TextChatScreenState(CallService& service, QString description, QObject* parent)
    : corvane::ScreenState(parent), m_service(service), m_description(std::move(description)) {
    connect(this, &ScreenState::shownChanged, this, [this] {
        if (!shown())
            leave();
    });
    // A picture decoded: the rows show it.
    connect(&m_pictures, &HeldPictures::changed, this, [this] {
        if (shown())
            emit changed();
    });
}

TextChatScreenState::~TextChatScreenState() { leave(); }

QString TextChatScreenState::stripText() const {
    if (connected())
        return QStringLiteral("Connected to ") + m_service.remoteName();
    if (m_description.isEmpty())
        return QStringLiteral("Connecting...");
    return QStringLiteral("Connecting to ") + m_description + QStringLiteral("...");
}

ChatUser TextChatScreenState::me() const {
    ChatUser user;
    user.id = userEmail.isEmpty() ? QStringLiteral("me") : userEmail;
    user.firstName = !userName.isEmpty() ? userName : !userEmail.isEmpty() ? userEmail : QStringLiteral("me");
    user.avatarBase64 = userPicture;
    return user;
}

ChatUser chatPeerOf(const CallService& service) {
    ChatUser user;
    user.id = service.remoteEmail().isEmpty() ? QStringLiteral("peer") : service.remoteEmail();
    user.firstName = service.remoteName().isEmpty() ? service.remoteDescription() : service.remoteName();
    user.avatarBase64 = service.remoteAvatar();
    return user;
}

ChatUser TextChatScreenState::peer() const { return chatPeerOf(m_service); }

void TextChatScreenState::showEarlier(const QList<ChatMessage>& texts) {
    for (const ChatMessage& text : texts)
        m_messages.prepend(text);
    if (shown())
        emit changed();
}

QVariantList TextChatScreenState::messages() const {
    const QList<ChatMessage>& list = m_messages.entries();
    const QString ownId = me().id;
    const QDateTime now = m_clock();
    // One picture per author: the one its newest text came with.
    QHash<QString, QString> pictures;
    for (const ChatMessage& message : list)
        if (!pictures.contains(message.author.id))
            pictures.insert(message.author.id, m_pictures.source(message.author.id, message.author.avatarBase64));
    QVariantList rows;
    rows.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        const ChatMessage& message = list.at(i);
        // The list is newest first: the older neighbour follows.
        const ChatMessage* older = i + 1 < list.size() ? &list.at(i + 1) : nullptr;
        const ChatMessage* newer = i > 0 ? &list.at(i - 1) : nullptr;
        const bool own = message.author.id == ownId;
        const std::optional<QDateTime> previous = older ? std::optional(older->created) : std::nullopt;
        QVariantMap row;
        row.insert(QStringLiteral("own"), own);
        row.insert(QStringLiteral("author"), message.author.firstName);
        row.insert(QStringLiteral("avatar"), pictures.value(message.author.id));
        row.insert(QStringLiteral("text"), message.text);
        row.insert(QStringLiteral("large"), isAllEmoji(message.text));
        row.insert(QStringLiteral("time"), bubbleTime(message.created, m_24Hour));
        row.insert(QStringLiteral("mark"), markName(message.mark));
        row.insert(QStringLiteral("dateLine"),
                   startsChatDay(previous, message.created) ? chatDateLine(message.created, now) : QString());
        row.insert(QStringLiteral("firstOfRun"), !older || older->author.id != message.author.id);
        row.insert(QStringLiteral("lastOfRun"), !newer || newer->author.id != message.author.id);
        rows.append(row);
    }
    // Each author's picture is decoded once, off the event loop; one nobody
    // shows any more goes.
    m_pictures.releaseUnused();
    return rows;
}

void TextChatScreenState::start() {
    if (m_started || !shown())
        return;
    m_started = true;
    connect(&m_service, &CallService::onStateChanged, this, [this] {
        if (shown())
            emit changed();
    });
    connect(&m_service, &CallService::onMessage, this, &TextChatScreenState::incomingMessage);
    connect(&m_service, &CallService::onCallEnded, this, &TextChatScreenState::callEnded);
    // Said before the page closes with the chat.
    connect(&m_service, &CallService::onCallLost, this, [this](const QString& text) {
        if (shown())
            showSnackBar(screenSnackBar(text, QColor(Qt::red)));
    });
    connect(&m_service, &CallService::onIncomingTextChat, this,
            [this] { detach(acceptReconnect(), QStringLiteral("Chat page's reconnect")); });
    emit changed();
}

void TextChatScreenState::send(const QString& text) {
    if (text.isEmpty() || !shown())
        return;
    detach(sendMessage(ChatMessage{me(), m_clock(), text, ChatMark::None}), QStringLiteral("Chat text"));
}

QCoro::Task<> TextChatScreenState::sendMessage(ChatMessage message) {
    QPointer<TextChatScreenState> self(this);
    QPointer<CallService> service(&m_service);
    message.serial = ++m_lastSerial;
    // A text that cannot go out at once shows at once all the same, marked
    // as waiting, in the order it was typed; its mark follows what became of
    // it.
    bool shownWaiting = false;
    const auto showWaiting = [&] {
        if (shownWaiting || !self)
            return;
        shownWaiting = true;
        ChatMessage waiting = message;
        waiting.mark = ChatMark::Waiting;
        self->add(std::move(waiting));
    };
    // On the channel while it is open, or once it opens while an accepted
    // chat waits for it; else, or when it did not come, by push.
    auto sending = service->sendWhenOpen(message.text);
    if (!sending.isReady())
        showWaiting();
    const bool onChannel = co_await std::move(sending);
    if (!service)
        co_return;
    if (!onChannel) {
        auto pushing = service->pushTextMessage(message.text);
        if (!pushing.isReady())
            showWaiting();
        const bool pushed = co_await std::move(pushing);
        message.mark = pushed ? ChatMark::Sent : ChatMark::Failed;
        if (service)
            detach(service->retryConnection(), QStringLiteral("Chat reconnect"));
    }
    if (!self)
        co_return;
    if (shownWaiting)
        self->settle(message);
    else
        self->add(std::move(message));
}

void TextChatScreenState::incomingMessage(const QString& text) {
    add(ChatMessage{peer(), m_clock(), text, ChatMark::None});
}

void TextChatScreenState::add(ChatMessage message) {
    m_messages.prepend(std::move(message));
    if (!shown())
        return;
    emit changed();
    emit scrollToNewest();
}

void TextChatScreenState::settle(const ChatMessage& message) {
    ChatMessage* entry =
        m_messages.findIf([serial = message.serial](const ChatMessage& listed) { return listed.serial == serial; });
    // Dropped meanwhile by newer texts: nothing is left to mark.
    if (!entry)
        return;
    entry->mark = message.mark;
    if (shown())
        emit changed();
}

void TextChatScreenState::callEnded() {
    if (!shown() || m_closing)
        return;
    m_closing = true;
    // After the frame that shows the end; this page only.
    QTimer::singleShot(0, this, [this] { close(); });
}

QCoro::Task<> TextChatScreenState::acceptReconnect() {
    CallService* service = &m_service;
    try {
        auto accepting = service->acceptCall();
        co_await std::move(accepting);
    } catch (const std::exception& e) {
        qCWarning(lcCalls).noquote() << "The chat page could not take the peer's reconnect:" << failureText(e);
    }
}

// A chat on its own ends with the page; a chat beside a running video call
// shares that call's connection, so only the page goes.
void TextChatScreenState::hangUp() {
    if (!m_service.inCall() || m_service.textOnlyCall())
        detach(m_service.hangUp(true), QStringLiteral("Chat hang-up"));
    else
        close();
}

void TextChatScreenState::backPressed() { detach(handleBackPressed(), QStringLiteral("Chat page's back")); }

QCoro::Task<> TextChatScreenState::handleBackPressed() {
    if (m_backHandled)
        co_return;
    m_backHandled = true;
    QPointer<TextChatScreenState> self(this);
    CallService* service = &m_service;
    if (!service->inCall() || service->textOnlyCall()) {
        // This page closes itself: the end of the call must not close
        // another one.
        disconnect(service, &CallService::onCallEnded, this, nullptr);
        try {
            auto hangingUp = service->hangUp(true);
            co_await std::move(hangingUp);
        } catch (const std::exception& e) {
            qCWarning(lcCalls).noquote() << "The chat page's hang-up:" << failureText(e);
        }
    }
    if (stillShown(self))
        self->close();
}

void TextChatScreenState::leave() {
    disconnect(&m_service, nullptr, this, nullptr);
    m_pictures.clear();
}

ScreenRequest textChatScreenRequest(TextChatScreenState* state) {
    ScreenRequest request;
    request.name = QStringLiteral("TextChatScreen");
    request.page = kTextChatScreenPage;
    // Leaving the chat hangs up (Escape, the page's own back): a stray click
    // beside the page must not close it and leave the chat running unseen.
    request.keptOnClickBeside = true;
    request.properties.insert(QStringLiteral("chatState"), QVariant::fromValue<QObject*>(state));
    return request;
}

} // namespace corvane
