#pragma once

// The two form dialogs of the accounts screen: the member dialog, in which a
// member record is viewed, edited, saved or deleted, and the invite dialog,
// which adds a member to an account. Each holds its typed values and checks;
// the accounts screen talks to the account service. Neither changes the
// record the screen shows: the screen takes the edited copy only once the
// account service has accepted it.

#include "models/account.h"
#include "screens/kit/screen_state.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace corvane {

inline const QUrl kMemberDialogPage{QStringLiteral("qrc:/qt/qml/Corvane/screens/accounts/MemberDialog.qml")};
inline const QUrl kInviteDialogPage{QStringLiteral("qrc:/qt/qml/Corvane/screens/accounts/InviteDialog.qml")};

// "Admin" or "Owner": the record may manage its account.
bool managesAccount(const Account& record);
// The e-mail check of the invitation: the whole text matches
// name@domain.tld with a top-level label of two letters or more.
bool isValidEmail(const QString& text);

// The base is named in full: the QML type registry finds it only so.
class MemberDialogState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the accounts screen")
    Q_PROPERTY(QString title READ title CONSTANT)
    // The member is the account's owner record.
    Q_PROPERTY(bool owner READ owner CONSTANT)
    // The user manages the member's account.
    Q_PROPERTY(bool admin READ admin CONSTANT)
    // The member is the user's own record.
    Q_PROPERTY(bool self READ self CONSTANT)

    Q_PROPERTY(bool accountNameEditable READ admin CONSTANT)
    Q_PROPERTY(bool nameEditable READ nameEditable CONSTANT)
    Q_PROPERTY(bool rolesEditable READ admin CONSTANT)
    Q_PROPERTY(bool pictureUrlEditable READ nameEditable CONSTANT)
    Q_PROPERTY(bool showAccountPictureUrl READ showAccountPictureUrl CONSTANT)

    // A write that the table above does not allow changes nothing.
    Q_PROPERTY(QString accountName READ accountName WRITE setAccountName NOTIFY valuesChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY valuesChanged)
    Q_PROPERTY(QString email READ email CONSTANT)
    Q_PROPERTY(QString role READ role WRITE setRole NOTIFY valuesChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY valuesChanged)
    Q_PROPERTY(QString pictureUrl READ pictureUrl WRITE setPictureUrl NOTIFY valuesChanged)
    Q_PROPERTY(QString accountPictureUrl READ accountPictureUrl WRITE setAccountPictureUrl NOTIFY valuesChanged)
    // The chosen picture: PNG in Base64, or empty.
    Q_PROPERTY(QString userPicture READ userPicture NOTIFY valuesChanged)
    Q_PROPERTY(QStringList roles READ roles CONSTANT)
    Q_PROPERTY(QStringList statuses READ statuses CONSTANT)

    Q_PROPERTY(QString createdLine READ createdLine CONSTANT)
    Q_PROPERTY(QString updatedLine READ updatedLine CONSTANT)

public:
    // The dialog for `member`; `own` is the user's own record in the
    // member's account, or none.
    MemberDialogState(Ptr<Account> member, Ptr<Account> own, QObject* parent = nullptr);

    QString title() const;
    bool owner() const { return m_owner; }
    bool admin() const { return m_admin; }
    bool self() const { return m_self; }
    bool nameEditable() const { return m_admin || m_self; }
    bool showAccountPictureUrl() const { return m_owner && m_admin; }

    QString accountName() const { return m_accountName; }
    void setAccountName(const QString& text);
    QString name() const { return m_name; }
    void setName(const QString& text);
    QString email() const;
    QString role() const { return m_role; }
    void setRole(const QString& role);
    QString status() const { return m_status; }
    void setStatus(const QString& status);
    QString pictureUrl() const { return m_pictureUrl; }
    void setPictureUrl(const QString& url);
    QString accountPictureUrl() const { return m_accountPictureUrl; }
    void setAccountPictureUrl(const QString& url);
    QString userPicture() const { return m_userPicture.value_or(QString()); }
    static QStringList roles();
    static QStringList statuses();
    QString createdLine() const;
    QString updatedLine() const;

    // The file the user chose for the picture (a local file): its centre
    // square, 80 by 80, becomes the picture. A file that cannot be read or
    // decoded changes nothing.
    Q_INVOKABLE void choosePicture(const QUrl& file);
    // "save": the check, then closing with "save"; a missing name or e-mail
    // shows the error dialog and keeps the dialog open.
    Q_INVOKABLE void save();
    // "delete": asks the accounts screen, which confirms and deletes while
    // the dialog stays open. Nothing for the owner record, nor while a
    // deletion runs.
    Q_INVOKABLE void remove();

    // The record the dialog was opened with, unchanged.
    const Ptr<Account>& member() const { return m_member; }
    // A copy of the member with the dialog's values, trimmed.
    Ptr<Account> edited() const;
    // A deletion asked from this dialog is under way.
    bool deleting() const { return m_deleting; }
    void setDeleting(bool deleting) { m_deleting = deleting; }

