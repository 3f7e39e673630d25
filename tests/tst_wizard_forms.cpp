// The forms of the setup wizards: what picking or typing a network presets,
// the location and DNS pickers, and what the action buttons refuse; and the
// forms as the window shows them, with their pictures in the artifacts.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/main_window.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "screens/home/shell_flags.h"
#include "screens/wizards/wizard_forms.h"
#include "utilities/async.h"

#include <QQmlExtensionPlugin>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Runs most checks on the forms' state objects alone, without a window, and then shows the same
// kinds of form in the main window and checks that fields and buttons reflect and drive that
// state. Small lists of servers, networks and services built here feed the forms' constructors; a
// test acts through calls such as chooseNetwork, typeName and confirm, then reads the form back.
// Menu choices are row numbers, so tests look rows up by text in the form's own sorted lists. An
// accepted confirm emits actionRequested, and a later finish or cancel emits closeRequested, which
// signal spies count. The macro below pulls in the statically linked QML plugin, which the window
// needs for its types.
Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// The group is what ties a service to a place: a service with group "g-tor" runs at the server
// whose serviceGroup is "g-tor". An absent description stays a null optional, which the tests keep
// apart from a text.
Ptr<Server> server(const char* name, Opt<QString> description, const char* continent, const char* group) {
    auto server = std::make_shared<Server>();
    server->id = QStringLiteral("srv-") + QString::fromLatin1(name);
    server->name = QString::fromLatin1(name);
    server->description = std::move(description);
    server->continent = QString::fromLatin1(continent);
    server->serviceGroup = QString::fromLatin1(group);
    return server;
}

// The settings record is there even when `dns` is null, so a network can have no DNS in two ways:
// a null list (edge) or an empty one (gone). The forms show an empty DNS text for both.
Ptr<Network> network(const char* name, Opt<QString> description, Opt<QStringList> dns) {
    auto network = std::make_shared<Network>();
    network->id = QStringLiteral("net-") + QString::fromLatin1(name);
    network->netName = QString::fromLatin1(name);
    network->description = std::move(description);
    network->defaultSettings = std::make_shared<Settings>();
    network->defaultSettings->dns = std::move(dns);
    return network;
}

// The id comes from the network's name alone, so the two services of "home" both get "svc-home".
// Tests that need to tell a network's services apart go by type, group or role.
Ptr<Service> service(const Ptr<Network>& net, const char* type, const char* group) {
    auto service = std::make_shared<Service>();
    service->id = QStringLiteral("svc-") + net->netName.value_or(QString());
    service->net = net;
    service->serviceType = QString::fromLatin1(type);
    service->serviceGroup = QString::fromLatin1(group);
    return service;
}

// Two continents; Oslo has no description.
RecordList<Server> servers() {
    // Toronto stands first although its continent sorts last, so the order of the forms' rows has
    // to come from their own sorting.
    return {server("toronto", QStringLiteral("Toronto"), "North America", "g-tor"),
            server("lisbon", QStringLiteral("Lisbon"), "Europe", "g-lis"),
            server("oslo", std::nullopt, "Europe", "g-osl")};
}

// Given out of order; the forms sort them by name.
struct Lists {
    // These two addresses are those of the "Google DNS" preset, so a form that picks this network
    // shows the preset's name and not the addresses.
    Ptr<Network> home = network("home", QStringLiteral("home net"), QStringList{"8.8.8.8", "8.8.4.4"});
    // Matches no DNS preset, so its addresses end up in the form's custom entry. Having no
    // description, it also shows that a pick empties a description filled in earlier.
    Ptr<Network> lab = network("lab", std::nullopt, QStringList{"10.0.0.53", "10.0.0.54"});
    // Its one service is of type "Ingress", which the type menu of the configure form does not
    // offer.
    Ptr<Network> edge = network("edge", QStringLiteral("edge net"), std::nullopt);
    // Its service runs at a location the server list lacks.
    Ptr<Network> gone = network("gone", QStringLiteral("gone net"), QStringList{});
    // The blank in the name breaks the name rule, yet the network is listed and can be picked; it
    // is the action that refuses it. It has no service either.
    Ptr<Network> bad = network("bad name", QStringLiteral("blank"), std::nullopt);

    RecordList<Network> networks() const { return {lab, home, edge, gone, bad}; }
    // The orphan has no network set and comes first, so a search for a network's first service has
    // to pass over it. "home" has two services, Relay in Toronto before Tunnel in Lisbon, and list
    // order decides: picking it must give Relay and Toronto.
    RecordList<Service> services() const {
        auto orphan = std::make_shared<Service>();
        orphan->serviceType = QStringLiteral("Tunnel");
        orphan->serviceGroup = QStringLiteral("g-lis");
        return {orphan, service(home, "Relay", "g-tor"), service(home, "Tunnel", "g-lis"),
                service(edge, "Ingress", "g-lis"), service(gone, "Tunnel", "g-far"), service(lab, "Tunnel", "g-osl")};
    }
};

// The first match wins, and -1 means no row has the text. A row without the key reads as an empty
// text. In the region rows "Europe", "", "Lisbon", "North America", "Toronto", searching for ""
// gives 1, which is Oslo, and "Toronto" gives 4.
int rowOf(const QVariantList& rows, const QString& key, const QString& text) {
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).toMap().value(key).toString() == text)
            return i;
    return -1;
}

// Gives three distinct answers: empty for no location, "(none)" for a location without a
// description, otherwise the description. That keeps "Oslo is chosen" apart from "nothing is
// chosen", which would both read as empty otherwise.
QString locationText(const Ptr<Server>& location) {
    return location ? location->description.value_or(QStringLiteral("(none)")) : QString();
}

// Shows `request` in the window of `context` and keeps its answer in
// `result` once it has closed.
QCoro::Task<> showAndKeep(ScreenRequest request, QObject* context, std::optional<QString>* result) {
    // The request is taken by value, so it lives in the coroutine's own frame while the form is
    // open. The result is written after the await resumes; callers therefore start it as "(open)"
    // and can tell a form still showing from one cancelled, which leaves an empty optional.
    auto shown = ui().showScreen(context, std::move(request));
    *result = co_await std::move(shown);
}

// Anything but exactly one close signal gives a text no form answers with, so one comparison
// checks both the count and the answer.
QString closedWith(const QSignalSpy& closed) {
    return closed.size() == 1 ? closed.first().first().toString() : QStringLiteral("(not once)");
}

