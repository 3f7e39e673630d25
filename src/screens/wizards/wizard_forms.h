#pragma once

// The forms of the setup wizards. Each is the state of a form dialog: the
// pickers over the lists the wizard loaded, the presets that picking a
// network brings, and the checks of the action button. The action does not
// run anything itself: once the form's values may be used it emits
// actionRequested(), the wizard runs with the values read from here and then
// closes the form with finish(). The "Vacation Mode" form just closes with
// its choice; its wizard runs after it.

#include "models/dns_item.h"
#include "models/items.h"
#include "models/network.h"
#include "models/server.h"
#include "models/service.h"
#include "screens/kit/dns_choices.h"
#include "screens/kit/screen_state.h"
#include "screens/services/service_records.h"
#include "screens/wizards/wizard_steps.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

inline const QUrl kConfigureVpnDialogPage{
    QStringLiteral("qrc:/qt/qml/Corvane/screens/wizards/ConfigureVpnDialog.qml")};
inline const QUrl kSwitchLocationsDialogPage{
    QStringLiteral("qrc:/qt/qml/Corvane/screens/wizards/SwitchLocationsDialog.qml")};

// The service types the "Configure VPN" wizard offers, in order: "Tunnel"
// (the default) and "Relay", described as the type picker shows them.
const QList<ServiceType>& wizardServiceTypes();

// The DNS field of a wizard's form: its choices (a private copy of the
// presets), the picks and typing that change them, and the check of the
// form's action, whose refusal shows under the field until the next edit.
// The base is named in full: the QML type registry finds it only so.
class WizardDnsForm : public corvane::ScreenState {
    Q_OBJECT
    QML_ANONYMOUS

    // The field's text, and the menu's entries by name (the last is the
    // custom entry).
    Q_PROPERTY(QString dnsText READ dnsText NOTIFY dnsFieldChanged)
    Q_PROPERTY(QStringList dnsNames READ dnsNames NOTIFY dnsChoicesChanged)
    // The message under the field, after an action that refused its text.
    Q_PROPERTY(QString dnsError READ dnsError NOTIFY dnsFieldChanged)

public:
    explicit WizardDnsForm(QObject* parent = nullptr) : ScreenState(parent) { m_dns.reset(); }

    QString dnsText() const { return m_dns.text(); }
    QStringList dnsNames() const { return m_dns.names(); }
    QString dnsError() const { return m_dnsError; }
    const DnsChoices& dnsChoices() const { return m_dns; }

    // The user picked entry `index`, or typed its name.
    Q_INVOKABLE void chooseDns(int index);
    // The user typed `text`, naming no entry. While typing, a text that
    // names no addresses only leaves the choice as it was; the action says
    // why.
    Q_INVOKABLE void typeDns(const QString& text);

signals:
    void dnsFieldChanged();
    void dnsChoicesChanged();

protected:
    // Changes the choices through `edit` (a pick, a text, a network's
    // preset); a refusal shown goes, and the view hears of the change.
    void editDns(const std::function<void(DnsChoices&)>& edit);
    // The action's check of the field's text: the DNS it names, or nothing
    // when it names none, the reason then shown under the field.
    std::optional<std::shared_ptr<const DnsItem>> checkDns();
    // Takes back a refusal shown under the field.
    void clearDnsError();

private:
    DnsChoices m_dns;
    QString m_dnsError;
};

class ConfigureVpnDialogState : public corvane::WizardDnsForm {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the wizard makes its form's state")

    // "create", or "update" once a network of the account is picked: the
    // action button's text. The title is the mode + " network".
    Q_PROPERTY(QString mode READ mode NOTIFY fieldsChanged)
    Q_PROPERTY(QString title READ title NOTIFY fieldsChanged)
    // The network picker's rows, sorted by name: {index, netName,
    // description}.
    Q_PROPERTY(QVariantList networkRows READ networkRows CONSTANT)
    // The network field's text and the description field's.
    Q_PROPERTY(QString name READ name NOTIFY fieldsChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY fieldsChanged)
    // The location menu: {text, heading}; headings cannot be chosen.
    Q_PROPERTY(QVariantList regionRows READ regionRows CONSTANT)
    // The chosen location's row; -1 for none.
    Q_PROPERTY(int regionIndex READ regionIndex NOTIFY fieldsChanged)
    // The type picker's rows, and the row it shows; -1 (the hint) until a
    // type is chosen or preset, while the type is "Tunnel".
    Q_PROPERTY(QStringList serviceTypeLabels READ serviceTypeLabels CONSTANT)
    Q_PROPERTY(int serviceTypeIndex READ serviceTypeIndex NOTIFY fieldsChanged)
    // The message under the network field, once it was edited or the
    // action pressed. The DNS field is the base's.
    Q_PROPERTY(QString nameError READ nameError NOTIFY fieldsChanged)

public:
    // A form over the loaded servers, the account's networks and its
    // services (which only preset the type and location of a picked
    // network). Nothing is picked; the DNS field is empty.
    ConfigureVpnDialogState(RecordList<Server> servers, RecordList<Network> networks,
                            RecordList<Service> services, QObject* parent = nullptr);

