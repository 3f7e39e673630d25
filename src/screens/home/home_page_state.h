#pragma once

// The home page's state: the start sequence that runs once after the page's
// first frame (single instance, settings, version text, this device's enabled
// tunnel, then the tray and the update check), the account-client listener,
// the sign-in display of the drawer, the screens the page opens, the update
// check, and the values the page's view binds to.

#include "models/message.h"
#include "models/updates.h"
#include "platform/audio_player.h"
#include "platform/ui_service.h"
#include "screens/home/home_calls.h"
#include "screens/home/deep_links.h"
#include "screens/home/home_screens.h"
#include "screens/home/sign_in_display.h"
#include "screens/home/sync_loop.h"
#include "screens/home/tray_menu.h"
#include "screens/kit/pictures.h"
#include "utilities/async.h"
#include "widgets/fab_button.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace corvane {

class CallService;

namespace platform {
class InstanceServer;
}

class HomePageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The program's version, "+" and its build number; "Unknown" until read.
    Q_PROPERTY(QString versionText READ versionText NOTIFY versionTextChanged)
    // The start sequence has loaded the settings; the body shows `message`.
    Q_PROPERTY(bool loaded READ loaded NOTIFY messageRefreshed)
    // The body's heading: the current status record's name.
    Q_PROPERTY(QString heading READ heading NOTIFY messageRefreshed)

    // The drawer's sign-in tile: "login" or "logout", its icon's name (the
    // same words) and the icon's accessibility label ("log in", "log out").
    Q_PROPERTY(QString loginText READ loginText NOTIFY signInDisplayChanged)
    Q_PROPERTY(QString loginIcon READ loginIcon NOTIFY signInDisplayChanged)
    Q_PROPERTY(QString loginIconLabel READ loginIconLabel NOTIFY signInDisplayChanged)
    // The sign-in tile shows a signed-in user ("logout").
    Q_PROPERTY(bool signedIn READ signedInShown NOTIFY signInDisplayChanged)
    // The drawer header's picture: a PNG as a data URL.
    Q_PROPERTY(QString avatar READ avatar NOTIFY signInDisplayChanged)
    // The drawer header's two lines (welcomeNotifier, emailNotifier).
    Q_PROPERTY(QString welcomeText READ welcomeText NOTIFY headerChanged)
    Q_PROPERTY(QString emailText READ emailText NOTIFY headerChanged)
    // The last sign-in offered one identity provider: the drawer leaves out
    // "wizards", "services" and "why corvane?".
    Q_PROPERTY(bool singleProvider READ singleProviderNow NOTIFY signInDisplayChanged)
    // The main floating button is shown (as of the page's last rebuild).
    Q_PROPERTY(bool showFab READ showFabBuilt NOTIFY pageRebuilt)
    // The about dialog's line naming the maker's web site.
    Q_PROPERTY(QString attribution READ attribution CONSTANT)

