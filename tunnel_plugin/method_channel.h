#pragma once

// A tiny in-process stand-in for the host's named method channels.
//
// A channel has a name. A handler (the native side) is registered under that
// name; every call on a channel of that name is dispatched to it. A call is a
// method name and one argument of any type (an empty map means "no argument");
// its reply is a result (nothing, a text, a list or a map, carried in a QVariant),
// an error (code and message) or "not implemented".
//
// On the calling side, `MethodChannel::invokeMethod` turns an error reply into
// a thrown PlatformException, and a not-implemented reply or a channel with no
// handler into a thrown MissingPluginException.

#include "utilities/exceptions.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace corvane {

// An error reply of a native side.
class PlatformException : public Exception {
public:
    PlatformException(QString code, QString message)
        : Exception(message), m_code(std::move(code)), m_message(std::move(message)) {}

    const QString& code() const noexcept { return m_code; }
    const QString& message() const noexcept { return m_message; }

    QString toString() const override {
        return QStringLiteral("PlatformException(%1, %2)").arg(m_code, m_message);
    }
    void raise() const override { throw *this; }
    PlatformException* clone() const override { return new PlatformException(*this); }

private:
    QString m_code;
    QString m_message;
};

// A method the native side does not implement, or a channel nobody handles.
class MissingPluginException : public Exception {
public:
    explicit MissingPluginException(QString text) : Exception(std::move(text)) {}

    QString toString() const override { return QStringLiteral("MissingPluginException(%1)").arg(text()); }
    void raise() const override { throw *this; }
    MissingPluginException* clone() const override { return new MissingPluginException(*this); }
};

// The reply to one method call.
class MethodReply {
public:
    enum class Kind { Success, Error, NotImplemented };

    MethodReply() = default;
    static MethodReply success(QVariant result = {});
    static MethodReply error(QString code, QString message);
    static MethodReply notImplemented();

    Kind kind() const { return m_kind; }
    const QVariant& result() const { return m_result; }
    const QString& errorCode() const { return m_code; }
    const QString& errorMessage() const { return m_message; }

private:
    Kind m_kind = Kind::Success;
    QVariant m_result;
    QString m_code;
    QString m_message;
};

// The native side of a channel.
//
// Contract: `handleMethodCall` answers every call it gets exactly once, or
// never (a native side that hangs). It must not throw: failures are answered
// as error replies. Calls come from the event loop thread; several may be
// outstanding at once and each is answered on its own.
class MethodCallHandler {
public:
    virtual ~MethodCallHandler() = default;
    virtual QCoro::Task<MethodReply> handleMethodCall(QString method, QVariant arguments) = 0;
};

class MethodChannel {
public:
    explicit MethodChannel(QString name) : m_name(std::move(name)) {}

    const QString& name() const { return m_name; }

    // Sends one call and completes with the reply's result. An outstanding
    // call keeps its handler alive even when the handler is replaced meanwhile.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = QVariantMap()) const;

    // The handler registry of the process (event loop thread only). Setting a
    // null handler removes the registration.
    static void setHandler(const QString& channelName, std::shared_ptr<MethodCallHandler> handler);
    static std::shared_ptr<MethodCallHandler> handler(const QString& channelName);

private:
    QString m_name;
};

} // namespace corvane
