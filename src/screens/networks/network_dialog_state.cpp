/*
 * Holds what the user enters in the add or edit dialog for a network, and turns the typed text
 * into values for the record. A factory function fills the fields, request() hands the object to
 * the page, the setters follow the user's edits, and confirm() closes the dialog with the text of
 * its button. The object must outlive the page: the caller compares the result with confirmText()
 * and then reads the values from here. Only the add dialog checks a name, because the edit dialog
 * cannot change it.
 */
#include "screens/networks/network_dialog_state.h"

#include "screens/kit/record_text.h"

#include <QJSEngine>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace corvane {

namespace {

const QString kNameMissing = QStringLiteral("please enter a valid name");
const QString kNameRule = QStringLiteral("ascii chars a-z, 0-9, (-), 2-15 chars");

QString joined(const Opt<QStringList>& list, const QString& separator) {
    return list ? list->join(separator) : QString();
}

} // namespace

QString defaultSubnet(QRandomGenerator& random) {
    const int a = int(random.bounded(254));
    const int b = int(random.bounded(254));
    return QStringLiteral("10.%1.%2.0/24").arg(a).arg(b);
}

bool matchesNetworkName(const QString& name) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("(([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\\-]*[a-zA-Z0-9])\\.)*"
                       "([A-Za-z0-9]|[A-Za-z0-9][A-Za-z0-9\\-]*[A-Za-z0-9])")));
    return pattern.match(name).hasMatch();
}

QString networkNameError(const QString& name) {
    // Tested apart from the rule, which an empty name would fail as well, so that it gets its own
    // message. "a" matches the pattern but is too short.
    if (name.isEmpty())
        return kNameMissing;
    if (!matchesNetworkName(name) || name.size() < 2 || name.size() > 15)
        return kNameRule;
    return QString();
}

NetworkDialogState::NetworkDialogState(bool editing, QObject* parent) : ScreenState(parent), m_editing(editing) {
    // The screen that opens the dialog owns its state; QML only borrows it.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    m_dns.reset();
}

NetworkDialogState* NetworkDialogState::forAdding(QObject* parent) {
    // Without a parent the caller owns the state and has to free it, since QML does not take it
    // over.
    auto* state = new NetworkDialogState(false, parent);
    state->m_subnet = defaultSubnet();
    return state;
}

NetworkDialogState* NetworkDialogState::forEditing(const Network& network, QObject* parent) {
    auto* state = new NetworkDialogState(true, parent);
    // Borrowed from `network` for this call; null when the network has no default settings, in
    // which case the subnet stays empty and the MTU text reads "0".
    const Settings* defaults = network.defaultSettings.get();
    state->m_name = network.netName.value_or(QString());
    state->m_description = network.description.value_or(QString());
    state->m_subnet = defaults ? joined(defaults->allowedIPs, QStringLiteral(",")) : QString();
    state->m_mtuText = QString::number(defaults ? defaults->mtu.value_or(0) : 0);
    // Without policies both switches keep their initial false.
    if (network.policies) {
        state->m_userEndpoints = network.policies->userEndpoints.value_or(false);
        state->m_onlyEndpoints = network.policies->onlyEndpoints.value_or(false);
    }
    state->m_dns.preselect(defaults && defaults->dns ? *defaults->dns : QStringList());
    // Qualified because the member functions of the same names would hide the free ones.
    state->m_createdLine = corvane::createdLine(network.created, network.createdBy);
    state->m_updatedLine = corvane::updatedLine(network.updated, network.updatedBy);
    return state;
}

ScreenRequest NetworkDialogState::request() {
    ScreenRequest request;
    request.name = m_editing ? QStringLiteral("EditNetworkDialog") : QStringLiteral("AddNetworkDialog");
    request.page = kNetworkDialogPage;
    // The page gets a bare pointer, so this object must stay alive while the page is shown.
    request.properties.insert(QStringLiteral("dialogState"), QVariant::fromValue<QObject*>(this));
    return request;
}

QString NetworkDialogState::title() const {
    return m_editing ? QStringLiteral("edit network") : QStringLiteral("add network");
}

QString NetworkDialogState::confirmText() const {
    // Also the dialog's result: confirm() closes with this text and the opener compares against
    // it, so both sides have to take it from here.
    return m_editing ? QStringLiteral("save") : QStringLiteral("add");
}

void NetworkDialogState::setName(const QString& text) {
    // The edit dialog shows the name without letting it change.
    if (m_editing)
        return;
    m_name = text;
    // From the first edit on, nameError() reports; before that an untouched empty field shows no
    // message.
    m_nameChecked = true;
    emit fieldsChanged();
}

void NetworkDialogState::setDescription(const QString& text) {
    m_description = text;
    emit fieldsChanged();
}

void NetworkDialogState::setSubnet(const QString& text) {
    m_subnet = text;
    emit fieldsChanged();
}

void NetworkDialogState::setMtuText(const QString& text) {
    m_mtuText = text;
    emit fieldsChanged();
}

void NetworkDialogState::setUserEndpoints(bool on) {
    m_userEndpoints = on;
    emit fieldsChanged();
}

void NetworkDialogState::setOnlyEndpoints(bool on) {
    m_onlyEndpoints = on;
    emit fieldsChanged();
}

QString NetworkDialogState::nameError() const {
    return !m_editing && m_nameChecked ? networkNameError(m_name) : QString();
}

std::int64_t NetworkDialogState::mtu() const {
    bool ok = false;
    // Empty text or text such as "14a" fails to parse and counts as 0; "1400" gives 1400.
    const std::int64_t number = m_mtuText.toLongLong(&ok);
    return ok ? number : 0;
}

QStringList NetworkDialogState::subnetList() const {
    QStringList list;
    // Splitting an empty text would give one empty part, and the record would then hold an empty
    // subnet instead of none.
    if (m_subnet.isEmpty())
        return list;
    for (const QString& part : m_subnet.split(QLatin1Char(',')))
        list.append(part.trimmed());
    return list;
}

void NetworkDialogState::chooseDns(int index) {
    if (m_dns.choose(index))
        emit fieldsChanged();
}

void NetworkDialogState::typeDns(const QString& text) {
    // Taken before the text is applied, because typing can change the menu's entries; the menu is
    // told only when its names differ.
    const QStringList names = m_dns.names();
    // Text that names no addresses never fails the dialog: the choice stays.
    m_dns.type(text);
    if (m_dns.names() != names)
        emit dnsChoicesChanged();
    emit fieldsChanged();
}

void NetworkDialogState::confirm() {
    if (!m_editing) {
        // Set before the signal, so that the view finds the message when it reads nameError()
        // again. A failing name leaves the dialog open.
        m_nameChecked = true;
        emit fieldsChanged();
        if (!networkNameError(m_name).isEmpty())
            return;
    }
    close(confirmText());
}

} // namespace corvane