    // The UI service's request that shows this dialog.
    ScreenRequest request();

    QString mode() const { return m_mode; }
    QString title() const { return m_mode + QStringLiteral(" network"); }
    QVariantList networkRows() const;
    QString name() const { return m_name; }
    QString description() const { return m_description; }
    void setDescription(const QString& text);
    QVariantList regionRows() const;
    int regionIndex() const;
    QStringList serviceTypeLabels() const;
    int serviceTypeIndex() const { return m_typeIndex; }
    QString nameError() const;

    // The network last picked; null before any.
    Ptr<Network> pickedNetwork() const { return m_picked; }
    // The chosen location; null for none.
    Ptr<Server> location() const { return m_location; }
    // The chosen type's name: "Tunnel" or "Relay".
    QString serviceTypeName() const;
    // The DNS chosen in the field, as the action read it from its text.
    std::shared_ptr<const DnsItem> dns() const { return m_chosenDns; }
    // The DNS field's choices, between the action's reads.

    // The user picked network `index` from the menu, or typed its exact
    // name: the mode becomes "update" and its DNS, description, type and
    // location are preset. An index out of range does nothing.
    Q_INVOKABLE void chooseNetwork(int index);
    // The user typed `text` into the network field. A network's exact name
    // picks it; any other text makes the mode "create" and keeps the rest.
    Q_INVOKABLE void typeName(const QString& text);
    // The user chose location row `index`; a heading changes nothing. An
    // empty name or description is filled from the server.
    Q_INVOKABLE void chooseRegion(int index);
    Q_INVOKABLE void chooseServiceType(int index);
    // The action button: when the name passes its rule and the DNS field's
    // text names a DNS, asks for the run (actionRequested) and takes no
    // further action until finish(); otherwise shows why under the field.
    Q_INVOKABLE void confirm();
    // "cancel": closes the form without a result.
    Q_INVOKABLE void cancel() { close(); }

    // From the wizard: the run has ended; the form closes with the mode.
    void finish();

signals:
    void fieldsChanged();
    void actionRequested();

private:
    void presetFrom(const Network& network);

    RecordList<Server> m_servers;
    QList<RegionEntry> m_regions;
    RecordList<Network> m_networks;
    RecordList<Service> m_services;
    QString m_mode = QStringLiteral("create");
    QString m_name;
    QString m_description;
    Ptr<Network> m_picked;
    Ptr<Server> m_location;
    int m_typeIndex = -1;
    std::shared_ptr<const DnsItem> m_chosenDns;
    // The user edited the name or pressed the action: the rule shows.
    bool m_nameChecked = false;
    bool m_acting = false;
};

class SwitchLocationsDialogState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the wizard makes its form's state")

    // The network picker's rows, sorted by name: {index, netName,
    // description}; and the row picked, -1 for none.
    Q_PROPERTY(QVariantList networkRows READ networkRows CONSTANT)
    Q_PROPERTY(int networkIndex READ networkIndex NOTIFY fieldsChanged)
    // The location menu: {text, heading}; and the chosen row, -1 for none.
    Q_PROPERTY(QVariantList regionRows READ regionRows CONSTANT)
    Q_PROPERTY(int regionIndex READ regionIndex NOTIFY fieldsChanged)
    // The messages under the two fields, once "switch" was pressed.
    Q_PROPERTY(QString networkError READ networkError NOTIFY fieldsChanged)
    Q_PROPERTY(QString locationError READ locationError NOTIFY fieldsChanged)