public:
    // The steps that the tray, deep links, calls, the sync loop and the
    // update check fill in; each is started without waiting unless said.
    // The page's own (its deep links, tray menu and update check) are the
    // defaults; tests replace them.
    struct Steps {
        std::function<void()> initDeepLinks;
        std::function<void()> setUpCallListeners;
        std::function<void()> initTray;
        // Re-initialises the VPN panel; unset: the shown panel's initialize.
        std::function<void()> initializePanel;
        // A sync run for the account client's listener; unset: this page's
        // own sync loop.
        std::function<void(Ptr<Message>)> onRefresh;
        std::function<void()> showUpdates;
    };

    explicit HomePageState(QObject* parent = nullptr);
    ~HomePageState() override;

    QString versionText() const { return m_versionText; }
    bool loaded() const { return m_loaded; }
    bool tunnelStarted() const { return m_tunnelStarted; }
    QString heading() const;
    QString loginText() const { return m_loginText; }
    QString loginIcon() const { return m_loginIcon; }
    QString loginIconLabel() const { return m_loginIconLabel; }
    bool signedInShown() const { return m_signedInShown; }
    QString avatar() const;
    QString welcomeText() const;
    QString emailText() const;
    bool singleProviderNow() const;
    QString attribution() const;
    bool showFab() const { return m_showFab; }
    bool showFabBuilt() const { return m_showFabBuilt; }

    // Whether the page is part of the window (the view says so; true from
    // construction in tests without a view).
    bool pageShown() const { return m_pageShown; }
    Q_INVOKABLE void setPageShown(bool shown) { m_pageShown = shown; }

    // Runs the start sequence once; later calls do nothing.
    Q_INVOKABLE void start();
    // The view has shown the feature tour: it is not offered again.
    Q_INVOKABLE void tourShown();

    // --- The sign-in display --------------------------------------------------
    // Redraws the tile, the greeting, the e-mail line and the picture from the
    // sign-in state; while signed in with `refreshNeeded` set, one sync run
    // after the next frame.
    QCoro::Task<> fixLoginState();
    // Signs in when nobody is, else signs out; then fixLoginState.
    QCoro::Task<> login();
    // The "change login server" dialog.
    QCoro::Task<> changeLoginServer();
    // Drops a sign-in that the account service refused: the signed-out
    // display with the greeting "welcome!".
    void authErrorForceLogout();
    // The drawer opened: its header's lines are refreshed.
    Q_INVOKABLE void drawerOpened();
    // The drawer's sign-in tile: a tap toggles the sign-in, a long press opens
    // the change-server dialog.
    Q_INVOKABLE void loginTileTapped();
    Q_INVOKABLE void loginTilePressedLong();
    // From the change-server dialog: the typed text equals the listed entry
    // `entry`, which becomes loginServer at once.
    Q_INVOKABLE void loginServerEntryChosen(const QString& entry);

    // --- Screens ---------------------------------------------------------------
    // Each opens its screen as a modal pop-up and completes when it has closed
    // and its after-close action has been started. The first five first make
    // sure that somebody is signed in, and open their screen once more after a
    // new sign-in when the account service refused the user meanwhile.
    QCoro::Task<> showAccount();
    QCoro::Task<> showDevices();
    QCoro::Task<> showNetworks();
    QCoro::Task<> showServicesPanel();
    QCoro::Task<> showJoinNetwork();
    QCoro::Task<> showWizardsScreen();
    QCoro::Task<> showIpScreen();
    QCoro::Task<> showSettingsPanel();
    // The operation of `screen` above.
    QCoro::Task<> showScreen(HomeScreen screen);
    // The drawer's items start them without waiting, by the names of
    // homeScreenByLink.
    Q_INVOKABLE void openScreen(const QString& name);

    // --- Dialogs of the page ------------------------------------------------------
    // The about dialog (aboutRequested), when the page is shown.
    Q_INVOKABLE void showAboutDialog();
    // The about dialog's "view licenses": registers the sound files' entry
    // once, then asks for the licence page (licensesRequested).
    Q_INVOKABLE void viewLicenses();
    // "why corvane?": the terms are not accepted until "got it"
    // (termsRequested).
    Q_INVOKABLE void showTerms();
    // The terms dialog's "got it".
    Q_INVOKABLE void termsAccepted();
    // The heading: loginServer in the external browser.
    Q_INVOKABLE void headingClicked();
    // Opens `url` in the external browser; fails with "Could not launch "
    // and the URL when it is no address the browser can open.
    void launchUrl(const QString& url);

    // --- The main floating button ---------------------------------------------
    // Brings the main button's state and `showFab` in line with the call and
    // sign-in state; updateFabState starts it without waiting.
    QCoro::Task<> fabUpdateState();
    void updateFabState();
    // Follows the call service for as long as the page lives: incoming calls
    // and chats, chat texts, and the floating button during a call.
    void setupVideoChatListener();
    // For tests: the call service and the ring's audio that the listener
    // uses (before setupVideoChatListener); by default the program's.
    void setCalls(CallService* calls, AudioPlayerFactory audio);
    HomeCalls* homeCalls() const { return m_homeCalls; }
    // The main button's chooser: a call, then the sign-in, then a single
    // identity provider, then the account's role decide (the key given is
    // not looked at). Hides the button for the role "User".
    FabState fabSetState(const QString& key, const QList<FabState>& states);
    // A press of the main button showing `state`.
    QCoro::Task<> fabOnPressed(FabState state);
    // The states of the main button, in order, and of the refresh button.
    static const QList<FabState>& mainFabStates();
    static const QList<FabState>& refreshFabStates();
    // The views' floating buttons: the page configures them and rebuilds
    // them with itself.
    Q_INVOKABLE void setMainFab(corvane::FabButtonState* fab);
    Q_INVOKABLE void setRefreshFab(corvane::FabButtonState* fab);
    FabButtonState* mainFab() const { return m_mainFab; }

    // --- Update check -------------------------------------------------------------
    // Compares the program's version with the update manifest and offers the
    // download when they differ; `silent` says nothing when they are equal.
    QCoro::Task<> updatesScreen(bool silent = true);
    QCoro::Task<> showUpdates();
    // The drawer's "check for updates".
    Q_INVOKABLE void checkForUpdates();
    // Opens `url` in the external browser.
    void windowsUpdate(const QString& url);
    // The refresh button and pull-to-refresh: one sync run.
    Q_INVOKABLE void refresh() { m_sync.refresh(); }
    // The application's lifecycle: back in the foreground, a waiting video
    // call is taken care of; otherwise a waiting chat is taken, then a sync
    // run (unless a sign-in is under way or the tunnel's state is unknown).
    // Watched from the start sequence on.
    void applicationStateChanged(Qt::ApplicationState state);
    QCoro::Task<> resume();
    // The VPN panel switched a VPN on or off: the tray menu is rebuilt.
    Q_INVOKABLE void panelSwitched();
    SyncLoop& syncLoop() { return m_sync; }
    TrayMenu& trayMenu() { return m_tray; }
    DeepLinks& deepLinks() { return m_links; }
    // The steps that the page itself runs.
    Steps ownSteps();
    QCoro::Task<> doHeavyLifting();

    // The link this process was started with, handed to a running instance.
    void setStartLink(QUrl link) { m_startLink = std::move(link); }
    void setSteps(Steps steps) { m_steps = std::move(steps); }
    // The pause between tries of the tunnel installation at start.
    void setInstallPause(std::chrono::milliseconds pause) { m_installPause = pause; }
    static constexpr int kInstallAttempts = 5;
    static constexpr std::chrono::seconds kUpdateCheckDelay{30};

