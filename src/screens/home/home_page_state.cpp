#include "screens/home/home_page_state.h"

#include "api/api.h"
#include "api/config.h"
#include "api/vpn_api.h"
#include "calls/call_service.h"
#include "calls/panel_calls.h"
#include "platform/link_source.h"
#include "platform/single_instance.h"
#include "platform/ui_service.h"
#include "screens/home/sign_in_display.h"
#include "screens/home/vpn_panel/vpn_panel_state.h"
#include "screens/wizards/wizard_steps.h"
#include "tunnel_native_side.h"
#include "utilities/async.h"
#include "utilities/debug.h"

#include <QGuiApplication>

#include <cstdio>

namespace corvane {

namespace {

void console(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

HomePageState::HomePageState(QObject* parent) : QObject(parent) {
    SyncLoop::Hooks hooks;
    hooks.refreshMessageFuture = [this] { refreshMessageFuture(); };
    hooks.initTray = [this] {
        if (m_steps.initTray)
            m_steps.initTray();
    };
    hooks.initializePanel = [this] {
        if (m_steps.initializePanel)
            m_steps.initializePanel();
        else if (vpnPanelKey)
            vpnPanelKey->initialize();
    };
    hooks.pageShown = [this] { return m_pageShown; };
    hooks.rebuildPage = [this] { rebuildPage(); };
    hooks.updateFab = [this] { updateFabState(); };
    hooks.fixLoginState = [this] { detach(fixLoginState(), QStringLiteral("sign-in display")); };
    // A wizard's pause whose resume failed is tried again after each run.
    hooks.runEnded = [this] {
        detach(resumeUnfinishedPause(QPointer<QObject>(this), PauseResume::AfterSyncRun),
               QStringLiteral("resume a wizard's pause"));
    };
    m_sync.setHooks(std::move(hooks));
    // The user's switch of a VPN that a wizard paused ends that pause.
    endPausesOnChoices();
    connect(&m_sync, &SyncLoop::refreshFinished, this, &HomePageState::refreshFinished);
    connect(&welcomeNotifier(), &ObservableText::changed, this, &HomePageState::headerChanged);
    connect(&emailNotifier(), &ObservableText::changed, this, &HomePageState::headerChanged);
    m_updateTimer.setSingleShot(true);
    m_updateTimer.setInterval(kUpdateCheckDelay);
    connect(&m_updateTimer, &QTimer::timeout, this, [this] {
        if (m_steps.showUpdates)
            m_steps.showUpdates();
    });

    TrayMenu::Hooks trayHooks;
    trayHooks.rebuildPage = [this] { rebuildPage(); };
    m_tray.setHooks(std::move(trayHooks));

    DeepLinks::Hooks linkHooks;
    linkHooks.showScreen = [this](HomeScreen screen) { return showScreen(screen); };
    linkHooks.showAboutDialog = [this]() -> QCoro::Task<> {
        showAboutDialog();
        co_return;
    };
    linkHooks.rebuildPage = [this] { rebuildPage(); };
    linkHooks.pageShown = [this] { return m_pageShown; };
    m_links.setHooks(std::move(linkHooks));

    // A later start's link goes through the same source as the start link.
    m_startLink = platform::processLinkSource().startLink();
    connect(this, &HomePageState::linkReceived, &platform::processLinkSource(),
            &platform::ProcessLinkSource::handOn);
    m_steps = ownSteps();
}

HomePageState::Steps HomePageState::ownSteps() {
    Steps steps;
    steps.initDeepLinks = [this] { m_links.initDeepLinks(); };
    steps.setUpCallListeners = [this] { setupVideoChatListener(); };
    steps.initTray = [this] {
        m_tray.listen();
        detach(m_tray.initTray(), QStringLiteral("tray menu"));
    };
    steps.showUpdates = [this] { detach(showUpdates(), QStringLiteral("update check")); };
    return steps;
}

HomePageState::~HomePageState() = default;

void HomePageState::setCalls(CallService* calls, AudioPlayerFactory audio) {
    m_callService = calls;
    m_callAudio = std::move(audio);
}

void HomePageState::setupVideoChatListener() {
    if (m_homeCalls)
        return;
    HomeCalls::Hooks hooks;
    hooks.pageShown = [this] { return m_pageShown; };
    hooks.bringWindowToFront = [this] { m_tray.bringWindowToFront(); };
    hooks.updateFabState = [this] { updateFabState(); };
    CallService& calls = m_callService ? *m_callService : CallService::instance();
    AudioPlayerFactory audio = m_callAudio ? m_callAudio : AudioPlayerFactory(&createSystemAudioPlayer);
    m_homeCalls = new HomeCalls(calls, std::move(audio), std::move(hooks), this);
    m_homeCalls->listen();
}

void HomePageState::start() {
    if (m_started)
        return;
    m_started = true;
    detach(doHeavyLifting(), QStringLiteral("start sequence"));
}

QCoro::Task<> HomePageState::doHeavyLifting() {
    QPointer<HomePageState> self(this);
    // Sync runs (a return to the foreground, the refresh button) wait for
    // the settings file: they start from the kept record.
    m_sync.holdUntilSettingsLoaded();

    // One instance: a later start raises the running one and ends here,
    // before it touches the settings, the tunnel or the tray.
    if (!instanceLock)
        instanceLock = co_await platform::checkSingleInstance();
    if (!instanceLock) {
        console("Another instance of Corvane is already running, switching to it");
        const QUrl link = m_startLink;
        co_await platform::windowsSwitchToRunningApp(link);
        console("Exiting this instance");
        exitZero();
        co_return;
    }
    if (!self)
        co_return;
    m_instanceServer = new platform::InstanceServer(this);
    connect(m_instanceServer, &platform::InstanceServer::raiseRequested, this, &HomePageState::raiseRequested);
    connect(m_instanceServer, &platform::InstanceServer::linkReceived, this, &HomePageState::linkReceived);
    m_instanceServer->listen();

    m_links.installSiriHandler();
    m_applicationState = QGuiApplication::applicationState();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &HomePageState::applicationStateChanged);
    if (m_steps.initDeepLinks)
        m_steps.initDeepLinks();
    if (m_steps.setUpCallListeners)
        m_steps.setUpCallListeners();

    // The settings and the version text (the version is read at once).
    readVersion();
    co_await initializeSettings();
    if (!self)
        co_return;
    m_sync.settingsLoaded();
    m_links.settingsLoaded();
    refreshMessageFuture();

    // The tunnel's side: a window without root's rights starts its helper
    // now, once the window shows, through pkexec when none answers. The
    // password may take the user a while, and the rest of the start (the tray
    // menu, the update check) does not wait for it then.
    auto answering = platform::tunnelHelperStart().ready(false);
    const bool answers = co_await std::move(answering);
    if (!self)
        co_return;
    if (answers) {
        co_await startTunnelSide();
        if (!self)
            co_return;
    } else {
        detach(startTunnelSide(), QStringLiteral("the tunnel at start"));
    }

    if (m_steps.initTray)
        m_steps.initTray();
    m_updateTimer.start();
}

QCoro::Task<> HomePageState::startTunnelSide() {
    QPointer<HomePageState> self(this);
    auto starting = platform::tunnelHelperStart().ready(true);
    const bool answers = co_await std::move(starting);
    if (!self)
        co_return;
    // No tunnel can run here: say so once, without holding up the start. A
    // helper whose start failed has been told of already.
    const QString unusable = answers ? tunnelSideUnavailableReason() : QString();
    if (!unusable.isEmpty()) {
        Alert alert{QStringLiteral("WireGuard"),
                    QStringLiteral("WireGuard cannot be used on this computer: ") + unusable,
                    {QStringLiteral("ok")}};
        detach(ui().showAlert(this, std::move(alert)), QStringLiteral("WireGuard dialog"));
    }

    co_await talkToWireGuard();
    if (!self)
        co_return;
    // The enabled tunnel has its key now: keys that no VPN of this device
    // names any more go (pairs replaced by the account service, memberships
    // deleted elsewhere).
    try {
        auto forgetting = forgetUnusedKeys(message);
        co_await std::move(forgetting);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "removing unused keys failed:" << failureText(e);
    }
    if (!self)
        co_return;
    // A wizard run that ended with the program, or whose resume failed, left
    // this device's VPN paused: it comes back as after a failed run.
    detach(resumeUnfinishedPause(QPointer<QObject>(this)),
           QStringLiteral("resume an unfinished wizard's pause"));
}

QCoro::Task<> HomePageState::initializeSettings() {
    QPointer<HomePageState> self(this);
    try {
        co_await loadConfig();
        Ptr<Message> loaded = co_await api().loadSettings();
        // A page that went away meanwhile leaves the current record alone.
        if (!self)
            co_return;
        message = loaded;
        loginServer = message->device->server.value_or(QString());
        api().addListener([self](Ptr<Message> msg) {
            if (self)
                self->apiListener(std::move(msg));
        });
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "loading the settings failed:" << failureText(e);
    }
    if (!self)
        co_return;
    // The flags are set once the view has shown the tour (tourShown), so a
    // tour that never reached the screen is offered again at the next start.
    if (!config.showcase.one)
        emit tourRequested();
}

void HomePageState::tourShown() {
    config.showcase.one = true;
    config.showcase.two = true;
    detach(saveConfig(), QStringLiteral("saveConfig"));
}

void HomePageState::readVersion() {
    m_versionText = appVersion;
    emit versionTextChanged();
}

QCoro::Task<> HomePageState::talkToWireGuard() {
    if (m_tunnelStarted)
        co_return;
    m_tunnelStarted = true;
    QPointer<HomePageState> self(this);
    try {
        if (!message)
            co_return;
        const Ptr<VPN> vpn = vpnApi().findOurEnabledVPN(*message);
        if (!vpn)
            co_return;
        for (int attempt = 1; attempt <= kInstallAttempts; ++attempt) {
            bool installed = false;
            try {
                auto installing = withTimeout(vpnApi().addTunnel(vpn), timeout, QStringLiteral("addTunnel"));
                installed = co_await std::move(installing);
            } catch (const std::exception& e) {
                qCWarning(lcShell).noquote() << "installing the enabled VPN failed:" << failureText(e);
                break;
            }
            if (installed) {
                co_await vpnApi().startTunnel(vpn);
                co_return;
            }
            if (attempt < kInstallAttempts)
                co_await delay(m_installPause);
            if (!self)
                co_return;
        }
        // Marked off in memory only; the next save writes it.
        vpn->enable = false;
        refreshMessageFuture();
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "starting the enabled VPN failed:" << failureText(e);
    }
}

void HomePageState::applicationStateChanged(Qt::ApplicationState state) {
    const bool resumed = state == Qt::ApplicationActive && m_applicationState != Qt::ApplicationActive;
    m_applicationState = state;
    if (resumed)
        detach(resume(), QStringLiteral("return to the program"));
}

QCoro::Task<> HomePageState::resume() {
    QPointer<HomePageState> self(this);
    if (m_homeCalls) {
        // A waiting video call is all that this return does.
        auto calling = m_homeCalls->resumed();
        const bool handledCall = co_await std::move(calling);
        if (handledCall || !self)
            co_return;
    }
    auto refreshing = m_sync.refreshOnResume();
    co_await std::move(refreshing);
}

void HomePageState::apiListener(Ptr<Message> msg) {
    if (m_steps.onRefresh)
        m_steps.onRefresh(std::move(msg));
    else
        m_sync.startRefresh(std::move(msg));
    if (m_steps.initTray)
        m_steps.initTray();
}

void HomePageState::refreshMessageFuture() {
    m_loaded = true;
    emit messageRefreshed();
}

} // namespace corvane
