#pragma once

// The services screen: the account's subscriptions and its hosted services
// (relay and exit servers that each carry one network). A tap on a service
// connects this device through it (switches on this device's VPN in the
// service's network, or adds this device to that network); a swipe deletes a
// service or a subscription; the floating button goes on to the wizards.
// When the account has no service yet, the add-service dialog opens by
// itself. ServicesScreen.qml draws it.
//
// It sets `refreshNeeded` after every change, and closes itself after an
// activation or an addition, so that the home page's sync loop, which runs
// when this screen closes with that flag, brings the tunnel into line.

#include "models/items.h"
#include "models/network.h"
#include "models/subscription.h"
#include "screens/kit/screen_state.h"
#include "screens/services/service_records.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace corvane {

class AddServiceDialogState;

inline const QUrl kServicesScreenPage{QStringLiteral("qrc:/qt/qml/Corvane/screens/services/ServicesScreen.qml")};

// The UI service's request that shows the services screen.
ScreenRequest servicesScreenRequest();

// The base is named in full: the QML type registry finds it only so.
class ServicesScreenState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // The search text; each change filters the service rows at once.
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY rowsChanged)
    // {key, name, description, status, credits, state} per subscription, in
    // the order received; `state` is this object.
    Q_PROPERTY(QVariantList subscriptionRows READ subscriptionRows NOTIFY subscriptionsChanged)
    // {key, name, description, selected, state} per service that passes the
    // search.
    Q_PROPERTY(QVariantList serviceRows READ serviceRows NOTIFY rowsChanged)
    Q_PROPERTY(bool noSubscriptions READ noSubscriptions NOTIFY subscriptionsChanged)
    // No service is listed at all (a search that matches none is not this).
    Q_PROPERTY(bool noServices READ noServices NOTIFY rowsChanged)

public:
    // What a creation in the add-service dialog came to.
    enum class Creation {
        Created,  // the service and, for a new network, this device's VPN
        Failed,   // a failure was shown; the dialog closes
        Refused,  // a name already taken was shown; the dialog stays open
    };

    explicit ServicesScreenState(QObject* parent = nullptr);

    QString query() const { return m_query; }
    void setQuery(const QString& query);
    QVariantList subscriptionRows() const;
    QVariantList serviceRows() const;
    bool noSubscriptions() const { return m_subscriptions.isEmpty(); }
    bool noServices() const { return m_rows.isEmpty(); }

    const QList<RegionEntry>& regions() const { return m_regions; }
    bool busy() const { return m_busy; }

    // Registration and the load, side by side, once: started without
    // waiting when the screen is first shown.
    Q_INVOKABLE void start();
    // A tap on the service row `key`.
    Q_INVOKABLE void tapService(const QString& key);
    // Swipes of a service row and of a subscription row: the confirmation,
    // the deletion, then answerSwipe().
    Q_INVOKABLE void swipeService(const QString& key);
    Q_INVOKABLE void swipeSubscription(const QString& key);
    // The floating button: the wizards screen, then this screen closes.
    Q_INVOKABLE void openWizards();

    // The steps behind them, each awaited to its end (tests await them).
    QCoro::Task<> initializeSettings();
    QCoro::Task<> loadData();
    QCoro::Task<> addOrActivateService(Ptr<Service> service);
    QCoro::Task<> activateService(Ptr<Service> service);
    // Adds this device to the service's network; true when its VPN was made.
    QCoro::Task<bool> addService(Ptr<Service> service);
    QCoro::Task<bool> confirmDeleteService(QString key);
    QCoro::Task<bool> confirmDeleteSubscription(QString id);
    QCoro::Task<> showWizards();
    // The add-service dialog: true once a service was created in it.
    QCoro::Task<bool> showAddServiceDialog();
    QCoro::Task<Creation> createService(std::optional<ServiceType> type, Ptr<Server> server,
                                        std::shared_ptr<const DnsItem> dns, Ptr<Network> network);

signals:
    // The service rows changed (the search included).
    void rowsChanged();
    void subscriptionsChanged();

private:
    QCoro::Task<> swipeServiceRow(QString key);
    QCoro::Task<> swipeSubscriptionRow(QString key);
    // The "add" of the dialog: the creation, then the dialog closes unless
    // the name was taken.
    QCoro::Task<> addFromDialog(QPointer<AddServiceDialogState> dialog);
    void setLists(const RecordList<Server>& servers, RecordList<Service> services,
                  RecordList<Subscription> subscriptions);
    // The row keyed `key`, or -1.
    qsizetype rowOf(const QString& key) const;

    QString m_query;
    QString m_selectedKey;
    RecordList<Subscription> m_subscriptions;
    QList<ServiceItem> m_rows;
    // The add-service dialog's region menu.
    QList<RegionEntry> m_regions;
    RecordList<Service> m_services;
    // The account's networks as the add-service dialog read them.
    RecordList<Network> m_networks;
    bool m_serviceDeleted = false;
    bool m_busy = false;
    bool m_started = false;
};

// The key of a service row: the service's id, or for one without an id its
// network name and description.
QString serviceRowKey(const ServiceItem& item);

} // namespace corvane
