/*
 * Checks how the program's records are read from JSON, copied and written back. The cases take
 * valid fixtures, change single values or wrap them in hostile text, and compare what the writer
 * makes of the result. Many records can be read in two ways, straight from the parser's events or
 * through a JSON tree, and both have to give the same record or the same failure text. The rest
 * covers the form used for the settings file, the nesting bounds, the dates and decoding in the
 * background.
 */
#include "fixtures/records.h"

#include "models/account.h"
#include "models/auth.h"
#include "models/config.h"
#include "models/json_stream.h"
#include "models/message.h"
#include "models/network.h"
#include "models/server.h"
#include "models/service.h"
#include "models/subscription.h"
#include "models/updates.h"
#include "utilities/background.h"

#include "fixtures/await.h"
#include <QTest>

using namespace corvane;
using fixtures::Json;

namespace {

// Reads `input` as a record of `kind` and gives back what its writer makes.
Json roundTrip(const QString& kind, const Json& input) {
    const QString text = QString::fromStdString(input.dump());
    // The ordered type keeps keys in the order in which the writer adds them, so a comparison of
    // the dumped text also covers the key order.
    OrderedJson out;
    if (kind == "Message")
        out = parseMessage(text)->toJson();
    else if (kind == "Device")
        out = parseDevice(text)->toJson();
    else if (kind == "VPN")
        out = parseVpn(text)->toJson();
    else if (kind == "Network")
        out = parseNetwork(text)->toJson();
    else if (kind == "Service")
        out = parseService(text)->toJson();
    else if (kind == "ServerList") {
        out = OrderedJson::array();
        for (const auto& s : parseServerList(text))
            out.push_back(s->toJson());
    } else if (kind == "Account")
        out = Account::fromJson(nlohmann::json::parse(input.dump()))->toJson();
    else
        qFatal("unknown kind");
    return out;
}

// What reading `text` as a record of `kind` gives: the record as its writer
// writes it, or "fails: " and the failure text. With `tree`, the text is read
// through the JSON tree alone, without the readers' faster path.
QString outcome(const QString& kind, const QByteArray& text, bool tree) {
    // A list is written element by element into an array, so that both ways of reading a list can
    // be compared as one text.
    const auto written = [](const auto& records) {
        OrderedJson out = OrderedJson::array();
        for (const auto& record : records)
            out.push_back(record->toJson());
        return out;
    };
    // The program's own Exception is turned into text. Another exception type is not caught here
    // and would fail the case instead of passing as a refused input.
    try {
        OrderedJson out;
        if (kind == "Message")
            out = (tree ? parseRecord<Message>(text) : readRecordText<Message>(text))->toJson();
        else if (kind == "Device")
            out = (tree ? parseRecord<Device>(text) : readRecordText<Device>(text))->toJson();
        else if (kind == "VPN")
            out = (tree ? parseRecord<VPN>(text) : readRecordText<VPN>(text))->toJson();
        else if (kind == "DeviceList")
            out = written(tree ? parseRecordList<Device>(text) : readRecordListText<Device>(text));
        else if (kind == "Network")
            out = (tree ? parseRecord<Network>(text) : readRecordText<Network>(text))->toJson();
        else if (kind == "NetworkList")
            out = written(tree ? parseRecordList<Network>(text) : readRecordListText<Network>(text));
        else if (kind == "Service")
            out = (tree ? parseRecord<Service>(text) : readRecordText<Service>(text))->toJson();
        else if (kind == "ServerList")
            out = written(tree ? parseRecordList<Server>(text) : readRecordListText<Server>(text));
        else if (kind == "Account")
            out = (tree ? parseRecord<Account>(text) : readRecordText<Account>(text))->toJson();
        else if (kind == "AccountList")
            out = written(tree ? parseRecordList<Account>(text) : readRecordListText<Account>(text));
        else
            qFatal("unknown kind");
        // A record is written as an object and a list as an array, so a success begins with a
        // brace or bracket and cannot be mistaken for the "fails: " text below.
        return QString::fromStdString(out.dump());
    } catch (const Exception& e) {
        return "fails: " + e.text();
    }
}

// Gives valid records that the cases then damage in one place. The kinds ending in List give
// arrays; ServerList has two elements, so that a pointer such as /1/portMin exists.
Json fixtureOf(const QString& kind) {
    if (kind == "Message")
        return fixtures::message();
    if (kind == "Device")
        return fixtures::device("dev0");
    if (kind == "VPN")
        return fixtures::vpn("vpn1", "dev0", "home");
    if (kind == "Network")
        return fixtures::network();
    if (kind == "Service")
        return fixtures::service();
    if (kind == "ServerList")
        return Json::array({fixtures::server("a"), fixtures::server("b")});
    if (kind == "Account")
        return fixtures::account();
    if (kind == "DeviceList")
        return Json::array({fixtures::device("a")});
    if (kind == "NetworkList") {
        // The networks screen's answer: each network with its members.
        Json home = fixtures::network("home");
        home["vpns"] = Json::array({fixtures::vpn("v1", "d1", "home"), fixtures::vpn("v2", "d2", "home")});
        return Json::array({home, fixtures::network("lab")});
    }
    if (kind == "AccountList")
        return Json::array({fixtures::account()});
    qFatal("unknown kind");
}

// A chain of `levels` devices, each holding the next through one membership,
// built in memory: deeper than any parsed text can make it.
Ptr<Device> deviceChain(int levels) {
    // The fixtures use the ordered JSON type and fromJson is given the plain one; dumping and
    // parsing again converts between them.
    const auto read = [](const Json& json) { return nlohmann::json::parse(json.dump()); };
    Ptr<Device> top = Device::fromJson(read(fixtures::device("d0")));
    // The chain is built from the innermost device outwards, without recursion. `levels` counts
    // devices and memberships together, and each turn adds one of both: 31 gives 15 turns, which
    // is 16 devices and 15 memberships. An even number comes out one higher, as 32 gives 33.
    for (int i = 1; i < levels; i += 2) {
        auto vpn = VPN::fromJson(read(fixtures::vpn("v", "d", "n")));
        vpn->devices = RecordList<Device>{top};
        top = Device::fromJson(read(fixtures::device("d")));
        top->vpns = RecordList<VPN>{vpn};
    }
    return top;
}

// The JSON tree of deviceChain(levels), built without a parse.
nlohmann::json deviceChainJson(int levels) {
    nlohmann::json top = nlohmann::json::parse(fixtures::device("d0").dump());
    for (int i = 1; i < levels; i += 2) {
        nlohmann::json vpn = nlohmann::json::parse(fixtures::vpn("v", "d", "n").dump());
        // The chain so far is moved into the new membership, so it isn't copied again for each
        // level. `top` gets a new value on the next line before it is read again.
        vpn["devices"] = nlohmann::json::array({std::move(top)});
        top = nlohmann::json::parse(fixtures::device("d").dump());
        top["vpns"] = nlohmann::json::array({std::move(vpn)});
    }
    return top;
}

// Runs one of the text parsers on `text`.
void parseWith(const QString& parser, const QString& text) {
    // The results are dropped, because the callers want to know just whether and how the parser
    // throws. In the background case await brings the worker's exception back to this thread.
    if (parser == "message")
        parseMessage(text);
    else if (parser == "device")
        parseDevice(text);
    else if (parser == "deviceList")
        parseDeviceList(text);
    else if (parser == "vpnList")
        parseVpnList(text);
    else if (parser == "network")
        parseNetwork(text);
    else if (parser == "networkList")
        parseNetworkList(text);
    else if (parser == "accountList")
        parseAccountList(text);
    else if (parser == "serverList")
        parseServerList(text);
    else if (parser == "json")
        parseJson<nlohmann::json>(text);
    else if (parser == "config")
        parseConfig(text);
    else if (parser == "auth")
        parseAuth(text);
    else if (parser == "updates")
        parseUpdatesInfo(text);
    else if (parser == "message in background")
        fixtures::await(decodeMessageInBackground(text));
    else
        qFatal("unknown parser");
}

} // namespace

