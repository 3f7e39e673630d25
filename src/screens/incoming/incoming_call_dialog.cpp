#include "screens/incoming/incoming_call_dialog.h"

#include "calls/call_service.h"
#include "screens/kit/pictures.h"

#include <QJSEngine>
#include <QRegularExpression>

namespace corvane {

QString initialsOf(const QString& name) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList words = name.trimmed().split(space, Qt::SkipEmptyParts);
    QString initials;
    for (const QString& word : words.mid(0, 2))
        initials += word.left(1).toUpper();
    return initials.isEmpty() ? QStringLiteral("?") : initials;
}

IncomingCallDialogState::IncomingCallDialogState(std::function<Caller()> caller, QObject* parent)
    : corvane::ScreenState(parent), m_read(std::move(caller)) {
    // The opener owns the state; QML only borrows it.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    m_refresh.setInterval(kRefreshInterval);
    connect(&m_refresh, &QTimer::timeout, this, &IncomingCallDialogState::refresh);
    connect(this, &ScreenState::shownChanged, this, [this] {
        if (!shown())
            m_refresh.stop();
    });
    refresh();
    m_refresh.start();
}

IncomingCallDialogState::IncomingCallDialogState(const CallService& service, QObject* parent)
    : IncomingCallDialogState(
          [&service] { return Caller{service.remoteName(), service.remoteDescription(), service.remoteAvatar()}; },
          parent) {}

QString IncomingCallDialogState::callerName() const {
    if (!m_caller.name.isEmpty())
        return m_caller.name;
    if (!m_caller.description.isEmpty())
        return m_caller.description;
    return QStringLiteral("Unknown Caller");
}

void IncomingCallDialogState::refresh() {
    Caller now = m_read();
    if (now.name == m_caller.name && now.description == m_caller.description && now.avatar == m_caller.avatar)
        return;
    if (now.avatar != m_caller.avatar)
        m_avatar = validAvatar(now.avatar);
    m_caller = std::move(now);
    emit changed();
}

ScreenRequest incomingCallDialogRequest(IncomingCallDialogState* state) {
    ScreenRequest request;
    request.name = QStringLiteral("IncomingCallDialog");
    request.page = kIncomingCallDialogPage;
    // Over the whole window: the page draws its own backdrop and card, and a
    // click beside the card must not close it.
    request.fullWindow = true;
    request.properties.insert(QStringLiteral("callState"), QVariant::fromValue<QObject*>(state));
    return request;
}

} // namespace corvane
