// The debug log of a whole session holds no secret: a sign-in that takes over
// the demo device, a VPN switched on with a key pair made on the way, and an
// incoming call answered and hung up. Every log line of every category, debug
// included, is kept and held against the session's secrets read from its own
// records: the sign-in codes and the access token, the device key, and every
// WireGuard private key of the key store and of the status records served.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/scripted_calls.h"
#include "fixtures/sign_in_window.h"
#include "fixtures/signaling_peer.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/config.h"
#include "api/device_name.h"
#include "api/vpn_api.h"
#include "calls/call_service.h"
#include "calls/signaling_messages.h"
#include "platform/secure_storage.h"
#include "platform/single_instance.h"
#include "screens/home/shell_flags.h"
#include "screens/home/vpn_panel/vpn_panel_state.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// Log lines from any thread, as "category: text".
QMutex logMutex;
QStringList logLines;

void keepLine(QtMsgType, const QMessageLogContext& context, const QString& text) {
    const QMutexLocker lock(&logMutex);
    logLines << QString::fromLatin1(context.category ? context.category : "default") + QLatin1String(": ") + text;
}

void collectKeys(const nlohmann::json& node, QStringList* keys) {
    if (node.is_object()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (it.key() == "privateKey" && it->is_string())
                *keys << QString::fromStdString(it->get<std::string>());
            else
                collectKeys(*it, keys);
        }
    } else if (node.is_array()) {
        for (const auto& item : node)
            collectKeys(item, keys);
    }
}

} // namespace

class TstSessionLog : public QObject {
    Q_OBJECT

private slots:
    void wholeSessionLogsNoSecret() {
        QTemporaryDir dir;
        auto service = fixtures::startDemoService(dir);
        QVERIFY(service);
        // Named as this computer is, so that the sign-in takes the device over
        // and repairs its keys.
        standin::seedDemo(*service, QStringLiteral("this-pc-windows"));
        QStringList secrets;

        // The program's own categories in full; Qt's at their defaults (the
        // stand-in's server runs in this process and logs what it receives).
        QLoggingCategory::setFilterRules(QStringLiteral("corvane.*.debug=true"));
        const QtMessageHandler previous = qInstallMessageHandler(keepLine);
        const auto restore = qScopeGuard([&] {
            qInstallMessageHandler(previous);
            QLoggingCategory::setFilterRules(QString());
        });

        // Sign-in through the authorisation code, as the sign-in page hands it on.
        setExitZero([] {});
        setDeviceInfo({[] { return QStringLiteral("this-pc"); }, [] { return QStringLiteral("Debian 12"); }});
        api().setWait([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
        fixtures::useSimulatedTunnel(10ms);
        net::setNetworkEnvironment(fixtures::quietNetwork());
        fixtures::RecordingUi ui;
        fixtures::ScriptedSignInWindow::install([&](const QUrl& opened) {
            if (opened.path().endsWith("/auth/logout"))
                return QUrl(kRedirectUri);
            const QString code = service->issueSignInCode(standin::kDemoOwnerEmail);
            secrets << code;
            return QUrl(kRedirectUri + "?code=" + code);
        });
        const auto closeWindow = qScopeGuard([] { platform::setSignInWindow(nullptr); });
        config = originalConfig();
        configPath.clear();
        fixtures::await(loadConfig());
        message = defaultMessage();
        loginServer = service->baseUrl();
        dropSignIn();
        QObject view;
        QVERIFY(fixtures::await(login(&view), 30s));
        QVERIFY(credentials);
        secrets << credentials->accessToken << message->device->apiKey.value_or(QString());

        // A VPN switched on from the panel; its key is gone from the store,
        // so the installation makes a new pair.
        const Ptr<VPN> office = fixtures::ownVpn(*message, QStringLiteral("office"));
        fixtures::await(platform::storage().remove(office->current->publicKey.value_or(QString())));
        VpnExpansionPanelState panel;
        panel.firstShown();
        QVERIFY(fixtures::await(panel.enable(office)));
        QTRY_VERIFY(!inPanelAction);
        QCOMPARE(fixtures::await(vpnApi().status()), QStringLiteral("ConnectionStatus.connected"));

        // An incoming call, answered and hung up.
        fixtures::FakeWebRtcEngine engine;
        fixtures::FakeMediaProvider media;
        fixtures::RecordingAudio audio;
        CallService calls(fixtures::scriptedCallEnvironment(engine, media, audio, 1));
        fixtures::InboundServer inbound(QHostAddress("127.0.0.2"), [&](QWebSocket* socket) {
            calls.onIncomingConnection(socket, {"dev0-1", "net-net0", "dev0-1.net0", QHostAddress("127.0.0.3")});
        });
        fixtures::DialingPeer peer(inbound);
        QVERIFY(peer.open());
        peer.send(offerMessage(fixtures::fakeSdp("offer", false), std::nullopt));
        QTRY_VERIFY(calls.pendingVideoOffer());
        fixtures::await(calls.acceptCall());
        fixtures::await(calls.hangUp());

        // The secrets the session holds at its end.
        const QMap<QString, QString> stored = fixtures::await(platform::storage().readAll());
        secrets << stored.values();
        collectKeys(nlohmann::json::parse(encodeJson(service->statusOf(standin::kDemoDeviceId)->toJson()).toStdString()),
                    &secrets);
        secrets.removeAll(QString());
        secrets.removeDuplicates();
        // Codes, the token, the device key and at least the new pair's key.
        QCOMPARE_GE(secrets.size(), 5);

        qInstallMessageHandler(previous);
        const QMutexLocker lock(&logMutex);
        // The log covers the session: the sign-in, the key made, the tunnel.
        const QString all = logLines.join(QLatin1Char('\n'));
        for (const char* step : {"signed in", "making a new pair", "tunnel installed for office"})
            QVERIFY2(all.contains(QLatin1String(step)), step);
        for (const QString& line : std::as_const(logLines))
            for (const QString& secret : std::as_const(secrets))
                QVERIFY2(!line.contains(secret), qPrintable(line));
    }
};

QTEST_MAIN(TstSessionLog)
#include "tst_session_log.moc"
