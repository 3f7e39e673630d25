/*
 * Keeps the choices made in a dialog that adds a service. The view gets lists of texts and hands
 * back positions in them, which the chosen methods turn into records or an empty result. Each
 * accepted choice and confirm() go through changed(), which turns on the error texts and signals
 * the view. confirm() creates nothing itself: it emits addRequested(), and finish() then takes the
 * outcome and closes the dialog.
 */
#include "screens/services/add_service_dialog_state.h"

#include <QJSEngine>
#include <QVariantMap>

namespace corvane {

AddServiceDialogState::AddServiceDialogState(QList<RegionEntry> regions, RecordList<Network> candidates,
                                             QObject* parent)
    : ScreenState(parent), m_regions(std::move(regions)), m_candidates(std::move(candidates)) {
    // The screen that opens the dialog owns its state; QML only borrows it.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
}

ScreenRequest AddServiceDialogState::request() {
    ScreenRequest request;
    request.name = QStringLiteral("AddServiceDialog");
    request.page = kAddServiceDialogPage;
    request.dialog = true;
    // The page gets a bare pointer, so this state must outlive it.
    request.properties.insert(QStringLiteral("dialogState"), QVariant::fromValue<QObject*>(this));
    return request;
}

QVariantList AddServiceDialogState::regionRows() const {
    QVariantList rows;
    // Headings get a row too, so a row's position is also its index in m_regions, as
    // chooseRegion() expects.
    for (const auto& entry : m_regions) {
        QVariantMap row;
        row.insert(QStringLiteral("text"), entry.text());
        row.insert(QStringLiteral("heading"), entry.isHeading());
        rows.append(row);
    }
    return rows;
}

QStringList AddServiceDialogState::serviceTypeLabels() const {
    QStringList labels;
    for (const auto& type : serviceTypes())
        labels.append(type.description);
    return labels;
}

QStringList AddServiceDialogState::dnsNames() const {
    QStringList names;
    for (const auto& item : dnsItems())
        names.append(item->name);
    return names;
}

QStringList AddServiceDialogState::networkNames() const {
    QStringList names;
    if (hasPlaceholder())
        names.append(kUseCustomNetwork);
    // A network without a name still adds an empty entry; skipping it would shift the positions
    // chosenNetwork() counts on.
    for (const auto& network : m_candidates)
        names.append(network->netName.value_or(QString()));
    return names;
}

void AddServiceDialogState::setAdvancedOpen(bool open) {
    if (m_advancedOpen == open)
        return;
    m_advancedOpen = open;
    emit fieldsChanged();
}

QString AddServiceDialogState::regionError() const {
    return m_checked && !chosenServer() ? QStringLiteral("select a location") : QString();
}

QString AddServiceDialogState::serviceTypeError() const {
    // A closed advanced section gives no error, so a missing type doesn't stop confirm() then.
    return m_checked && m_advancedOpen && !chosenServiceType() ? QStringLiteral("select a service type")
                                                               : QString();
}

QString AddServiceDialogState::dnsError() const {
    return m_checked && m_advancedOpen && !chosenDns() ? QStringLiteral("select a dns provider") : QString();
}

Ptr<Server> AddServiceDialogState::chosenServer() const {
    if (m_regionIndex < 0 || m_regionIndex >= m_regions.size())
        return nullptr;
    const RegionEntry& entry = m_regions.at(m_regionIndex);
    // An entry without a server counts as no choice, and regionError() reports it.
    return entry.server ? entry.server->value : nullptr;
}

std::optional<ServiceType> AddServiceDialogState::chosenServiceType() const {
    if (m_serviceTypeIndex < 0 || m_serviceTypeIndex >= serviceTypes().size())
        return std::nullopt;
    return serviceTypes().at(m_serviceTypeIndex);
}

std::shared_ptr<const DnsItem> AddServiceDialogState::chosenDns() const {
    if (m_dnsIndex < 0 || m_dnsIndex >= dnsItems().size())
        return nullptr;
    return dnsItems().at(m_dnsIndex);
}

Ptr<Network> AddServiceDialogState::chosenNetwork() const {
    // Entry 0 is "Use custom network": a new network, as with no choice.
    const int at = m_networkIndex - 1;
    // With the placeholder and two candidates, index 2 gives at = 1, the second candidate; index 0
    // gives -1 and so null.
    if (!hasPlaceholder() || at < 0 || at >= m_candidates.size())
        return nullptr;
    return m_candidates.at(at);
}

void AddServiceDialogState::changed() {
    m_checked = true;
    emit fieldsChanged();
}

void AddServiceDialogState::chooseRegion(int index) {
    // Tapping a heading keeps the earlier choice.
    if (index < 0 || index >= m_regions.size() || m_regions.at(index).isHeading())
        return;
    m_regionIndex = index;
    changed();
}

void AddServiceDialogState::chooseServiceType(int index) {
    if (index < 0 || index >= serviceTypes().size())
        return;
    m_serviceTypeIndex = index;
    changed();
}

void AddServiceDialogState::chooseDns(int index) {
    if (index < 0 || index >= dnsItems().size())
        return;
    m_dnsIndex = index;
    changed();
}

void AddServiceDialogState::chooseNetwork(int index) {
    // The bound includes the placeholder: with two candidates after it, 0 to 2 are accepted.
    if (index < 0 || index >= networkNames().size())
        return;
    m_networkIndex = index;
    changed();
}

void AddServiceDialogState::confirm() {
    // Must come before the test below: the error texts are empty while m_checked is false, so a
    // missing region would pass.
    changed();
    if (m_creating || !regionError().isEmpty() || !serviceTypeError().isEmpty() || !dnsError().isEmpty())
        return;
    emit addRequested();
}

void AddServiceDialogState::finish(bool created) {
    m_creating = false;
    // Set before close(), so that code run by the closing already sees the outcome.
    m_created = created;
    close(QStringLiteral("add"));
}

} // namespace corvane
