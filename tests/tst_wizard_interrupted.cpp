// The setup wizards' runs ended with the program between their requests.
// The run goes in a copy of this test process (started with --run-wizard)
// against the stand-in account service of the test; the test holds one of
// the run's requests at the stand-in and kills the copy with SIGKILL as that
// request arrives. Then comes what the next start does, in the test's own
// process: the account ends as it was before the run or as the whole run
// leaves it, or the user is told what is left to do.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/ui.h"
#include "fixtures/wizard_bench.h"

#include "api/config.h"
#include "platform/data_protection.h"
#include "platform/secure_storage.h"
#include "platform/single_instance.h"
#include "screens/home/home_page_state.h"
#include "screens/wizards/wizard_flows.h"
#include "screens/wizards/wizard_steps.h"
#include "utilities/async.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <cstdio>

using namespace corvane;
using namespace std::chrono_literals;
using standin::Request;
using standin::Response;

namespace {

// What each scenario's run sends that changes the account, in order.
const QMap<QString, QStringList>& changesOf() {
    static const QMap<QString, QStringList> changes{
        {"Configure VPN on lab",
         {"PATCH vpn/vpn-lab-this/disable", "PATCH net/net-lab", "DELETE service/svc-relay", "POST service",
          "PATCH device/*", "PATCH vpn/*", "PATCH vpn/vpn-lab-this/enable"}},
        {"Configure VPN, new network",
         {"POST net", "POST service", "PATCH device/*", "PATCH vpn/*", "POST vpn"}},
        {"Multi-hop on lab, new exit",
         {"PATCH vpn/vpn-lab-this/disable", "PATCH net/net-lab", "DELETE service/svc-out", "POST service",
          "PATCH device/*", "PATCH vpn/*", "PATCH vpn/vpn-lab-this/enable"}},
        {"Multi-hop, new network",
         {"POST net", "POST service", "PATCH device/*", "PATCH vpn/*", "POST service", "PATCH device/*",
          "PATCH vpn/*", "POST vpn"}},
        {"Switch Locations of lab",
         {"PATCH vpn/vpn-lab-this/disable", "DELETE service/svc-relay", "POST service", "PATCH device/*",
          "PATCH vpn/*", "PATCH vpn/vpn-lab-this/enable"}},
        {"Vacation Mode, later run",
         {"PATCH net/net-lab", "DELETE service/svc-relay", "PATCH vpn/vpn-lab-this/disable", "POST service",
          "PATCH device/*", "PATCH vpn/*", "PATCH vpn/vpn-lab-this/enable"}},
        {"Vacation Mode, first run",
         {"POST net", "POST service", "PATCH device/*", "PATCH vpn/*", "POST vpn"}},
    };
    return changes;
}

// The scenarios whose run pauses this device's VPN in "lab" (with the
// pause as its first change: `first`).
bool pausesLab(const QString& scenario, bool first = false) {
    const QStringList changes = changesOf().value(scenario);
    return first ? changes.first().endsWith("/disable") : changes.contains("PATCH vpn/vpn-lab-this/disable");
}

// `line` ("PATCH /api/v1.0/vpn/v1") is the request that `change` ("PATCH
// vpn/*") names.
bool isChange(const QString& line, const QString& change) {
    QString pattern =
        QRegularExpression::escape(change.section(' ', 0, 0) + " /api/v1.0/" + change.section(' ', 1));
    pattern.replace(QStringLiteral("\\*"), QStringLiteral("[^/]+"));
    return QRegularExpression('^' + pattern + '$').match(line).hasMatch();
}

Ptr<Server> locationNamed(const RecordList<Server>& servers, const QString& name) {
    for (const auto& server : servers)
        if (server->name == name)
            return server;
    return nullptr;
}

// The copy's side: runs the scenario against the stand-in that the
// environment names, over the folders of the test, and answers 0 once the
// run succeeded.
int runWizardCopy() {
    const QString folder = qEnvironmentVariable("CORVANE_RUN_FOLDER");
    const QString url = qEnvironmentVariable("CORVANE_RUN_SERVICE");
    const QString scenario = qEnvironmentVariable("CORVANE_RUN_SCENARIO");
    platform::setFolders({folder + "/support", folder + "/documents", folder + "/tmp"});
    platform::setDataProtection(nullptr);
    setEnvironment({url, url});
    loginServer = url;
    credentials = SignInRecord{qEnvironmentVariable("CORVANE_RUN_TOKEN"),
                               QDateTime::currentDateTimeUtc().addSecs(3600),
                               {QStringLiteral("Demo Owner"), standin::kDemoOwnerEmail}};
    const auto side = fixtures::useSimulatedTunnel(30ms, 20ms);
    net::setNetworkEnvironment(fixtures::quietNetwork());
    api().setWait([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
    setWizardWait([](std::chrono::milliseconds) -> QCoro::Task<> { co_await delay(20ms); });
    fixtures::RecordingUi recording;
    try {
        message = fixtures::await(api().loadSettings());
        const RecordList<Server> servers = fixtures::await(api().getServers(), 30s);
        const Ptr<Server> lisbon = locationNamed(servers, "Lisbon");
        const Ptr<Server> toronto = locationNamed(servers, "Toronto");
        const RecordList<Network> networks = fixtures::await(api().getNetworks(), 30s);
        const RecordList<Service> services = fixtures::await(api().getServices(), 30s);
        // Loaded: the test holds the run's requests from here on.
        std::printf("ready\n");
        std::fflush(stdout);
        char go[8];
        if (!std::fgets(go, sizeof go, stdin))
            return 2;
        bool done = false;
        if (scenario == "Configure VPN on lab") {
            done = fixtures::await(
                createSeamlessNetwork(nullptr, "lab", "new benches", toronto, "Tunnel", dnsItems().at(1)),
                60s);
        } else if (scenario == "Configure VPN, new network") {
            done = fixtures::await(
                createSeamlessNetwork(nullptr, "travel", "on the road", lisbon, "Tunnel", nullptr), 60s);
        } else if (scenario == "Multi-hop on lab, new exit") {
            done = fixtures::await(
                createMultiHop(nullptr, "lab", lisbon, lisbon, lisbon, toronto, nullptr, QStringList{}), 60s);
        } else if (scenario == "Multi-hop, new network") {
            done = fixtures::await(
                createMultiHop(nullptr, "hops", nullptr, lisbon, nullptr, toronto, nullptr, std::nullopt),
                60s);
        } else if (scenario == "Switch Locations of lab") {
            Ptr<Network> lab;
            for (const auto& network : networks)
                if (network->netName == "lab")
                    lab = network;
            done = fixtures::await(switchServer(nullptr, lab, toronto), 60s);
        } else if (scenario == "Vacation Mode, later run") {
            Ptr<Network> vacation;
            for (const auto& network : networks)
                if (network->netName == "vacation")
                    vacation = network;
            fixtures::await(vacationModeRun(vacation, services, *lisbon), 60s);
            done = true;
        } else if (scenario == "Vacation Mode, first run") {
            fixtures::await(vacationModeRun(nullptr, services, *lisbon), 60s);
            done = true;
        }
        return done ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the run failed: %s\n", qPrintable(failureText(e)));
    }
    return 1;
}

} // namespace

class TstWizardInterrupted : public QObject, public fixtures::WizardBench {
    Q_OBJECT

    // The account as the tests compare it: every network with its
    // description and DNS, every service with its name, type, location
    // group, device and VPN names (and whether it holds the relay's keys),
    // and this device's VPNs switched on or off. Ids, ports and drawn ranges
    // are left out: a run draws them anew.
    QStringList account() const {
        QStringList lines;
        for (const auto& network : service->networks) {
            const QStringList dns = network->defaultSettings
                                        ? network->defaultSettings->dns.value_or(QStringList())
                                        : QStringList();
            lines << QStringLiteral("network %1: %2, dns %3")
                         .arg(text(network->netName), text(network->description), dns.join(' '));
        }
        for (const auto& held : service->services) {
            const Ptr<VPN> vpn = held->vpn ? service->vpn(text(held->vpn->id)) : nullptr;
            const Ptr<Device> device = held->device ? service->device(text(held->device->id)) : nullptr;
            const bool relayKeys = vpn && vpn->current && vpn->current->publicKey == relayPublicKey;
            lines << QStringLiteral("service %1 in %2: %3 at %4, device %5, vpn %6%7")
                         .arg(text(held->name), held->net ? text(held->net->netName) : QString(),
                              text(held->serviceType), text(held->serviceGroup),
                              device ? text(device->name) : QString(), vpn ? text(vpn->name) : QString(),
                              relayKeys ? QStringLiteral(", the relay's keys") : QString());
        }
        for (const auto& vpn : service->vpnsOfDevice(standin::kDemoDeviceId))
            lines << QStringLiteral("ours in %1: %2")
                         .arg(text(vpn->netName), vpn->enable.value_or(false) ? "on" : "off");
        lines.sort();
        return lines;
    }

    // A fresh stand-in for `scenario`: this device's VPN in "lab" enabled
    // in the settings file and at the service for the runs that pause it.
    void prepare(const QString& scenario) {
        start();
        relayPublicKey = *service->vpn("vpn-lab-relay")->current->publicKey;
        if (scenario == "Multi-hop on lab, new exit") {
            addHop("svc-in", "net-lab", "Ingress", "grp-eu");
            addHop("svc-out", "net-lab", "Egress", "grp-eu");
        }
        // "lab" is the account's vacation network.
        if (scenario == "Vacation Mode, later run") {
            service->network("net-lab")->netName = QStringLiteral("vacation");
            for (const auto& vpn : service->vpnsOfNetwork("net-lab"))
                vpn->netName = QStringLiteral("vacation");
        }
        if (pausesLab(scenario))
            service->vpn("vpn-lab-this")->enable = true;
        message = api().saveSettings(fixtures::demoRecord(*service, true));
        service->clearJournal();
    }

    // Runs `scenario` in a copy of this process; answers how it ended.
    std::unique_ptr<QProcess> startCopy(const QString& scenario) {
        auto copy = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("CORVANE_RUN_FOLDER", dir->path());
        environment.insert("CORVANE_RUN_SERVICE", service->baseUrl());
        environment.insert("CORVANE_RUN_TOKEN", credentials->accessToken);
        environment.insert("CORVANE_RUN_SCENARIO", scenario);
        copy->setProcessEnvironment(environment);
        copy->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        copy->start(QCoreApplication::applicationFilePath(), {"--run-wizard"});
        return copy;
    }

    // Waits until `copy` has loaded what its run needs, then lets the run go
    // (after `before`).
    static bool letGo(QProcess& copy, const std::function<void()>& before = {}) {
        if (!QTest::qWaitFor([&copy] { return copy.canReadLine() || copy.state() == QProcess::NotRunning; },
                             60000) ||
            copy.readLine().trimmed() != "ready")
            return false;
        if (before)
            before();
        copy.write("go\n");
        return true;
    }

    // The account after `scenario` ran to its end, uninterrupted (once per
    // scenario).
    QStringList accountAfterRun(const QString& scenario) {
        static QMap<QString, QStringList> after;
        if (!after.contains(scenario)) {
            prepare(scenario);
            const auto copy = startCopy(scenario);
            const bool ended =
                letGo(*copy) &&
                QTest::qWaitFor([&copy] { return copy->state() == QProcess::NotRunning; }, 60000);
            if (!ended || copy->exitStatus() != QProcess::NormalExit || copy->exitCode() != 0)
                qWarning("the uninterrupted run of %s did not succeed", qPrintable(scenario));
            else
                after.insert(scenario, account());
            stop();
        }
        return after.value(scenario);
    }

    // Holds the `held`-th change of the run (past the last: the first
    // request after it) and kills `copy` as it arrives. Answers the held
    // request's line through `line`.
    void holdAndKill(int held, int changes, QProcess* copy, QString* line) {
        auto counted = std::make_shared<int>(0);
        auto holding = std::make_shared<bool>(false);
        service->override(
            "*", "/**",
            [this, held, changes, copy, line, counted, holding](const Request& request) {
                if (*holding)
                    return Response::never();
                const bool change = request.method != "GET";
                const bool hold = held <= changes ? change && *counted + 1 == held : *counted == changes;
                if (change)
                    ++*counted;
                if (!hold)
                    return service->serve(request);
                *holding = true;
                *line = request.line();
                copy->kill();
                return Response::never();
            },
            standin::StandIn::kAlways);
    }

    // Runs `scenario` in a copy of this process, kills it while its
    // `held`-th change is on its way (see holdAndKill) and answers the line
    // of the request held then; empty when the copy was not killed so.
    QString killedAt(const QString& scenario, int held) {
        const auto copy = startCopy(scenario);
        QString line;
        const bool started =
            letGo(*copy, [&] { holdAndKill(held, changesOf().value(scenario).size(), copy.get(), &line); });
        const bool ended = QTest::qWaitFor([&copy] { return copy->state() == QProcess::NotRunning; }, 60000);
        service->clearOverrides();
        return started && ended && copy->exitStatus() == QProcess::CrashExit ? line : QString();
    }

    QString relayPublicKey;

  private slots:
    void cleanup() {
        if (service)
            stop();
    }

    // Every scenario's run, ended while each of its changes is on its way
    // (held at the service, not yet made) and, for a run that resumes a VPN,
    // while the status read after that last change is: the next start
    // leaves the account as before the run (the only change made was the
    // pause of this device's VPN) or as the whole run leaves it, and nothing
    // of the run is left behind.
    void killedBetweenRequests_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("held");
        QTest::addColumn<bool>("asBefore");
        for (auto it = changesOf().cbegin(); it != changesOf().cend(); ++it) {
            const int gaps = it.value().size() + (pausesLab(it.key()) ? 1 : 0);
            for (int held = 1; held <= gaps; ++held) {
                const QString at = held <= it.value().size() ? it.value().at(held - 1) + " held"
                                                             : QStringLiteral("after the last change");
                QTest::addRow("%s, %d: %s", qPrintable(it.key()), held, qPrintable(at))
                    << it.key() << held << (held == 1 && pausesLab(it.key(), true));
            }
        }
    }
    void killedBetweenRequests() {
        QFETCH(QString, scenario);
        QFETCH(int, held);
        QFETCH(bool, asBefore);
        const QStringList changes = changesOf().value(scenario);
        const QStringList after = accountAfterRun(scenario);
        QVERIFY(!after.isEmpty());

        prepare(scenario);
        const QStringList before = account();
        QVERIFY(before != after);
        const QString line = killedAt(scenario, held);
        QVERIFY2(!line.isEmpty(), "the run was not killed at the held request");
        if (held <= changes.size())
            QVERIFY2(isChange(line, changes.at(held - 1)), qPrintable(line));

        // The next start: what the killed process held in memory is gone.
        message = fixtures::await(api().loadSettings());
        refreshNeeded = false;
        QObject home;
        fixtures::await(resumeUnfinishedPause(&home), 120s);
        QVERIFY(fixtures::waitForVpnChanges());

        QCOMPARE(account(), asBefore ? before : after);
        QVERIFY(recording->alerts.isEmpty());
        QVERIFY(!QFile::exists(runNotePath()));
        QVERIFY(!QFile::exists(pauseRecordPath()));
        QVERIFY(!fixtures::await(platform::storage().read(relayPublicKey)));
        QCOMPARE(runningTunnel(), pausesLab(scenario) ? *service->vpn("vpn-lab-this")->netName : QString());
    }

    // A run that cannot be finished at the next start is told to the user,
    // with what is left to do: here the switch of "lab" ended after the old
    // service was deleted, and at the next start the new location is no
    // longer offered, or the service refuses the new service. The paused VPN
    // comes back all the same, and the relay's key kept aside goes.
    void unfinishableRunIsTold_data() {
        QTest::addColumn<bool>("locationGone");
        QTest::addRow("the location is gone") << true;
        QTest::addRow("the new service is refused") << false;
    }
    void unfinishableRunIsTold() {
        QFETCH(bool, locationGone);
        const QString scenario = QStringLiteral("Switch Locations of lab");
        prepare(scenario);
        QCOMPARE(killedAt(scenario, 3), QStringLiteral("POST /api/v1.0/service"));
        QVERIFY(!service->service("svc-relay"));
        QVERIFY(fixtures::await(platform::storage().read(relayPublicKey)));

        if (locationGone)
            service->servers.removeLast();
        else
            service->override(
                "POST", "/api/v1.0/service",
                [](const Request&) { return Response::error(500, "no capacity"); },
                standin::StandIn::kAlways);
        message = fixtures::await(api().loadSettings());
        QObject home;
        fixtures::await(resumeUnfinishedPause(&home), 120s);
        QVERIFY(fixtures::waitForVpnChanges());

        QCOMPARE(recording->alerts.size(), 1);
        QCOMPARE(recording->alerts.first().text,
                 QStringLiteral(
                     "Switch Locations did not finish: lab has no location; give it one with Configure VPN"));
        QVERIFY(!QFile::exists(runNotePath()));
        QVERIFY(!fixtures::await(platform::storage().read(relayPublicKey)));
        QVERIFY(enabledAtService("vpn-lab-this"));
        QCOMPARE(runningTunnel(), QStringLiteral("lab"));
    }

    // A start, as the program makes it, with nobody signed in (a sign-in
    // lasts one session): the switch of "lab" ended after the old service
    // was deleted. The start brings "lab" back and keeps the run's note and
    // the relay's key (past the start's clean-up of unused keys), and tells
    // the user that signing in finishes the run; the sign-in does, with the
    // relay's keys.
    void signedOutStartWaitsForTheSignIn() {
        const QString scenario = QStringLiteral("Switch Locations of lab");
        const QStringList after = accountAfterRun(scenario);
        QVERIFY(!after.isEmpty());
        prepare(scenario);
        const QString relayPrivateKey = *service->vpn("vpn-lab-relay")->current->privateKey;
        QCOMPARE(killedAt(scenario, 3), QStringLiteral("POST /api/v1.0/service"));
        // The note names the relay's key; its private half is only in the
        // key store.
        const QByteArray note = platform::dataProtection().unprotect(
            platform::readFileNoFollow(runNotePath()).value_or(QByteArray()));
        QVERIFY(note.contains(relayPublicKey.toUtf8()));
        QVERIFY(!note.contains(relayPrivateKey.toUtf8()));
        QCOMPARE(fixtures::await(platform::storage().read(relayPublicKey)),
                 std::optional<QString>(relayPrivateKey));

        credentials.reset();
        message = defaultMessage();
        config = originalConfig();
        instanceLock.reset();
        setExitZero([] {});
        const auto ending = qScopeGuard([] {
            setExitZero(nullptr);
            instanceLock.reset();
        });
        HomePageState page;
        HomePageState::Steps steps;
        steps.initDeepLinks = [] {};
        steps.setUpCallListeners = [] {};
        steps.initTray = [] {};
        steps.showUpdates = [] {};
        page.setSteps(steps);
        fixtures::await(page.doHeavyLifting(), 60s);
        QTRY_COMPARE_WITH_TIMEOUT(recording->alerts.size(), 1, 30000);
        QCOMPARE(
            recording->alerts.first().text,
            QStringLiteral("Switch Locations did not finish: lab has no location; sign in to finish it"));
        QTRY_VERIFY_WITH_TIMEOUT(enabledAtService("vpn-lab-this") && !wizardRunning(), 30000);
        QVERIFY(QFile::exists(runNotePath()));
        QVERIFY(fixtures::await(platform::storage().read(relayPublicKey)));
        QVERIFY(!service->service("svc-relay"));

        fixtures::signInDemoOwner(*service);
        QVERIFY(afterSignIn);
        afterSignIn(QPointer<QObject>(&page));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(runNotePath()) && !wizardRunning(), 30000);
        QVERIFY(fixtures::waitForVpnChanges());
        QCOMPARE(account(), after);
        QCOMPARE(recording->alerts.size(), 1);
        QVERIFY(!fixtures::await(platform::storage().read(relayPublicKey)));
        QCOMPARE(runningTunnel(), QStringLiteral("lab"));
    }
};

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--run-wizard") == 0)
        return runWizardCopy();
    TstWizardInterrupted test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wizard_interrupted.moc"