class TstRecords : public QObject {
    Q_OBJECT

private slots:
    // Every fixture reads and writes back exactly, keys in order.
    void roundTripIsExact_data() {
        QTest::addColumn<QString>("kind");
        // The list is limited to the kinds that roundTrip knows; another name would end the
        // program in its qFatal.
        for (const char* kind : {"Message", "Device", "VPN", "Network", "Service", "ServerList", "Account"})
            QTest::addRow("%s", kind) << QString::fromLatin1(kind);
    }
    void roundTripIsExact() {
        QFETCH(QString, kind);
        const Json input = fixtureOf(kind);
        // The dumped texts are compared and not the trees, so a key written in another place fails
        // too.
        QCOMPARE(QString::fromStdString(roundTrip(kind, input).dump()), QString::fromStdString(input.dump()));
    }

    // One value changed in a valid record: the read fails, or the value is
    // written back as `written`.
    void strictReading_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("pointer");
        QTest::addColumn<QString>("value"); // JSON text, or "absent" to remove the key
        QTest::addColumn<QString>("written"); // JSON text written back, or "fails"

        // Points into the second config's third membership, so these rows show that the strict
        // rules reach nested records and not just the first of a list.
        const QString cur = "/config/1/vpns/2/current";
        QTest::addRow("message id absent") << "Message" << "/id" << "absent" << "fails";
        QTest::addRow("message id null") << "Message" << "/id" << "null" << "fails";
        QTest::addRow("message id number") << "Message" << "/id" << "5" << "fails";
        // Missing keys fall into three groups: a required one such as id fails, an optional one
        // such as eTag is written back as null, and an optional list such as dns or tags comes
        // back as an empty list.
        QTest::addRow("message eTag absent") << "Message" << "/eTag" << "absent" << "null";
        QTest::addRow("message config object") << "Message" << "/config" << "{}" << "fails";
        QTest::addRow("nested endpoint absent") << "Message" << cur + "/endpoint" << "absent" << "fails";
        QTest::addRow("nested endpoint null") << "Message" << cur + "/endpoint" << "null" << "fails";
        // A fraction is cut towards zero and not rounded: 51820.9 gives 51820, and -3.7 gives -3.
        QTest::addRow("listenPort fraction") << "Message" << cur + "/listenPort" << "51820.9" << "51820";
        QTest::addRow("listenPort negative fraction") << "Message" << cur + "/listenPort" << "-3.7" << "-3";
        QTest::addRow("listenPort string") << "Message" << cur + "/listenPort" << "\"51820\"" << "fails";
        QTest::addRow("dns absent") << "Message" << cur + "/dns" << "absent" << "[]";
        QTest::addRow("allowedIPs null element") << "Message" << cur + "/allowedIPs" << "[null]" << "fails";
        QTest::addRow("address number element") << "Message" << cur + "/address" << "[1]" << "fails";
        // Here the pointer names a key that the fixture lacks, so the assignment adds it. The
        // record still reads, and "absent" says that the writer leaves the key out.
        QTest::addRow("unknown key ignored") << "Message" << "/Extra" << "1" << "absent";
        // The correctly spelled endpoint is still there, so the record is complete; the other
        // spelling counts as an unknown key.
        QTest::addRow("key case matters") << "Message" << cur + "/EndPoint" << "\"x\"" << "absent";

