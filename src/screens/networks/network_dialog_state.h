#pragma once

// The form of the "add network" and "edit network" dialogs: the values the
// user enters, the name's rule and the DNS provider field. The dialog closes
// itself with "add" or "save" once its values may be used; the networks
// screen then reads them from here and builds the record.

#include "models/network.h"
#include "screens/kit/dns_choices.h"
#include "screens/kit/screen_state.h"

#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <cstdint>

namespace corvane {

inline const QUrl kNetworkDialogPage{QStringLiteral("qrc:/qt/qml/Corvane/screens/networks/NetworkDialog.qml")};

// The base is named in full: the QML type registry finds it only so.
class NetworkDialogState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the networks screen makes its dialogs' states")
    Q_PROPERTY(bool editing READ editing CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString confirmText READ confirmText CONSTANT)

    // The fields. Writing one is the user's edit.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY fieldsChanged)
    Q_PROPERTY(QString subnet READ subnet WRITE setSubnet NOTIFY fieldsChanged)
    // "default mtu" as typed; see mtu() for the number it stands for.
    Q_PROPERTY(QString mtuText READ mtuText WRITE setMtuText NOTIFY fieldsChanged)
    Q_PROPERTY(bool userEndpoints READ userEndpoints WRITE setUserEndpoints NOTIFY fieldsChanged)
    Q_PROPERTY(bool onlyEndpoints READ onlyEndpoints WRITE setOnlyEndpoints NOTIFY fieldsChanged)
    // The DNS provider field's text, and the menu's entries by name (the
    // last is the custom entry).
    Q_PROPERTY(QString dnsText READ dnsText NOTIFY fieldsChanged)
    Q_PROPERTY(QStringList dnsNames READ dnsNames NOTIFY dnsChoicesChanged)

    // The message under the name field (empty: none), once the user has
    // typed or pressed "add".
    Q_PROPERTY(QString nameError READ nameError NOTIFY fieldsChanged)

    // The edited network's "created ... by ..." and "updated ... by ..."
    // lines; empty in the add dialog.
    Q_PROPERTY(QString createdLine READ createdLine CONSTANT)
    Q_PROPERTY(QString updatedLine READ updatedLine CONSTANT)

public:
    // The add dialog: a generated subnet, nothing else filled in.
    static NetworkDialogState* forAdding(QObject* parent = nullptr);
    // The edit dialog over `network`'s values.
    static NetworkDialogState* forEditing(const Network& network, QObject* parent = nullptr);

    // The UI service's request that shows this dialog.
    ScreenRequest request();

    bool editing() const { return m_editing; }
    QString title() const;
    QString confirmText() const;

    QString name() const { return m_name; }
    void setName(const QString& text);
    QString description() const { return m_description; }
    void setDescription(const QString& text);
    QString subnet() const { return m_subnet; }
    void setSubnet(const QString& text);
    QString mtuText() const { return m_mtuText; }
    void setMtuText(const QString& text);
    bool userEndpoints() const { return m_userEndpoints; }
    void setUserEndpoints(bool on);
    bool onlyEndpoints() const { return m_onlyEndpoints; }
    void setOnlyEndpoints(bool on);
    QString dnsText() const { return m_dns.text(); }
    QStringList dnsNames() const { return m_dns.names(); }

    QString nameError() const;
    QString createdLine() const { return m_createdLine; }
    QString updatedLine() const { return m_updatedLine; }

    // The default MTU: the typed text as a decimal integer, 0 when it is
    // not one.
    std::int64_t mtu() const;
    // The subnet text as the record's list: split at ",", each part trimmed;
    // none for an empty text.
    QStringList subnetList() const;
    // The DNS servers of the chosen entry; none without one.
    QStringList dnsServers() const { return m_dns.addresses(); }

    // The user picked DNS entry `index` from the menu, or typed its name.
    Q_INVOKABLE void chooseDns(int index);
    // The user typed `text` into the DNS field, naming no entry. Text that
    // names no addresses leaves the choice as it was.
    Q_INVOKABLE void typeDns(const QString& text);
    // "add" / "save": closes the dialog with that text when its values may
    // be used (the add dialog: a name of 2 to 15 characters that passes its
    // rule); otherwise shows why under the field.
    Q_INVOKABLE void confirm();
    // "cancel": closes the dialog without a result.
    Q_INVOKABLE void cancel() { close(); }

signals:
    void fieldsChanged();
    void dnsChoicesChanged();

private:
    explicit NetworkDialogState(bool editing, QObject* parent);

    bool m_editing;
    QString m_name;
    QString m_description;
    QString m_subnet;
    QString m_mtuText;
    bool m_userEndpoints = false;
    bool m_onlyEndpoints = false;
    DnsChoices m_dns;
    QString m_createdLine;
    QString m_updatedLine;
    // The user typed a name or pressed "add": the name's rule shows.
    bool m_nameChecked = false;
};

// The add dialog's default subnet: "10." + a + "." + b + ".0/24" with a and
// b drawn from 0 to 253 by `random`.
QString defaultSubnet(QRandomGenerator& random = *QRandomGenerator::global());

// Whether `name` is dot-separated labels of ASCII letters, digits and
// hyphens, each beginning and ending with a letter or digit (any length).
bool matchesNetworkName(const QString& name);

// The network name rule of the add dialog: the message under the field, or
// empty when `name` may be used.
QString networkNameError(const QString& name);

} // namespace corvane
