#pragma once

// The accounts screen: one section per account of the signed-in user, each
// listing the account's members. A tap on a member opens the member dialog,
// a swipe deletes the member, and the "invite" button opens the invite
// dialog (member_dialog_state.h). AccountScreen.qml draws it.

#include "models/account.h"
#include "screens/accounts/member_dialog_state.h"
#include "screens/kit/screen_state.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace corvane {

inline const QUrl kAccountScreenPage{QStringLiteral("qrc:/qt/qml/Corvane/screens/accounts/AccountScreen.qml")};

// The UI service's request that shows the accounts screen.
ScreenRequest accountScreenRequest();

// The base is named in full: the QML type registry finds it only so.
class AccountScreenState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // The search text; each change filters the member rows at once.
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY rowsChanged)
    // The rows, one section per account in order: a header row {section
    // (the account's index, as text), kind "header", key, name, pictureUrl},
    // shown even when no member passes the filter, then the member rows
    // that pass it {section, kind "member", key, id, name, email,
    // swipeEnabled, userPicture, pictureUrl, state}. `state` is this object.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // The user manages an account: the "invite" button is present.
    Q_PROPERTY(bool canInvite READ canInvite NOTIFY rowsChanged)

public:
    explicit AccountScreenState(QObject* parent = nullptr);

    QString query() const { return m_query; }
    void setQuery(const QString& query);
    QVariantList rows() const;
    bool canInvite() const { return !loading() && !m_inviteAccounts.isEmpty(); }

    const RecordList<Account>& accounts() const { return m_accounts; }
    const RecordList<Account>& inviteAccounts() const { return m_inviteAccounts; }
    const Ptr<Account>& selectedInviteAccount() const { return m_selectedInviteAccount; }
    // The member records of account `accountId`, empty when none is known.
    RecordList<Account> members(const QString& accountId) const { return m_membersMap.value(accountId); }

    // The load, once: started without waiting when the screen is first shown.
    Q_INVOKABLE void start();
    // Pull-to-refresh: loads again without the spinner.
    Q_INVOKABLE void refresh();
    // A tap on the member row `memberId`: the member dialog.
    Q_INVOKABLE void tapMember(const QString& memberId);
    // The swipe of the member row `memberId`: confirmation, deletion, then
    // answerSwipe().
    Q_INVOKABLE void swipeMember(const QString& memberId);
    // The "invite" button: the invite dialog.
    Q_INVOKABLE void inviteUser();

    // The steps behind them, each awaited to its end (tests await them).
    QCoro::Task<> load();
    QCoro::Task<> reload();
    QCoro::Task<bool> confirmDismissMember(Ptr<Account> member);
    QCoro::Task<> editUser(Ptr<Account> member);
    QCoro::Task<> invite();

signals:
    void rowsChanged();

private:
    QCoro::Task<> swipeRow(QString key);
    // "delete" in the member dialog: asks, deletes, then closes the dialog.
    QCoro::Task<> deleteFromDialog(QPointer<MemberDialogState> dialog);
    // "invite" in the invite dialog whose checks held.
    QCoro::Task<> inviteFromDialog(QPointer<InviteDialogState> dialog);
    // The member list of `record`'s account, fetched again.
    QCoro::Task<> reloadMembers(Ptr<Account> record);
    Ptr<Account> listed(const QString& memberId) const;
    void removeMember(const QString& accountId, const QString& memberId);

    RecordList<Account> m_accounts;
    RecordList<Account> m_inviteAccounts;
    Ptr<Account> m_selectedInviteAccount;
    QHash<QString, Ptr<Account>> m_accountsMap;
    QHash<QString, RecordList<Account>> m_membersMap;
    QString m_query;
    bool m_started = false;
    // A form dialog of this screen is open: another tap does nothing.
    bool m_formOpen = false;
};

} // namespace corvane