public:
    SwitchLocationsDialogState(RecordList<Server> servers, RecordList<Network> networks,
                               RecordList<Service> services, QObject* parent = nullptr);

    // The UI service's request that shows this dialog.
    ScreenRequest request();

    QVariantList networkRows() const;
    int networkIndex() const;
    QVariantList regionRows() const;
    int regionIndex() const;
    QString networkError() const;
    QString locationError() const;

    // The picked network and the chosen location; null for none.
    Ptr<Network> pickedNetwork() const { return m_picked; }
    Ptr<Server> location() const { return m_location; }

    // The user picked network `index`: the location of its first service
    // becomes the chosen location, when the servers have it.
    Q_INVOKABLE void chooseNetwork(int index);
    // The user chose location row `index`; a heading changes nothing.
    Q_INVOKABLE void chooseRegion(int index);
    // "switch": with a picked network whose name passes the rule and a
    // chosen location, asks for the run (actionRequested) and takes no
    // further action until finish(); otherwise shows why under the fields.
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel() { close(); }

    // From the wizard: the run has ended; the form closes with "switch".
    void finish();

signals:
    void fieldsChanged();
    void actionRequested();

private:
    RecordList<Server> m_servers;
    QList<RegionEntry> m_regions;
    RecordList<Network> m_networks;
    RecordList<Service> m_services;
    Ptr<Network> m_picked;
    Ptr<Server> m_location;
    bool m_checked = false;
    bool m_acting = false;
};

// The roles of a multi-hop network's two services (their VPNs' role).
inline const QString kIngressRole = QStringLiteral("Ingress");
inline const QString kEgressRole = QStringLiteral("Egress");

// The first of `services` in the network with id `netId` whose VPN has
// `role`; null when none has.
Ptr<Service> hopServiceOf(const QString& netId, const QString& role, const RecordList<Service>& services);

inline const QUrl kMultiHopDialogPage{QStringLiteral("qrc:/qt/qml/Corvane/screens/wizards/MultiHopDialog.qml")};

// The "Configure Multi-Hop VPN" wizard's form: a network (one of the
// account's multi-hop networks, those with an "Ingress" or "Egress" service,
// or a new name), its entry and exit points and its DNS. Picking a network
// presets its DNS and the locations of its two services, and remembers them
// as the old entry and exit: the run keeps a service whose location stays
// and replaces one whose location changed.
class MultiHopDialogState : public corvane::WizardDnsForm {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the wizard makes its form's state")

    // "create", or "update" once a multi-hop network is picked: the action
    // button's text. The title is the mode + " multi-hop".
    Q_PROPERTY(QString mode READ mode NOTIFY fieldsChanged)
    Q_PROPERTY(QString title READ title NOTIFY fieldsChanged)
    // The network picker's rows, the offered networks sorted by name:
    // {index, netName, description}.
    Q_PROPERTY(QVariantList networkRows READ networkRows CONSTANT)
    Q_PROPERTY(QString name READ name NOTIFY fieldsChanged)
    // The menu of both location pickers: {text, heading}; and the rows of
    // the chosen entry and exit, -1 for none.
    Q_PROPERTY(QVariantList regionRows READ regionRows CONSTANT)
    Q_PROPERTY(int entryIndex READ entryIndex NOTIFY fieldsChanged)
    Q_PROPERTY(int exitIndex READ exitIndex NOTIFY fieldsChanged)
    // The messages under the fields: the network's once it was edited or
    // the action pressed, the locations' once the action was pressed. The
    // DNS field is the base's.
    Q_PROPERTY(QString nameError READ nameError NOTIFY fieldsChanged)
    Q_PROPERTY(QString entryError READ entryError NOTIFY fieldsChanged)
    Q_PROPERTY(QString exitError READ exitError NOTIFY fieldsChanged)

public:
    // A form over the loaded servers, the account's networks and its
    // services. Nothing is picked; the first DNS preset is chosen.
    MultiHopDialogState(RecordList<Server> servers, RecordList<Network> networks, RecordList<Service> services,
                        QObject* parent = nullptr);

    // The UI service's request that shows this dialog.
    ScreenRequest request();

    QString mode() const { return m_mode; }
    QString title() const { return m_mode + QStringLiteral(" multi-hop"); }
    QVariantList networkRows() const;
    QString name() const { return m_name; }
    QVariantList regionRows() const;
    int entryIndex() const;
    int exitIndex() const;
    QString nameError() const;
    QString entryError() const;
    QString exitError() const;

