// The home page's sign-in display: the drawer's tile, greeting, e-mail line
// and picture, the sign-in toggle, and the change of the account service.

#include "screens/home/home_page_state.h"
#include "screens/home/sign_in_display.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/config.h"
#include "api/device_name.h"
#include "platform/ui_service.h"
#include "screens/home/welcome.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/http.h"

namespace corvane {

namespace {

const QUrl kChangeLoginServerPage{QStringLiteral("qrc:/qt/qml/Corvane/screens/home/ChangeLoginServerDialog.qml")};

// The address as the dialog stores it: "https://" in front of a text that
// names neither http nor https.
QString withScheme(const QString& text) {
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://")))
        return text;
    return QStringLiteral("https://") + text;
}

} // namespace

QString HomePageState::welcomeText() const { return welcomeNotifier().value(); }
QString HomePageState::emailText() const { return emailNotifier().value(); }
bool HomePageState::singleProviderNow() const { return singleProvider; }

// Filled with the logo on the first read if no picture has been set by then, and kept until
// setAvatarImage replaces it.
QString HomePageState::avatar() const {
    if (m_avatar.isEmpty())
        m_avatar = pngDataUrl(circleCropped(logoImage()));
    return m_avatar;
}

// All the tile's fields change before the one signal, so a listener that reads them does not see a
// mix of the two states.
void HomePageState::setLoginTile(bool signedIn) {
    m_signedInShown = signedIn;
    m_loginIcon = signedIn ? QStringLiteral("logout") : QStringLiteral("login");
    m_loginIconLabel = signedIn ? QStringLiteral("log out") : QStringLiteral("log in");
    m_loginText = signedIn ? QStringLiteral("logout") : QStringLiteral("login");
    emit signInDisplayChanged();
}

void HomePageState::setAvatarImage(const QImage& image) {
    m_avatar = pngDataUrl(circleCropped(image));
    emit signInDisplayChanged();
}

// Changes the display and the stored picture and name, but not the credentials; a caller that
// signs the user out has to reset those itself, as authErrorForceLogout does.
void HomePageState::showSignedOut(const QString& welcome) {
    setLoginTile(false);
    welcomeNotifier().set(welcome);
    const QImage logo = logoImage();
    setAvatarImage(logo);
    userPicture = QString();
    userName = QString();
}

QCoro::Task<std::optional<std::pair<QImage, bool>>> HomePageState::signedInPicture() {
    QPointer<HomePageState> self(this);
    // Every redraw loads the picture anew (one that did not download is
    // tried again); an earlier redraw's load gives way. The picture the
    // identity provider names is fetched when the account has none of its
    // own; both are decoded on the pictures' workers, to cover the drawer's
    // square.
    if (m_userPictureDropped)
        m_userPictureDropped->store(true);
    // The local copy keeps this load's own flag, because a later redraw puts a new one in the
    // member while this one is suspended.
    const PictureDropped dropped = m_userPictureDropped = std::make_shared<std::atomic_bool>(false);
    const bool fromAddress = userPicture.isEmpty();
    // Strict parsing turns a malformed address into an invalid URL instead of a corrected guess.
    const QUrl address = fromAddress ? QUrl(picture.trimmed(), QUrl::StrictMode) : QUrl();
    auto loading = loadPicture(userPicture, address, QSize(kAvatarSize, kAvatarSize), 0, dropped);
    const QImage image = co_await std::move(loading);
    // An empty result means "paint nothing". If redraw B starts while A is loading, B raises A's
    // flag, A ends here, and only B's picture reaches the drawer.
    if (!self || dropped->load())
        co_return std::nullopt;
    // The logo stands in for a picture that did not load. The second value is true only if the
    // account had no picture of its own, and then fixLoginState leaves userPicture empty so that
    // the next redraw tries the address again.
    if (image.isNull())
        co_return std::make_pair(logoImage(), fromAddress);
    co_return std::make_pair(avatarSized(image), false);
}

// Brings e-mail, button, tile and greeting up to date first and the picture last, because loading
// it suspends and may be overtaken by another redraw.
QCoro::Task<> HomePageState::fixLoginState() {
    QPointer<HomePageState> self(this);
    emailNotifier().set(config.lastEmail);
    userEmail = config.lastEmail;
    updateFabState();
    if (isLoggedIn()) {
        setLoginTile(true);
        welcomeNotifier().set(getWelcomeMessage(QStringLiteral("welcome, ") + getHint() + QStringLiteral("!")));
        auto loading = signedInPicture();
        const std::optional<std::pair<QImage, bool>> shown = co_await std::move(loading);
        // A redraw that was overtaken also leaves the refresh below to the one that replaced it.
        if (!self || !shown)
            co_return;
        const auto& [image, sourceFailed] = *shown;
        setAvatarImage(image);
        userPicture = sourceFailed ? QString() : imageToBase64(image);
        if (refreshNeeded)
            m_sync.refreshAfterNextFrame();
        co_return;
    }
    showSignedOut(QStringLiteral("Welcome!"));
    userPicture = imageToBase64(logoImage());
}

// Returns no outcome: the display is redrawn after a cancelled sign-in too, and callers find out
// by testing the sign-in state themselves.
QCoro::Task<> HomePageState::login() {
    QPointer<HomePageState> self(this);
    // The qualified name is needed, since a plain login here would find this member and call
    // itself.
    auto signingIn = corvane::login(QPointer<QObject>(this));
    co_await std::move(signingIn);
    if (!self)
        co_return;
    co_await fixLoginState();
}

// Runs to its end without suspending, so showGuarded can rebuild the page right after it and finds
// no credentials on its second pass.
void HomePageState::authErrorForceLogout() {
    credentials.reset();
    showSignedOut(QStringLiteral("welcome!"));
}

void HomePageState::drawerOpened() {
    welcomeNotifier().set(getWelcomeMessage(welcomeNotifier().value()));
    emailNotifier().set(config.lastEmail);
    userEmail = config.lastEmail;
}

// The button is updated while the sign-in may still be running; login updates it again through
// fixLoginState when it ends.
void HomePageState::loginTileTapped() {
    detach(login(), QStringLiteral("sign-in"));
    updateFabState();
}

void HomePageState::loginTilePressedLong() { detach(changeLoginServer(), QStringLiteral("change login server")); }

// Accepts only an address from the stored list that also passes the https-or-loopback test. The
// choice is neither saved nor signed in to here; cancelling in changeLoginServer puts the device's
// server back.
void HomePageState::loginServerEntryChosen(const QString& entry) {
    if (!config.servers.contains(entry))
        return;
    if (!isSecureOrLoopback(QUrl(entry))) {
        qCWarning(lcShell).noquote() << "not using the listed login server" << entry << ": it needs https";
        return;
    }
    loginServer = entry;
    rebuildPage();
}

// Shows the dialog and acts on its answer: cancelling or an address that is refused restores the
// device's server, while an accepted address is stored, the old sign-in is dropped and a new one
// starts.
QCoro::Task<> HomePageState::changeLoginServer() {
    QPointer<HomePageState> self(this);
    ScreenRequest request;
    request.name = QStringLiteral("ChangeLoginServer");
    request.page = kChangeLoginServerPage;
    request.properties.insert(QStringLiteral("servers"), config.servers.keys());
    request.properties.insert(QStringLiteral("server"), loginServer);
    request.properties.insert(QStringLiteral("screen"), QVariant::fromValue<QObject*>(this));
    request.dialog = true;
    auto showing = ui().showScreen(this, std::move(request));
    const std::optional<QString> typed = co_await std::move(showing);
    if (!self)
        co_return;
    // Read after the dialog has closed, since `message` may change while it is open. Without a
    // device or a server of its own this is empty.
    const QString deviceServer = message && message->device ? message->device->server.value_or(QString()) : QString();
    if (!typed) {
        // "cancel"
        loginServer = deviceServer;
        co_return;
    }
    if (loginServer.isEmpty())
        co_return;
    const QString address = withScheme(*typed);
    if (!isSecureOrLoopback(QUrl(address))) {
        // Sign-in secrets go only over https, or over http to this computer.
        loginServer = deviceServer;
        SnackBar refusal;
        refusal.text = QStringLiteral("the login server needs an https address");
        refusal.background = QColor(0xFF993366);
        refusal.duration = getSnackDuration();
        ui().showSnackBar(this, refusal);
        co_return;
    }
    loginServer = address;
    config.servers.insert(loginServer, prefs::Server());
    detach(saveConfig(), QStringLiteral("saveConfig"));
    emit closeDrawerRequested();
    // The old server's credentials and account data go before login starts, so the new sign-in
    // does not begin with them.
    credentials.reset();
    currentAccount.reset();
    userName = QString();
    picture = QString();
    userEmail = QString();
    detach(login(), QStringLiteral("sign-in at the new login server"));
    // fixLoginState reads this after the picture of the signed-in user has loaded, and then has
    // m_sync refresh after the next frame.
    refreshNeeded = true;
}

} // namespace corvane
