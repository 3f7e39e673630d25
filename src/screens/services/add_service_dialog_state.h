#pragma once

// The form of the "add new service" dialog: the region (one server), and
// under "advanced settings" the service type, the DNS provider and an
// existing network of the account. Its rules are checked on every change;
// "add" asks the services screen to create the service while the dialog
// stays open, and the screen closes the dialog once the creation has ended
// (or leaves it open for another choice after a name that is taken).

#include "models/dns_item.h"
#include "models/items.h"
#include "models/network.h"
#include "screens/kit/screen_state.h"
#include "screens/services/service_records.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace corvane {

inline const QUrl kAddServiceDialogPage{
    QStringLiteral("qrc:/qt/qml/Corvane/screens/services/AddServiceDialog.qml")};

// The name of the first entry of the "custom network" menu.
inline const QString kUseCustomNetwork = QStringLiteral("Use custom network");

// The base is named in full: the QML type registry finds it only so.
class AddServiceDialogState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the services screen makes its dialog's state")

    // The region menu: {text, heading}; headings cannot be chosen.
    Q_PROPERTY(QVariantList regionRows READ regionRows CONSTANT)
    Q_PROPERTY(QStringList serviceTypeLabels READ serviceTypeLabels CONSTANT)
    Q_PROPERTY(QStringList dnsNames READ dnsNames CONSTANT)
    Q_PROPERTY(QStringList networkNames READ networkNames CONSTANT)
    // The chosen entry of each menu; -1 for none.
    Q_PROPERTY(int regionIndex READ regionIndex NOTIFY fieldsChanged)
    Q_PROPERTY(int serviceTypeIndex READ serviceTypeIndex NOTIFY fieldsChanged)
    Q_PROPERTY(int dnsIndex READ dnsIndex NOTIFY fieldsChanged)
    Q_PROPERTY(int networkIndex READ networkIndex NOTIFY fieldsChanged)
    // "advanced settings" is open: its fields' rules count.
    Q_PROPERTY(bool advancedOpen READ advancedOpen WRITE setAdvancedOpen NOTIFY fieldsChanged)
    // The message under each field (empty: none), once the user has changed
    // something or pressed "add".
    Q_PROPERTY(QString regionError READ regionError NOTIFY fieldsChanged)
    Q_PROPERTY(QString serviceTypeError READ serviceTypeError NOTIFY fieldsChanged)
    Q_PROPERTY(QString dnsError READ dnsError NOTIFY fieldsChanged)

public:
    // A form over `regions` and the account's networks that may take a
    // service (`candidates`; the "Use custom network" entry is put first
    // when there is any). The service type starts at the first type.
    AddServiceDialogState(QList<RegionEntry> regions, RecordList<Network> candidates, QObject* parent = nullptr);

    // The UI service's request that shows this dialog.
    ScreenRequest request();

    QVariantList regionRows() const;
    QStringList serviceTypeLabels() const;
    QStringList dnsNames() const;
    QStringList networkNames() const;
    int regionIndex() const { return m_regionIndex; }
    int serviceTypeIndex() const { return m_serviceTypeIndex; }
    int dnsIndex() const { return m_dnsIndex; }
    int networkIndex() const { return m_networkIndex; }
    bool advancedOpen() const { return m_advancedOpen; }
    void setAdvancedOpen(bool open);
    QString regionError() const;
    QString serviceTypeError() const;
    QString dnsError() const;

    // The choices; null (none) when nothing is chosen. The "Use custom
    // network" entry chooses no network: the service gets a new one.
    Ptr<Server> chosenServer() const;
    std::optional<ServiceType> chosenServiceType() const;
    std::shared_ptr<const DnsItem> chosenDns() const;
    Ptr<Network> chosenNetwork() const;

    // The user's choices in the menus; a heading or an index out of range
    // changes nothing.
    Q_INVOKABLE void chooseRegion(int index);
    Q_INVOKABLE void chooseServiceType(int index);
    Q_INVOKABLE void chooseDns(int index);
    Q_INVOKABLE void chooseNetwork(int index);
    // "add": when every rule holds and no creation runs, asks for one
    // (addRequested); otherwise shows why under the fields.
    Q_INVOKABLE void confirm();
    // "cancel": closes the dialog without a service.
    Q_INVOKABLE void cancel() { close(); }

    // From the screen: a creation started, or ended and the dialog stays.
    void setCreating(bool creating) { m_creating = creating; }
    // From the screen: the creation has ended; the dialog closes, telling
    // whether the service was made.
    void finish(bool created);
    bool created() const { return m_created; }

signals:
    void fieldsChanged();
    void addRequested();

private:
    bool hasPlaceholder() const { return !m_candidates.isEmpty(); }
    void changed();

    QList<RegionEntry> m_regions;
    RecordList<Network> m_candidates;
    int m_regionIndex = -1;
    int m_serviceTypeIndex = 0;
    int m_dnsIndex = -1;
    int m_networkIndex = -1;
    bool m_advancedOpen = false;
    // The user changed a field or pressed "add": the rules show.
    bool m_checked = false;
    bool m_creating = false;
    bool m_created = false;
};

} // namespace corvane
