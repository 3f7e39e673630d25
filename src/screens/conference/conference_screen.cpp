#include "screens/conference/conference_screen.h"

#include "api/auth.h"
#include "api/config.h"
#include "platform/display_control.h"
#include "screens/call/call_page_steps.h"
#include "utilities/allocator.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"
#include "widgets/appbar.h"

#include <QCoreApplication>
#include <QPointer>

namespace corvane {

namespace {

const QColor kErrorRed = QColor(Qt::red);

// Whose picture it is: this device, or a participant by the server's id.
const QString kOwnPicture = QStringLiteral("own");
QString pictureOf(const ConferenceRoom::Participant& participant) { return QStringLiteral("p/") + participant.id; }

QString participantLabel(const ConferenceRoom::Participant& participant) {
    return participant.name.isEmpty() ? QStringLiteral("Participant") : participant.name;
}

// Leaves `room` when `leave` is set, then gives back what the room held:
// the pictures' decodes and the room's media leave hundreds of megabytes
// free inside the allocator's arenas otherwise.
QCoro::Task<> leaveAndGiveBack(ConferenceRoom* room, bool leave) {
    if (leave) {
        auto leaving = room->leaveRoom();
        co_await std::move(leaving);
    }
    giveBackFreeMemory();
}

} // namespace

std::optional<int> participantPage(const QList<ConferenceRoom::Participant>& participants, const QString& id) {
    for (qsizetype i = 0; i < participants.size(); ++i)
        if (participants[i].id == id)
            return int(i) + 1;
    return std::nullopt;
}

ConferenceScreenState::ConferenceScreenState(ConferenceRoom& room, QString serverUrl, QString roomId,
                                             QString title, QObject* parent)
    : corvane::ScreenState(parent), m_room(room), m_serverUrl(std::move(serverUrl)),
      m_roomId(std::move(roomId)), m_title(std::move(title)) {
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(kHideDelay);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] {
        if (!shown())
            return;
        m_controlsVisible = false;
        emit changed();
    });
    connect(this, &ConferenceScreenState::changed, this, &ConferenceScreenState::updateMore);
    connect(&m_more, &CallMoreButtonState::openChanged, this, [this] {
        if (m_controlsVisible)
            scheduleHideControls();
    });
    connect(this, &ScreenState::shownChanged, this, [this] {
        if (!shown())
            release();
    });
    // A picture decoded: the rows show it.
    connect(&m_pictures, &HeldPictures::changed, this, [this] {
        if (!shown())
            return;
        refresh();
        emit changed();
    });
    refresh();
    updateMore();
}

ConferenceScreenState::~ConferenceScreenState() { release(); }

bool ConferenceScreenState::ready() const { return m_room.localPresentationStream() != nullptr; }

QString ConferenceScreenState::title() const { return m_title.isEmpty() ? QStringLiteral("Conference") : m_title; }

QString ConferenceScreenState::subtitle() const {
    return pageCount() == 1 ? QStringLiteral("Just you") : QStringLiteral("%1 participants").arg(pageCount());
}

void ConferenceScreenState::refresh() {
    m_participants = m_room.participants();
    m_localAvatar = m_pictures.source(kOwnPicture, userPicture);
    QVariantList list;
    for (const ConferenceRoom::Participant& participant : m_participants) {
        VideoSurface* surface = participant.renderer;
        const bool hasPicture = surface && surface->stream() && !participant.videoOff;
        if (surface)
            connect(surface, &QObject::destroyed, this, &ConferenceScreenState::surfaceGone,
                    Qt::UniqueConnection);
        list << QVariantMap{
            {QStringLiteral("id"), participant.id},
            {QStringLiteral("name"), participant.name},
            {QStringLiteral("label"), participantLabel(participant)},
            {QStringLiteral("avatar"), m_pictures.source(pictureOf(participant), participant.avatar)},
            {QStringLiteral("surface"), QVariant::fromValue<QObject*>(surface)},
            {QStringLiteral("audioMuted"), participant.audioMuted},
            {QStringLiteral("videoOff"), participant.videoOff},
            {QStringLiteral("screenSharing"), participant.screenSharing},
            {QStringLiteral("placeholder"), !hasPicture},
            {QStringLiteral("note"), participant.note},
        };
    }
    // Each picture is decoded once while its participant keeps it; those of
    // participants who left go, with their decodes not yet started.
    m_pictures.releaseUnused();
    m_rows = list;
}

