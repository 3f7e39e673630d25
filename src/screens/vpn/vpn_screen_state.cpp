/*
 * Holds and runs the form that edits one VPN record, from opening it to writing it back. open()
 * only takes the record; the load then reads it again by id, after which m_vpn and m_fullVpn point
 * to the same object: the first feeds the title and the read-only lines, the second is what a save
 * writes. In between, the fields are plain text that setters store as typed and the error getters
 * judge at each read. The service calls run in detached coroutines that may outlive the screen, so
 * they hold a QPointer to the state and test it after a wait. saveSettings works on copies taken
 * before its first wait and can finish without the screen.
 */
#include "screens/vpn/vpn_screen_state.h"

#include "api/api.h"
#include "screens/kit/record_text.h"
#include "screens/kit/validators.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/net.h"
#include "widgets/theme.h"

#include <QVariantMap>

#include <algorithm>

namespace corvane {

using namespace std::chrono_literals;

namespace {

// The prohibition sign of a refused save: Material red.
const QColor kRed = QColor::fromRgb(0xF44336);

QString joined(const Opt<QStringList>& list) {
    // A list of "a" and "b" becomes "a, b", the text a user edits; saveSettings turns it back into
    // a list with addressEntries. An unset list and an empty one both give an empty field.
    return list ? list->join(QStringLiteral(", ")) : QString();
}

// A number field's text as the record's integer: 0 when it is not one.
std::int64_t numberOf(const QString& text) {
    bool ok = false;
    // The whole trimmed text must be a number: " 1420 " gives 1420, while "1420x", an empty text
    // and a value too large for 64 bits give 0.
    const std::int64_t number = text.trimmed().toLongLong(&ok);
    return ok ? number : 0;
}

// What a save writes: the form as it stood when "save" was pressed.
struct Form {
    QString name;
    bool enabled = false;
    QString endpoint;
    QStringList address;
    QStringList allowedIPs;
    QStringList dns;
    std::int64_t keepalive = 0;
    std::int64_t mtu = 0;
};

} // namespace

VpnScreenState::VpnScreenState(QObject* parent) : ScreenState(parent) {}

void VpnScreenState::setScreen(QObject* screen) {
    // Setting the same screen again must not reach open(), which would put the VPN first given
    // back in place of the loaded record.
    if (screen == m_screen)
        return;
    m_screen = screen;
    // Another kind of object is remembered as the screen but opens nothing, so m_vpn stays as it
    // was.
    if (auto* editor = qobject_cast<VpnScreen*>(screen))
        open(editor->vpn(), editor->onVpnUpdated());
    emit screenChanged();
}

// Fills no field and reads nothing from the service: that is left to initializeSettings, which
// needs the VPN set here and gives up without it.
void VpnScreenState::open(Ptr<VPN> vpn, VpnScreen::OnVpnUpdated onVpnUpdated) {
    m_vpn = std::move(vpn);
    m_onVpnUpdated = std::move(onVpnUpdated);
    emit recordChanged();
}

QString VpnScreenState::title() const {
    if (!m_vpn)
        return QStringLiteral("vpn: ");
    return QStringLiteral("vpn: ") + m_vpn->name.value_or(QString()) + QStringLiteral(" (") +
           m_vpn->netName.value_or(QString()) + QStringLiteral(") ");
}

bool VpnScreenState::ownVpn() const {
    // Without the device settings in `message` the answer is no. The load stores them before it
    // emits recordChanged, so the view asks again once they are there.
    if (!m_vpn || !message || !message->device)
        return false;
    return m_vpn->deviceid.value_or(QString()) == message->device->id.value_or(QString());
}

bool VpnScreenState::endpointReadOnly() const {
    return m_vpn && m_vpn->type == QStringLiteral("Service");
}

QString VpnScreenState::createdLine() const {
    // The namespace is needed: inside the class the plain name finds this member, which takes no
    // arguments, and hides the free function that formats the line.
    return m_vpn ? corvane::createdLine(m_vpn->created, m_vpn->createdBy) : QString();
}

QString VpnScreenState::updatedLine() const {
    return m_vpn ? corvane::updatedLine(m_vpn->updated, m_vpn->updatedBy) : QString();
}

QVariantList VpnScreenState::readOnlyRows() const {
    QVariantList rows;
    if (!m_vpn || !m_vpn->current)
        return rows;
    const Settings& settings = *m_vpn->current;
    const auto add = [&rows](const char* label, const Opt<QString>& value) {
        // An unset value gets no row, while one that is set but empty still does.
        if (value)
            rows.append(QVariantMap{{QStringLiteral("label"), QString::fromLatin1(label)},
                                    {QStringLiteral("value"), *value}});
    };
    add("on demand", settings.onDemand);
    add("included apps", settings.includedApps);
    add("excluded apps", settings.excludedApps);
    return rows;
}

void VpnScreenState::setEnabled(bool enabled) {
    m_enabled = enabled;
    edited();
}

void VpnScreenState::setName(const QString& text) {
    m_name = text;
    edited();
}

void VpnScreenState::setEndpoint(const QString& text) {
    m_endpoint = text;
    edited();
}

void VpnScreenState::setAddress(const QString& text) {
    m_address = text;
    edited();
}

void VpnScreenState::setAllowedIps(const QString& text) {
    m_allowedIps = text;
    edited();
}

void VpnScreenState::setKeepalive(const QString& text) {
    // This field and the MTU have no error message and do not hold back a save: text that is no
    // number is written as 0 by numberOf.
    m_keepalive = text;
    edited();
}

void VpnScreenState::setMtu(const QString& text) {
    m_mtu = text;
    edited();
}

QString VpnScreenState::nameError() const {
    // Judged anew at each read, so there is no stored result to keep in step with the text. Before
    // checking starts the answer is empty, which validate() would take for a pass.
    return m_checking ? validateDnsName(m_name) : QString();
}

QString VpnScreenState::endpointError() const {
    return m_checking ? validateEndpoint(m_endpoint) : QString();
}

QString VpnScreenState::addressError() const {
    return m_checking ? validateAddresses(m_address) : QString();
}

QString VpnScreenState::allowedIpsError() const {
    return m_checking ? validateAddresses(m_allowedIps) : QString();
}

QString VpnScreenState::dnsError() const {
    // Not tied to m_checking like the other messages: the text is set only by typeDns, which
    // starts the checking itself.
    return m_dnsFailure;
}

bool VpnScreenState::validate() {
    // Must come before the getters are asked: with checking off, the four rule-based ones return
    // no message and a bad form would pass.
    m_checking = true;
    emit fieldsChanged();
    return nameError().isEmpty() && endpointError().isEmpty() && addressError().isEmpty() &&
           allowedIpsError().isEmpty() && dnsError().isEmpty();
}

void VpnScreenState::edited() {
    // Checking is not switched off again once begun. The one signal covers all the fields and
    // their messages, so an edit in one field brings up the errors of the others too.
    m_checking = true;
    emit fieldsChanged();
}

void VpnScreenState::setSaving(bool saving) {
    if (saving == m_saving)
        return;
    m_saving = saving;
    emit savingChanged();
}


// ---- DNS ---------------------------------------------------------------------------

void VpnScreenState::chooseDns(int index) {
    // A refused index changes nothing, and an earlier typing failure stays and goes on blocking
    // the save. An accepted one replaces the typed text as the source of the addresses, so that
    // failure no longer applies.
    if (!m_dns.choose(index))
        return;
    m_dnsFailure.clear();
    edited();
}

void VpnScreenState::typeDns(const QString& text) {
    const QStringList names = m_dns.names();
    // A text that names no addresses leaves the selection, and the save is
    // held back until it names addresses again: the field never shows other
    // addresses than the ones that would be saved.
    m_dnsFailure = m_dns.type(text);
    // Typing can change the names in the menu, so they are compared with the copy taken before;
    // the menu is told only when they differ.
    if (m_dns.names() != names)
        emit dnsChoicesChanged();
    edited();
}

// ---- Load and refresh -------------------------------------------------------------------

void VpnScreenState::load() {
    detach(initializeSettings(), QStringLiteral("VPN editor: load"));
}

void VpnScreenState::refresh() {
    detach(refreshSettings(), QStringLiteral("VPN editor: refresh"));
}

void VpnScreenState::fillFields() {
    // m_fullVpn must be set, as it is dereferenced unchecked. No signal is emitted here: the
    // callers do that once the DNS part and m_vpn agree with the new record.
    const VPN& vpn = *m_fullVpn;
    const Settings* settings = vpn.current.get();
    m_name = vpn.name.value_or(QString());
    m_enabled = vpn.enable.value_or(false);
    m_endpoint = settings ? settings->endpoint.value_or(QString()) : QString();
    m_address = settings ? joined(settings->address) : QString();
    m_allowedIps = settings ? joined(settings->allowedIPs) : QString();
    // An unset keep-alive or MTU shows as "0", which a save then writes as the number 0.
    m_keepalive = QString::number(settings ? settings->persistentKeepalive.value_or(0) : 0);
    m_mtu = QString::number(settings ? settings->mtu.value_or(0) : 0);
    m_listenPort = settings ? settings->listenPort.value_or(0) : 0;
}

QCoro::Task<> VpnScreenState::initializeSettings() {
    QPointer<VpnScreenState> self(this);
    auto loading = api().loadSettings();
    Ptr<Message> loaded = co_await std::move(loading);
    if (loaded)
        message = loaded;
    // The settings above are stored even if the screen went meanwhile. Past this point members are
    // used, so the state must still exist and have a VPN.
    if (!self || !m_vpn)
        co_return;

    m_dns.reset();
    emit dnsChoicesChanged();

    // Kept in a local so that the fallback below is the VPN whose id was asked for, even if open()
    // is called during the wait.
    const Ptr<VPN> opened = m_vpn;
    Ptr<VPN> read;
    try {
        auto reading = api().readVPN(opened->id.value_or(QString()));
        read = co_await std::move(reading);
    } catch (const std::exception& e) {
        qCInfo(lcShell).noquote() << "VPN editor: reading the VPN failed, editing the one given:" << ownFailureText(e);
    }
    if (!self)
        co_return;
    m_fullVpn = read ? read : opened;

    const QStringList dns = m_fullVpn->current && m_fullVpn->current->dns ? *m_fullVpn->current->dns : QStringList();
    m_dns.preselect(dns);
    emit dnsChoicesChanged();
    fillFields();
    // From here the title and the read-only lines show the record that the fields came from, and
    // changes made through either pointer reach both.
    m_vpn = m_fullVpn;
    m_loaded = true;
    emit recordChanged();
    emit fieldsChanged();
    emit loadedChanged();
}

QCoro::Task<> VpnScreenState::refreshSettings() {
    if (!m_vpn)
        co_return;
    QPointer<VpnScreenState> self(this);
    setRefreshing(true);
    Ptr<VPN> read;
    try {
        auto reading = api().readVPN(m_vpn->id.value_or(QString()));
        read = co_await std::move(reading);
    } catch (const std::exception& e) {
        qCInfo(lcShell).noquote() << "VPN editor: refreshing failed:" << ownFailureText(e);
    }
    if (!self)
        co_return;
    setRefreshing(false);
    // A failed read leaves the record, the fields and the user's unsaved edits alone. A successful
    // one overwrites the edits through fillFields.
    if (!read) {
        SnackBar failed;
        failed.text = QStringLiteral("Error refreshing VPN configuration");
        failed.background = Theme::refusal();
        showSnackBar(failed);
        co_return;
    }
    m_fullVpn = read;
    fillFields();
    m_dns.showChoice();
    // Left in place, the message of an earlier typed text would still make validate() refuse the
    // save.
    m_dnsFailure.clear();
    m_vpn = m_fullVpn;
    emit recordChanged();
    emit fieldsChanged();
}

// ---- Auto-detect --------------------------------------------------------------------------

void VpnScreenState::autoDetect() {
    detach(autoDetectEndpoint(), QStringLiteral("VPN editor: auto-detect"));
}

QCoro::Task<> VpnScreenState::autoDetectEndpoint() {
    if (!m_vpn)
        co_return;
    QPointer<VpnScreenState> self(this);
    const Ptr<VPN> vpn = m_vpn;
    try {
        auto asking = net::queryPublicAddressService();
        const net::PublicAddressReply reply = co_await std::move(asking);
        const std::optional<QString> ip = reply.statusCode == 200 ? net::publicAddressIn(reply.body) : std::nullopt;
        QHostAddress address;
        // Only IPv4 will do: the endpoint is built as address, colon, port, and saveSettings
        // recognises that form by its single colon, which an IPv6 address would break.
        if (!ip || !address.setAddress(*ip) || address.protocol() != QAbstractSocket::IPv4Protocol)
            throw Exception(QStringLiteral("the public-address service answered no IPv4 address"));
        if (!stillShown(self))
            co_return;

        // bounded(30000) draws 0 to 29999, so the port lies between 30000 and 59999; a draw of
        // 1234 gives 31234.
        const int port = 30000 + int(m_random->bounded(30000));
        const QString endpoint = address.toString() + QLatin1Char(':') + QString::number(port);
        m_endpoint = endpoint;
        // The keep-alive that holds the router's mapping open; into the field
        // too, which is what a save writes.
        m_keepalive = QStringLiteral("13");
        // The port mapping is handed only the record, so the detected values go there as well as
        // into the fields. The UPnP flag and the listen port have no field; saveSettings picks
        // them up from the record.
        if (vpn->current) {
            vpn->current->endpoint = endpoint;
            vpn->current->listenPort = port;
            vpn->current->upnp = true;
            vpn->current->persistentKeepalive = 13;
        }
        edited();

        auto mapping = api().enablePortForwarding(vpn);
        const Ptr<VPN> mapped = co_await std::move(mapping);
        if (!stillShown(self))
            co_return;
        // The endpoint in the answer replaces the detected one, and an answer without settings
        // empties the field.
        m_endpoint = mapped && mapped->current ? mapped->current->endpoint.value_or(QString()) : QString();
        edited();
    } catch (const std::exception& e) {
        // A failed port mapping ends here too; the detected endpoint and keep-alive then stay in
        // the form.
        if (self) {
            SnackBar failed;
            failed.text = QStringLiteral("Failed to auto-detect endpoint: ") + failureText(e);
            failed.background = Theme::refusal();
            self->showSnackBar(failed);
        }
    }
}

// ---- Save and cancel ---------------------------------------------------------------------

void VpnScreenState::save() {
    if (!validate())
        return;
    detach(saveSettings(), QStringLiteral("VPN editor: save"));
}

void VpnScreenState::cancel() {
    close(kScreenCancelled);
}

QCoro::Task<std::optional<bool>> VpnScreenState::saveSettings() {
    // Without a loaded record there is nothing to write, so this also answers none. Once the flag
    // is set below, each way out has to clear it while the state exists, or later saves would be
    // turned away here.
    if (m_saving || !m_fullVpn)
        co_return std::nullopt;
    setSaving(true);
    QPointer<VpnScreenState> self(this);
    // What the save needs once the screen may have gone.
    const VpnScreen::OnVpnUpdated onVpnUpdated = m_onVpnUpdated;
    const Ptr<VPN> vpn = m_fullVpn;
    const bool own = ownVpn();
    // A snapshot, because the user can go on typing, or the state can be destroyed, while the
    // calls below wait.
    Form form{m_name,
              m_enabled,
              m_endpoint,
              addressEntries(m_address),
              addressEntries(m_allowedIps),
              m_dns.addresses(),
              numberOf(m_keepalive),
              numberOf(m_mtu)};
    // With an empty endpoint the loaded port is written back unchanged; the branches below replace
    // it otherwise.
    std::int64_t listenPort = m_listenPort;

    Ptr<VPN> saved;
    try {
        // A record without settings gets them: the typed values are not
        // dropped.
        if (!vpn->current)
            vpn->current = Settings::empty();
        bool upnp = vpn->current->upnp.value_or(false);
        if (!form.endpoint.isEmpty()) {
            // One colon makes two parts, as in "host:51820". An IPv6 endpoint has more colons and
            // takes the other branch.
            if (form.endpoint.split(QLatin1Char(':')).size() == 2) {
                // Set before the mapping call, which gets the typed endpoint only through the
                // record.
                vpn->current->endpoint = form.endpoint;
                Ptr<VPN> record = vpn;
                if (own) {
                    auto mapping = api().enablePortForwarding(vpn);
                    record = co_await std::move(mapping);
                }
                // For another device's VPN `record` is still `vpn`, so this reads back the
                // endpoint just typed with the port and flag already stored. For this device the
                // mapping's answer decides, and an answer without settings gives an empty
                // endpoint, port 0 and no UPnP.
                const Settings* settings = record ? record->current.get() : nullptr;
                form.endpoint = settings ? settings->endpoint.value_or(QString()) : QString();
                listenPort = settings ? settings->listenPort.value_or(0) : 0;
                upnp = settings ? settings->upnp.value_or(false) : false;
                if (self) {
                    self->m_endpoint = form.endpoint;
                    self->m_listenPort = listenPort;
                    emit self->fieldsChanged();
                }
            } else {
                // A bracketed IPv6 endpoint: no mapping, the port is chosen anew.
                listenPort = 0;
            }
        }

        vpn->name = form.name;
        vpn->enable = form.enabled;
        Settings& settings = *vpn->current;
        settings.endpoint = form.endpoint;
        settings.address = form.address;
        settings.dns = form.dns;
        settings.allowedIPs = form.allowedIPs;
        settings.persistentKeepalive = form.keepalive;
        settings.mtu = form.mtu;
        settings.listenPort = listenPort;
        settings.upnp = upnp;

        auto updating = api().updateVPN(vpn);
        saved = co_await std::move(updating);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "VPN editor: saving failed:" << ownFailureText(e);
        // A failed port mapping lands here as well, before updateVPN is reached. The screen stays
        // open with the typed values for another try.
        if (self) {
            SnackBar failed;
            failed.text = QStringLiteral("update failed");
            failed.subtitle = QStringLiteral("you must be logged in, and an admin to change this");
            failed.background = Theme::brand();
            failed.duration = 5s;
            failed.icon = QStringLiteral("block");
            failed.iconColour = kRed;
            failed.iconSize = 40;
            self->showSnackBar(failed);
            self->setSaving(false);
        }
        co_return false;
    }

    if (self) {
        self->m_fullVpn = saved;
        self->m_vpn = saved;
    }
    const std::shared_ptr<ProgressDialog> progress = self ? self->showProgress(QStringLiteral("saving...")) : nullptr;
    try {
        // Runs even if the screen has gone, from the copy taken at the start. If it fails the
        // answer is false and the screen stays open, although the account service has already
        // accepted the update.
        if (onVpnUpdated) {
            auto reporting = onVpnUpdated(saved);
            co_await std::move(reporting);
        }
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "VPN editor: after the save:" << ownFailureText(e);
        if (progress)
            progress->close();
        if (self) {
            SnackBar failed;
            failed.text = QStringLiteral("error updating vpn: ") + failureText(e);
            failed.background = Theme::refusal();
            self->showSnackBar(failed);
            self->setSaving(false);
        }
        co_return false;
    }

    if (progress)
        progress->close();
    if (self) {
        SnackBar done;
        done.text = QStringLiteral("vpn updated");
        done.subtitle = QStringLiteral("vpn ") + saved->name.value_or(QString()) + QStringLiteral(" (") +
                        saved->netName.value_or(QString()) + QStringLiteral(") updated");
        done.background = Theme::brand();
        done.duration = 3s;
        done.icon = QStringLiteral("check");
        done.iconColour = Qt::white;
        self->showSnackBar(done);
        self->setSaving(false);
        self->close();
    }
    co_return true;
}

} // namespace corvane
