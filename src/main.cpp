#include "api/api.h"
#include "api/auth.h"
#include "api/vpn_api.h"
#include "calls/call_service.h"
#include "calls/signaling_service.h"
#include "platform/link_source.h"
#include "platform/single_instance.h"
#include "platform/tray.h"
#include "platform/ui_service.h"
#include "platform/web_views.h"
#include "platform/window_control.h"
#include "screens/home/performance.h"
#include "screens/home/tray_menu.h"
#include "tunnel_native_side.h"
#include "utilities/allocator.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/environment.h"

#include <QApplication>
#include <QHostAddress>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QQuickStyle>
#include <QTimer>
#include <QWindow>

#include <memory>

Q_IMPORT_QML_PLUGIN(CorvanePlugin)

namespace {

// Where the signalling listener binds: every IPv4 address unless the
// environment names one (the demo binds to this device's lab address, beside
// a peer program on the same machine).
QHostAddress signalingBindAddress() {
    const QString text = corvane::environment().signalingAddress;
    if (text.isEmpty())
        return QHostAddress(QHostAddress::AnyIPv4);
    const QHostAddress address(text);
    if (address.isNull()) {
        qCWarning(lcCalls).noquote() << "Not an IP address in CORVANE_SIGNALING_ADDRESS:" << text
                                   << "- listening on every IPv4 address";
        return QHostAddress(QHostAddress::AnyIPv4);
    }
    return address;
}

// The start-up, in order. The home page's start sequence (single instance,
// settings, the enabled tunnel) runs after the window's first frame.
// `trayHolder` keeps the tray for the life of the application object.
QCoro::Task<> startUp(QQmlApplicationEngine* engine, std::unique_ptr<corvane::platform::Tray>* trayHolder) {
    using namespace corvane;
    // The window runs as the user and needs no rights of root's: it shows
    // first. Only the tunnel helper runs as root; when none answers, the home
    // page's start sequence has it started (through pkexec) after the
    // single-instance hand-over, without holding up the window.
    QString why;
    if (!installTunnelNativeSide(environment().tunnelSide, &why, environment().tunnelSocket)) {
        qCritical().noquote() << "The tunnel side cannot start:" << why;
        QCoreApplication::exit(1);
        co_return;
    }
    setUi(QmlUi::instance());
    // The tray's widgets are made when it first shows something (after the
    // first frame, below).
    *trayHolder = std::make_unique<platform::LinuxTray>();
    platform::setTray(trayHolder->get());
    // The web views' library is loaded at the first sign-in or help page.
    platform::setSignInWindow(platform::makeDeferredWebSignInWindow());
    api();

    SignalingService::instance().setAddress(signalingBindAddress(), quint16(environment().signalingPort));
    SignalingService::instance().setTunnelConnected(tunnelIsConnected);
    SignalingService::instance().setHandler(
        [](QWebSocket* socket, SignalingPeer peer) { CallService::instance().onIncomingConnection(socket, std::move(peer)); });
    SignalingService::instance().start();
    // A call or chat under way when the program ends says goodbye to its peer.
    setBeforeExit([] { CallService::instance().farewellBeforeExit(); });
    detach(perf().init(), QStringLiteral("performance tiers"));

    QObject::connect(
        engine, &QQmlApplicationEngine::objectCreationFailed, qApp, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/qml/Main.qml")));
    auto* window = engine->rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine->rootObjects().constFirst());
    // The tray's "Open" and "Hide" and the call handling act on this window.
    platform::setMainWindow(window);
    // What the first frame does not show: the tray icon and the call service
    // (GStreamer) behind the panel's call actions. The home page's start
    // sequence runs after the same frame, and its tray menu and call
    // listeners find both in place.
    const auto afterFirstFrame = [] {
        detach(platform::tray().setIcon(TrayMenu::kIconPath), QStringLiteral("tray icon"));
        setPanelCalls(&CallService::instance());
    };
    if (!window) {
        afterFirstFrame();
        co_return;
    }
    // Queued to this thread when the scene graph renders on a thread of its
    // own; the first delivery wins.
    auto shown = std::make_shared<QMetaObject::Connection>();
    *shown = QObject::connect(window, &QQuickWindow::frameSwapped, qApp, [shown, afterFirstFrame] {
        if (!*shown)
            return;
        QObject::disconnect(*shown);
        *shown = QMetaObject::Connection();
        afterFirstFrame();
    });
}

} // namespace

int main(int argc, char* argv[]) {
    corvane::boundAllocatorCaches();
    corvane::platform::prepareWebViews();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("corvane"));
    QApplication::setOrganizationName(QStringLiteral("corvane"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // A system shutdown or a terminal's Ctrl+C leaves as the tray's "Exit"
    // does, from the start on.
    corvane::platform::quitOnTerminationSignals(&corvane::TrayMenu::exitProgram);
    // The link the desktop started the program with (its URL handler passes
    // it as an argument); the deep links act on it once the home page runs.
    corvane::platform::processLinkSource().setStartLink(
        corvane::platform::startLinkFromArguments(QApplication::arguments()));

    std::unique_ptr<corvane::platform::Tray> tray;
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QTimer::singleShot(0, &app, [&engine, &tray] {
        corvane::detach(startUp(&engine, &tray), QStringLiteral("start-up"));
    });
    const int code = QApplication::exec();
    corvane::platform::setMainWindow(nullptr);
    corvane::platform::setTray(nullptr);
    corvane::platform::setSignInWindow(nullptr);
    corvane::setUi(nullptr);
    return code;
}