void ConferenceScreenState::surfaceGone(QObject* surface) {
    // The view reads the rows whenever anything changes, closing or not: a
    // pointer to a deleted surface must not be among them.
    bool dropped = false;
    for (QVariant& row : m_rows) {
        QVariantMap entry = row.toMap();
        if (entry.value(QStringLiteral("surface")).value<QObject*>() != surface)
            continue;
        entry.insert(QStringLiteral("surface"), QVariant::fromValue<QObject*>(nullptr));
        entry.insert(QStringLiteral("placeholder"), true);
        row = entry;
        dropped = true;
    }
    if (dropped)
        emit changed();
}

QString ConferenceScreenState::localName() const { return userName.isEmpty() ? QStringLiteral("You") : userName; }

VideoSurface* ConferenceScreenState::localSurface() const { return m_room.localRenderer(); }

bool ConferenceScreenState::micOn() const {
    return anyEnabled(m_room.localPresentationStream(), TrackKind::Audio);
}

bool ConferenceScreenState::cameraOn() const {
    return anyEnabled(m_room.localPresentationStream(), TrackKind::Video);
}

bool ConferenceScreenState::sharing() const { return m_room.screenStream() != nullptr; }
bool ConferenceScreenState::mirror() const { return config.mirrorMode && !sharing(); }
bool ConferenceScreenState::fadeHangup() const { return config.fadeHangup; }

PageBadge ConferenceScreenState::badgeOf(int page) const {
    if (page <= 0 || page > m_participants.size())
        return {localName(), !micOn()};
    const ConferenceRoom::Participant& participant = m_participants[page - 1];
    return {participantLabel(participant), participant.audioMuted};
}

void ConferenceScreenState::start() {
    if (m_started || !shown())
        return;
    m_started = true;
    displayControl().setImmersive(true);
    m_awake = displayControl().holdAwake(QStringLiteral("conference"));
    connect(&m_room, &ConferenceRoom::onStateChanged, this, [this] {
        if (shown())
            rebuild();
    });
    connect(&m_room, &ConferenceRoom::onEnded, this, &ConferenceScreenState::roomEnded);
    connect(&m_room, &ConferenceRoom::onError, this, &ConferenceScreenState::roomFailed);
    connect(&m_room, &ConferenceRoom::onActiveSpeaker, this, &ConferenceScreenState::followSpeaker);
    connect(&m_room, &ConferenceRoom::onNotice, this, [this](const QString& text) {
        if (shown())
            showSnackBar(screenSnackBar(text, kErrorRed));
    });
    detach(openRoom(), QStringLiteral("Opening the conference"));
    scheduleHideControls();
    rebuild();
}

QCoro::Task<> ConferenceScreenState::openRoom() {
    QPointer<ConferenceScreenState> self(this);
    ConferenceRoom* room = &m_room;
    const QString url = m_serverUrl;
    const QString roomId = m_roomId;
    try {
        auto starting = room->initLocal();
        co_await std::move(starting);
        if (!stillShown(self))
            co_return;
        self->rebuild();
        auto joining = room->joinRoom(url, roomId);
        co_await std::move(joining);
    } catch (const std::exception& e) {
        qCWarning(lcCalls).noquote() << "[Conference] The conference screen's start:" << failureText(e);
        // Without local media the screen has nothing to show and no
        // controls: the failure is told and the screen goes, which leaves
        // the room.
        if (stillShown(self)) {
            self->showSnackBar(screenSnackBar(failureText(e), kErrorRed));
            if (!self->ready())
                self->close();
        }
    }
}

