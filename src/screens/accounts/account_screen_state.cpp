/*
 * Loads the user's accounts and their members, turns them into one flat row list for QML, and runs
 * the dialogs that edit, delete and invite members. UI calls such as tapMember() start a coroutine
 * and return at once; the coroutine waits for the account service and the user, then changes the
 * held lists and emits rowsChanged, on which QML reads rows() again. Member lists are keyed by the
 * account's parent id, so a reload, an edit and a removal all act on the same entry. The screen or
 * a dialog may go away during a wait, so coroutines hold them through QPointer and test them after
 * it.
 */
#include "screens/accounts/account_screen_state.h"

#include "api/api.h"
#include "api/auth.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "widgets/theme.h"

#include <QJSEngine>
#include <QScopeGuard>
#include <QScopedPointer>
#include <QVariantMap>

namespace corvane {

namespace {

// An owner record is one whose id equals its parent. The id must be present, because a missing id
// and a missing parent would otherwise compare equal.
bool isOwnerRecord(const Account& record) {
    return record.id && record.id == record.parent;
}

SnackBar snack(QString title, QString subtitle, QString icon) {
    SnackBar bar = screenSnackBar(std::move(title), Theme::refusal(), std::move(icon));
    bar.subtitle = std::move(subtitle);
    return bar;
}

// The state of a form dialog of this screen: the screen owns it, QML only
// borrows it, and it goes once the dialog's page has let go of it.
template <class Dialog>
using DialogHandle = QScopedPointer<Dialog, QScopedPointerDeleteLater>;

ScreenRequest dialogRequest(QObject* dialog, const QString& name, const QUrl& page) {
    // The dialog has no QObject parent, so ownership is fixed on the C++ side. Otherwise the QML
    // engine could take it for garbage and delete it while the DialogHandle still holds it.
    QJSEngine::setObjectOwnership(dialog, QJSEngine::CppOwnership);
    ScreenRequest request;
    request.name = name;
    request.page = page;
    request.properties.insert(QStringLiteral("dialog"), QVariant::fromValue<QObject*>(dialog));
    return request;
}

} // namespace

ScreenRequest accountScreenRequest() {
    ScreenRequest request;
    request.name = QStringLiteral("AccountScreen");
    request.page = kAccountScreenPage;
    return request;
}

AccountScreenState::AccountScreenState(QObject* parent) : ScreenState(parent) {
    // Loading starts as true, before the first load, so canInvite() stays false until load() has
    // finished.
    setLoading(true);
    // canInvite() depends on loading() but is notified through rowsChanged, so a change of the
    // loading state has to be passed on as that signal.
    connect(this, &ScreenState::loadingChanged, this, &AccountScreenState::rowsChanged);
}

void AccountScreenState::setQuery(const QString& query) {
    if (m_query == query)
        return;
    m_query = query;
    emit rowsChanged();
}

// Builds the list anew on each read. An account whose members have not arrived yet gives an empty
// list here, and so a header alone.
QVariantList AccountScreenState::rows() const {
    const QString query = m_query.toLower();
    // Each row carries the state: a delegate reaches nothing outside it.
    const QVariant state = QVariant::fromValue<QObject*>(const_cast<AccountScreenState*>(this));
    QVariantList rows;
    for (int i = 0; i < m_accounts.size(); ++i) {
        // The index ties member rows to their header: the second account gives section "1" and
        // header key "header-1".
        const QString section = QString::number(i);
        const RecordList<Account> members = m_membersMap.value(text(m_accounts[i]->parent));
        // The first owner record with an account picture gives the picture.
        QString picture;
        for (const auto& member : members) {
            if (isOwnerRecord(*member) && !text(member->accountPicture).isEmpty()) {
                picture = text(member->accountPicture);
                break;
            }
        }
        const QString accountName = text(m_accounts[i]->accountName);
        QVariantMap header;
        header.insert(QStringLiteral("section"), section);
        header.insert(QStringLiteral("kind"), QStringLiteral("header"));
        header.insert(QStringLiteral("key"), QStringLiteral("header-") + section);
        header.insert(QStringLiteral("name"), accountName.isEmpty() ? QStringLiteral("Company") : accountName);
        header.insert(QStringLiteral("pictureUrl"), picture);
        rows.append(header);
        for (const auto& member : members) {
            const QString name = text(member->name);
            const QString email = text(member->email);
            // A member stays when either the name or the email contains the query, ignoring case:
            // "ANN" is lowered to "ann" and keeps "Joanne". An empty query keeps everyone.
            if (!query.isEmpty() && !name.toLower().contains(query) && !email.toLower().contains(query))
                continue;
            QVariantMap row;
            row.insert(QStringLiteral("section"), section);
            row.insert(QStringLiteral("kind"), QStringLiteral("member"));
            row.insert(QStringLiteral("key"), text(member->id));
            row.insert(QStringLiteral("id"), text(member->id));
            row.insert(QStringLiteral("name"), name);
            row.insert(QStringLiteral("email"), email);
            // Owner records cannot be swiped away. confirmDismissMember() refuses them too, so the
            // rule does not rest on the delegate alone.
            row.insert(QStringLiteral("swipeEnabled"), !isOwnerRecord(*member));
            row.insert(QStringLiteral("userPicture"), text(member->userPicture));
            row.insert(QStringLiteral("pictureUrl"), text(member->picture));
            row.insert(QStringLiteral("state"), state);
            rows.append(row);
        }
    }
    return rows;
}

// --- Load --------------------------------------------------------------------

void AccountScreenState::start() {
    // The flag is set and tested in one step, so a page that calls start() again does not load
    // twice. Later loads go through refresh().
    if (std::exchange(m_started, true))
        return;
    detach(load(), QStringLiteral("accounts load"));
}

void AccountScreenState::refresh() {
    // The coroutine runs up to its first wait when called, so the refreshing state is already set
    // when this method returns and a second pull is dropped here.
    if (refreshing())
        return;
    detach(reload(), QStringLiteral("accounts refresh"));
}

QCoro::Task<> AccountScreenState::reload() {
    QPointer<AccountScreenState> self(this);
    setRefreshing(true);
    auto loading = load();
    // load() handles the failures of its service calls itself, so the refreshing state is cleared
    // after a failed load as well.
    co_await std::move(loading);
    if (self)
        setRefreshing(false);
}

QCoro::Task<> AccountScreenState::load() {
    QPointer<AccountScreenState> self(this);
    // Runs on every way out, early returns included, so a failed load does not leave the spinner
    // turning. It holds a QPointer because the coroutine may outlive the screen.
    const auto done = qScopeGuard([self] {
        if (self)
            self->setLoading(false);
    });
    RecordList<Account> accounts;
    try {
        auto accountsLoad = api().getAccounts();
        accounts = co_await std::move(accountsLoad);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error loading account:" << failureText(e);
        // A refused sign-in closes the screen: the home page then asks for
        // one and opens it again.
        if (self && dynamic_cast<const AuthException*>(&e))
            close();
        co_return;
    }
    if (!self)
        co_return;
    // From here to the end there is no early exit while the screen lives. The old member lists
    // stay in m_membersMap until each is replaced below, and rowsChanged is sent once, after the
    // last one.
    m_accounts = accounts;
    m_inviteAccounts.clear();
    for (const auto& account : accounts) {
        if (managesAccount(*account))
            m_inviteAccounts.append(account);
        // These are the user's own records, one for each account. editUser() looks them up by
        // parent to learn what the user may change there.
        m_accountsMap.insert(text(account->parent), account);
    }
    // Accounts are fetched one after the other, and a failure is caught for each on its own. With
    // three accounts and a failure on the second, the first and third still get their full lists.
    for (const auto& account : accounts) {
        RecordList<Account> members;
        try {
            auto membersLoad = api().getMembers(account);
            members = co_await std::move(membersLoad);
        } catch (const std::exception& e) {
            if (dynamic_cast<const AuthException*>(&e))
                qCWarning(lcShell).noquote() << "Auth error loading account:" << failureText(e);
            else
                qCWarning(lcShell).noquote() << "Error loading account:" << failureText(e);
            // The user's own record stands in for the list that could not be fetched, so the
            // section still shows one member.
            members = {account};
        }
        if (!self)
            co_return;
        m_membersMap.insert(text(account->parent), members);
    }
    emit rowsChanged();
}

// Finds a member by id across the accounts in screen order, or gives null. The shared pointer
// keeps the record alive for the caller even if a reload replaces the list it came from.
Ptr<Account> AccountScreenState::listed(const QString& memberId) const {
    for (const auto& account : m_accounts)
        for (const auto& member : m_membersMap.value(text(account->parent)))
            if (text(member->id) == memberId)
                return member;
    return nullptr;
}

// Takes the row out locally, without asking the service, so callers do this only after the
// deletion was accepted. An account that is not known is left alone.
void AccountScreenState::removeMember(const QString& accountId, const QString& memberId) {
    auto found = m_membersMap.find(accountId);
    if (found == m_membersMap.end())
        return;
    found->removeIf([&](const Ptr<Account>& member) { return text(member->id) == memberId; });
    emit rowsChanged();
}

// Failures are not caught here but reach the caller, which decides what a stale list means for it.
// The record is taken by value so that it lives through the wait.
QCoro::Task<> AccountScreenState::reloadMembers(Ptr<Account> record) {
    QPointer<AccountScreenState> self(this);
    auto membersLoad = api().getMembers(record);
    RecordList<Account> members = co_await std::move(membersLoad);
    if (!self)
        co_return;
    m_membersMap.insert(text(record->parent), members);
    emit rowsChanged();
}

// --- Swipe deletion ----------------------------------------------------------

void AccountScreenState::swipeMember(const QString& memberId) {
    detach(swipeRow(memberId), QStringLiteral("delete member"));
}

// The key is a copy, since the caller's reference may be gone by the time the user answers.
QCoro::Task<> AccountScreenState::swipeRow(QString key) {
    QPointer<AccountScreenState> self(this);
    bool gone = false;
    const Ptr<Account> member = listed(key);
    if (member) {
        auto asking = confirmDismissMember(member);
        gone = co_await std::move(asking);
    }
    if (!self)
        co_return;
    // The swipe gets an answer in each case, also when the member is no longer listed: gone is
    // then still false. The row is taken out of the list only after the answer.
    answerSwipe(key, gone);
    if (gone)
        removeMember(text(member->parent), key);
}

// Gives true only when the service has deleted the member. Refusal by the user, an owner record, a
// closed screen before the call or a failed call all give false, and swipeRow() then keeps the
// row.
QCoro::Task<bool> AccountScreenState::confirmDismissMember(Ptr<Account> member) {
    if (isOwnerRecord(*member))
        co_return false;
    QPointer<AccountScreenState> self(this);
    auto asking = confirmDeletion(QStringLiteral("delete member"), QStringLiteral("are you sure you want to delete ") +
                                                                       text(member->name) + QStringLiteral(" (") +
                                                                       text(member->email) + QStringLiteral(")?"));
    const bool yes = co_await std::move(asking);
    // Nothing has been deleted yet, so a screen closed during the question cancels the deletion.
    if (!yes || !stillShown(self))
        co_return false;
    try {
        auto deleting = api().deleteAccount(text(member->id));
        co_await std::move(deleting);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "error deleting member:" << failureText(e);
        co_return false;
    }
    // Past this point the deletion is done. A closed screen only costs the snack bar; the result
    // is still true.
    if (stillShown(self))
        showSnackBar(snack(text(member->name) + QStringLiteral(" deleted"), text(member->email), QStringLiteral("person")));
    co_return true;
}

// --- Member dialog -----------------------------------------------------------

void AccountScreenState::tapMember(const QString& memberId) {
    if (const Ptr<Account> member = listed(memberId))
        detach(editUser(member), QStringLiteral("edit member"));
}

QCoro::Task<> AccountScreenState::editUser(Ptr<Account> member) {
    // One flag serves both this dialog and the invite dialog, so a quick second tap cannot open
    // another form. It is released when the coroutine ends, which is after the save and the member
    // reload, not when the dialog closes.
    if (m_formOpen)
        co_return;
    m_formOpen = true;
    QPointer<AccountScreenState> self(this);
    const auto release = qScopeGuard([self] {
        if (self)
            self->m_formOpen = false;
    });

    DialogHandle<MemberDialogState> dialog(new MemberDialogState(member, m_accountsMap.value(text(member->parent))));
    // The deletion runs as its own coroutine and may outlast the dialog, so it is handed a guarded
    // pointer, not the handle.
    QPointer<MemberDialogState> shown(dialog.data());
    connect(dialog.data(), &MemberDialogState::deleteRequested, this,
            [this, shown] { detach(deleteFromDialog(shown), QStringLiteral("delete member")); });
    auto showing = showDialog(dialogRequest(dialog.data(), QStringLiteral("MemberDialog"), kMemberDialogPage));
    const std::optional<QString> result = co_await std::move(showing);
    // A dismissed dialog gives no result and a deleted member gives "delete"; both end here. In
    // the second case deleteFromDialog() has done the work already.
    if (!self || result != QStringLiteral("save"))
        co_return;

    // The screen shows the edited record only once the account service
    // has taken it.
    const Ptr<Account> edited = dialog->edited();
    try {
        auto updating = api().updateAccount(edited);
        co_await std::move(updating);
        if (!self)
            co_return;
        // When the edited member is the signed-in user, the shared current account takes the new
        // name too, so other users of it do not keep the old one.
        if (currentAccount && currentAccount->id == edited->id)
            currentAccount->name = edited->name;
        // The edited copy replaces the listed record with the same id, so the change shows at
        // once, before the reload below fetches the account's list.
        RecordList<Account>& members = m_membersMap[text(edited->parent)];
        for (auto& listedMember : members)
            if (listedMember->id == edited->id)
                listedMember = edited;
        emit rowsChanged();
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error updating user:" << failureText(e);
        // The prefix is cut from the text: "Exception: name taken" is shown as "name taken".
        if (stillShown(self))
            showSnackBar(snack(text(edited->name), failureText(e).remove(QStringLiteral("Exception: ")),
                               QStringLiteral("error")));
        co_return;
    }
    // The save stands; a reload that fails only leaves the list as shown.
    try {
        auto reloading = reloadMembers(edited);
        co_await std::move(reloading);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error reloading members:" << failureText(e);
    }
}

// Runs while editUser() still waits for the dialog's result. Closing the dialog with "delete" at
// the end is what lets that coroutine finish.
QCoro::Task<> AccountScreenState::deleteFromDialog(QPointer<MemberDialogState> dialog) {
    if (!dialog || dialog->deleting())
        co_return;
    dialog->setDeleting(true);
    QPointer<AccountScreenState> self(this);
    const auto release = qScopeGuard([dialog] {
        if (dialog)
            dialog->setDeleting(false);
    });
    // The record, the rights and the question are read before the first wait, because the dialog
    // may be gone afterwards.
    const Ptr<Account> member = dialog->member();
    const bool admin = dialog->admin();
    const QString who = text(member->name) + QStringLiteral(" (") + text(member->email) + QLatin1Char(')');
    const QString question = dialog->self()
                                 ? QStringLiteral("this is your own record. are you sure you want to delete yourself, ") +
                                       who + QStringLiteral(", from this account?")
                                 : QStringLiteral("are you sure you want to delete ") + who + QLatin1Char('?');
    auto asking = dialog->confirmDeletion(QStringLiteral("delete member"), question);
    const bool yes = co_await std::move(asking);
    // Closing the dialog while the question is open counts as a no.
    if (!yes || !self || !stillShown(dialog))
        co_return;
    QString refusal;
    try {
        auto deleting = api().deleteAccount(text(member->id));
        co_await std::move(deleting);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error deleting user:" << failureText(e);
        refusal = failureText(e);
    }
    if (!refusal.isEmpty()) {
        // The dialog stays open and says why.
        if (stillShown(dialog)) {
            auto telling = dialog->inform(QStringLiteral("error"), refusal);
            co_await std::move(telling);
        }
        co_return;
    }
    if (!self)
        co_return;
    // The row goes first, so it disappears even if the reload below fails or is not made.
    removeMember(text(member->parent), text(member->id));
    if (admin) {
        try {
            auto reloading = reloadMembers(member);
            co_await std::move(reloading);
        } catch (const std::exception& e) {
            qCWarning(lcShell).noquote() << "Error deleting user:" << failureText(e);
        }
    }
    if (dialog)
        dialog->close(QStringLiteral("delete"));
}

// --- Invite dialog -----------------------------------------------------------

void AccountScreenState::inviteUser() {
    detach(invite(), QStringLiteral("invite member"));
}

QCoro::Task<> AccountScreenState::invite() {
    // Without an account the user manages there is nothing to invite into, and first() below needs
    // a list that is not empty.
    if (m_formOpen || m_inviteAccounts.isEmpty())
        co_return;
    m_formOpen = true;
    QPointer<AccountScreenState> self(this);
    const auto release = qScopeGuard([self] {
        if (self)
            self->m_formOpen = false;
    });
    if (!m_selectedInviteAccount)
        m_selectedInviteAccount = m_inviteAccounts.first();

    DialogHandle<InviteDialogState> dialog(new InviteDialogState(m_inviteAccounts, m_selectedInviteAccount));
    QPointer<InviteDialogState> shown(dialog.data());
    // The choice is stored as it changes, not on closing, so the next invite dialog starts on it
    // even when this one is dismissed.
    connect(dialog.data(), &InviteDialogState::valuesChanged, this, [this, shown] {
        if (shown)
            m_selectedInviteAccount = shown->selected();
    });
    connect(dialog.data(), &InviteDialogState::inviteRequested, this,
            [this, shown] { detach(inviteFromDialog(shown), QStringLiteral("invite member")); });
    auto showing = showDialog(dialogRequest(dialog.data(), QStringLiteral("InviteDialog"), kInviteDialogPage));
    // The result is not needed: inviteFromDialog() does the work while the dialog is still open.
    co_await std::move(showing);
}

QCoro::Task<> AccountScreenState::inviteFromDialog(QPointer<InviteDialogState> dialog) {
    if (!dialog || dialog->inviting())
        co_return;
    dialog->setInviting(true);
    QPointer<AccountScreenState> self(this);
    const auto release = qScopeGuard([dialog] {
        if (dialog)
            dialog->setInviting(false);
    });
    // Account and delivery choice are fixed at the press. Changes made in the dialog during the
    // calls below do not affect this invitation.
    const Ptr<Account> account = dialog->selected();
    const bool sendEmail = dialog->sendEmail();
    QString failure;
    try {
        // A member made by an earlier press whose invitation failed is
        // invited again, not made twice.
        Ptr<Account> created = dialog->created();
        if (!created) {
            auto creating = api().createAccount(dialog->newMember());
            created = co_await std::move(creating);
            // Stored before the invitation is tried, so that a failed mail leaves the new member
            // known to the dialog for the next press.
            if (dialog)
                dialog->setCreated(created);
        }
        if (sendEmail) {
            // Caught apart from the outer block, so the message tells a member that was made but
            // not invited from one that was not made at all.
            try {
                auto inviting = api().inviteAccount(created);
                const bool sent = co_await std::move(inviting);
                if (!sent)
                    failure = QStringLiteral("the invitation could not be sent");
            } catch (const std::exception& e) {
                failure = QStringLiteral("the invitation could not be sent: ") + failureText(e);
            }
        } else {
            const QString server = message && message->device ? text(message->device->server) : QString();
            // No mail is sent in this case; the user passes the link on. A created id of "7" ends
            // the copied text with "/join?id=7".
            ui().copyToClipboard(server + QStringLiteral("/join?id=") + text(created->id));
        }
    } catch (const std::exception& e) {
        // The member could not be made: shown below, the dialog stays open.
        failure = failureText(e);
    }
    if (!self)
        co_return;
    try {
        // The list is fetched again even after a failure, because the member may have been created
        // although the invitation failed.
        auto reloading = reloadMembers(account);
        co_await std::move(reloading);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error reloading members:" << failureText(e);
    }
    if (!failure.isEmpty()) {
        qCWarning(lcShell).noquote() << "error inviting user:" << failure;
        if (stillShown(dialog)) {
            auto telling = dialog->inform(QStringLiteral("error"), failure);
            // Waiting here keeps the inviting flag set until the error is dismissed; only then
            // does another press start a new attempt.
            co_await std::move(telling);
        }
        co_return;
    }
    if (dialog)
        dialog->close(QStringLiteral("invite"));
}

} // namespace corvane