    // The offered networks, in the picker's order.
    const RecordList<Network>& offeredNetworks() const { return m_offered; }
    // The picked network; null in the "create" mode.
    Ptr<Network> pickedNetwork() const { return m_picked; }
    // The chosen entry and exit; null for none.
    Ptr<Server> entry() const { return m_entry; }
    Ptr<Server> exit() const { return m_exit; }
    // The locations of the picked network's ingress and egress services;
    // null for a role it lacks, and both null in the "create" mode.
    Ptr<Server> oldEntry() const { return m_oldEntry; }
    Ptr<Server> oldExit() const { return m_oldExit; }
    // The chosen DNS entry.
    std::shared_ptr<const DnsItem> dns() const { return dnsChoices().selected(); }
    // The picked network's DNS (its default settings' list, empty when it
    // has none); absent in the "create" mode.
    Opt<QStringList> networkDns() const { return m_networkDns; }

    // The user picked offered network `index` from the menu, or typed its
    // exact name: the mode becomes "update"; its DNS, entry and exit are
    // preset. An index out of range does nothing.
    Q_INVOKABLE void chooseNetwork(int index);
    // The user typed `text` into the network field. An offered network's
    // exact name picks it; any other text makes the mode "create" and
    // forgets the old entry and exit (the chosen ones stay).
    Q_INVOKABLE void typeName(const QString& text);
    // The user chose location row `index` as the entry or exit point; a
    // heading changes nothing.
    Q_INVOKABLE void chooseEntry(int index);
    Q_INVOKABLE void chooseExit(int index);
    // The action button: without a name, an entry or an exit it tells the
    // user that the fields are missing; with a name against the rule, a
    // network of the account that is no multi-hop network or a DNS text
    // that names no DNS it shows why under the field. Otherwise it asks for
    // the run (actionRequested) and takes no further action until finish().
    Q_INVOKABLE void confirm();
    // "cancel": closes the form without a result.
    Q_INVOKABLE void cancel() { close(); }

    // From the wizard: the run has ended; the form closes with the mode.
    void finish();

signals:
    void fieldsChanged();
    void actionRequested();

private:
    void presetFrom(const Network& network);

    RecordList<Server> m_servers;
    QList<RegionEntry> m_regions;
    RecordList<Network> m_networks;
    RecordList<Network> m_offered;
    RecordList<Service> m_services;
    QString m_mode = QStringLiteral("create");
    QString m_name;
    Ptr<Network> m_picked;
    Ptr<Server> m_entry;
    Ptr<Server> m_exit;
    Ptr<Server> m_oldEntry;
    Ptr<Server> m_oldExit;
    Opt<QStringList> m_networkDns;
    // The user edited the name or pressed the action: the name's rule shows.
    bool m_nameChecked = false;
    // The action was pressed: the locations' checks show.
    bool m_checked = false;
    bool m_acting = false;
};

inline const QUrl kVacationModeDialogPage{
    QStringLiteral("qrc:/qt/qml/Corvane/screens/wizards/VacationModeDialog.qml")};

// The "Vacation Mode" wizard's form: one location. "vacation" with a
// location closes the form with "vacation"; the wizard runs after it.
class VacationModeDialogState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the wizard makes its form's state")

    // The location menu: {text, heading}; and the chosen row, -1 for none.
    Q_PROPERTY(QVariantList regionRows READ regionRows CONSTANT)
    Q_PROPERTY(int regionIndex READ regionIndex NOTIFY fieldsChanged)
    // The message under the field while no location is chosen, once
    // "vacation" was pressed.
    Q_PROPERTY(QString locationError READ locationError NOTIFY fieldsChanged)

public:
    explicit VacationModeDialogState(RecordList<Server> servers, QObject* parent = nullptr);

    // The UI service's request that shows this dialog.
    ScreenRequest request();

    QVariantList regionRows() const;
    int regionIndex() const;
    QString locationError() const;

    // The chosen location; null for none.
    Ptr<Server> location() const { return m_location; }

    // The user chose location row `index`; a heading changes nothing.
    Q_INVOKABLE void chooseRegion(int index);
    // "vacation": with a chosen location the form closes with "vacation";
    // otherwise the field says why and the form stays.
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel() { close(); }

signals:
    void fieldsChanged();

private:
    RecordList<Server> m_servers;
    QList<RegionEntry> m_regions;
    Ptr<Server> m_location;
    bool m_checked = false;
};

} // namespace corvane
