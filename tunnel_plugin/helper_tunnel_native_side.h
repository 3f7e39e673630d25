#pragma once

// The tunnel side of a window that does not run as root: every tunnel call
// goes to the tunnel helper (a small root program) over its local socket.
//
// - Key pairs are made here; a private key reaches the helper only inside the
//   configuration text of addTunnel.
// - One connection, made on the first call and again after it broke; calls may
//   be outstanding at once and are matched to replies by id.
// - The helper is trusted only when the kernel says that the process at the
//   other end runs as Options::serverUid (root); anything else is closed
//   before a request is written.
// - Connecting and every reply wait a bounded time; a helper that does not
//   answer fails the call as "helper_unavailable", one that goes away fails
//   the calls outstanding as "helper_gone".

#include "tunnel_native_side.h"
#include "utilities/settlement.h"

#include <QHash>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>

#include <sys/types.h>

#include <chrono>
#include <memory>

namespace corvane {

class HelperTunnelNativeSide : public QObject, public TunnelNativeSide {
    Q_OBJECT

public:
    struct Options {
        QString socketPath;
        uid_t serverUid = 0;
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(2)};
        // Bringing a tunnel up runs wg-quick, which the helper bounds at 30 s.
        std::chrono::milliseconds replyTimeout{std::chrono::seconds(75)};
    };

    // What "hello" found.
    struct Hello {
        bool answered = false;
        // Why the helper cannot run WireGuard, or why it did not answer.
        QString reason;
    };

    explicit HelperTunnelNativeSide(Options options, QObject* parent = nullptr);
    ~HelperTunnelNativeSide() override;

    // Asks the helper whether it serves this user and can run WireGuard; the
    // answer is kept for unavailableReason().
    QCoro::Task<Hello> hello(std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // From the last hello: "" when the helper answered and can run WireGuard.
    QString unavailableReason() const { return m_unavailable; }
    // Why the window's own start of the helper failed (the password was
    // refused, say): a hello that finds no helper answering tells this in
    // place of "the tunnel helper does not answer".
    void setStartFailure(QString why) { m_startFailure = std::move(why); }

    QCoro::Task<PluginKeyPair> generateKeyPair() override;
    QCoro::Task<> addTunnel(QString bundleId, QString tunnelName, QString config) override;
    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<ConnectionStatus> status() override;
    QCoro::Task<> removeTunnel() override;

    const Options& options() const { return m_options; }

private:
    QCoro::Task<QVariant> call(QString method, QVariantMap arguments, std::chrono::milliseconds timeout);
    QCoro::Task<> connectToHelper();
    void read();
    void lost(const QString& code, const QString& message);

    Options m_options;
    QPointer<QLocalSocket> m_socket;
    bool m_trusted = false;
    QByteArray m_buffer;
    qint64 m_nextId = 0;
    QHash<qint64, MethodReply> m_replies;
    // The calls waiting for their reply; a reply or the connection's loss
    // settles them.
    QHash<qint64, std::shared_ptr<Settlement>> m_waiting;
    QString m_unavailable;
    QString m_startFailure;
};

} // namespace corvane
