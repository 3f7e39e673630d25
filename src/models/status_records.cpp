/*
 * Implements reading, writing and copying for the records that make up a Message. Text goes
 * through readRecordText() or readRecordListText(), while JSON objects already parsed go through
 * fromJson(). The copy functions call each other down the tree, from Message to its device and
 * configs and on to their memberships.
 */
#include "models/message.h"
#include "models/json_stream.h"

namespace corvane {

Ptr<Settings> Settings::fromJson(const nlohmann::json& object) { return readRecord<Settings>(object, "Settings"); }

// Written out by hand because Settings alone here needs a step after writeRecord(). Only the
// SettingsFile form blanks the key; other forms keep what the record holds.
OrderedJson Settings::toJson(JsonForm form) const {
    OrderedJson out = writeRecord(*this, form);
    // The settings file never holds a private key.
    if (form == JsonForm::SettingsFile)
        out["privateKey"] = "";
    return out;
}

Ptr<Settings> Settings::empty() {
    // Designated initializers must follow the order of declaration. Members left out, such as
    // table, stay null.
    return std::make_shared<Settings>(Settings{.privateKey = "",
                                               .publicKey = "",
                                               .presharedKey = "",
                                               .allowedIPs = QStringList(),
                                               .address = QStringList(),
                                               .dns = QStringList(),
                                               .persistentKeepalive = 0,
                                               .listenPort = 0,
                                               .endpoint = "",
                                               .mtu = 0});
}

CORVANE_DEFINE_JSON(VPN)
CORVANE_DEFINE_JSON(Device)
CORVANE_DEFINE_JSON(VPNConfig)
CORVANE_DEFINE_JSON(Message)

// The plain copies below take over scalars, lists of strings and the shared
// Settings records; the nested records are copied one by one.
Ptr<VPN> VPN::copy(const VPN& other) {
    // The copy constructor duplicates the list but not the records its pointers name, so the loop
    // replaces each pointer.
    auto out = std::make_shared<VPN>(other);
    if (out->devices) {
        for (auto& device : *out->devices)
            device = device ? Device::copy(*device) : nullptr;
    }
    return out;
}

// Calls VPN::copy(), which calls back here for nested devices. The recursion ends at records
// without such lists, so the records must not form a cycle.
Ptr<Device> Device::copy(const Device& other) {
    auto out = std::make_shared<Device>(other);
    if (out->vpns) {
        for (auto& vpn : *out->vpns)
            vpn = vpn ? VPN::copy(*vpn) : nullptr;
    }
    return out;
}

Ptr<VPNConfig> VPNConfig::copy(const VPNConfig& other) {
    auto out = std::make_shared<VPNConfig>(other);
    for (auto& vpn : out->vpns)
        vpn = vpn ? VPN::copy(*vpn) : nullptr;
    return out;
}

Ptr<Message> Message::copy(const Message& other) {
    auto out = std::make_shared<Message>(other);
    // Until this line the new message still points at the source's device.
    out->device = other.device ? Device::copy(*other.device) : nullptr;
    for (auto& config : out->config)
        config = config ? VPNConfig::copy(*config) : nullptr;
    return out;
}

// The text readers take the fast path of json_stream.h first.
Ptr<Message> parseMessage(const QByteArray& utf8) { return readRecordText<Message>(utf8); }
Ptr<Message> parseMessage(const QString& text) { return readRecordText<Message>(text.toUtf8()); }
Ptr<Device> parseDevice(const QString& text) { return readRecordText<Device>(text.toUtf8()); }
RecordList<Device> parseDeviceList(const QString& text) { return readRecordListText<Device>(text.toUtf8()); }
Ptr<VPN> parseVpn(const QString& text) { return readRecordText<VPN>(text.toUtf8()); }
RecordList<VPN> parseVpnList(const QString& text) { return readRecordListText<VPN>(text.toUtf8()); }

// Takes the text by value, so the coroutine owns it and does not depend on the caller's string
// while suspended.
QCoro::Task<Ptr<Message>> decodeMessageInBackground(QString text) {
    co_return co_await safeCompute([](const QString& t) { return parseMessage(t.toUtf8()); }, std::move(text));
}

} // namespace corvane
