/*
 * Turns JSON text into the program's records and back. The list and record parsers convert the
 * text to UTF-8 and leave the work to the shared stream readers, which are chosen by record type.
 * Update information goes another way: its text is decoded to a JSON tree first, then read by its
 * own fromJson. Subscription's expiry rule is here too.
 */
#include "models/account.h"
#include "models/json_stream.h"
#include "models/network.h"
#include "models/server.h"
#include "models/service.h"
#include "models/subscription.h"

namespace corvane {

CORVANE_DEFINE_JSON(Policies)
CORVANE_DEFINE_JSON(Network)
CORVANE_DEFINE_JSON(Service)
CORVANE_DEFINE_JSON(Server)
CORVANE_DEFINE_JSON(Account)
CORVANE_DEFINE_JSON(Subscription)

void Subscription::markExpired(const DateTime& now) {
    // Only an active subscription with an end date can change. The comparison is strict: one that
    // expires at microsecond 1000 is still active at 1000 and expired at 1001.
    if (status == QLatin1String("active") && expires && expires->toUtcMicros() < now.toUtcMicros())
        status = QStringLiteral("expired");
}

// The text readers take the fast path of json_stream.h first: the list
// answers of a large account hold every membership of every network.
Ptr<Network> parseNetwork(const QString& text) { return readRecordText<Network>(text.toUtf8()); }
RecordList<Network> parseNetworkList(const QString& text) { return readRecordListText<Network>(text.toUtf8()); }
Ptr<Service> parseService(const QString& text) { return readRecordText<Service>(text.toUtf8()); }
RecordList<Service> parseServiceList(const QString& text) { return readRecordListText<Service>(text.toUtf8()); }
RecordList<Server> parseServerList(const QString& text) { return readRecordListText<Server>(text.toUtf8()); }
RecordList<Subscription> parseSubscriptionList(const QString& text) {
    return readRecordListText<Subscription>(text.toUtf8());
}
RecordList<Account> parseAccountList(const QString& text) { return readRecordListText<Account>(text.toUtf8()); }

} // namespace corvane

#include "models/updates.h"

namespace corvane {

UpdatesInfo UpdatesInfo::fromJson(const nlohmann::json& object) {
    // A list, a number or null at the top level throws before any key is read.
    if (!object.is_object())
        throw Exception(QStringLiteral("UpdatesInfo: not a JSON object"));
    Opt<QString> version;
    Opt<QString> url;
    JsonReader reader(object, "UpdatesInfo");
    reader("version", version, Rule::Optional);
    reader("url", url, Rule::Optional);
    // A missing key becomes an empty string, so toJson() later writes it as "" and does not leave
    // it out.
    return UpdatesInfo{version.value_or(QString()), url.value_or(QString())};
}

OrderedJson UpdatesInfo::toJson() const {
    return OrderedJson{{"version", version.toStdString()}, {"url", url.toStdString()}};
}

UpdatesInfo parseUpdatesInfo(const QString& text) { return UpdatesInfo::fromJson(decodeJson(text)); }

} // namespace corvane