// Compared letter for letter with the forms' error text. By this rule "my_net" fails on the
// underscore, "bad name" on the blank and "h" on its length, while "hop-1" passes.
const QString kNameRule = QStringLiteral("ascii chars a-z, 0-9, and (-), 2-15 chars");

} // namespace

// Qt Test calls the private slots as tests, pairing a slot with the one of the same name ending in
// _data, which supplies its rows. Helpers therefore sit in plain private sections, and the class
// switches between the two. One object serves all tests, so the network records are shared between
// them while the forms are built anew.
class TstWizardForms : public QObject {
    Q_OBJECT

    Lists account;

    // The form gets the very network records held in `account`, not copies of them, so a test may
    // compare the picked network with `account.lab` by pointer.
    std::unique_ptr<ConfigureVpnDialogState> configureForm() {
        return std::make_unique<ConfigureVpnDialogState>(servers(), account.networks(), account.services());
    }
    std::unique_ptr<SwitchLocationsDialogState> switchForm() {
        return std::make_unique<SwitchLocationsDialogState>(servers(), account.networks(), account.services());
    }
    // A template, because the configure, switch and multi-hop forms all offer chooseNetwork and
    // networkRows. The row is looked up in the form's sorted list, so the order of the account's
    // list plays no part.
    template <class Form>
    void pickNetwork(Form& form, const QString& name) {
        form.chooseNetwork(rowOf(form.networkRows(), QStringLiteral("netName"), name));
    }
    // For the forms with a single location; the multi-hop form has two and uses pickEntry and
    // pickExit. The name of a continent finds its heading row, which tests use to try a choice
    // that must not count.
    template <class Form>
    void pickLocation(Form& form, const QString& text) {
        form.chooseRegion(rowOf(form.regionRows(), QStringLiteral("text"), text));
    }

  private slots:
    void configureStartsEmpty() {
        auto form = configureForm();
        QCOMPARE(form->title(), QString("create network"));
        QCOMPARE(form->mode(), QString("create"));
        // No type is chosen yet, but the name already answers "Tunnel": an unchosen type counts as
        // the default, so the action has a type to send even if the user never opens the menu.
        QCOMPARE(form->serviceTypeIndex(), -1);
        QCOMPARE(form->serviceTypeName(), QString("Tunnel"));
        QCOMPARE(form->serviceTypeLabels(), (QStringList{"tunnel service (default)", "relay service"}));
        QCOMPARE(form->dnsText(), QString());
        QCOMPARE(form->nameError(), QString());
        QStringList names;
        for (const auto& row : form->networkRows())
            names << row.toMap().value("netName").toString();
        QCOMPARE(names, (QStringList{"bad name", "edge", "gone", "home", "lab"}));
        QStringList regions;
        for (const auto& row : form->regionRows())
            regions << row.toMap().value("text").toString();
        // Headings and locations share one list: continents in order, and under them their
        // locations by text. Oslo's empty text sorts ahead of "Lisbon", so it has row 1 and
        // Europe's heading row 0.
        QCOMPARE(regions, (QStringList{"Europe", "", "Lisbon", "North America", "Toronto"}));
    }