void ConferenceScreenState::rebuild() {
    // The person watched stays in view: whoever is on the page shown keeps
    // being shown when someone on an earlier page leaves or the room's order
    // changes.
    const QString watched =
        m_currentPage > 0 && m_currentPage <= m_participants.size() ? m_participants[m_currentPage - 1].id : QString();
    refresh();
    std::optional<int> moved;
    if (!watched.isEmpty()) {
        moved = participantPage(m_participants, watched);
        if (moved == m_currentPage)
            moved.reset();
        else if (moved)
            // The same person on another page: no change of the page shown
            // as far as the active speaker's hold-off goes.
            turnTo(*moved);
    }
    // The page shown has gone (its participant left): after the next frame
    // the view jumps to the last page.
    if (m_currentPage >= pageCount() && !m_clampPending) {
        m_clampPending = true;
        QTimer::singleShot(0, this, [this] {
            m_clampPending = false;
            if (!shown() || m_currentPage < pageCount())
                return;
            m_currentPage = pageCount() - 1;
            emit pageRequested(m_currentPage, false);
            emit changed();
        });
    }
    emit changed();
    if (moved)
        emit pageRequested(*moved, false);
}

void ConferenceScreenState::turnTo(int page) {
    // The page being left loses its zoom.
    m_scales.remove(m_viewPage);
    emit zoomReset(m_viewPage);
    m_viewPage = page;
    m_currentPage = page;
    m_scale = 1.0;
}

void ConferenceScreenState::roomEnded() {
    if (!shown() || m_closing)
        return;
    m_closing = true;
    QTimer::singleShot(0, this, [this] { close(); });
}

void ConferenceScreenState::roomFailed(const QString& text) {
    if (!shown() || m_closing)
        return;
    m_closing = true;
    QTimer::singleShot(0, this, [this, text] {
        if (!shown())
            return;
        m_errorText = text;
        emit changed();
    });
}

void ConferenceScreenState::acknowledgeError() {
    m_errorText.clear();
    emit changed();
    close();
}

void ConferenceScreenState::followSpeaker(const QString& id) {
    if (!shown() || id.isEmpty() || !config.activeSpeaker)
        return;
    if (m_sinceChange.isValid() && !m_sinceChange.hasExpired(m_speakerHoldOff.count()))
        return;
    const std::optional<int> page = participantPage(m_room.participants(), id);
    if (!page || *page == m_currentPage)
        return;
    movePage(*page);
}

void ConferenceScreenState::movePage(int page) {
    m_sinceChange.start();
    m_currentPage = page;
    emit changed();
    emit pageRequested(page, true);
}

void ConferenceScreenState::pageShown(int page) {
    if (page == m_viewPage)
        return;
    turnTo(page);
    m_sinceChange.start();
    emit changed();
}

void ConferenceScreenState::zoomChanged(int page, qreal scale) {
    m_scales.insert(page, scale);
    if (!m_scales.contains(m_currentPage))
        return;
    m_scale = m_scales.value(m_currentPage);
    emit changed();
}

void ConferenceScreenState::showPage(int page) {
    if (zoomed())
        return;
    movePage(page);
}

void ConferenceScreenState::closeParticipants() {
    m_showParticipants = false;
    emit changed();
}

void ConferenceScreenState::scheduleHideControls() {
    // The controls stay while the More pop-up is open; its closing starts
    // the delay.
    if (m_more.open())
        m_hideTimer.stop();
    else
        m_hideTimer.start();
}

void ConferenceScreenState::toggleControls() {
    m_controlsVisible = !m_controlsVisible;
    if (m_controlsVisible)
        m_showParticipants = true;
    emit changed();
    if (m_controlsVisible)
        scheduleHideControls();
}

void ConferenceScreenState::toggleMic() {
    setAllEnabled(m_room.localPresentationStream(), TrackKind::Audio, !micOn());
    m_room.sendMediaState();
    emit changed();
    scheduleHideControls();
}

void ConferenceScreenState::toggleCamera() {
    setAllEnabled(m_room.localPresentationStream(), TrackKind::Video, !cameraOn());
    m_room.sendMediaState();
    emit changed();
    scheduleHideControls();
}

void ConferenceScreenState::hangUp() { detach(leave(), QStringLiteral("Leaving the conference")); }

QCoro::Task<> ConferenceScreenState::leave() {
    if (m_closing)
        co_return;
    m_closing = m_leftRoom = true;
    QPointer<ConferenceScreenState> self(this);
    auto leaving = m_room.leaveRoom();
    co_await std::move(leaving);
    if (stillShown(self))
        self->close();
}

