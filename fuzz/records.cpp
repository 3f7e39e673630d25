// The records read from the account service and from the settings file. The
// first byte picks the reader; the rest is the JSON text. A record that reads
// must write in the form it came in and read back the same.

#include "fuzz_common.h"

#include "models/account.h"
#include "models/auth.h"
#include "models/device.h"
#include "models/json_codec.h"
#include "models/json_stream.h"
#include "models/message.h"
#include "models/network.h"
#include "models/server.h"
#include "models/service.h"
#include "models/settings.h"
#include "models/subscription.h"
#include "models/updates.h"
#include "models/vpn.h"
#include "models/vpn_config.h"
#include "utilities/exceptions.h"

#include <string>

using namespace corvane;

namespace {

template <typename T> void roundTrip(const Ptr<T>& record) {
    if (!record)
        fuzz::fail("a read gave no record");
    const QByteArray written = encodeJson(record->toJson(JsonForm::Wire));
    Ptr<T> again;
    try {
        again = parseRecord<T>(written);
    } catch (const Exception&) {
        fuzz::fail("a written record does not read back");
    }
    fuzz::require(encodeJson(again->toJson(JsonForm::Wire)) == written, "a record reads back changed");
}

// What a read gives: the records as written, or the failure text.
template <typename Read> std::string outcome(Read read) {
    try {
        return read();
    } catch (const Exception& e) {
        return "fails: " + e.text().toStdString();
    }
}

// The records read from the parser's events must be those of the tree, and
// a text refused must be refused with the tree's text.
template <typename T> void sameAsTree(const QByteArray& text) {
    const auto events = outcome([&] { return readRecordText<T>(text)->toJson().dump(); });
    const auto tree = outcome([&] { return parseRecord<T>(text)->toJson().dump(); });
    fuzz::require(events == tree, "the event reader and the tree reader differ");
}

template <typename T> void sameListAsTree(const QByteArray& text) {
    const auto dump = [](const RecordList<T>& records) {
        std::string out;
        for (const Ptr<T>& record : records)
            out += record->toJson().dump() + "\n";
        return out;
    };
    const auto events = outcome([&] { return dump(readRecordListText<T>(text)); });
    const auto tree = outcome([&] { return dump(parseRecordList<T>(text)); });
    fuzz::require(events == tree, "the event reader and the tree reader differ");
}

template <typename T> void one(const QByteArray& text) {
    sameAsTree<T>(text);
    roundTrip(parseRecord<T>(text));
}

template <typename T> void list(const QByteArray& text) {
    sameListAsTree<T>(text);
    for (const Ptr<T>& record : parseRecordList<T>(text))
        roundTrip(record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const QByteArray text = fuzz::bytesOf(data + 1, size - 1);
    try {
        switch (data[0] % 17) {
        case 0: one<Message>(text); break;
        case 1: one<Device>(text); break;
        case 2: list<Device>(text); break;
        case 3: one<VPN>(text); break;
        case 4: list<VPN>(text); break;
        case 5: one<VPNConfig>(text); break;
        case 6: one<Settings>(text); break;
        case 7: one<Network>(text); break;
        case 8: list<Network>(text); break;
        case 9: one<Service>(text); break;
        case 10: list<Service>(text); break;
        case 11: list<Server>(text); break;
        case 12: list<Subscription>(text); break;
        case 13: one<Account>(text); break;
        case 14: parseUpdatesInfo(QString::fromUtf8(text)); break;
        case 15: parseAuth(QString::fromUtf8(text)); break;
        case 16: list<Account>(text); break;
        }
    } catch (const Exception&) {
    }
    return 0;
}