        QTest::addRow("device tags absent") << "Device" << "/tags" << "absent" << "[]";
        QTest::addRow("device tags null") << "Device" << "/tags" << "null" << "[]";
        // Unlike tags, a missing vpns list stays null, so "not sent" remains different from
        // "empty".
        QTest::addRow("device vpns absent") << "Device" << "/vpns" << "absent" << "null";
        QTest::addRow("device enable string") << "Device" << "/enable" << "\"true\"" << "fails";
        QTest::addRow("device created bad date") << "Device" << "/created" << "\"yesterday\"" << "fails";
        // A time with an offset is converted to UTC: 12:30 minus 2:30 is 10:00, written with a Z.
        QTest::addRow("device created offset") << "Device" << "/created" << "\"2024-03-01T12:30:00+02:30\""
                                               << "\"2024-03-01T10:00:00.000Z\"";
        // A time without a zone stays local, and is written back without a Z.
        QTest::addRow("device lastSeen local") << "Device" << "/lastSeen" << "\"2024-03-01T10:00:00\""
                                               << "\"2024-03-01T10:00:00.000\"";
        QTest::addRow("device vpns bad member") << "Device" << "/vpns" << "[{\"id\":\"x\"}]" << "fails";

        QTest::addRow("vpn complete absent") << "VPN" << "/complete" << "absent" << "false";
        QTest::addRow("vpn complete null") << "VPN" << "/complete" << "null" << "false";
        QTest::addRow("vpn current null") << "VPN" << "/current" << "null" << "null";
        QTest::addRow("vpn tags absent") << "VPN" << "/tags" << "absent" << "[]";
        QTest::addRow("vpn failover absent") << "VPN" << "/failover" << "absent" << "fails";

        QTest::addRow("network default null") << "Network" << "/default" << "null" << "null";
        QTest::addRow("network default no endpoint") << "Network" << "/default/endpoint" << "absent" << "fails";
        QTest::addRow("network policies absent") << "Network" << "/policies" << "absent" << "fails";
        QTest::addRow("network created null") << "Network" << "/created" << "null" << "null";

        // Server ports are stricter than listenPort: the number has to be written as an integer.
        // 51820.0 and 5e4 are whole numbers, but JSON parses them as floating point, so they fail.
        QTest::addRow("server portMin integer") << "ServerList" << "/1/portMin" << "51821" << "51821";
        QTest::addRow("server portMin fraction") << "ServerList" << "/1/portMin" << "51820.0" << "fails";
        QTest::addRow("server portMax exponent") << "ServerList" << "/0/portMax" << "5e4" << "fails";

        // The rule for a date depends on the record: a network may have a null created, a service
        // may not.
        QTest::addRow("service created null") << "Service" << "/created" << "null" << "fails";
        QTest::addRow("service updated absent") << "Service" << "/updated" << "absent" << "fails";
        QTest::addRow("service servicePort fraction") << "Service" << "/servicePort" << "7.5" << "7";

