#include "models/account.h"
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
    if (status == QLatin1String("active") && expires && expires->toUtcMicros() < now.toUtcMicros())
        status = QStringLiteral("expired");
}

Ptr<Network> parseNetwork(const QString& text) { return parseRecord<Network>(text.toUtf8()); }
RecordList<Network> parseNetworkList(const QString& text) { return parseRecordList<Network>(text.toUtf8()); }
Ptr<Service> parseService(const QString& text) { return parseRecord<Service>(text.toUtf8()); }
RecordList<Service> parseServiceList(const QString& text) { return parseRecordList<Service>(text.toUtf8()); }
RecordList<Server> parseServerList(const QString& text) { return parseRecordList<Server>(text.toUtf8()); }
RecordList<Subscription> parseSubscriptionList(const QString& text) {
    return parseRecordList<Subscription>(text.toUtf8());
}

QCoro::Task<Ptr<Network>> decodeNetworkInBackground(QString text) {
    return decodeRecordInBackground<Network>(std::move(text));
}
QCoro::Task<RecordList<Network>> decodeNetworkListInBackground(QString text) {
    return decodeRecordListInBackground<Network>(std::move(text));
}
QCoro::Task<Ptr<Service>> decodeServiceInBackground(QString text) {
    return decodeRecordInBackground<Service>(std::move(text));
}
QCoro::Task<RecordList<Service>> decodeServiceListInBackground(QString text) {
    return decodeRecordListInBackground<Service>(std::move(text));
}
QCoro::Task<RecordList<Server>> decodeServerListInBackground(QString text) {
    return decodeRecordListInBackground<Server>(std::move(text));
}
QCoro::Task<RecordList<Subscription>> decodeSubscriptionListInBackground(QString text) {
    return decodeRecordListInBackground<Subscription>(std::move(text));
}

} // namespace corvane

#include "models/updates.h"

namespace corvane {

UpdatesInfo UpdatesInfo::fromJson(const nlohmann::json& object) {
    if (!object.is_object())
        throw Exception(QStringLiteral("UpdatesInfo: not a JSON object"));
    Opt<QString> version;
    Opt<QString> url;
    JsonReader reader(object, "UpdatesInfo");
    reader("version", version, Rule::Optional);
    reader("url", url, Rule::Optional);
    return UpdatesInfo{version.value_or(QString()), url.value_or(QString())};
}

OrderedJson UpdatesInfo::toJson() const {
    return OrderedJson{{"version", version.toStdString()}, {"url", url.toStdString()}};
}

UpdatesInfo parseUpdatesInfo(const QString& text) { return UpdatesInfo::fromJson(decodeJson(text)); }

QCoro::Task<UpdatesInfo> decodeUpdatesInfoInBackground(QString text) {
    co_return co_await safeCompute(&parseUpdatesInfo, std::move(text));
}

} // namespace corvane
