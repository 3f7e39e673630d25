#pragma once

// The form of the devices screen's two dialogs: "add device" (a new device
// of the account) and "update device" (a listed one). It holds the typed
// values, their checks, the owner picker's entries and the tick boxes, and
// closes itself with "add" or "update" once its checks hold; the devices
// screen then reads the values from it and calls the account service.

#include "models/account.h"
#include "models/device.h"
#include "screens/kit/screen_state.h"

#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvane {

inline const QUrl kDeviceDialogPage{QStringLiteral("qrc:/qt/qml/Corvane/screens/devices/DeviceDialog.qml")};

// The base is named in full: the QML type registry finds it only so.
class DeviceDialogState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the devices screen")
    // "add device" or "update device".
    Q_PROPERTY(bool adding READ adding CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString confirmText READ confirmText CONSTANT)

    // Writing a field is the user's edit: its check shows from then on.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY fieldsChanged)
    // The message under "name" (empty: none), once the field was edited or
    // the form confirmed.
    Q_PROPERTY(QString nameError READ nameError NOTIFY fieldsChanged)

    // The owner picker: [{label, title, detail}] in menu order. `label` is
    // the text of the field, `title` and `detail` the two parts of a menu
    // row of the add dialog (`detail` may span two lines).
    Q_PROPERTY(QVariantList owners READ owners CONSTANT)
    // The menu rows have room for three lines.
    Q_PROPERTY(bool threeLineOwners READ threeLineOwners CONSTANT)
    // The entry chosen, -1 for none.
    Q_PROPERTY(int ownerIndex READ ownerIndex NOTIFY ownerChanged)

    // The tick-box groups of the update dialog and their ticks.
    Q_PROPERTY(bool showChatBoxes READ showChatBoxes CONSTANT)
    Q_PROPERTY(bool showConferenceBox READ showConferenceBox CONSTANT)
    Q_PROPERTY(bool textEnabled READ textTicked WRITE setTextEnabled NOTIFY ticksChanged)
    Q_PROPERTY(bool videoEnabled READ videoTicked WRITE setVideoEnabled NOTIFY ticksChanged)
    Q_PROPERTY(bool conferenceEnabled READ conferenceTicked WRITE setConferenceEnabled NOTIFY ticksChanged)

    // The date lines of the update dialog.
    Q_PROPERTY(QString createdLine READ createdLine CONSTANT)
    Q_PROPERTY(QString updatedLine READ updatedLine CONSTANT)
    Q_PROPERTY(QString lastSeenLine READ lastSeenLine CONSTANT)

public:
    // The add dialog: the owner picker offers `members`; `accounts` are the
    // user's own account records.
    DeviceDialogState(RecordList<Account> members, RecordList<Account> accounts, QObject* parent = nullptr);
    // The update dialog for `device`.
    DeviceDialogState(Ptr<Device> device, RecordList<Account> members, RecordList<Account> accounts,
                      QObject* parent = nullptr);

    bool adding() const { return !m_device; }
    QString title() const;
    QString confirmText() const;

    QString name() const { return m_name; }
    void setName(const QString& name);
    QString description() const { return m_description; }
    void setDescription(const QString& description);
    QString nameError() const;

    QVariantList owners() const;
    bool threeLineOwners() const;
    int ownerIndex() const { return m_ownerIndex; }
    // The member picked in this dialog, or none.
    Ptr<Account> selectedOwner() const;
    // The user picks entry `index` of the owner picker.
    Q_INVOKABLE void selectOwner(int index);

    bool showChatBoxes() const;
    bool showConferenceBox() const;
    bool textTicked() const { return m_textEnabled.value_or(false); }
    bool videoTicked() const { return m_videoEnabled.value_or(false); }
    bool conferenceTicked() const { return m_conferenceEnabled.value_or(false); }
    void setTextEnabled(bool on);
    void setVideoEnabled(bool on);
    void setConferenceEnabled(bool on);
    // The boxes' values: the device's own (which may be none) until ticked.
    std::optional<bool> textChoice() const { return m_textEnabled; }
    std::optional<bool> videoChoice() const { return m_videoEnabled; }
    std::optional<bool> conferenceChoice() const { return m_conferenceEnabled; }

    QString createdLine() const;
    QString updatedLine() const;
    QString lastSeenLine() const;

    // "add" or "update": checks the form and, when it holds, closes the
    // dialog with confirmText().
    Q_INVOKABLE void confirm();

signals:
    void fieldsChanged();
    void ownerChanged();
    void ticksChanged();

private:
    // The text of member `member` in the field.
    QString ownerLabel(const Account& member) const;
    // More than one account: the entries name theirs.
    bool namesAccounts(const Account& member) const;

    Ptr<Device> m_device;
    RecordList<Account> m_owners;
    RecordList<Account> m_accounts;
    QString m_name;
    QString m_description;
    int m_ownerIndex = -1;
    bool m_ownerPicked = false;
    std::optional<bool> m_textEnabled;
    std::optional<bool> m_videoEnabled;
    std::optional<bool> m_conferenceEnabled;
    // The field was edited, or the form confirmed: its check shows.
    bool m_nameChecked = false;
};

// A DNS host name's check as the device dialogs show it under "name":
// empty when `name` passes.
QString deviceNameError(const QString& name);

// The device's boxes: the two chat boxes for an installation of this
// program or a phone or desktop system, the conference box for an agent, a
// service host or Linux. A device may show both groups.
bool hasChatBoxes(const Device& device);
bool hasConferenceBox(const Device& device);

} // namespace corvane