signals:
    void versionTextChanged();
    void messageRefreshed();
    // A sync run of the refresh button or pull-to-refresh has ended.
    void refreshFinished();
    void signInDisplayChanged();
    void headerChanged();
    // The page is to be rebuilt: views re-read what they show.
    void pageRebuilt();
    void aboutRequested();
    void licensesRequested();
    void termsRequested();
    // The change-server dialog closed with "ok": the drawer closes too.
    void closeDrawerRequested();
    // A later start asked for the window.
    void raiseRequested();
    // A later start handed on its link.
    void linkReceived(QUrl url);
    // The first start: the feature tour runs over the floating button, then
    // the menu button; the view calls tourShown once it is on the screen.
    void tourRequested();

private:
    QCoro::Task<> initializeSettings();
    void readVersion();
    QCoro::Task<> talkToWireGuard();
    // The start's tunnel part, once the tunnel side answers: the tunnel
    // helper started first when none answers.
    QCoro::Task<> startTunnelSide();
    void apiListener(Ptr<Message> msg);
    void refreshMessageFuture();
    void rebuildPage();
    void setShowFab(bool show);
    void setMainFabState(const QString& key);
    // The sign-in tile and picture of the signed-out display.
    void showSignedOut(const QString& welcome);
    void setLoginTile(bool signedIn);
    void setAvatarImage(const QImage& image);
    // The picture of the signed-in user and whether it came from a source
    // that failed (then userPicture becomes ""); nothing when a later redraw
    // took its place meanwhile.
    QCoro::Task<std::optional<std::pair<QImage, bool>>> signedInPicture();
    // Opens `screen` behind the sign-in check (with `signInFirst` false,
    // only its second opening, after a refusal, asks for a sign-in first);
    // false when no screen opened.
    QCoro::Task<bool> showGuarded(HomeScreen screen, bool signInFirst = true);
    // Shows `screen` and waits until it has closed. A screen that is open
    // already (a second link for it, say) is not opened again: the call
    // waits for that one to close and answers false, and the one that
    // opened it runs the after-close action.
    QCoro::Task<bool> present(HomeScreen screen);
    // Opens `screen` without the sign-in check; when it has closed, redraws
    // the sign-in display if the sign-in changed meanwhile and rebuilds the
    // page. False when the page went away meanwhile or the screen was open
    // already.
    QCoro::Task<bool> presentRedrawingSignIn(HomeScreen screen);

    Steps m_steps;
    QUrl m_startLink;
    QString m_versionText = QStringLiteral("Unknown");
    QString m_loginText = QStringLiteral("login");
    QString m_loginIcon = QStringLiteral("login");
    QString m_loginIconLabel = QStringLiteral("log in");
    bool m_signedInShown = false;
    // Made at its first read (the drawer's, or the sign-in display's after
    // the first frame): the logo until the sign-in display sets a picture.
    mutable QString m_avatar;
    // Set when a later redraw of the sign-in display takes the place of
    // the one that loads the signed-in user's picture.
    PictureDropped m_userPictureDropped;
    bool m_pageShown = true;
    bool m_showFab = true;
    bool m_showFabBuilt = true;
    QPointer<FabButtonState> m_mainFab;
    QPointer<FabButtonState> m_refreshFab;
    bool m_audioLicenseAdded = false;
    Qt::ApplicationState m_applicationState = Qt::ApplicationActive;
    bool m_started = false;
    bool m_loaded = false;
    bool m_tunnelStarted = false;
    std::chrono::milliseconds m_installPause{std::chrono::seconds(2)};
    QPointer<platform::InstanceServer> m_instanceServer;
    // The screens open now, each with the waker of its closing.
    std::map<HomeScreen, std::shared_ptr<Waker>> m_openScreens;
    SyncLoop m_sync;
    TrayMenu m_tray;
    DeepLinks m_links;
    QTimer m_updateTimer;
    CallService* m_callService = nullptr;
    AudioPlayerFactory m_callAudio;
    QPointer<HomeCalls> m_homeCalls;
};

} // namespace corvane
