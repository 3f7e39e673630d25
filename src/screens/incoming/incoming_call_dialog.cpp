#include "screens/incoming/incoming_call_dialog.h"

#include "calls/call_service.h"

#include <QJSEngine>

namespace corvane {

namespace {

const QString kCallerPicture = QStringLiteral("caller");

} // namespace

IncomingCallDialogState::IncomingCallDialogState(std::function<Caller()> caller, QObject* parent)
    : corvane::ScreenState(parent), m_read(std::move(caller)) {
    // The opener owns the state; QML only borrows it.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    m_refresh.setInterval(kRefreshInterval);
    connect(&m_refresh, &QTimer::timeout, this, &IncomingCallDialogState::refresh);
    connect(this, &ScreenState::shownChanged, this, [this] {
        if (shown())
            return;
        m_refresh.stop();
        m_pictures.clear();
        m_avatar.clear();
    });
    connect(&m_pictures, &HeldPictures::changed, this, [this] {
        if (!shown())
            return;
        const QString avatar = m_pictures.source(kCallerPicture, m_caller.avatar);
        if (avatar == m_avatar)
            return;
        m_avatar = avatar;
        emit changed();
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

bool IncomingCallDialogState::pictureLoading() const { return m_pictures.pending(kCallerPicture); }

void IncomingCallDialogState::refresh() {
    Caller now = m_read();
    if (now.name == m_caller.name && now.description == m_caller.description && now.avatar == m_caller.avatar)
        return;
    // Shown once it is decoded, on the pictures' workers; a closed dialog
    // decodes nothing.
    if (now.avatar != m_caller.avatar && shown())
        m_avatar = m_pictures.source(kCallerPicture, now.avatar);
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
