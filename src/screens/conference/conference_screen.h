#pragma once

// The full-window page of a conference: one page per participant (this
// device first), each zoomable, the active speaker followed when the user
// wants it, the call controls and a panel listing who is there. It keeps no
// room state of its own: the room and the local media live in the
// conference client, which this page starts when it opens and leaves when
// it closes.

#include "screens/conference/conference_room.h"
#include "screens/kit/pictures.h"
#include "screens/kit/screen_state.h"
#include "widgets/call_more_button.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace corvane {

inline const QUrl kConferenceScreenPage{
    QStringLiteral("qrc:/qt/qml/Corvane/screens/conference/ConferenceScreen.qml")};

// The name badge of a page: whose page it is and whether they are muted.
struct PageBadge {
    QString name;
    bool muted = false;
};

// The page of the first participant with `id` in `participants`
// (participant i is on page i + 1), or none.
std::optional<int> participantPage(const QList<ConferenceRoom::Participant>& participants, const QString& id);

class ConferenceScreenState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the conference screen's state is made with its conference room")
    // The local presentation stream is there: the pages and controls are
    // shown, else only a spinner.
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // "Just you", or the number of participants.
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(int pageCount READ pageCount NOTIFY changed)
    Q_PROPERTY(int currentPage READ currentPage NOTIFY changed)
    // The remote participants in the room's order, each a map with "id",
    // "name" (as the server gave it), "label" (the name, or "Participant"),
    // "avatar" (the source of the held picture once it is decoded, or ""),
    // "surface", "audioMuted", "videoOff", "screenSharing", "placeholder"
    // (no picture to show) and "note" (why its picture or sound is missing,
    // or "").
    Q_PROPERTY(QVariantList participants READ participants NOTIFY changed)
    Q_PROPERTY(QString localName READ localName NOTIFY changed)
    Q_PROPERTY(QString localAvatar READ localAvatar NOTIFY changed)
    Q_PROPERTY(corvane::VideoSurface* localSurface READ localSurface NOTIFY changed)
    Q_PROPERTY(bool micOn READ micOn NOTIFY changed)
    Q_PROPERTY(bool cameraOn READ cameraOn NOTIFY changed)
    Q_PROPERTY(bool sharing READ sharing NOTIFY changed)
    // The local picture: mirrored when the preference asks, and not sharing.
    Q_PROPERTY(bool mirror READ mirror NOTIFY changed)
    Q_PROPERTY(bool fadeHangup READ fadeHangup NOTIFY changed)
    Q_PROPERTY(bool controlsVisible READ controlsVisible NOTIFY changed)
    Q_PROPERTY(bool showParticipants READ showParticipants NOTIFY changed)
    // The current page is zoomed in: no swiping, panning allowed, and the
    // participants panel takes no input.
    Q_PROPERTY(bool zoomed READ zoomed NOTIFY changed)
    // The name badge of the current page.
    Q_PROPERTY(QString badgeName READ badgeName NOTIFY changed)
    Q_PROPERTY(bool badgeMuted READ badgeMuted NOTIFY changed)
    // The text of the "Cannot join room" dialog; empty while it is not open.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(corvane::CallMoreButtonState* more READ more CONSTANT)