        // These are two different keys with different rules: accountPicture may be missing,
        // picture is required.
        QTest::addRow("account accountPicture absent") << "Account" << "/accountPicture" << "absent" << "null";
        QTest::addRow("account picture absent") << "Account" << "/picture" << "absent" << "fails";
        QTest::addRow("account created absent") << "Account" << "/created" << "absent" << "fails";
    }
    void strictReading() {
        QFETCH(QString, kind);
        QFETCH(QString, pointer);
        QFETCH(QString, value);
        QFETCH(QString, written);

        Json input = fixtureOf(kind);
        const Json::json_pointer at(pointer.toStdString());
        // A pointer names a value, but a key has to be erased from the object that holds it, hence
        // the step to the parent. In the other branch, assigning through the pointer replaces the
        // value or creates the missing key.
        if (value == "absent")
            input[at.parent_pointer()].erase(at.back());
        else
            input[at] = Json::parse(value.toStdString());

        const QByteArray text = QByteArray::fromStdString(input.dump());
        // Both readings are compared first, with their failure texts, so a row also fails if just
        // one of them follows the expected rule.
        QCOMPARE(outcome(kind, text, false), outcome(kind, text, true));
        if (written == "fails") {
            QVERIFY_THROWS_EXCEPTION(Exception, roundTrip(kind, input));
            return;
        }
        const Json out = roundTrip(kind, input);
        // Here "absent" refers to the output: the whole pointer must not be found in what was
        // written.
        if (written == "absent")
            QVERIFY(!out.contains(at));
        else
            QCOMPARE(QString::fromStdString(out.at(at).dump()), written);
    }

    // The status records and the account service's lists are read straight
    // from the parser's events where the text allows; wherever that path could
    // differ from the tree (a repeated key, values passed over, bounds,
    // numbers at the edges, a malformed element of a list) both readings give
    // the same records or the same failure text.
    void eventAndTreeReadingsAgree_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("from"); // the first occurrence in the fixture's text...
        QTest::addColumn<QString>("to");   // ...is replaced by this
        QTest::addColumn<bool>("reads");

        // The record's own braces count as one level. 63 arrays inside a message therefore reach
        // 64, which is still read, and 64 arrays reach 65, which is refused.
        const QString deep63 = QString(63, '[') + QString(63, ']');
        const QString deep64 = QString(64, '[') + QString(64, ']');
        // The inserted pair comes before the record's own id, so the valid value is the last one
        // and wins. In the next row the invalid value is put at the end and the read fails.
        QTest::addRow("repeated key, last valid") << "Message" << "{" << "{\"id\":5," << true;
        QTest::addRow("repeated key, last invalid") << "VPN" << "\"devices\":null}" << "\"devices\":null,\"id\":5}" << false;
        // The first device is an empty object, which would fail on its own. As a later one
        // replaces it, its missing keys must not count.
        QTest::addRow("repeated record key") << "Message" << "{" << "{\"device\":{}," << true;
        QTest::addRow("repeated key with null") << "VPN" << "{" << "{\"id\":null," << true;
        // Unknown values of several shapes are nested here, so a reader that loses count of the
        // brackets while skipping would take the keys that follow for the wrong level.
        QTest::addRow("unknown values passed over")
            << "Message" << "{" << "{\"x\":[{\"a\":[1,{\"b\":null,\"c\":[[]]}]},\"s\",2.5,true,null],\"y\":{}," << true;
        QTest::addRow("unknown value at the nesting bound") << "Message" << "{" << "{\"x\":" + deep63 + "," << true;
        QTest::addRow("unknown value beyond the nesting bound") << "Message" << "{" << "{\"x\":" + deep64 + "," << false;
        // The key is "id" followed by a NUL. A comparison that stops at the NUL would take it for
        // id and fail on the number 5.
        QTest::addRow("key with a NUL") << "VPN" << "{" << "{\"id\\u0000\":5," << true;
        // Mixes escaped characters, a surrogate pair, an escaped quote and one character that is
        // not escaped, as both readers have to decode these to the same text.
        QTest::addRow("escapes and non-ASCII")
            << "VPN" << "\"name\":\"" << "\"name\":\"\\u00e9\\ud83d\\ude00\\n\\\"\u00fc" << true;
        // 9223372036854775808 is 2^63, one more than the largest signed 64-bit integer, so it is
        // refused. The negative number of the same size in the next row still fits.
        QTest::addRow("integer beyond 64 bits") << "VPN" << "\"failover\":0" << "\"failover\":9223372036854775808" << false;
        QTest::addRow("smallest integer") << "VPN" << "\"failover\":0" << "\"failover\":-9223372036854775808" << true;
        QTest::addRow("negative fraction") << "VPN" << "\"failover\":0" << "\"failover\":-2.5" << true;
        QTest::addRow("huge number") << "VPN" << "\"failover\":0" << "\"failover\":1e300" << false;
        QTest::addRow("number for a flag") << "VPN" << "\"complete\":true" << "\"complete\":1" << false;
        // The original value is moved to an unknown key "n", so the text stays valid JSON and the
        // failure comes from the list given for the name.
        QTest::addRow("list for a text") << "VPN" << "\"name\":" << "\"name\":[],\"n\":" << false;
        QTest::addRow("object in a list of texts") << "VPN" << "\"tags\":[]" << "\"tags\":[{}]" << false;
        QTest::addRow("text for a record") << "VPN" << "\"defaultSettings\":null" << "\"defaultSettings\":\"x\"" << false;
        QTest::addRow("record for a list") << "Device" << "\"vpns\":null" << "\"vpns\":{}" << false;
        // The form of this date is right, but February has no 30th day.
        QTest::addRow("bad date") << "Device" << "\"updated\":null" << "\"updated\":\"2024-02-30\"" << false;
        QTest::addRow("null list element") << "DeviceList" << "[" << "[null," << false;
        // Nothing is replaced in this row: the unchanged list has to read in both ways.
        QTest::addRow("list of one") << "DeviceList" << "[" << "[" << true;
        QTest::addRow("top level not a list") << "DeviceList" << "[" << "{\"a\":[" << false;
        // The first object is closed at once and the fixture follows as a second value, so the
        // text is refused although it begins with complete JSON.
        QTest::addRow("trailing text") << "Message" << "{" << "{\"x\":1}{" << false;
        QTest::addRow("not JSON") << "Message" << "{" << "{\"x\":1,,{" << false;

        // A record in a list already sits two levels deep, one for the array and one for the
        // object. So 62 arrays reach the bound of 64 and 63 go beyond it.
        const QString deep62 = QString(62, '[') + QString(62, ']');
        QTest::addRow("networks with their members") << "NetworkList" << "[" << "[" << true;
        QTest::addRow("networks: repeated key") << "NetworkList" << "{" << "{\"netName\":\"b\"," << true;
        QTest::addRow("networks: null element") << "NetworkList" << "[" << "[null," << false;
        QTest::addRow("networks: not a list") << "NetworkList" << "[" << "{\"a\":[" << false;
        // The faulty member is put in front of the valid ones, and it is enough to fail the whole
        // list of networks.
        QTest::addRow("networks: a member without its keys")
            << "NetworkList" << "\"vpns\":[" << "\"vpns\":[{\"id\":\"x\"}," << false;
        QTest::addRow("networks: members as a record") << "NetworkList" << "\"vpns\":null" << "\"vpns\":{}" << false;
        QTest::addRow("networks: a list for the policies")
            << "NetworkList" << "\"policies\":{" << "\"policies\":[],\"p\":{" << false;
        QTest::addRow("networks: a number for the defaults")
            << "NetworkList" << "\"default\":{" << "\"default\":5,\"d\":{" << false;
        QTest::addRow("networks: a member's devices malformed")
            << "NetworkList" << "\"devices\":null" << "\"devices\":[{}]" << false;
        QTest::addRow("networks: unknown value at the nesting bound")
            << "NetworkList" << "{" << "{\"x\":" + deep62 + "," << true;
        QTest::addRow("networks: unknown value beyond the nesting bound")
            << "NetworkList" << "{" << "{\"x\":" + deep63 + "," << false;
        QTest::addRow("networks: trailing text") << "NetworkList" << "[" << "[]," << false;
        QTest::addRow("accounts") << "AccountList" << "[" << "[" << true;
        // The account's null list is replaced by a complete network, so the events' path has to
        // read a list of records inside a record of another list.
        QTest::addRow("accounts: with networks")
            << "AccountList" << "\"networks\":null"
            << "\"networks\":[" + QString::fromStdString(fixtures::network().dump()) + "]" << true;
        QTest::addRow("accounts: bad date") << "AccountList" << "\"created\":\"" << "\"created\":\"x" << false;
        QTest::addRow("accounts: required key null") << "AccountList" << "\"email\":" << "\"email\":null,\"e\":" << false;
        QTest::addRow("accounts: null element") << "AccountList" << "[" << "[null," << false;
    }
    void eventAndTreeReadingsAgree() {
        QFETCH(QString, kind);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, reads);
        const Json fixture = fixtureOf(kind);
        QString text = QString::fromStdString(fixture.dump());
        const qsizetype at = text.indexOf(from);
        // If a fixture changes and no longer contains `from`, the row fails here instead of
        // comparing an unchanged text.
        QVERIFY(at >= 0);
        text.replace(at, from.size(), to);
        const QString events = outcome(kind, text.toUtf8(), false);
        QCOMPARE(events, outcome(kind, text.toUtf8(), true));
        // The agreement alone would also hold if both readings failed for a valid text, so the
        // outcome itself is checked as well.
        QCOMPARE(!events.startsWith("fails: "), reads);
    }

    // The list answers of the screens take the events' path whole, without
    // a second reading through the tree.
    void listAnswersReadFromEvents() {
        const auto text = [](const char* kind) { return QByteArray::fromStdString(fixtureOf(kind).dump()); };
        // What counts is that the events' reader gives a list at all. The contents are compared
        // with the tree's reading in eventAndTreeReadingsAgree.
        QVERIFY(stream::readList<Network>(text("NetworkList")));
        QVERIFY(stream::readList<Account>(text("AccountList")));
        QVERIFY(stream::readList<Device>(text("DeviceList")));
        QVERIFY(stream::readList<Server>(text("ServerList")));
    }

    void dates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written"); // empty: the text is not a date
        QTest::addRow("utc") << "2024-03-01T10:00:00Z" << "2024-03-01T10:00:00.000Z";
        QTest::addRow("local") << "2024-03-01T10:00:00" << "2024-03-01T10:00:00.000";
        // Six digits of a second are kept when the microseconds need them, otherwise three are
        // written: .123456 stays, .120 stays, and a time without a fraction gets .000.
        QTest::addRow("micros") << "2024-03-01T10:00:00.123456Z" << "2024-03-01T10:00:00.123456Z";
        QTest::addRow("millis") << "2024-03-01T10:00:00.120Z" << "2024-03-01T10:00:00.120Z";
        // The seventh digit is dropped and not rounded: .1234567 gives .123456, where rounding
        // would give .123457.
        QTest::addRow("beyond micros") << "2024-03-01T10:00:00.1234567Z" << "2024-03-01T10:00:00.123456Z";
        QTest::addRow("date only") << "2024-03-01" << "2024-03-01T00:00:00.000";
        QTest::addRow("blank and minutes") << "2024-03-01 10:05" << "2024-03-01T10:05:00.000";
        QTest::addRow("hours only") << "2024-03-01T10Z" << "2024-03-01T10:00:00.000Z";
        // An offset is accepted without a colon as well. 23:30 at one hour behind UTC is 00:30 on
        // the next day.
        QTest::addRow("negative offset") << "2024-03-01T23:30:00-0100" << "2024-03-02T00:30:00.000Z";
        QTest::addRow("leap day") << "2024-02-29T00:00:00Z" << "2024-02-29T00:00:00.000Z";
        // 2023 is not a leap year, so the same day that passes for 2024 in the row above is
        // refused.
        QTest::addRow("no leap day") << "2023-02-29T00:00:00Z" << "";
        QTest::addRow("short month") << "2024-3-01" << "";
        QTest::addRow("hour 25") << "2024-03-01T25:00:00Z" << "";
        QTest::addRow("trailing junk") << "2024-03-01T10:00:00Zjunk" << "";
        QTest::addRow("empty fraction") << "2024-03-01T10:00:00.Z" << "";
        QTest::addRow("words") << "yesterday" << "";
    }
    void dates() {
        QFETCH(QString, text);
        QFETCH(QString, written);
        if (written.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(Exception, DateTime::parse(text.toStdString()));
            return;
        }
        QCOMPARE(DateTime::parse(text.toStdString()).toString(), written);
    }

    void localAndUtcTimesCompareAsInstants() {
        // A local time is converted with the process's time zone. With UTC set first, 10:00 local
        // and 10:00Z are the same instant on any machine.
        qputenv("TZ", "UTC");
        const auto local = DateTime::parse("2024-03-01T10:00:00");
        const auto utc = DateTime::parse("2024-03-01T10:00:00Z");
        QCOMPARE(local.toUtcMicros(), utc.toUtcMicros());
        // Equality covers more than the instant: a local and a UTC time are written differently,
        // so they must not count as equal.
        QVERIFY(local != utc); // written back differently
    }

    void messageKeysComeInOrder() {
        const OrderedJson out = parseMessage(QString::fromStdString(fixtures::message().dump()))->toJson();
        QStringList keys;
        for (const auto& [key, value] : out.items())
            keys << QString::fromStdString(key);
        // The order is part of what is checked. The sizes below pin how many keys are written for
        // a device, a membership and its settings, so a key that is added or lost shows up here.
        QCOMPARE(keys, QStringList({"eTag", "version", "name", "id", "device", "config"}));
        QCOMPARE(out["device"].size(), 36u);
        QCOMPARE(out["config"][0]["vpns"][0].size(), 23u);
        QCOMPARE(out["config"][0]["vpns"][0]["current"].size(), 28u);
    }

    void constructedRecordsWriteNulls() {
        // A record built in memory writes null for fields that were not set. Reading is different:
        // there, a missing "complete" becomes false.
        VPN vpn{.id = "v", .enable = false};
        const OrderedJson v = vpn.toJson();
        QVERIFY(v["complete"].is_null());
        QVERIFY(v["current"].is_null());

        Network network{.netName = "home"};
        const OrderedJson n = network.toJson();
        // The network writes its 14 keys although one field was set; unset ones are present with
        // the value null and not left out.
        QCOMPARE(n.size(), 14u);
        QVERIFY(n["id"].is_null());
        QVERIFY(n["policies"].is_null());
        QVERIFY(n["tags"].is_null());
        QVERIFY(n.contains("default"));

        const OrderedJson s = Settings{}.toJson();
        // The same 28 keys as in the settings of a parsed message, so the number of keys does not
        // depend on which values are set.
        QCOMPARE(s.size(), 28u);
        for (const auto& [key, value] : s.items())
            QVERIFY2(value.is_null(), key.c_str());
    }

    void nestedRecordsKeepTheirOrder() {
        const OrderedJson out = parseService(QString::fromStdString(fixtures::service().dump()))->toJson();
        // The network inside the service is compared as text, so its keys have to keep their order
        // in a nested record too.
        QCOMPARE(QString::fromStdString(out["net"].dump()), QString::fromStdString(fixtures::network().dump()));
    }

    void vpnCopySharesSettingsOnly() {
        auto v = parseVpn(QString::fromStdString(fixtures::vpn("v1", "dev0", "home").dump()));
        v->devices = RecordList<Device>{parseDevice(QString::fromStdString(fixtures::device("d").dump()))};
        auto w = VPN::copy(*v);
        // The copy points to the same settings object, so a change made through `w` is seen in
        // `v`. Code that copies a membership and then edits its settings changes both.
        w->current->endpoint = "127.0.0.9:1";
        QCOMPARE(*v->current->endpoint, QString("127.0.0.9:1"));
        // Tags and devices are the copy's own. The new tag must not reach the original, and the
        // device has to be another object with the same name.
        w->tags->append("new");
        QVERIFY(v->tags->isEmpty());
        QVERIFY(w->devices->first() != v->devices->first());
        QCOMPARE(w->devices->first()->name, v->devices->first()->name);
    }

    void messageCopyIsDeep() {
        auto m = parseMessage(QString::fromStdString(fixtures::message().dump()));
        auto m2 = Message::copy(*m);
        // One change is made at each level of the copy, in a membership, in the device and in the
        // list of configs. The original has to show none of them.
        m2->config[0]->vpns[0]->enable = true;
        m2->device->name = "renamed";
        m2->config.removeLast();
        QCOMPARE(m->config[0]->vpns[0]->enable, std::optional<bool>(false));
        QCOMPARE(*m->device->name, QString("host-dev0"));
        QCOMPARE(m->config.size(), 2);
        // The memberships still share their settings.
        QCOMPARE(m2->config[0]->vpns[0]->current, m->config[0]->vpns[0]->current);
    }

    // The settings file's form always reads back, also for records whose
    // required fields are still null in memory, and never holds private keys.
    void settingsFileFormReadsBack() {
        auto message = std::make_shared<Message>(Message{.version = "3.0", .id = ""});
        message->device = std::make_shared<Device>(Device{.version = "3.0", .id = "", .server = "http://127.0.0.1:1",
                                                          .arch = "arm", .checkInterval = 10});
        auto config = std::make_shared<VPNConfig>(VPNConfig{.netName = "home", .netid = "n1"});
        auto vpn = std::make_shared<VPN>(VPN{.id = "v1", .deviceid = "", .netName = "home", .enable = true});
        // The settings object exists but its fields are null, which differs from having no
        // settings at all. Its required fields are the ones that the file form has to fill.
        vpn->current = std::make_shared<Settings>();
        auto keyed = std::make_shared<VPN>(VPN{.id = "v2"});
        // The settings outlive the temporary message because `keyed` shares their ownership.
        keyed->current = parseMessage(QString::fromStdString(fixtures::message().dump()))
                             ->config[0]->vpns[0]->current;
        keyed->current->privateKey = "secret-private-key";
        config->vpns = {vpn, keyed};
        message->config = {config};

        // The ordinary form writes the unset required fields as null, and the reader refuses
        // those. This shows why the file needs a form of its own.
        QVERIFY_THROWS_EXCEPTION(Exception, parseMessage(encodeJson(message->toJson())));

        // In the file form a required field that is null gets an empty value of its type: apiKey
        // reads back as "", listenPort as 0 and allowedIPs as an empty list. Values that are set,
        // such as arch, are kept.
        const QByteArray file = encodeJson(message->toJson(JsonForm::SettingsFile));
        QVERIFY(!file.contains("secret-private-key"));
        auto back = parseMessage(file);
        QCOMPARE(*back->device->arch, QString("arm"));
        QCOMPARE(*back->device->apiKey, QString(""));
        QCOMPARE(back->config[0]->vpns[0]->enable, std::optional<bool>(true));
        QCOMPARE(*back->config[0]->vpns[0]->current->listenPort, 0);
        QVERIFY(back->config[0]->vpns[0]->current->allowedIPs->isEmpty());
        // The private key is emptied and not left out, so the record still reads. The public key
        // beside it is written as it is.
        QCOMPARE(*back->config[0]->vpns[1]->current->privateKey, QString(""));
        QCOMPARE(*back->config[0]->vpns[1]->current->publicKey, *keyed->current->publicKey);
        // A record with no device at all still writes one.
        message->device = nullptr;
        QVERIFY(parseMessage(encodeJson(message->toJson(JsonForm::SettingsFile)))->device);
    }

    void parsersCheckTheTopLevel_data() {
        QTest::addColumn<QString>("parser");
        QTest::addColumn<QString>("text");
        // The rows fail for different reasons: text that isn't JSON, valid JSON with the wrong
        // type at the top, and a proper list whose element is no record.
        QTest::addRow("message not json") << "message" << "{not json";
        QTest::addRow("message array") << "message" << "[]";
        QTest::addRow("vpn list object") << "vpnList" << "{}";
        QTest::addRow("device list of numbers") << "deviceList" << "[1]";
        QTest::addRow("device string") << "device" << "\"x\"";
    }
    void parsersCheckTheTopLevel() {
        QFETCH(QString, parser);
        QFETCH(QString, text);
        try {
            if (parser == "message")
                parseMessage(text);
            else if (parser == "vpnList")
                parseVpnList(text);
            else if (parser == "deviceList")
                parseDeviceList(text);
            else
                parseDevice(text);
            // QFAIL records the failure and returns; it does not throw, so the catch below does
            // not see it.
            QFAIL("parsed");
        } catch (const Exception& e) {
            // Failure texts never quote the input.
            QVERIFY2(!e.text().contains("not json"), qPrintable(e.text()));
        }
    }

    void oneBadElementFailsTheList() {
        Json list = Json::array({fixtures::vpn("a", "d", "n"), fixtures::vpn("b", "d", "n")});
        QCOMPARE(parseVpnList(QString::fromStdString(list.dump())).size(), 2);
        // The unchanged list was read just before, so the missing required key of the second
        // element is the one cause of the failure. The good first element isn't returned on its
        // own.
        list[1].erase("netName");
        QVERIFY_THROWS_EXCEPTION(Exception, parseVpnList(QString::fromStdString(list.dump())));
    }

    void backgroundDecodersCompleteOnTheEventLoop() {
        // Asks for three configs with four memberships each, which the sizes below confirm after
        // the trip through the worker.
        const QString text = QString::fromStdString(fixtures::message(3, 4).dump());
        auto message = fixtures::await(decodeMessageInBackground(text));
        QCOMPARE(message->config.size(), 3);
        QCOMPARE(message->config[2]->vpns.size(), 4);

        const QString devices = QString::fromStdString(Json::array({fixtures::device("a")}).dump());
        QCOMPARE(fixtures::await(safeCompute(&parseDeviceList, devices)).size(), 1);
        // The text is valid JSON but no list. The worker's exception has to come out of await on
        // the calling side instead of being lost in the worker.
        QVERIFY_THROWS_EXCEPTION(Exception, fixtures::await(safeCompute(&parseDeviceList, QStringLiteral("{}"))));
        QVERIFY_THROWS_EXCEPTION(Exception,
                                 fixtures::await(decodeInBackground<nlohmann::json::array_t>("{\"a\":1}")));
        // The type argument sets the expected top level: the same object that is refused as an
        // array above is accepted here.
        QCOMPARE(fixtures::await(decodeInBackground<nlohmann::json::object_t>("{\"a\":1}")).size(), 1u);
    }

    // A hostile answer nested a few thousand levels deep (about 2.5 MB, every
    // record in it valid): every parser refuses it with one clear text before
    // it builds the tree, so nothing recurses that deep.
    void deepNestingIsRefused_data() {
        QTest::addColumn<QString>("parser");
        QTest::addColumn<bool>("list");
        for (const char* parser :
             {"message", "device", "network", "json", "config", "auth", "updates", "message in background"})
            QTest::addRow("%s", parser) << QString::fromLatin1(parser) << false;
        for (const char* parser : {"deviceList", "vpnList", "serverList", "networkList", "accountList"})
            QTest::addRow("%s", parser) << QString::fromLatin1(parser) << true;
    }
    void deepNestingIsRefused() {
        QFETCH(QString, parser);
        QFETCH(bool, list);
        // Static, so the large text is built once and shared by the rows.
        static const QString deep = QString::fromStdString(fixtures::deeplyNestedMessage(1700));
        // Makes sure that the fixture really is large, so the case can't pass on a harmless text.
        QVERIFY(deep.size() > 2'400'000);
        // The parsers of lists get the same text inside one array, so they aren't stopped earlier
        // by a wrong top level.
        const QString text = list ? "[" + deep + "]" : deep;
        try {
            parseWith(parser, text);
            QFAIL("parsed");
        } catch (const Exception& e) {
            // The exact text is compared, so a parser that fails for another reason, such as a
            // missing key, does not pass.
            QCOMPARE(e.text(), QString("FormatException: JSON nested too deeply"));
        }
    }

    // The bound lies far above real records and counts only arrays and
    // objects, not brackets inside strings.
    void nestingBound() {
        const auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
        // 64 levels are the last that is accepted, and 65 are refused.
        QVERIFY(decodeJson(nested(64)).is_array());
        QVERIFY_THROWS_EXCEPTION(Exception, decodeJson(nested(65)));
        // A thousand brackets inside one string are text, and the array around them is just one
        // level.
        QVERIFY(decodeJson("[\"" + QByteArray(1000, '[') + "\"]").is_array());
        // The preferences' ordered reading has the same bound.
        QVERIFY_THROWS_EXCEPTION(Exception, parseConfig("{\"x\":" + QString(nested(64)) + "}"));
    }

    // Records deeper than the readers go, built in memory where no parse
    // can make them: the reader and the writer stop at the bound with the
    // same clear text instead of recursing on; up to it they work.
    void recordDepthIsBounded() {
        // 31 records are read and 33 are refused. Each chain begins and ends with a device, so its
        // length is odd and 32 can't be built this way.
        QCOMPARE(Device::fromJson(deviceChainJson(31))->vpns->size(), 1);
        try {
            Device::fromJson(deviceChainJson(33));
            QFAIL("read");
        } catch (const Exception& e) {
            QVERIFY2(e.text().contains("nested too deeply"), qPrintable(e.text()));
        }
        // What the writer writes, the reader reads.
        const QByteArray written = encodeJson(deviceChain(31)->toJson(JsonForm::SettingsFile));
        // The text bound applies here as well. 31 objects with 30 lists between them put the
        // innermost device 61 levels deep, which is within 64.
        QVERIFY(parseDevice(QString::fromUtf8(written))->vpns);
        try {
            deviceChain(33)->toJson(JsonForm::SettingsFile);
            QFAIL("written");
        } catch (const Exception& e) {
            QVERIFY2(e.text().contains("nested too deeply"), qPrintable(e.text()));
        }
    }

    // Values at the edges of what the reader takes: each is refused, or
    // written in the settings file's form so that the file reads back and
    // writes the same text again.
    void settingsFileFormRoundTrips_data() {
        QTest::addColumn<QString>("pointer");
        QTest::addColumn<QString>("value");   // JSON text
        QTest::addColumn<QString>("written"); // JSON text in the file, or "refused"

        const QString date = "/device/created";
        const QString number = "/config/0/vpns/0/current/listenPort";
        const QString text = "/device/name";
        // One hour behind UTC, 23:00 on the last day of 9999 is midnight in the year 10000, which
        // has no four-digit form.
        QTest::addRow("past year 9999 by its offset") << date << "\"9999-12-31T23:00:00-01:00\""
                                                      << "refused";
        // 00:30 minus one hour falls on the day before year 0 begins.
        QTest::addRow("before year 0 by its offset") << date << "\"0000-01-01T00:30:00+01:00\""
                                                     << "refused";
        QTest::addRow("last instant") << date << "\"9999-12-31T23:59:59.999999Z\""
                                      << "\"9999-12-31T23:59:59.999999Z\"";
        // 22:30:59 plus 1:29 is 23:59:59, the last second that still fits once the offset is
        // applied.
        QTest::addRow("last instant by its offset") << date << "\"9999-12-31T22:30:59-01:29\""
                                                    << "\"9999-12-31T23:59:59.000Z\"";
        QTest::addRow("first instant") << date << "\"0000-01-01T00:00:00Z\""
                                       << "\"0000-01-01T00:00:00.000Z\"";
        QTest::addRow("first instant by its offset") << date << "\"0000-01-01T01:00:00+01:00\""
                                                     << "\"0000-01-01T00:00:00.000Z\"";
        // The digits beyond microseconds are cut off. Rounding .9999999 up would carry into the
        // year 10000.
        QTest::addRow("last local time") << date << "\"9999-12-31T23:59:59.9999999\""
                                         << "\"9999-12-31T23:59:59.999999\"";
        QTest::addRow("first local day") << date << "\"0000-01-01\""
                                         << "\"0000-01-01T00:00:00.000\"";
        // This value has to stay an integer all the way, because a double can't hold it and would
        // round it to 2^63.
        QTest::addRow("largest integer") << number << "9223372036854775807"
                                         << "9223372036854775807";
        QTest::addRow("smallest integer") << number << "-9223372036854775808"
                                          << "-9223372036854775808";
        QTest::addRow("integer too large") << number << "9223372036854775808"
                                           << "refused";
        // As a double this is exactly -2^63, which still fits the signed range, so it is taken and
        // stored as an integer.
        QTest::addRow("smallest as a fraction") << number << "-9.2233720368547758e18"
                                                << "-9223372036854775808";
        QTest::addRow("fraction too large") << number << "1e300"
                                            << "refused";
        QTest::addRow("control and astral characters") << text << "\"a\\u0000b\\u001f\\ud83d\\ude00\""
                                                       << "\"a\\u0000b\\u001f\\ud83d\\ude00\"";
        // Half of a surrogate pair is no character and could not be written back as valid UTF-8.
        QTest::addRow("lone surrogate") << text << "\"\\ud800\""
                                        << "refused";
    }
    void settingsFileFormRoundTrips() {
        QFETCH(QString, pointer);
        QFETCH(QString, value);
        QFETCH(QString, written);

        Json input = fixtures::message(1, 1);
        // The value is put into the text by way of a marker and not through the JSON type, which
        // would write numbers and escapes in its own spelling. The reader has to see exactly the
        // characters of the row.
        const std::string marker = "\"EDGE\"";
        input[Json::json_pointer(pointer.toStdString())] = "EDGE";
        std::string text = input.dump();
        text.replace(text.find(marker), marker.size(), value.toStdString());

        if (written == "refused") {
            QVERIFY_THROWS_EXCEPTION(Exception, parseMessage(QString::fromStdString(text)));
            return;
        }
        const QByteArray file =
            encodeJson(parseMessage(QString::fromStdString(text))->toJson(JsonForm::SettingsFile));
        const Ptr<Message> back = parseMessage(file);
        // Writing what was read from the file gives the same bytes, so saving again without a
        // change does not alter the file.
        QCOMPARE(encodeJson(back->toJson(JsonForm::SettingsFile)), file);
        const Json stored = Json::parse(file.toStdString());
        // The expected text is parsed and dumped too, so both sides have the same spelling of
        // escapes and numbers.
        QCOMPARE(QString::fromStdString(stored.at(Json::json_pointer(pointer.toStdString())).dump()),
                 QString::fromStdString(Json::parse(written.toStdString()).dump()));
    }

    void subscriptionsReadAndExpire() {
        const Json list = Json::array({fixtures::subscription("active", "2020-01-01T00:00:00Z"),
                                       fixtures::subscription("active"),
                                       fixtures::subscription("cancelled", "2020-01-01T00:00:00Z")});
        auto subs = parseSubscriptionList(QString::fromStdString(list.dump()));
        // A fixed time is passed in, so the result does not depend on the day on which the test
        // runs.
        const auto now = DateTime::parse("2026-01-01T00:00:00Z");
        for (auto& s : subs)
            s->markExpired(now);
        // Just the active subscription with a past end becomes expired. The cancelled one has the
        // same past end and keeps its status.
        QCOMPARE(*subs[0]->status, QString("expired"));
        QCOMPARE(*subs[1]->status, QString("active"));
        QCOMPARE(*subs[2]->status, QString("cancelled"));
        QCOMPARE(*subs[1]->credits, 3);

        Json noCredits = fixtures::subscription();
        // credits is a required key, so a subscription without it is refused and not read as
        // having none.
        noCredits.erase("credits");
        QVERIFY_THROWS_EXCEPTION(Exception, Subscription::fromJson(nlohmann::json::parse(noCredits.dump())));
    }
};

// No window is needed here, but the background decoders complete on an event loop, which the
// application object of this macro provides.
QTEST_GUILESS_MAIN(TstRecords)
#include "tst_records.moc"