    // Picking a network, from the menu or by typing its exact name: the
    // mode, its DNS and description, and the type and location of its first
    // service, as far as they can be told.
    void configurePicksNetwork_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QString>("dnsText");
        QTest::addColumn<QString>("customName");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("typeIndex");
        QTest::addColumn<QString>("location");
        // The warning the pick must log; an empty text means none is announced. The values in the
        // rows below follow the order of these columns.
        QTest::addColumn<QString>("logged");
        // Before the pick the user typed a DNS address, chose Lisbon (which
        // filled the name and description) and no type.
        QTest::newRow("preset dns, relay") << "home" << false << "Google DNS" << "Custom 1.2.3.4" << "home net"
                                           << 1 << "Toronto" << "";
        // Expects the same as the row above, since typing a network's exact name has to preset
        // just what choosing it in the menu does.
        QTest::newRow("typed name") << "home" << true << "Google DNS" << "Custom 1.2.3.4" << "home net" << 1
                                    << "Toronto" << "";
        // The description goes from "Lisbon", filled by the earlier location choice, to empty, as
        // the network has none. Its service is a Tunnel in Oslo, hence type 0 and "(none)" for the
        // location.
        QTest::newRow("custom dns, no description")
            << "lab" << false << "10.0.0.53, 10.0.0.54" << "Custom 10.0.0.53, 10.0.0.54" << "" << 0 << "(none)"
            << "";
        QTest::newRow("no dns, ingress service")
            << "edge" << true << "" << "Custom " << "edge net" << -1 << "Lisbon"
            << "error updating network/service info: no vpn type Ingress";
        // Group "g-far" belongs to no listed server, so the earlier choice of Lisbon stays. The
        // type is known and is still set to 0: one half of the service's data failing does not
        // hold back the other.
        QTest::newRow("unlisted location") << "gone" << false << "" << "Custom " << "gone net" << 0 << "Lisbon"
                                           << "error updating network/service info: no location of service group g-far";
    }
    void configurePicksNetwork() {
        QFETCH(QString, name);
        QFETCH(bool, typed);
        QFETCH(QString, dnsText);
        QFETCH(QString, customName);
        QFETCH(QString, description);
        QFETCH(int, typeIndex);
        QFETCH(QString, location);
        QFETCH(QString, logged);

        auto form = configureForm();
        // DNS and location are filled first, so that the checks can tell what the pick replaces
        // from what it leaves alone.
        form->typeDns("1.2.3.4");
        pickLocation(*form, "Lisbon");
        // The expectation has to be registered before the pick that logs the message. Qt Test then
        // swallows the warning, and fails the test if it never comes.
        if (!logged.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(logged));
        if (typed)
            form->typeName(name);
        else
            pickNetwork(*form, name);

        QCOMPARE(form->mode(), QString("update"));
        QCOMPARE(form->title(), QString("update network"));
        // QVERIFY leaves the test when it fails, which guards the dereference on the next line.
        QVERIFY(form->pickedNetwork());
        QCOMPARE(*form->pickedNetwork()->netName, name);
        QCOMPARE(form->name(), name);
        QCOMPARE(form->nameError(), QString());
        QCOMPARE(form->dnsText(), dnsText);
        QCOMPARE(form->dnsNames().last(), customName);
        QCOMPARE(form->description(), description);
        QCOMPARE(form->serviceTypeIndex(), typeIndex);
        QCOMPARE(locationText(form->location()), location);
        // The row must follow the location, also when the pick kept the old one. For Oslo the
        // missing description becomes "", which finds row 1.
        QCOMPARE(form->regionIndex(), rowOf(form->regionRows(), "text", form->location()->description.value_or("")));
    }

    // Another name, also one that differs from a network's only in case,
    // makes the mode "create" and keeps what the pick preset.
    void configureTypedOtherName() {
        auto form = configureForm();
        pickNetwork(*form, "home");
        // "Home" equals no network's name exactly, so it stands for a new network. The presets are
        // checked to survive, since someone may pick a network just to start a similar one.
        form->typeName("Home");
        QCOMPARE(form->mode(), QString("create"));
        QCOMPARE(form->title(), QString("create network"));
        QCOMPARE(form->name(), QString("Home"));
        QCOMPARE(form->description(), QString("home net"));
        QCOMPARE(form->dnsText(), QString("Google DNS"));
        QCOMPARE(locationText(form->location()), QString("Toronto"));
        QCOMPARE(form->serviceTypeName(), QString("Relay"));
        // Typing the exact name again is a pick in its own right and brings "update" back.
        form->typeName("home");
        QCOMPARE(form->mode(), QString("update"));
    }

    void configureLocationFillsEmptyFields() {
        auto form = configureForm();
        // A heading is no location.
        form->chooseRegion(rowOf(form->regionRows(), "text", "Europe"));
        QVERIFY(!form->location());
        pickLocation(*form, "Toronto");
        // The name comes from the server's name, "toronto", and the description from its
        // description, "Toronto"; the difference in case shows which went where.
        QCOMPARE(form->name(), QString("toronto"));
        QCOMPARE(form->description(), QString("Toronto"));
        QCOMPARE(form->mode(), QString("create"));
        // With text in them, neither changes.
        pickLocation(*form, "Lisbon");
        QCOMPARE(form->name(), QString("toronto"));
        QCOMPARE(form->description(), QString("Toronto"));
        QCOMPARE(locationText(form->location()), QString("Lisbon"));
        // A server without a description leaves the description empty.
        auto other = configureForm();
        // The name is typed before the location is chosen, so the choice finds only the
        // description empty.
        other->typeName("mine");
        other->chooseRegion(rowOf(other->regionRows(), "text", ""));
        QCOMPARE(other->name(), QString("mine"));
        QCOMPARE(other->description(), QString());
        // Checked by the server's name, since an empty description alone would not show that Oslo
        // was really chosen.
        QCOMPARE(*other->location()->name, QString("oslo"));
    }

    // What the DNS field's typing chooses, and what the action sends.
    void configureDnsTyping_data() {
        // `typed` goes into the field, `chosen` is the entry it resolves to, `customName` is how
        // the custom entry reads afterwards, and `sent` holds the addresses the action gives.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("customName");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("preset name, other case")
            << "google dns" << "Google DNS" << "Custom " << QStringList{"8.8.8.8", "8.8.4.4"};
        // Two addresses that together make up a preset choose that preset, so the custom entry
        // stays bare. The blank separates them as well as a comma does.
        QTest::newRow("preset addresses, blank")
            << "1.1.1.1 1.0.0.1" << "Cloudflare DNS" << "Custom " << QStringList{"1.1.1.1", "1.0.0.1"};
        // The entry's name joins the addresses with ", " whatever separator was typed, and an IPv6
        // address is taken like an IPv4 one.
        QTest::newRow("other addresses, semicolon")
            << "9.9.9.10;2620:fe::10" << "Custom 9.9.9.10, 2620:fe::10" << "Custom 9.9.9.10, 2620:fe::10"
            << QStringList{"9.9.9.10", "2620:fe::10"};
        // An empty field is a valid choice: it selects the bare custom entry and sends an empty
        // list, not a missing DNS.
        QTest::newRow("empty") << "" << "Custom " << "Custom " << QStringList{};
    }
    void configureDnsTyping() {
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        QFETCH(QString, customName);
        QFETCH(QStringList, sent);

        auto form = configureForm();
        // Set up before the typing, because a spy records just the signals emitted after it
        // exists.
        QSignalSpy choices(form.get(), &ConfigureVpnDialogState::dnsChoicesChanged);
        form->typeName("newnet");
        form->typeDns(typed);
        // The field keeps the text as typed, "google dns" for instance, even though the chosen
        // entry is called "Google DNS". Rewriting it would disturb someone still typing.
        QCOMPARE(form->dnsText(), typed);
        QVERIFY(form->dnsChoices().selected());
        QCOMPARE(form->dnsChoices().selected()->name, chosen);
        QCOMPARE(form->dnsNames().last(), customName);
        // The list of choices is announced as changed just when the custom entry gets a new name.
        // Typing that resolves to a preset, or nothing at all, leaves the entry bare and must stay
        // silent.
        QCOMPARE(choices.isEmpty(), customName == "Custom ");
        // The common DNS list must still end in the bare entry: a form renames its own custom
        // entry, so one form's typing cannot turn up in the next.
        QCOMPARE(dnsItems().last()->name, QString("Custom "));

        QSignalSpy asked(form.get(), &ConfigureVpnDialogState::actionRequested);
        form->confirm();
        QCOMPARE(asked.size(), 1);
        QVERIFY(form->dns());
        QCOMPARE(form->dns()->addresses, sent);
    }

    // A pick's DNS is what the action sends back when the field is left.
    void configureActionValues() {
        auto form = configureForm();
        pickNetwork(*form, "home");
        // Set after the pick, so it replaces the preset "home net", and the action has to give the
        // user's text.
        form->setDescription("the home");
        QSignalSpy asked(form.get(), &ConfigureVpnDialogState::actionRequested);
        QSignalSpy closed(form.get(), &ScreenState::closeRequested);
        form->confirm();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(form->name(), QString("home"));
        QCOMPARE(form->description(), QString("the home"));
        QCOMPARE(locationText(form->location()), QString("Toronto"));
        QCOMPARE(form->serviceTypeName(), QString("Relay"));
        QCOMPARE(form->dns()->addresses, (QStringList{"8.8.8.8", "8.8.4.4"}));
        // A second press while the run goes asks for nothing.
        form->confirm();
        QCOMPARE(asked.size(), 1);
        // A confirmed form stays open while its run goes. It is finish that closes it, with the
        // form's mode as the answer, here "update".
        QVERIFY(closed.isEmpty());
        form->finish();
        QCOMPARE(closedWith(closed), QString("update"));

        // A custom DNS a pick preset goes back as its addresses.
        auto lab = configureForm();
        pickNetwork(*lab, "lab");
        // Nothing was typed here, so the addresses come from the entry the pick filled, and not
        // from parsing the field.
        lab->confirm();
        QCOMPARE(lab->dns()->addresses, (QStringList{"10.0.0.53", "10.0.0.54"}));
    }

    void configureActionRefusals() {
        auto form = configureForm();
        QSignalSpy asked(form.get(), &ConfigureVpnDialogState::actionRequested);
        QSignalSpy closed(form.get(), &ScreenState::closeRequested);
        // An empty name has its own message; the name rule is quoted once there is a name that
        // breaks it.
        form->confirm();
        QCOMPARE(form->nameError(), QString("please enter a valid name"));
        form->typeName("my_net");
        form->confirm();
        QCOMPARE(form->nameError(), kNameRule);

        // While typing a text that is no address nothing shows; the action
        // says why and the choice before it stays.
        form->typeName("mynet");
        // Chooses the first preset, Cloudflare DNS, so that there is an earlier choice for the
        // half-typed text to leave standing.
        form->chooseDns(0);
        form->typeDns("1.1.1.1, dns.example");
        QCOMPARE(form->dnsError(), QString());
        QCOMPARE(form->dnsChoices().selected()->name, QString("Cloudflare DNS"));
        form->confirm();
        QCOMPARE(form->dnsError(), QString("Invalid IP address: dns.example"));
        QVERIFY(asked.isEmpty());
        // Typing again takes the error away at once, without waiting for the next press.
        form->typeDns("1.1.1.1");
        QCOMPARE(form->dnsError(), QString());

        form->confirm();
        QCOMPARE(asked.size(), 1);
        form->cancel();
        QCOMPARE(closed.size(), 1);
        // A cancelled form closes with an invalid value, not an empty text, which is how the
        // caller tells it from one that finished. Cancelling works here after the action has
        // already been asked for.
        QVERIFY(!closed.first().first().isValid());
    }

    void switchPresetsAndRefusals() {
        auto form = switchForm();
        QSignalSpy asked(form.get(), &SwitchLocationsDialogState::actionRequested);
        QSignalSpy closed(form.get(), &ScreenState::closeRequested);
        QCOMPARE(form->networkError(), QString());

        // Nothing picked: the field's hint fails the name rule.
        form->confirm();
        // The hint, "select net or create new one", is held as the field's text and is checked
        // like any name; its blanks and its length both break the rule. One press reports both
        // fields, so the user sees everything that is wrong together.
        QCOMPARE(form->networkError(), kNameRule);
        QCOMPARE(form->locationError(), QString("select a location"));

        // A service at an unlisted location leaves the location unchosen.
        QTest::ignoreMessage(QtWarningMsg, "error updating network/service info: no location of service group g-far");
        pickNetwork(*form, "gone");
        // Picking a network clears its error even though the location could not be found; the two
        // fields keep separate errors.
        QCOMPARE(form->networkError(), QString());
        QVERIFY(!form->location());
        form->confirm();
        QCOMPARE(form->locationError(), QString("select a location"));
        QVERIFY(asked.isEmpty());

        // A name against the rule cannot be switched.
        pickNetwork(*form, "bad name");
        // The pick itself goes through, and the name is checked when the action is pressed.
        form->confirm();
        QCOMPARE(form->networkError(), kNameRule);
        QVERIFY(asked.isEmpty());

        // The first service's location; the later choice wins.
        pickNetwork(*form, "home");
        QCOMPARE(locationText(form->location()), QString("Toronto"));
        QCOMPARE(form->regionIndex(), rowOf(form->regionRows(), "text", "Toronto"));
        // The location preset by the network counts as a choice and clears the error left by the
        // refused press.
        QCOMPARE(form->locationError(), QString());
        pickLocation(*form, "Lisbon");
        // Choosing a heading after a real location changes nothing: Lisbon stays and is not reset
        // to no location.
        form->chooseRegion(rowOf(form->regionRows(), "text", "Europe"));
        QCOMPARE(locationText(form->location()), QString("Lisbon"));
        form->confirm();
        form->confirm();
        // Two presses, one request: the second comes while the first run is still open.
        QCOMPARE(asked.size(), 1);
        // Compares the pointers, so this must be the account's own record and not an equal copy.
        QCOMPARE(form->pickedNetwork(), account.home);
        QCOMPARE(form->networkIndex(), rowOf(form->networkRows(), "netName", "home"));
        form->finish();
        QCOMPARE(closedWith(closed), QString("switch"));
    }

    // Both forms in the window, over the home page of the stand-in's demo
    // account; no QML warnings.
    void views() {
        // Declared before the service that uses it, so that it is destroyed after the service and
        // the folder outlives it.
        QTemporaryDir dir;
        const auto service = fixtures::startDemoService(dir);
        QVERIFY(service);
        // The tunnel, the network surroundings, the demo data and the sign-in are all in place
        // before the window is built, since the home page starts working on them as soon as it
        // exists.
        fixtures::useSimulatedTunnel(10ms);
        net::setNetworkEnvironment(fixtures::quietNetwork());
        firstLoad = false;
        standin::seedDemo(*service, QStringLiteral("this-pc"));
        fixtures::signInDemoOwner(*service);
        message = api().saveSettings(fixtures::demoRecord(*service, true));

        fixtures::MainWindow main;
        QVERIFY(main.window);
        QVERIFY(main.homeState());
        // The forms are opened once the home page's refresh has ended, so that its loading does
        // not overlap with the checks and pictures.
        QTRY_VERIFY_WITH_TIMEOUT(!inRefresh, 5000);

        auto configure = configureForm();
        std::optional<QString> configureResult = QStringLiteral("(open)");
        detach(showAndKeep(configure->request(), main.window, &configureResult), "configure form");
        QObject* dialog = nullptr;
        // The assignment sits inside the retried condition, so the dialog is looked up again on
        // each try and `dialog` is set to the visible one when the wait succeeds.
        QTRY_VERIFY(fixtures::visibleItem(dialog = main.named("configureVpnDialog")));
        pickNetwork(*configure, "home");
        QTRY_COMPARE(fixtures::findNamed(dialog, "dialogTitle")->property("text").toString(), QString("update network"));
        QCOMPARE(fixtures::findNamed(dialog, "networkField")->property("text").toString(), QString("home"));
        QCOMPARE(fixtures::findNamed(dialog, "dnsField")->property("text").toString(), QString("Google DNS"));
        QCOMPARE(fixtures::findNamed(dialog, "locationField")->property("currentIndex").toInt(),
                 configure->regionIndex());
        auto* item = qobject_cast<QQuickItem*>(dialog);
        // The form takes about two thirds of the window's width, 528 in a window 800 wide; the
        // margin of 2 allows for rounding.
        QVERIFY2(qAbs(item->width() - main.window->width() * 0.66) < 2, qPrintable(QString::number(item->width())));
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "wizard-configure-vpn");
        // At the window's least size the fields do not all fit: a scroll
        // bar says so, and the last of them scrolls into view.
        main.window->resize(400, 400);
        auto* fields = qobject_cast<QQuickItem*>(fixtures::findNamed(dialog, "formFields"));
        QObject* bar = fixtures::findNamed(dialog, "formScrollBar");
        QTRY_VERIFY(fields->property("contentHeight").toReal() > fields->height());
        QVERIFY(fixtures::visibleItem(bar));
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "wizard-configure-vpn-small");
        // A scroll bar's position and size are fractions of the whole content, so the end is at 1
        // minus the size: with 0.6 of the content visible, the position is 0.4.
        bar->setProperty("position", 1.0 - bar->property("size").toReal());
        // Taken once, since scrolling moves the content and not the area that shows it; the DNS
        // field's place is measured anew on each try.
        const QRectF shown = fixtures::sceneRect(fields);
        QTRY_VERIFY(shown.contains(fixtures::sceneRect(fixtures::findNamed(dialog, "dnsField"))));
        main.picture(ARTIFACTS_DIR, "wizard-configure-vpn-small-end");
        main.window->resize(800, 600);
        QTRY_VERIFY(!fixtures::visibleItem(bar));

        // The fields hand the user's typing to the state, and the action
        // button asks for the run.
        auto typeInto = [&](const char* field, const QString& text) {
            // Invokes the field's edit signal by name, as if the user had typed, so the path from
            // the QML field to the state is covered too. `dialog` is captured by reference: once
            // it points to the multi-hop form, the same helper types into that one.
            auto* drop = fixtures::findNamed(dialog, field)->property("dropState").value<QObject*>();
            QMetaObject::invokeMethod(drop, "textEdited", Q_ARG(QString, text));
        };
        typeInto("networkField", "Lab");
        QCOMPARE(configure->mode(), QString("create"));
        typeInto("networkField", "lab");
        QCOMPARE(configure->mode(), QString("update"));
        QCOMPARE(configure->pickedNetwork(), account.lab);
        typeInto("dnsField", "9.9.9.9");
        QCOMPARE(configure->dnsChoices().selected()->name, QString("Custom 9.9.9.9"));
        QSignalSpy asked(configure.get(), &ConfigureVpnDialogState::actionRequested);
        // Goes through the button's own signal instead of calling confirm, so the spy shows that
        // the button is wired to the state.
        QMetaObject::invokeMethod(fixtures::findNamed(dialog, "confirmButton"), "clicked");
        QCOMPARE(asked.size(), 1);
        configure->cancel();
        // Empties when the waiting coroutine has resumed, which need not be at once, hence the
        // retry.
        QTRY_VERIFY(!configureResult);

        auto switching = switchForm();
        std::optional<QString> switchResult = QStringLiteral("(open)");
        detach(showAndKeep(switching->request(), main.window, &switchResult), "switch form");
        QTRY_VERIFY(fixtures::visibleItem(dialog = main.named("switchLocationsDialog")));
        QCOMPARE(fixtures::findNamed(dialog, "networkField")->property("text").toString(),
                 QString("select net or create new one"));
        // The network field's hint, which it holds as its text until a
        // choice, is grey like the location field's hint, in either theme;
        // a chosen network reads as a value.
        const auto networkColour = [&] {
            // Looked up afresh on each call, so that the retries below see the colour of the
            // moment after a theme change or a pick.
            return fixtures::findNamed(fixtures::findNamed(dialog, "networkField"), "dropDownField")
                ->property("color")
                .value<QColor>();
        };
        // The location field draws its hint through the content item of its box, so the colour is
        // one level deeper than in the network field.
        const auto locationHintColour = [&] {
            return fixtures::findNamed(fixtures::findNamed(dialog, "locationField"), "pickBox")
                ->property("contentItem")
                .value<QObject*>()
                ->property("color")
                .value<QColor>();
        };
        const auto valueColour = [&] {
            return fixtures::findNamed(dialog, "dialogTitle")->property("color").value<QColor>();
        };
        QCOMPARE(networkColour(), locationHintColour());
        // Without this the comparison above would also pass if hints and values had the same
        // colour.
        QVERIFY(networkColour() != valueColour());
        // Confirms on the state and then reads the field, which checks the way from the state's
        // error to the view.
        switching->confirm();
        QTRY_COMPARE(fixtures::findNamed(dialog, "networkField")->property("errorText").toString(), kNameRule);
        main.picture(ARTIFACTS_DIR, "wizard-switch-locations");
        Theme::instance().setDark(true);
        QTRY_COMPARE(networkColour(), locationHintColour());
        QVERIFY(networkColour() != valueColour());
        main.picture(ARTIFACTS_DIR, "wizard-switch-locations-dark");
        // The theme is one object for the whole program, so it is set back for the forms and
        // pictures that follow.
        Theme::instance().setDark(false);
        // Chosen in the field's menu.
        auto* networkDrop = fixtures::findNamed(dialog, "networkField")->property("dropState").value<QObject*>();
        QMetaObject::invokeMethod(networkDrop, "choose",
                                  Q_ARG(int, rowOf(switching->networkRows(), QStringLiteral("netName"), "home")));
        QVERIFY(switching->pickedNetwork());
        QCOMPARE(switching->pickedNetwork()->netName.value_or(QString()), QString("home"));
        QTRY_COMPARE(networkColour(), valueColour());
        switching->confirm();
        switching->finish();
        // Reads "(open)" until the form closes and "(none)" had it been cancelled, so a failure
        // tells which of the two happened.
        QTRY_COMPARE(switchResult.value_or("(none)"), QString("switch"));

        // The multi-hop form over a network with both hops, then with the
        // checks of an action that found the exit missing.
        auto hopping = multiHopForm();
        std::optional<QString> hopResult = QStringLiteral("(open)");
        detach(showAndKeep(hopping->request(), main.window, &hopResult), "multi-hop form");
        QTRY_VERIFY(fixtures::visibleItem(dialog = main.named("multiHopDialog")));
        item = qobject_cast<QQuickItem*>(dialog);
        // This form has a fixed width, unlike the configure form, which follows the window.
        QCOMPARE(item->width(), 500.0);
        QCOMPARE(fixtures::findNamed(dialog, "dialogTitle")->property("text").toString(), QString("create multi-hop"));
        QCOMPARE(fixtures::findNamed(dialog, "dnsField")->property("text").toString(), QString("Cloudflare DNS"));
        pickNetwork(*hopping, "alpha");
        QTRY_COMPARE(fixtures::findNamed(dialog, "dialogTitle")->property("text").toString(), QString("update multi-hop"));
        QCOMPARE(fixtures::findNamed(dialog, "networkField")->property("text").toString(), QString("alpha"));
        QCOMPARE(fixtures::findNamed(dialog, "entryField")->property("currentIndex").toInt(), hopping->entryIndex());
        QCOMPARE(fixtures::findNamed(dialog, "exitField")->property("currentIndex").toInt(), hopping->exitIndex());
        QCOMPARE(fixtures::findNamed(dialog, "dnsField")->property("text").toString(), QString("Google DNS"));
        QCOMPARE(fixtures::findNamed(dialog, "confirmButton")->property("text").toString(), QString("update"));
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "wizard-multi-hop");
        // "Beta" is the network's exact name, so this is an update; it has no egress service,
        // hence no old exit. In lower case the name matches nothing and the form goes back to
        // "create".
        typeInto("networkField", "Beta");
        QCOMPARE(hopping->mode(), QString("update"));
        QVERIFY(!hopping->oldExit());
        typeInto("networkField", "beta");
        QCOMPARE(hopping->mode(), QString("create"));
        // Entry and exit are still filled from the picks before, Toronto for both, so the action
        // gets past the check for missing fields and reaches the DNS text. There "x" is the part
        // that is no address.
        typeInto("dnsField", "9.9.9.9, x");
        QMetaObject::invokeMethod(fixtures::findNamed(dialog, "confirmButton"), "clicked");
        QTRY_COMPARE(fixtures::findNamed(dialog, "dnsField")->property("errorText").toString(),
                     QString("Invalid IP address: x"));
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "wizard-multi-hop-refused");
        hopping->cancel();
        QTRY_VERIFY(!hopResult);

        auto vacation = std::make_unique<VacationModeDialogState>(servers());
        std::optional<QString> vacationResult = QStringLiteral("(open)");
        detach(showAndKeep(vacation->request(), main.window, &vacationResult), "vacation form");
        QTRY_VERIFY(fixtures::visibleItem(dialog = main.named("vacationModeDialog")));
        QCOMPARE(fixtures::findNamed(dialog, "dialogTitle")->property("text").toString(), QString("vacation mode"));
        QObject* vacationButton = fixtures::findNamed(dialog, "confirmButton");
        QCOMPARE(vacationButton->property("text").toString(), QString("vacation"));
        QMetaObject::invokeMethod(vacationButton, "clicked");
        QTRY_COMPARE(fixtures::findNamed(dialog, "locationField")->property("errorText").toString(),
                     QString("what's the first stop?"));
        // The refused press must leave the form open, so the answer is still the starting text.
        QCOMPARE(vacationResult.value_or("(none)"), QString("(open)"));
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "wizard-vacation-mode");
        pickLocation(*vacation, "Lisbon");
        QTRY_COMPARE(fixtures::findNamed(dialog, "locationField")->property("currentIndex").toInt(),
                     vacation->regionIndex());
        QMetaObject::invokeMethod(vacationButton, "clicked");
        // No finish is called here: with a location chosen, this form's button closes it by
        // itself.
        QTRY_COMPARE(vacationResult.value_or("(none)"), QString("vacation"));

        // Left to the end, so that warnings from all four forms and the home page behind them
        // count; the joined text shows them in the test's log.
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join('\n')));
    }

    // ---- Configure Multi-Hop VPN

  private:
    // A service of `net` whose VPN has `role`.
    static Ptr<Service> hopService(const Ptr<Network>& net, const char* role, const char* group) {
        // The type stays "Tunnel", as with an ordinary service, so the role in the VPN record is
        // the one thing that marks a hop. Adding it to the id gives "svc-alpha-Egress" and
        // "svc-alpha-Ingress", so a network's two ends differ.
        auto hop = service(net, "Tunnel", group);
        hop->id = hop->id.value_or(QString()) + QLatin1Char('-') + QString::fromLatin1(role);
        hop->vpn = std::make_shared<VPN>();
        hop->vpn->role = QString::fromLatin1(role);
        return hop;
    }

    // Beside the account's ordinary networks (whose "Ingress" service type
    // alone makes none of them a multi-hop one): "alpha" with both hops,
    // "Beta" with only an ingress, "gamma" whose ingress runs at a location
    // the server list lacks.
    struct HopLists {
        Ptr<Network> alpha = network("alpha", QStringLiteral("both hops"), QStringList{"8.8.8.8", "8.8.4.4"});
        // The capital matters twice: a sort that minds case would put "Beta" ahead of "alpha", and
        // typing "beta" must not match it.
        Ptr<Network> beta = network("Beta", std::nullopt, QStringList{"10.0.0.53"});
        Ptr<Network> gamma = network("gamma", QStringLiteral("far"), std::nullopt);
    };
    HopLists hops;

    std::unique_ptr<MultiHopDialogState> multiHopForm() {
        RecordList<Network> networks = account.networks();
        // Added in the reverse of the expected order, after the ordinary networks, so the form has
        // to filter and sort them itself.
        networks << hops.gamma << hops.beta << hops.alpha;
        RecordList<Service> services = account.services();
        // The networks' services are mixed, and gamma's and alpha's egress come before their
        // ingress, so a hop must be found by role and not by position. Alpha has two egress
        // services; the first, in Toronto, is its exit, and the one in Oslo is passed over.
        services << hopService(hops.gamma, "Egress", "g-osl") << hopService(hops.alpha, "Egress", "g-tor")
                 << hopService(hops.beta, "Ingress", "g-tor") << hopService(hops.gamma, "Ingress", "g-far")
                 << hopService(hops.alpha, "Ingress", "g-lis") << hopService(hops.alpha, "Egress", "g-osl");
        return std::make_unique<MultiHopDialogState>(servers(), networks, services);
    }

  private slots:
    // Only the networks with an ingress or egress service, each once, by
    // their names in lower case; the first DNS preset chosen.
    void multiHopStartsEmpty() {
        auto form = multiHopForm();
        QStringList names;
        for (const auto& row : form->networkRows())
            names << row.toMap().value("netName").toString();
        QCOMPARE(names, (QStringList{"alpha", "Beta", "gamma"}));
        QCOMPARE(form->mode(), QString("create"));
        QCOMPARE(form->title(), QString("create multi-hop"));
        QCOMPARE(form->entryIndex(), -1);
        QCOMPARE(form->exitIndex(), -1);
        // Unlike the configure form, which starts with no DNS text, this one starts on a preset,
        // so a user who ignores the field still sends addresses.
        QCOMPARE(form->dnsText(), QString("Cloudflare DNS"));
        QCOMPARE(form->dns()->addresses, dnsItems().first()->addresses);
        // The four texts joined are empty just when none of them holds an error.
        QCOMPARE(form->nameError() + form->entryError() + form->exitError() + form->dnsError(), QString());
        // Null means that no network is picked. After a pick it holds a list, even an empty one.
        QVERIFY(!form->networkDns());
    }

    // Picking a network after another one: its DNS, and its own ingress and
    // egress locations as the chosen and old ones; a role the network lacks
    // keeps the choice from before and has no old location.
    void multiHopPicksNetwork_data() {
        // Runs first so that the form already holds another network's values, which the second
        // pick has to replace or keep.
        QTest::addColumn<QString>("before"); // the network picked first
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("exit");
        QTest::addColumn<QString>("oldEntry");
        QTest::addColumn<QString>("oldExit");
        QTest::addColumn<QString>("dnsText");
        QTest::addColumn<QStringList>("networkDns");
        QTest::addColumn<QString>("logged");
        const QStringList google{"8.8.8.8", "8.8.4.4"};
        QTest::newRow("both hops") << "Beta" << "alpha" << false << "Lisbon" << "Toronto" << "Lisbon" << "Toronto"
                                   << "Google DNS" << google << "";
        QTest::newRow("typed name") << "gamma" << "alpha" << true << "Lisbon" << "Toronto" << "Lisbon" << "Toronto"
                                    << "Google DNS" << google << "";
        // The entry moves from Lisbon to Beta's own Toronto. The exit, Toronto, is left over from
        // alpha, and since Beta has none the old exit is empty.
        QTest::newRow("only an ingress") << "alpha" << "Beta" << false << "Toronto" << "Toronto" << "Toronto" << ""
                                         << "10.0.0.53" << QStringList{"10.0.0.53"} << "";
        // The entry cannot be found, so alpha's Lisbon stays chosen, but it is no old entry of
        // gamma. The exit is gamma's own, Oslo, and reads "(none)" both as chosen and as old. With
        // no DNS set, the network's list is empty but present.
        QTest::newRow("ingress at an unlisted location")
            << "alpha" << "gamma" << false << "Lisbon" << "(none)" << "" << "(none)" << "" << QStringList{}
            << "error updating network/service info: no location of service group g-far";
    }
    void multiHopPicksNetwork() {
        QFETCH(QString, before);
        QFETCH(QString, name);
        QFETCH(bool, typed);
        QFETCH(QString, entry);
        QFETCH(QString, exit);
        QFETCH(QString, oldEntry);
        QFETCH(QString, oldExit);
        QFETCH(QString, dnsText);
        QFETCH(QStringList, networkDns);
        QFETCH(QString, logged);

        auto form = multiHopForm();
        // Gamma logs its warning when picked first as well, so that warning has to be announced
        // for the preparing pick too.
        if (before == "gamma")
            QTest::ignoreMessage(QtWarningMsg, "error updating network/service info: no location of service group g-far");
        pickNetwork(*form, before);
        if (!logged.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(logged));
        if (typed)
            form->typeName(name);
        else
            pickNetwork(*form, name);

        QCOMPARE(form->mode(), QString("update"));
        QCOMPARE(form->title(), QString("update multi-hop"));
        QCOMPARE(form->name(), name);
        QCOMPARE(*form->pickedNetwork()->netName, name);
        QCOMPARE(form->nameError(), QString());
        QCOMPARE(locationText(form->entry()), entry);
        QCOMPARE(locationText(form->exit()), exit);
        QCOMPARE(locationText(form->oldEntry()), oldEntry);
        QCOMPARE(locationText(form->oldExit()), oldExit);
        QCOMPARE(form->entryIndex(), regionIndexOfText(*form, entry));
        QCOMPARE(form->exitIndex(), regionIndexOfText(*form, exit));
        QCOMPARE(form->dnsText(), dnsText);
        QVERIFY(form->networkDns());
        QCOMPARE(*form->networkDns(), networkDns);
    }

    // A name that is no multi-hop network's: "create", with the chosen
    // locations kept but no old ones (nothing of the picked network is
    // kept or replaced). An ordinary network's exact name is refused.
    void multiHopTypedOtherNames() {
        // Stands in for the user interface and records the alerts, so the test can count them
        // without a window.
        fixtures::RecordingUi ui;
        auto form = multiHopForm();
        QSignalSpy asked(form.get(), &MultiHopDialogState::actionRequested);
        pickNetwork(*form, "alpha");
        // Chooses Oslo, so the chosen exit now differs from alpha's own, Toronto. That lets the
        // checks below tell the two apart.
        pickExit(*form, "");
        form->typeName("Alpha");
        QCOMPARE(form->mode(), QString("create"));
        QCOMPARE(form->title(), QString("create multi-hop"));
        QVERIFY(!form->pickedNetwork());
        QVERIFY(!form->oldEntry());
        QVERIFY(!form->oldExit());
        QVERIFY(!form->networkDns());
        QCOMPARE(locationText(form->entry()), QString("Lisbon"));
        QCOMPARE(locationText(form->exit()), QString("(none)"));
        QCOMPARE(form->dnsText(), QString("Google DNS"));
        QCOMPARE(form->nameError(), QString());
        form->typeName("alpha");
        QCOMPARE(form->mode(), QString("update"));
        // Typing the exact name picks alpha again, and the old exit is once more the network's
        // own.
        QCOMPARE(locationText(form->oldExit()), QString("Toronto"));

        form->typeName("home");
        QCOMPARE(form->mode(), QString("create"));
        // Shown while typing, without a press: the name is taken by a network this form does not
        // list, so it can neither be updated here nor created.
        QCOMPARE(form->nameError(), QString("home is not a multi-hop network"));
        form->confirm();
        QVERIFY(asked.isEmpty());
        // Entry and exit are chosen, so nothing is missing; the refusal shows under the field and
        // raises no alert.
        QVERIFY(ui.alerts.isEmpty());
        // Differs from "home" in case and so counts as a free name, which the action accepts.
        form->typeName("Home");
        QCOMPARE(form->nameError(), QString());
        form->confirm();
        QCOMPARE(asked.size(), 1);
    }

    // What the action refuses, and what it hands to the run.
    void multiHopAction() {
        fixtures::RecordingUi ui;
        auto form = multiHopForm();
        QSignalSpy asked(form.get(), &MultiHopDialogState::actionRequested);
        QSignalSpy closed(form.get(), &ScreenState::closeRequested);
        // Puts an alert into one line as title, text and buttons, so a whole list can be compared
        // at once. It reads the recorder by reference, so a later call includes alerts raised
        // since.
        const auto alertTexts = [&ui] {
            QStringList texts;
            for (const auto& alert : ui.alerts)
                texts << alert.title + " / " + alert.text + " / " + alert.buttons.join(',');
            return texts;
        };
        const QString missing = "missing fields / all fields are required except dns provider / ok";

        form->confirm();
        QCOMPARE(alertTexts(), QStringList{missing});
        QCOMPARE(form->nameError(), QString("please enter a valid name"));
        QCOMPARE(form->entryError(), QString("Select an entry point"));
        QCOMPARE(form->exitError(), QString("Select an exit point"));
        form->typeName("hop-1");
        pickEntry(*form, "Toronto");
        form->confirm();
        // One missing field is enough for the alert to come again, while just the exit keeps an
        // error under it.
        QCOMPARE(alertTexts(), (QStringList{missing, missing}));
        QCOMPARE(form->entryError(), QString());
        QCOMPARE(form->exitError(), QString("Select an exit point"));
        // A heading is no location.
        form->chooseExit(rowOf(form->regionRows(), "text", "Europe"));
        QVERIFY(!form->exit());
        pickExit(*form, "Lisbon");

        // With every field there, a name against the rule and a DNS text
        // that names no DNS are refused under their fields.
        form->typeName("hop_1");
        form->confirm();
        QCOMPARE(form->nameError(), kNameRule);
        // One character is below the rule's least length of 2; the underscore before broke the
        // rule on its characters.
        form->typeName("h");
        form->confirm();
        QCOMPARE(form->nameError(), kNameRule);
        form->typeName("hop-1");
        form->typeDns("1.1.1.1, dns.example");
        QCOMPARE(form->dnsError(), QString());
        form->confirm();
        QCOMPARE(form->dnsError(), QString("Invalid IP address: dns.example"));
        // The text could not be read as DNS, so the choice is still the preset the form started
        // with.
        QCOMPARE(form->dns()->name, QString("Cloudflare DNS"));
        QVERIFY(asked.isEmpty());
        // Still the two from the missing fields: a value that is there but wrong is reported under
        // its field, without an alert.
        QCOMPARE(ui.alerts.size(), 2);

        form->typeDns("9.9.9.9");
        form->confirm();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(form->name(), QString("hop-1"));
        QCOMPARE(locationText(form->entry()), QString("Toronto"));
        QCOMPARE(locationText(form->exit()), QString("Lisbon"));
        QCOMPARE(form->dns()->addresses, QStringList{"9.9.9.9"});
        form->confirm();
        QCOMPARE(asked.size(), 1);
        form->finish();
        QCOMPARE(closedWith(closed), QString("create"));

        // Left untouched, the DNS is the first preset.
        auto other = multiHopForm();
        QSignalSpy otherAsked(other.get(), &MultiHopDialogState::actionRequested);
        other->typeName("hop-2");
        pickEntry(*other, "Toronto");
        // Entry and exit may be the same place; the action is asked for all the same.
        pickExit(*other, "Toronto");
        other->confirm();
        QCOMPARE(otherAsked.size(), 1);
        QCOMPARE(other->dns()->addresses, dnsItems().first()->addresses);
    }

  private:
    // Turns locationText's answer back into a row: "(none)" stands for the location with an empty
    // text, so Oslo gives row 1 and "Lisbon" row 2.
    int regionIndexOfText(MultiHopDialogState& form, const QString& text) {
        return text == "(none)" ? rowOf(form.regionRows(), "text", "") : rowOf(form.regionRows(), "text", text);
    }
    // Finds entry rows in regionRows, the same list pickExit uses; an empty text picks Oslo.
    void pickEntry(MultiHopDialogState& form, const QString& text) {
        form.chooseEntry(rowOf(form.regionRows(), QStringLiteral("text"), text));
    }
    void pickExit(MultiHopDialogState& form, const QString& text) {
        form.chooseExit(rowOf(form.regionRows(), QStringLiteral("text"), text));
    }

  private slots:
    // "vacation" without a location (a heading is none) says so and keeps
    // the form open; with one it closes the form with "vacation".
    void vacationNeedsALocation() {
        VacationModeDialogState form(servers());
        QSignalSpy closed(&form, &ScreenState::closeRequested);
        QCOMPARE(form.locationError(), QString());
        form.confirm();
        QCOMPARE(form.locationError(), QString("what's the first stop?"));
        pickLocation(form, "Europe");
        QVERIFY(!form.location());
        form.confirm();
        // Two refused presses, one with nothing chosen and one after a heading, and neither may
        // close the form.
        QVERIFY(closed.isEmpty());

        pickLocation(form, "Lisbon");
        // Choosing a real location clears the error at once, before the button is pressed again.
        QCOMPARE(form.locationError(), QString());
        QCOMPARE(form.regionIndex(), rowOf(form.regionRows(), "text", "Lisbon"));
        form.confirm();
        // The button closes this form directly, and exactly once; there is no actionRequested or
        // finish step in between.
        QCOMPARE(closedWith(closed), QString("vacation"));
        QCOMPARE(locationText(form.location()), QString("Lisbon"));
    }
};

// Supplies the program's main, which runs the slots of the class. The class with Q_OBJECT is
// declared in a source file and not a header, so its generated meta-object code has to be included
// after it, as the next line does.
QTEST_MAIN(TstWizardForms)
#include "tst_wizard_forms.moc"
