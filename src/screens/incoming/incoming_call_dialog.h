#pragma once

// The dialog of an incoming video call: who calls (the peer's identity
// usually arrives after the offer, so the dialog reads it again every
// 400 ms while it is shown) and the buttons "Answer" and "Decline". It
// closes with "answer" or "decline", or with nothing when it was closed
// otherwise; what follows is its opener's to do. Its opener also closes it
// through its state (close()) when the call ends meanwhile.

#include "screens/kit/pictures.h"
#include "screens/kit/record_text.h"
#include "screens/kit/screen_state.h"

#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

namespace corvane {

class CallService;

inline const QUrl kIncomingCallDialogPage{
    QStringLiteral("qrc:/qt/qml/Corvane/screens/incoming/IncomingCallDialog.qml")};

// The dialog's results.
inline const QString kAnswerCall = QStringLiteral("answer");
inline const QString kDeclineCall = QStringLiteral("decline");

// Who calls, as the peer told it (all of it may still be empty).
struct Caller {
    QString name;
    QString description;
    // The peer's picture in Base64, unchecked.
    QString avatar;
};

class IncomingCallDialogState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the incoming-call dialog's state is made by its opener")
    // The peer's name, else its device's description, else "Unknown Caller".
    Q_PROPERTY(QString callerName READ callerName NOTIFY changed)
    // The peer's device description; empty hides its line.
    Q_PROPERTY(QString description READ description NOTIFY changed)
    // The source of the peer's held picture once it is decoded; empty (the
    // initials stand in) until then, for none and for one that fails.
    Q_PROPERTY(QString avatar READ avatar NOTIFY changed)
    Q_PROPERTY(QString initials READ initials NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kRefreshInterval{400};

    // Reads the caller from `caller` now and on every refresh.
    explicit IncomingCallDialogState(std::function<Caller()> caller, QObject* parent = nullptr);
    // Reads the caller from the call service's peer fields.
    explicit IncomingCallDialogState(const CallService& service, QObject* parent = nullptr);

    QString callerName() const;
    QString description() const { return m_caller.description; }
    QString avatar() const { return m_avatar; }
    QString initials() const { return initialsOf(callerName()); }

    Q_INVOKABLE void answer() { close(kAnswerCall); }
    Q_INVOKABLE void decline() { close(kDeclineCall); }

    // Reads the caller again; the timer does this while the dialog is shown.
    void refresh();
    // The caller's picture is still being decoded.
    bool pictureLoading() const;

signals:
    void changed();

private:
    std::function<Caller()> m_read;
    Caller m_caller;
    // The caller's picture, decoded off the event loop while the dialog is
    // shown; a new one takes the old one's place.
    HeldPictures m_pictures;
    QString m_avatar;
    QTimer m_refresh;
};

// The UI service's request of the dialog with `state` (not owned; it must
// outlive the request).
ScreenRequest incomingCallDialogRequest(IncomingCallDialogState* state);

} // namespace corvane
