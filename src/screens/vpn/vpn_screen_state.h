#pragma once

// The VPN editor: one device's membership in one network (its name, its
// enabled flag and its WireGuard settings), loaded from the account service
// and saved back. VpnScreen.qml draws the form; this state holds its fields,
// their rules, the DNS choice, the endpoint's auto-detection, the refresh and
// the save.
//
// The editor works on any device's VPN of the account; the auto-detection
// and the port mapping at save only on this device's own. It closes with
// "cancelled" when the user cancels and without a result after a save.

#include "models/vpn.h"
#include "screens/home/vpn_panel/panel_screens.h"
#include "screens/kit/dns_choices.h"
#include "screens/kit/screen_state.h"

#include <QCoroTask>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace corvane {

// The base is named in full: the QML type registry finds it only so.
class VpnScreenState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // The VpnScreen that opened the page: the VPN to edit and the callback
    // after a save. Read when it is set.
    Q_PROPERTY(QObject* screen READ screen WRITE setScreen NOTIFY screenChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(QString title READ title NOTIFY recordChanged)
    // The VPN belongs to this device: the endpoint can be detected.
    Q_PROPERTY(bool ownVpn READ ownVpn NOTIFY recordChanged)
    // A service's own VPN: its endpoint is not the user's to change.
    Q_PROPERTY(bool endpointReadOnly READ endpointReadOnly NOTIFY recordChanged)
    Q_PROPERTY(QString createdLine READ createdLine NOTIFY recordChanged)
    Q_PROPERTY(QString updatedLine READ updatedLine NOTIFY recordChanged)
    // The read-only rows, in order: [{label, value}] for each value present.
    Q_PROPERTY(QVariantList readOnlyRows READ readOnlyRows NOTIFY recordChanged)

    // The form's fields. Writing one is the user's edit: it starts the
    // checking of every field.
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY fieldsChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged)
    Q_PROPERTY(QString endpoint READ endpoint WRITE setEndpoint NOTIFY fieldsChanged)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY fieldsChanged)
    Q_PROPERTY(QString allowedIps READ allowedIps WRITE setAllowedIps NOTIFY fieldsChanged)
    Q_PROPERTY(QString keepalive READ keepalive WRITE setKeepalive NOTIFY fieldsChanged)
    Q_PROPERTY(QString mtu READ mtu WRITE setMtu NOTIFY fieldsChanged)
    // The DNS field's text; see typeDns() and chooseDns() for what the
    // user's changes select.
    Q_PROPERTY(QString dnsText READ dnsText NOTIFY fieldsChanged)
    // The DNS choices' names, in menu order; the last is the custom entry.
    Q_PROPERTY(QStringList dnsNames READ dnsNames NOTIFY dnsChoicesChanged)

    // The messages under the fields (empty: none), once checking has begun.
    Q_PROPERTY(QString nameError READ nameError NOTIFY fieldsChanged)
    Q_PROPERTY(QString endpointError READ endpointError NOTIFY fieldsChanged)
    Q_PROPERTY(QString addressError READ addressError NOTIFY fieldsChanged)
    Q_PROPERTY(QString allowedIpsError READ allowedIpsError NOTIFY fieldsChanged)
    Q_PROPERTY(QString dnsError READ dnsError NOTIFY fieldsChanged)

    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)

public:
    explicit VpnScreenState(QObject* parent = nullptr);

    QObject* screen() const { return m_screen; }
    void setScreen(QObject* screen);
    // What setScreen takes from the VpnScreen; tests call it directly.
    void open(Ptr<VPN> vpn, VpnScreen::OnVpnUpdated onVpnUpdated);

    // Where the random port of the auto-detection comes from; the system's
    // generator unless a test sets a seeded one (which must outlive this).
    void setRandomGenerator(QRandomGenerator* generator) { m_random = generator; }

    bool loaded() const { return m_loaded; }
    QString title() const;
    bool ownVpn() const;
    bool endpointReadOnly() const;
    QString createdLine() const;
    QString updatedLine() const;
    QVariantList readOnlyRows() const;

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    QString name() const { return m_name; }
    void setName(const QString& text);
    QString endpoint() const { return m_endpoint; }
    void setEndpoint(const QString& text);
    QString address() const { return m_address; }
    void setAddress(const QString& text);
    QString allowedIps() const { return m_allowedIps; }
    void setAllowedIps(const QString& text);
    QString keepalive() const { return m_keepalive; }
    void setKeepalive(const QString& text);
    QString mtu() const { return m_mtu; }
    void setMtu(const QString& text);
    QString dnsText() const { return m_dns.text(); }
    QStringList dnsNames() const { return m_dns.names(); }
    // The DNS choice whose addresses a save writes; none before the load.
    std::shared_ptr<const DnsItem> selectedDns() const { return m_dns.selected(); }

    QString nameError() const;
    QString endpointError() const;
    QString addressError() const;
    QString allowedIpsError() const;
    QString dnsError() const;

    bool saving() const { return m_saving; }
    // The record being edited.
    const Ptr<VPN>& fullVpn() const { return m_fullVpn; }

    // The view's actions; each starts its task without waiting.
    Q_INVOKABLE void load();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void autoDetect();
    // Checks every field and saves when all pass.
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();
    // The user picked DNS choice `index` from the menu, or typed its name.
    Q_INVOKABLE void chooseDns(int index);
    // The user typed `text` into the DNS field, naming no choice.
    Q_INVOKABLE void typeDns(const QString& text);

    // The load: the settings file, the DNS choices, the record from the
    // account service (the opened VPN when it cannot be read) and the form.
    QCoro::Task<> initializeSettings();
    // The pull-to-refresh: the record again, into the form.
    QCoro::Task<> refreshSettings();
    QCoro::Task<> autoDetectEndpoint();
    // The save of a form whose fields pass: true when saved and the callback
    // succeeded, false after a failure it showed, none when a save was
    // already under way.
    QCoro::Task<std::optional<bool>> saveSettings();
    // Every field passes its rule; starts the checking.
    bool validate();

signals:
    void screenChanged();
    void loadedChanged();
    void recordChanged();
    void fieldsChanged();
    void dnsChoicesChanged();
    void savingChanged();

private:
    // The record's values into the form (all but the DNS field).
    void fillFields();
    void edited();
    void setSaving(bool saving);

    QObject* m_screen = nullptr;
    Ptr<VPN> m_vpn;
    VpnScreen::OnVpnUpdated m_onVpnUpdated;
    QRandomGenerator* m_random = QRandomGenerator::system();

    Ptr<VPN> m_fullVpn;
    QString m_name;
    QString m_endpoint;
    QString m_address;
    QString m_allowedIps;
    QString m_keepalive;
    QString m_mtu;
    bool m_enabled = false;
    std::int64_t m_listenPort = 0;
    DnsChoices m_dns;
    // The typed DNS text names no address list: why, under the field.
    QString m_dnsFailure;
    // The user has changed the form (or pressed save): the rules are shown.
    bool m_checking = false;
    bool m_saving = false;
    bool m_loaded = false;
};

} // namespace corvane