public:
    // The controls hide this long after the last touch, never while the
    // More pop-up is open.
    static constexpr std::chrono::milliseconds kHideDelay{4000};
    // How long after a change of the page shown the active speaker is not
    // followed.
    static constexpr std::chrono::milliseconds kSpeakerHoldOff{5000};
    // Above this scale a page counts as zoomed in.
    static constexpr qreal kZoomedScale = 1.01;

    ConferenceScreenState(ConferenceRoom& room, QString serverUrl, QString roomId, QString title,
                          QObject* parent = nullptr);
    ~ConferenceScreenState() override;

    bool ready() const;
    // The server and room this page joins.
    const QString& serverUrl() const { return m_serverUrl; }
    const QString& roomId() const { return m_roomId; }
    QString title() const;
    QString subtitle() const;
    int pageCount() const { return int(m_participants.size()) + 1; }
    int currentPage() const { return m_currentPage; }
    QVariantList participants() const { return m_rows; }
    QString localName() const;
    QString localAvatar() const { return m_localAvatar; }
    VideoSurface* localSurface() const;
    bool micOn() const;
    bool cameraOn() const;
    bool sharing() const;
    bool mirror() const;
    bool fadeHangup() const;
    bool controlsVisible() const { return m_controlsVisible; }
    bool showParticipants() const { return m_showParticipants; }
    bool zoomed() const { return m_scale > kZoomedScale; }
    qreal scale() const { return m_scale; }
    QString badgeName() const { return badgeOf(m_currentPage).name; }
    bool badgeMuted() const { return badgeOf(m_currentPage).muted; }
    QString errorText() const { return m_errorText; }
    CallMoreButtonState* more() { return &m_more; }

    // For tests: the delays of the hide timer and of the speaker hold-off.
    void setHideDelay(std::chrono::milliseconds delay) { m_hideTimer.setInterval(delay); }
    void setSpeakerHoldOff(std::chrono::milliseconds holdOff) { m_speakerHoldOff = holdOff; }
    bool hidePending() const { return m_hideTimer.isActive(); }

    // The opening steps, once, when the page is first shown.
    Q_INVOKABLE void start();
    bool started() const { return m_started; }
    // A tap on a page: the controls come or go (and, coming, the panel too).
    Q_INVOKABLE void toggleControls();
    // From the page view: it now shows `page` (a swipe, or the end of a
    // move this state asked for).
    Q_INVOKABLE void pageShown(int page);
    // From the page view: the zoom of `page` is now `scale`.
    Q_INVOKABLE void zoomChanged(int page, qreal scale);
    // A row of the participants panel: shows that row's page.
    Q_INVOKABLE void showPage(int page);
    Q_INVOKABLE void closeParticipants();
    Q_INVOKABLE void toggleMic();
    Q_INVOKABLE void toggleCamera();
    // The hang-up button and the back arrow: leaves the room, then closes.
    Q_INVOKABLE void hangUp();
    Q_INVOKABLE void toggleShare();
    Q_INVOKABLE void help();
    // The "OK" of the "Cannot join room" dialog.
    Q_INVOKABLE void acknowledgeError();
    // The page is being deleted: what it held is given back after.
    Q_INVOKABLE void pageGone();

    QCoro::Task<> leave();
    QCoro::Task<> share();
    QCoro::Task<> showHelp();

signals:
    void changed();
    // The page view moves to `page`, animated or at once.
    void pageRequested(int page, bool animated);
    // The page view puts the zoom of `page` back to none.
    void zoomReset(int page);

private:
    QCoro::Task<> openRoom();
    QCoro::Task<> flipCamera();
    void rebuild();
    // Reads the participants and the pictures again.
    void refresh();
    // A surface of the rows has been deleted: its rows show none from now
    // on. The room deletes a participant's surface before it tells of the
    // change (as it is left, or as the participant goes), and the page reads
    // the rows until it has gone, after it closed too.
    void surfaceGone(QObject* surface);
    void scheduleHideControls();
    void roomEnded();
    void roomFailed(const QString& text);
    void followSpeaker(const QString& id);
    // Moves to `page`, animated, as a change of the page shown.
    void movePage(int page);
    // The state goes to `page`, the zoom of the page left gone. The view
    // follows when the change is out (or is there already).
    void turnTo(int page);
    PageBadge badgeOf(int page) const;
    void updateMore();
    // Stores a preference changed in the More pop-up.
    void storePreference(bool Config::*field, bool value);
    void release();

    ConferenceRoom& m_room;
    const QString m_serverUrl;
    const QString m_roomId;
    const QString m_title;
    CallMoreButtonState m_more;
    QList<ConferenceRoom::Participant> m_participants;
    // The participants and the own picture as the view reads them, made
    // once per change. A surface in them is one that exists: it leaves them
    // as it goes.
    QVariantList m_rows;
    QString m_localAvatar;
    // Every picture shown, one per person, decoded once off the event loop;
    // let go when its participant leaves and when the room is left.
    HeldPictures m_pictures;
    bool m_started = false;
    int m_currentPage = 0;
    // The page the view last reported: the page being left on its next report.
    int m_viewPage = 0;
    bool m_closing = false;
    bool m_leftRoom = false;
    // The room has been left or is being left as the page went.
    bool m_released = false;
    bool m_controlsVisible = true;
    bool m_showParticipants = true;
    // Runs from the last change of the page shown; invalid before the first.
    QElapsedTimer m_sinceChange;
    std::chrono::milliseconds m_speakerHoldOff = kSpeakerHoldOff;
    // The zoom of each page the view has reported.
    QHash<int, qreal> m_scales;
    qreal m_scale = 1.0;
    bool m_clampPending = false;
    QString m_errorText;
    QTimer m_hideTimer;
    // The display hold while the page is open; none before start().
    std::optional<int> m_awake;
    // Whether the More pop-up's actions offer "Flip camera"; none before the first.
    std::optional<bool> m_flipOffered;
};

// The UI service's request of the conference screen with `state` (not owned;
// it must outlive the request).
ScreenRequest conferenceScreenRequest(ConferenceScreenState* state);

} // namespace corvane
