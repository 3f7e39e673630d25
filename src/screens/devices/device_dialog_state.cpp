/*
 * Holds the state behind a dialog that adds a device or edits an existing one. The constructor
 * used decides what is offered: without a device the members given become the owner choices, with
 * one the fields are filled from its record and the choices may shrink to its present owner.
 * Setters store a value and then signal, so the view reads the new state through the getters.
 * Confirming checks the name first and closes the dialog only when it is accepted.
 */
#include "screens/devices/device_dialog_state.h"

#include "screens/kit/record_text.h"

#include <QVariantMap>

#include <algorithm>

namespace corvane {

namespace {

// The field takes no more than a DNS label holds.
constexpr qsizetype kNameLimit = 63;

} // namespace

// An empty result means the name is accepted, which is what confirm() tests for. The empty name is
// caught first because it has a message of its own.
QString deviceNameError(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("please enter a valid name following the rules of dns host names");
    if (!isDnsName(name))
        return QStringLiteral("please enter a valid dns host name");
    return QString();
}

// This test and hasConferenceBox() do not exclude each other: an "agent" on "windows" passes both,
// through its system here and its app there.
bool hasChatBoxes(const Device& device) {
    static const QStringList systems{QStringLiteral("ios"), QStringLiteral("android"), QStringLiteral("windows"),
                                     QStringLiteral("macos")};
    return text(device.app) == QLatin1String("app") || systems.contains(text(device.os));
}

bool hasConferenceBox(const Device& device) {
    return text(device.app) == QLatin1String("agent") || text(device.type) == QLatin1String("Service") ||
           text(device.os) == QLatin1String("linux");
}

DeviceDialogState::DeviceDialogState(RecordList<Account> members, RecordList<Account> accounts, QObject* parent)
    : ScreenState(parent), m_owners(std::move(members)), m_accounts(std::move(accounts)) {}

// The device must not be null, as its fields are read at once. The name is stored without marking
// it as checked, so nameError() stays silent until the first edit or confirm.
DeviceDialogState::DeviceDialogState(Ptr<Device> device, RecordList<Account> members, RecordList<Account> accounts,
                                     QObject* parent)
    : ScreenState(parent), m_device(std::move(device)), m_accounts(std::move(accounts)) {
    // A name as the record holds it, even a longer one: the limit is on
    // what the user types, and an untouched name must not change.
    m_name = text(m_device->name);
    m_description = text(m_device->description);
    m_textEnabled = m_device->textEnabled;
    m_videoEnabled = m_device->videoEnabled;
    m_conferenceEnabled = m_device->conferenceEnabled;
    // Once a device has an owner it keeps that one: the picker offers only
    // that member, already chosen.
    const QString owner = text(m_device->owner);
    if (owner.isEmpty()) {
        m_owners = std::move(members);
    } else {
        // If no member has the owner's id, the list of choices stays empty and nothing is chosen.
        for (const auto& member : members) {
            if (member && member->id == owner) {
                m_owners = {member};
                m_ownerIndex = 0;
                break;
            }
        }
    }
}

QString DeviceDialogState::title() const {
    return adding() ? QStringLiteral("add device") : QStringLiteral("update device");
}

QString DeviceDialogState::confirmText() const { return adding() ? QStringLiteral("add") : QStringLiteral("update"); }

void DeviceDialogState::setName(const QString& name) {
    m_nameChecked = true;
    // Longer input is cut, not refused: of 70 characters typed or pasted, the first 63 stay.
    m_name = name.left(kNameLimit);
    emit fieldsChanged();
}

void DeviceDialogState::setDescription(const QString& description) {
    m_description = description;
    emit fieldsChanged();
}

QString DeviceDialogState::nameError() const { return m_nameChecked ? deviceNameError(m_name) : QString(); }

// The account is worth naming only when there are several to tell apart and the member's has a
// name other than "Company".
bool DeviceDialogState::namesAccounts(const Account& member) const {
    const QString accountName = text(member.accountName);
    return m_accounts.size() > 1 && !accountName.isEmpty() && accountName != QLatin1String("Company");
}

QString DeviceDialogState::ownerLabel(const Account& member) const {
    if (m_device && text(m_device->type) == QLatin1String("Service")) {
        // A service host belongs to an account rather than to a person.
        for (const auto& account : m_accounts)
            if (account && account->id == m_device->accountid)
                return text(account->accountName);
    }
    // With two accounts, a member Ann of account "North" reads "North: Ann (her email)"; with one
    // account the prefix goes. A service whose account is not found gets this label too.
    const QString label = text(member.name) + QStringLiteral(" (") + text(member.email) + QLatin1Char(')');
    return namesAccounts(member) ? text(member.accountName) + QStringLiteral(": ") + label : label;
}

QVariantList DeviceDialogState::owners() const {
    QVariantList entries;
    for (const auto& member : m_owners) {
        QVariantMap entry;
        const QString label = ownerLabel(*member);
        entry.insert(QStringLiteral("label"), label);
        if (adding()) {
            QString detail = text(member->email);
            if (namesAccounts(*member))
                detail += QLatin1Char('\n') + text(member->accountName);
            entry.insert(QStringLiteral("title"), text(member->name));
            entry.insert(QStringLiteral("detail"), detail);
        } else {
            entry.insert(QStringLiteral("title"), label);
            entry.insert(QStringLiteral("detail"), QString());
        }
        entries.append(entry);
    }
    return entries;
}

// Decided for the whole list by the number of accounts, so a row whose member has no account worth
// naming still counts as three lines.
bool DeviceDialogState::threeLineOwners() const { return adding() && m_accounts.size() > 1; }

// An index alone is not enough: the constructor preselects the present owner without marking it as
// picked, and only selectOwner() does that.
Ptr<Account> DeviceDialogState::selectedOwner() const {
    return m_ownerPicked && m_ownerIndex >= 0 ? m_owners.at(m_ownerIndex) : nullptr;
}

void DeviceDialogState::selectOwner(int index) {
    // An index outside the list leaves the earlier choice as it was and sends no signal;
    // selectedOwner() relies on this range.
    if (index < 0 || index >= m_owners.size())
        return;
    m_ownerIndex = index;
    m_ownerPicked = true;
    emit ownerChanged();
}

bool DeviceDialogState::showChatBoxes() const { return m_device && hasChatBoxes(*m_device); }

bool DeviceDialogState::showConferenceBox() const { return m_device && hasConferenceBox(*m_device); }

void DeviceDialogState::setTextEnabled(bool on) {
    m_textEnabled = on;
    emit ticksChanged();
}

void DeviceDialogState::setVideoEnabled(bool on) {
    m_videoEnabled = on;
    emit ticksChanged();
}

void DeviceDialogState::setConferenceEnabled(bool on) {
    m_conferenceEnabled = on;
    emit ticksChanged();
}

QString DeviceDialogState::createdLine() const {
    // The namespace is needed: inside the class the plain name finds this method, which hides the
    // free function.
    return m_device ? corvane::createdLine(m_device->created, m_device->createdBy) : QString();
}

QString DeviceDialogState::updatedLine() const {
    return m_device ? corvane::updatedLine(m_device->updated, m_device->updatedBy) : QString();
}

QString DeviceDialogState::lastSeenLine() const {
    return m_device ? QStringLiteral("last seen ") + recordDate(m_device->lastSeen) : QString();
}

void DeviceDialogState::confirm() {
    // Set before the signal, so that a name never touched shows its error too.
    m_nameChecked = true;
    emit fieldsChanged();
    if (!deviceNameError(m_name).isEmpty())
        return;
    // A new device's name is a real host name: one character passes the
    // field's check, but is not taken.
    if (adding() && m_name.size() < 2)
        return;
    close(confirmText());
}

} // namespace corvane