signals:
    void valuesChanged();
    void deleteRequested();

private:
    Ptr<Account> m_member;
    bool m_owner;
    bool m_admin;
    bool m_self;
    bool m_deleting = false;
    QString m_accountName;
    QString m_name;
    QString m_role;
    QString m_status;
    QString m_pictureUrl;
    QString m_accountPictureUrl;
    Opt<QString> m_userPicture;
};

class InviteDialogState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the accounts screen")
    // The names of the accounts one may invite into, and the one chosen.
    Q_PROPERTY(QStringList accountNames READ accountNames CONSTANT)
    Q_PROPERTY(bool showAccountPicker READ showAccountPicker CONSTANT)
    Q_PROPERTY(int accountIndex READ accountIndex NOTIFY valuesChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY valuesChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY valuesChanged)
    Q_PROPERTY(QString role READ role WRITE setRole NOTIFY valuesChanged)
    Q_PROPERTY(QStringList roles READ roles CONSTANT)
    Q_PROPERTY(bool sendEmail READ sendEmail WRITE setSendEmail NOTIFY valuesChanged)
    Q_PROPERTY(QString sendEmailLabel READ sendEmailLabel NOTIFY valuesChanged)

public:
    // `accounts`: the user's records of the accounts that one may invite
    // into (not empty); `selected` the one chosen last, or none.
    InviteDialogState(RecordList<Account> accounts, Ptr<Account> selected, QObject* parent = nullptr);

    QStringList accountNames() const;
    bool showAccountPicker() const { return m_accounts.size() >= 2; }
    int accountIndex() const { return m_accountIndex; }
    Q_INVOKABLE void selectAccount(int index);
    QString name() const { return m_name; }
    void setName(const QString& text);
    QString email() const { return m_email; }
    void setEmail(const QString& text);
    QString role() const { return m_role; }
    void setRole(const QString& role);
    static QStringList roles();
    bool sendEmail() const { return m_sendEmail; }
    void setSendEmail(bool on);
    QString sendEmailLabel() const;

    // "invite": one error dialog per failed check; when they all hold, asks
    // the accounts screen to invite, unless an invitation runs already.
    Q_INVOKABLE void invite();

    const Ptr<Account>& selected() const { return m_accounts.at(m_accountIndex); }
    // The member record to create for the typed values.
    Ptr<Account> newMember() const;
    // The member this dialog created already for the typed e-mail address
    // and account (its invitation may have failed), or none.
    Ptr<Account> created() const;
    void setCreated(Ptr<Account> member) { m_created = std::move(member); }
    bool inviting() const { return m_inviting; }
    void setInviting(bool inviting) { m_inviting = inviting; }

signals:
    void valuesChanged();
    void inviteRequested();

private:
    RecordList<Account> m_accounts;
    int m_accountIndex = 0;
    QString m_name;
    QString m_email;
    QString m_role = QStringLiteral("User");
    bool m_sendEmail = true;
    bool m_inviting = false;
    Ptr<Account> m_created;
};

} // namespace corvane
