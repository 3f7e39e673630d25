/*
 * Holds the typed values of the member and invite dialogs, checks them and builds the records to
 * send. Setters drop a write that is not allowed or changes nothing, and otherwise emit
 * valuesChanged so QML reads the values again. The dialogs do not call the account service: save()
 * closes with a result, while remove() and invite() emit a signal and leave the dialog open for
 * the accounts screen to work on. That screen reads edited() or newMember(), and sets the deleting
 * and inviting flags that block a second request.
 */
#include "screens/accounts/member_dialog_state.h"

#include "screens/kit/pictures.h"
#include "screens/kit/record_text.h"
#include "utilities/async.h"
#include "utilities/debug.h"

#include <QFile>
#include <QRegularExpression>

namespace corvane {

namespace {

const QString kAdmin = QStringLiteral("Admin");
const QString kUser = QStringLiteral("User");

// The error dialog of both dialogs, shown without waiting for it.
void showErrorDialog(ScreenState& dialog, const QString& message) {
    detach(dialog.inform(QStringLiteral("error"), message), QStringLiteral("error dialog"));
}

// A missing value stays missing and does not turn into an empty string.
Opt<QString> trimmed(const Opt<QString>& value) {
    return value ? Opt<QString>(value->trimmed()) : std::nullopt;
}

} // namespace

// The comparison is exact, so a role spelled "admin" does not count.
bool managesAccount(const Account& record) {
    const QString role = text(record.role);
    return role == kAdmin || role == QLatin1String("Owner");
}

bool isValidEmail(const QString& text) {
    // Compiled once and kept. The pattern is anchored, so a space before or after the address
    // fails it. A domain of "b.co" passes, while "b.c" fails because the last label needs two
    // letters.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}")));
    return pattern.match(text).hasMatch();
}

// --- Member dialog -------------------------------------------------------------

MemberDialogState::MemberDialogState(Ptr<Account> member, Ptr<Account> own, QObject* parent)
    : ScreenState(parent), m_member(std::move(member)), m_owner(m_member->id && m_member->id == m_member->parent),
      m_admin(own && managesAccount(*own)), m_self(own && own->id && own->id == m_member->id),
      m_accountName(text(m_member->accountName)), m_name(text(m_member->name)), m_role(text(m_member->role)),
      m_status(text(m_member->status)), m_pictureUrl(text(m_member->picture)),
      m_accountPictureUrl(text(m_member->accountPicture)), m_userPicture(m_member->userPicture) {}

QString MemberDialogState::title() const {
    return m_owner ? QStringLiteral("edit account") : QStringLiteral("edit user");
}

// Only someone who manages the account may rename it; for others the write is dropped without a
// signal.
void MemberDialogState::setAccountName(const QString& value) {
    if (!m_admin || m_accountName == value)
        return;
    m_accountName = value;
    emit valuesChanged();
}

// Wider than the account name rule: users without admin rights may still change the name on their
// own record.
void MemberDialogState::setName(const QString& value) {
    if (!nameEditable() || m_name == value)
        return;
    m_name = value;
    emit valuesChanged();
}

QString MemberDialogState::email() const { return text(m_member->email); }

// Only a role from roles() is accepted. "Owner" is not among them, so it cannot be given here, but
// a record that has it keeps it until another role is chosen.
void MemberDialogState::setRole(const QString& role) {
    if (!m_admin || m_role == role || !roles().contains(role))
        return;
    m_role = role;
    emit valuesChanged();
}

void MemberDialogState::setStatus(const QString& status) {
    if (!m_admin || m_status == status || !statuses().contains(status))
        return;
    m_status = status;
    emit valuesChanged();
}

void MemberDialogState::setPictureUrl(const QString& url) {
    if (!nameEditable() || m_pictureUrl == url)
        return;
    m_pictureUrl = url;
    emit valuesChanged();
}

// Open only to a managing user on the owner record, the one from which the accounts screen takes
// the picture of the header.
void MemberDialogState::setAccountPictureUrl(const QString& url) {
    if (!showAccountPictureUrl() || m_accountPictureUrl == url)
        return;
    m_accountPictureUrl = url;
    emit valuesChanged();
}

QStringList MemberDialogState::roles() { return {kAdmin, kUser}; }

QStringList MemberDialogState::statuses() {
    return {QStringLiteral("Active"), QStringLiteral("Pending"), QStringLiteral("Suspended")};
}

QString MemberDialogState::createdLine() const { return corvane::createdLine(m_member->created, m_member->createdBy); }
QString MemberDialogState::updatedLine() const { return corvane::updatedLine(m_member->updated, m_member->updatedBy); }

void MemberDialogState::choosePicture(const QUrl& file) {
    if (!file.isLocalFile())
        return;
    QFile chosen(file.toLocalFile());
    // More than any picture worth decoding is not read at all.
    if (!chosen.open(QIODevice::ReadOnly) || chosen.size() > kPictureMaxBytes) {
        qCWarning(lcShell).noquote() << "Error picking image:" << file.toLocalFile() << chosen.errorString();
        return;
    }
    const QByteArray bytes = chosen.readAll();
    if (bytes.isEmpty())
        return;
    // No value means the bytes could not be used as a picture; the picture chosen before then
    // stays.
    const std::optional<QString> picture = storedPicture(bytes);
    if (!picture) {
        qCWarning(lcShell).noquote() << "Error picking image: not a picture:" << file.toLocalFile();
        return;
    }
    m_userPicture = *picture;
    emit valuesChanged();
}

// Sends nothing itself: the "save" result makes the accounts screen read edited() and call the
// service. The email is not editable here, so a record without one cannot be saved from this
// dialog.
void MemberDialogState::save() {
    if (m_name.isEmpty() || email().isEmpty()) {
        showErrorDialog(*this, QStringLiteral("Name and email are required"));
        return;
    }
    close(QStringLiteral("save"));
}

void MemberDialogState::remove() {
    if (m_owner || m_deleting)
        return;
    emit deleteRequested();
}

// Starts from a full copy, so fields the dialog does not show, such as id and parent, go back to
// the service as they came. The original stays untouched in case the service refuses.
Ptr<Account> MemberDialogState::edited() const {
    auto record = std::make_shared<Account>(*m_member);
    record->name = m_name;
    record->accountName = m_accountName;
    record->role = m_role;
    record->status = m_status;
    record->picture = m_pictureUrl.trimmed();
    record->userPicture = trimmed(m_userPicture);
    // An account picture the record had not is not made up as "".
    record->accountPicture = m_member->accountPicture || !m_accountPictureUrl.isEmpty()
                                 ? Opt<QString>(m_accountPictureUrl.trimmed())
                                 : std::nullopt;
    return record;
}

// --- Invite dialog -------------------------------------------------------------

InviteDialogState::InviteDialogState(RecordList<Account> accounts, Ptr<Account> selected, QObject* parent)
    : ScreenState(parent), m_accounts(std::move(accounts)) {
    // No earlier choice, or a record that is not in the list, gives -1 and falls back to the first
    // account.
    const qsizetype index = m_accounts.indexOf(selected);
    m_accountIndex = index < 0 ? 0 : int(index);
}

// Keeps the order of m_accounts, so a position in the picker is the index that selectAccount()
// expects.
QStringList InviteDialogState::accountNames() const {
    QStringList names;
    for (const auto& account : m_accounts)
        names << text(account->accountName);
    return names;
}

void InviteDialogState::selectAccount(int index) {
    // The bounds matter beyond this method: selected() reads the list at this index without a
    // check of its own.
    if (index < 0 || index >= m_accounts.size() || index == m_accountIndex)
        return;
    m_accountIndex = index;
    emit valuesChanged();
}

void InviteDialogState::setName(const QString& value) {
    if (m_name == value)
        return;
    m_name = value;
    emit valuesChanged();
}

void InviteDialogState::setEmail(const QString& value) {
    if (m_email == value)
        return;
    m_email = value;
    emit valuesChanged();
}

void InviteDialogState::setRole(const QString& role) {
    if (m_role == role || !roles().contains(role))
        return;
    m_role = role;
    emit valuesChanged();
}

QStringList InviteDialogState::roles() { return {kAdmin, kUser}; }

// sendEmailLabel() changes with this value, and newMember() takes the status of the new record
// from it.
void InviteDialogState::setSendEmail(bool on) {
    if (m_sendEmail == on)
        return;
    m_sendEmail = on;
    emit valuesChanged();
}

QString InviteDialogState::sendEmailLabel() const {
    return m_sendEmail ? QStringLiteral("send email invitation") : QStringLiteral("copy invitation to clipboard");
}

// The checks do not stop at the first failure. With both fields empty, three dialogs are shown:
// name required, email required and invalid address.
void InviteDialogState::invite() {
    if (m_name.isEmpty())
        showErrorDialog(*this, QStringLiteral("name is required"));
    if (m_email.isEmpty())
        showErrorDialog(*this, QStringLiteral("email is required"));
    const bool valid = isValidEmail(m_email);
    if (!valid)
        showErrorDialog(*this, QStringLiteral("invalid email address"));
    if (valid && !m_name.isEmpty() && !m_inviting)
        emit inviteRequested();
}

// Builds a new record from the typed values and the user's own record in the chosen account, which
// supplies the parent and the account name.
Ptr<Account> InviteDialogState::newMember() const {
    const Account& account = *selected();
    auto member = std::make_shared<Account>();
    // The id is left empty; the accounts screen uses the id of the record the service returns.
    member->id = QString();
    member->parent = account.parent;
    member->email = m_email;
    member->name = m_name;
    member->accountName = account.accountName;
    member->netId = member->netName = member->picture = member->apiKey = QString();
    member->role = m_role;
    // A member invited by mail starts as "Pending"; one who is given a copied link is "Active"
    // from the start.
    member->status = m_sendEmail ? QStringLiteral("Pending") : QStringLiteral("Active");
    member->createdBy = member->updatedBy = account.email;
    // The account service reads both dates of every record it is sent and
    // stamps its own on the new one.
    member->created = member->updated = DateTime::nowUtc();
    return member;
}

// Both the address and the account must match. After a failed invitation, the same values give the
// stored member back; typing another address or picking another account gives null, and the next
// press creates a new member.
Ptr<Account> InviteDialogState::created() const {
    if (m_created && m_created->email == m_email && m_created->parent == selected()->parent)
        return m_created;
    return nullptr;
}

} // namespace corvane
