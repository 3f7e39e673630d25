#pragma once

#include "models/vpn_config.h"

namespace corvane {

// This computer's status record, as the status poll returns it and as the
// settings file holds it.
struct Message {
    Opt<QString> eTag;
    Opt<QString> version;
    Opt<QString> name;
    Opt<QString> id;
    Ptr<Device> device;
    RecordList<VPNConfig> config;

    template <typename V, typename S> static void fields(V& v, S& s) {
        v("eTag", s.eTag, Rule::Optional);
        v("version", s.version, Rule::Optional);
        v("name", s.name, Rule::Optional);
        v("id", s.id, Rule::Required);
        v("device", s.device, Rule::Required);
        v("config", s.config, Rule::Required);
    }

    static Ptr<Message> fromJson(const nlohmann::json& object);
    OrderedJson toJson(JsonForm form = JsonForm::Wire) const;
    // A deep copy, except that the copied memberships share their Settings
    // records with the source.
    static Ptr<Message> copy(const Message& other);
};

Ptr<Message> parseMessage(const QString& text);
Ptr<Message> parseMessage(const QByteArray& utf8);
QCoro::Task<Ptr<Message>> decodeMessageInBackground(QString text);

} // namespace corvane