void ConferenceScreenState::toggleShare() { detach(share(), QStringLiteral("Screen sharing in the conference")); }

QCoro::Task<> ConferenceScreenState::share() {
    QPointer<ConferenceScreenState> self(this);
    auto toggling = toggleScreenShare(m_room, sharing());
    const QString failure = co_await std::move(toggling);
    if (!failure.isEmpty()) {
        qCWarning(lcCalls).noquote() << "[Conference] Screen sharing:" << failure;
        if (stillShown(self))
            self->showSnackBar(screenSnackBar(failure, kErrorRed));
    }
    if (self) {
        emit self->changed();
        self->scheduleHideControls();
    }
}

QCoro::Task<> ConferenceScreenState::flipCamera() {
    QPointer<ConferenceScreenState> self(this);
    auto switching = switchToNextCamera(m_room);
    co_await std::move(switching);
    if (self)
        self->scheduleHideControls();
}

void ConferenceScreenState::help() { detach(showHelp(), QStringLiteral("Help of the conference screen")); }

QCoro::Task<> ConferenceScreenState::showHelp() {
    QPointer<ConferenceScreenState> self(this);
    ConferenceRoom* room = &m_room;
    room->pauseRendering();
    std::exception_ptr failure;
    try {
        auto shown = corvane::showHelp(self.get(), helpPageUrl(QStringLiteral("conference")).toString());
        co_await std::move(shown);
    } catch (...) {
        failure = std::current_exception();
    }
    // A page that closed meanwhile took its room with it; leaving the room
    // has ended the pause already.
    if (self)
        room->resumeRendering();
    if (failure)
        std::rethrow_exception(failure);
}

void ConferenceScreenState::updateMore() {
    m_more.setValues(callPreferenceValues(true));
    // "Flip camera" is offered only while the camera is what is shown.
    const bool canFlip = !sharing();
    if (m_flipOffered == canFlip)
        return;
    m_flipOffered = canFlip;
    CallMoreActions actions =
        callPreferenceToggles([this](bool Config::*field, bool value) { storePreference(field, value); }, true);
    if (canFlip)
        actions.onFlipCamera = [this] { detach(flipCamera(), QStringLiteral("Camera switch in the conference")); };
    m_more.setActions(std::move(actions));
}

void ConferenceScreenState::storePreference(bool Config::*field, bool value) {
    config.*field = value;
    emit changed();
    detach(saveConfig(), QStringLiteral("Saving the call preferences"));
    if (field == &Config::lowBandwidth)
        detach(m_room.resetCamera(), QStringLiteral("Camera restart for the bandwidth"));
    scheduleHideControls();
}

void ConferenceScreenState::pageGone() {
    // Once the page's items have gone too, on the next turn of the loop:
    // they are deleted after this.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { giveBackFreeMemory(); });
}

void ConferenceScreenState::release() {
    m_hideTimer.stop();
    disconnect(&m_room, nullptr, this, nullptr);
    m_pictures.clear();
    // The pictures' texts as the server sent them (up to a megabyte each)
    // are not kept for the page, whose rows name the held pictures only.
    for (ConferenceRoom::Participant& participant : m_participants)
        participant.avatar.clear();
    if (m_awake) {
        displayControl().releaseAwake(*m_awake);
        displayControl().setImmersive(false);
        m_awake.reset();
    }
    // However the screen went, the room is left once, and what it held is
    // given back after.
    if (m_started && !std::exchange(m_released, true)) {
        const bool leave = !std::exchange(m_leftRoom, true);
        detach(leaveAndGiveBack(&m_room, leave), QStringLiteral("Leaving the conference"));
    }
}

ScreenRequest conferenceScreenRequest(ConferenceScreenState* state) {
    ScreenRequest request;
    request.name = QStringLiteral("ConferenceScreen");
    request.page = kConferenceScreenPage;
    request.fullWindow = true;
    request.properties.insert(QStringLiteral("conferenceState"), QVariant::fromValue<QObject*>(state));
    return request;
}

} // namespace corvane
