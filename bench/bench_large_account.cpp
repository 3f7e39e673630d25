// A large account (200 networks of 50 members each) in the program's whole
// window, offscreen: how long the networks screen, the devices screen and the
// home page's VPN panel take from the request to the first frame that shows
// their list, the longest stall of the event loop meanwhile, and a bare parse
// (nlohmann::json::parse) of the same records' bytes. bench/large_account.py
// runs it and reads its output.
//
// The stand-in account service runs on a thread of its own and answers every
// list with bytes prepared at its first request, so what is timed is the
// client's own work: the requests on loopback, the reads on the worker, the
// screen's state and its view up to the frame. The screens open as the
// drawer opens them (HomePageState::openScreen). The panel's list is timed
// from the status answer's bytes: the status record's reader (on the worker,
// as a sync run reads it), then the panel's initialize() and its redraw, up
// to the frame; between runs the panel shows the demo's few networks.
//
// A list shows once it holds all its rows or the rows it has made fill what
// it shows: a list view's rows fill the view, the panel's reach past the
// window's bottom edge. A 1 ms precise timer on the event loop keeps
// the longest gap between its ticks from the request until 2 s after that
// frame: that is the longest stall. Where the time goes: from the request to
// the last answer the HTTP client read (the sync runs' status reads aside),
// and to the last time the list handed its view all the rows of its load
// (the program's milestones), both within the same window; -1 where there
// was none (the panel reads no answer).
//
//     bench_large_account [runs]
// prints one line per measure and run:
//     <networks|devices|panel> <screen ms> <bare parse ms> <longest stall ms> <answer ms> <rows ms>

#include "fixtures/demo.h"
#include "fixtures/loop_watch.h"
#include "fixtures/main_window.h"

#include "api/api.h"
#include "api/vpn_api.h"
#include "models/json_codec.h"
#include "models/message.h"
#include "screens/home/home_page_state.h"
#include "screens/home/shell_flags.h"
#include "screens/home/vpn_panel/vpn_panel_state.h"
#include "utilities/milestones.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace corvane::standin;

namespace {

constexpr int kNetworks = 200;
constexpr int kMembers = 50; // this device and 49 peers in every network

// The demo account with its networks replaced by kNetworks networks of
// kMembers members; the peers are devices of the account, so that the
// devices screen lists each with its kNetworks memberships. Every
// membership is switched off: no tunnel comes up.
void seedLarge(StandIn& s) {
    seedDemo(s, QStringLiteral("this-pc"));
    const Ptr<VPN> ownTemplate = s.vpn(QStringLiteral("vpn-home-this"));
    const Ptr<VPN> peerTemplate = s.vpn(QStringLiteral("vpn-home-nas"));
    const Ptr<Network> netTemplate = s.network(QStringLiteral("net-home"));
    const Ptr<Device> deviceTemplate = s.device(QStringLiteral("dev-nas"));
    s.networks.clear();
    s.vpns.clear();
    s.services.clear();
    s.devices.removeIf([](const Ptr<Device>& d) { return d->id != kDemoDeviceId; });
    for (int m = 1; m < kMembers; ++m) {
        auto device = std::make_shared<Device>(*deviceTemplate);
        device->id = QStringLiteral("dev-peer-%1").arg(m, 2, 10, QLatin1Char('0'));
        device->name = QStringLiteral("peer-%1").arg(m, 2, 10, QLatin1Char('0'));
        device->apiKey = QStringLiteral("peer-key-%1").arg(m);
        s.devices.append(device);
    }
    for (int n = 0; n < kNetworks; ++n) {
        auto net = std::make_shared<Network>(*netTemplate);
        net->id = QStringLiteral("net-%1").arg(n, 3, 10, QLatin1Char('0'));
        net->netName = QStringLiteral("network-%1").arg(n, 3, 10, QLatin1Char('0'));
        net->description = QStringLiteral("network number %1").arg(n);
        s.networks.append(net);
        for (int m = 0; m < kMembers; ++m) {
            auto vpn = std::make_shared<VPN>(m == 0 ? *ownTemplate : *peerTemplate);
            vpn->netid = net->id;
            vpn->netName = net->netName;
            vpn->enable = false;
            if (m == 0) {
                vpn->id = QStringLiteral("vpn-%1-this").arg(n);
            } else {
                vpn->id = QStringLiteral("vpn-%1-%2").arg(n).arg(m);
                vpn->deviceid = QStringLiteral("dev-peer-%1").arg(m, 2, 10, QLatin1Char('0'));
                vpn->name = QStringLiteral("peer-%1.%2").arg(m, 2, 10, QLatin1Char('0')).arg(*net->netName);
            }
            s.vpns.append(vpn);
        }
    }
}

// The answers of the stand-in's lists, kept at their first request, and the
// paths asked for since the last take(). Filled on the stand-in's thread.
struct Answers {
    QMutex lock;
    QHash<QString, QByteArray> bodies;
    QStringList asked;

    QStringList take() {
        QMutexLocker hold(&lock);
        return std::exchange(asked, {});
    }
    QByteArray body(const QString& path) {
        QMutexLocker hold(&lock);
        return bodies.value(path);
    }
};

// The outermost list (a ListView or a Repeater) under `object`: the items
// are searched level by level, since a Repeater's rows come before it.
QObject* listUnder(QObject* object) {
    QList<QObject*> level{object};
    while (!level.isEmpty()) {
        QList<QObject*> next;
        for (QObject* at : level) {
            if (!at)
                continue;
            const QByteArray type = at->metaObject()->className();
            if (type == "QQuickListView" || type == "QQuickRepeater")
                return at;
            if (auto* item = qobject_cast<QQuickItem*>(at))
                for (QQuickItem* child : item->childItems())
                    next.append(child);
        }
        level = next;
    }
    return nullptr;
}

// The list of `holder` (an object of the window by name) holds all `rows`.
bool listHolds(fixtures::MainWindow& main, const QString& holder, int rows) {
    QObject* list = listUnder(main.named(holder));
    return list && list->property("count").toInt() == rows;
}

// The list of `holder` shows: it holds all `rows`, or the rows it has made
// fill what it shows of them: a list view's rows fill the view (it makes
// only those anyway), a repeater's reach past the window's bottom edge.
bool listShows(fixtures::MainWindow& main, const QString& holder, int rows) {
    if (listHolds(main, holder, rows))
        return true;
    auto* item = qobject_cast<QQuickItem*>(main.named(holder));
    QObject* list = listUnder(item);
    if (!item || !list || list->property("count").toInt() == 0)
        return false;
    if (auto* view = qobject_cast<QQuickItem*>(list);
        view && QByteArray(list->metaObject()->className()) == "QQuickListView") {
        QQuickItem* last = nullptr;
        QMetaObject::invokeMethod(view, "itemAt", Q_RETURN_ARG(QQuickItem*, last),
                                  Q_ARG(qreal, view->width() / 2),
                                  Q_ARG(qreal, view->property("contentY").toReal() + view->height() - 1));
        return last != nullptr;
    }
    return item->mapToScene(QPointF(0, item->height())).y() >= main.window->height();
}

// The items and objects that the first row of the list of `holder` is made
// of: what a row costs the view.
std::pair<int, int> madePerRow(fixtures::MainWindow& main, const QString& holder) {
    QObject* list = listUnder(main.named(holder));
    QQuickItem* row = nullptr;
    if (list && QByteArray(list->metaObject()->className()) == "QQuickRepeater")
        QMetaObject::invokeMethod(list, "itemAt", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, 0));
    else if (list)
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, 0));
    if (!row)
        return {0, 0};
    int items = 0;
    const std::function<void(QQuickItem*)> count = [&](QQuickItem* item) {
        ++items;
        for (QQuickItem* child : item->childItems())
            count(child);
    };
    count(row);
    return {items, int(row->findChildren<QObject*>().size()) + 1};
}

// The UI service's request id of the screen page that holds `object`; 0 for none.
int requestIdOf(QObject* object) {
    for (; object; object = object->parent())
        if (const QVariant id = object->property("requestId"); id.isValid())
            return id.toInt();
    return 0;
}

struct Measure {
    double screenMs = -1;
    double stallMs = -1;
    double answerMs = -1;
    double rowsMs = -1;
};

// How long the stall probe runs on after the first frame: what a list
// leaves for later turns of the event loop counts too.
constexpr int kAfterFrameMs = 2000;

// Runs `request` and times it to the first frame at whose end `shown` holds.
Measure timeToFrame(fixtures::MainWindow& main, fixtures::LoopWatch& probe, const std::function<void()>& request,
                    const std::function<bool()>& shown) {
    QElapsedTimer clock;
    bool done = false;
    qint64 at = 0;
    qint64 answerAt = -1;
    qint64 rowsAt = -1;
    milestones::setObserver([&](milestones::Point point, const QString& what) {
        // The home page's sync runs read the status meanwhile: not the list's.
        if (point == milestones::Point::AnswerRead && !what.endsWith(QLatin1String("/status")))
            answerAt = clock.nsecsElapsed();
        else if (point == milestones::Point::RowsPrepared)
            rowsAt = clock.nsecsElapsed();
    });
    const auto connection = QObject::connect(main.window, &QQuickWindow::frameSwapped, main.window, [&] {
        if (!done && shown()) {
            at = clock.nsecsElapsed();
            done = true;
        }
    });
    probe.restart();
    clock.start();
    request();
    const bool ok = QTest::qWaitFor([&] { return done; }, 600000);
    QTest::qWait(kAfterFrameMs);
    Measure measure;
    measure.stallMs = probe.longestStall();
    milestones::setObserver(nullptr);
    QObject::disconnect(connection);
    if (ok)
        measure.screenMs = at / 1e6;
    measure.answerMs = answerAt < 0 ? -1 : answerAt / 1e6;
    measure.rowsMs = rowsAt < 0 ? -1 : rowsAt / 1e6;
    return measure;
}

// The median time of a bare parse of each of `bodies`, summed.
double bareParseMs(const QList<QByteArray>& bodies, int runs) {
    QList<double> times;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer clock;
        clock.start();
        for (const QByteArray& body : bodies) {
            auto parsed = nlohmann::json::parse(body.cbegin(), body.cend());
            if (parsed.is_discarded())
                std::fprintf(stderr, "unreadable answer\n");
        }
        times.append(clock.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Waits until nothing runs: no sync, and the window quiet for a moment.
void settle() {
    (void)QTest::qWaitFor([] { return !inRefresh; }, 60000);
    QTest::qWait(500);
    (void)QTest::qWaitFor([] { return !inRefresh; }, 60000);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QTemporaryDir dir;
    platform::setFolders({dir.filePath("support"), dir.filePath("documents"), dir.filePath("tmp")});
    platform::setDataProtection(nullptr);

    // The stand-in on its own thread: its work is no stall of the client's.
    QThread serverThread;
    serverThread.start();
    QObject onServerThread;
    onServerThread.moveToThread(&serverThread);
    std::unique_ptr<StandIn> service;
    Answers answers;
    QString token;
    QByteArray statusBytes;
    Ptr<Message> smallRecord;
    QMetaObject::invokeMethod(&onServerThread, [&] {
        service = std::make_unique<StandIn>();
        if (!service->start())
            return;
        // The demo's record: what the panel shows between the runs.
        seedDemo(*service, QStringLiteral("this-pc"));
        smallRecord = parseMessage(encodeJson(service->statusOf(kDemoDeviceId)->toJson()));
        seedLarge(*service);
        statusBytes = encodeJson(service->statusOf(kDemoDeviceId)->toJson());
        token = service->issueToken(kDemoOwnerEmail);
        StandIn* s = service.get();
        service->override("GET", QStringLiteral("/api/v1.0/**"), [s, &answers](const Request& request) {
            // The status keeps its eTags: the sync runs between the measures
            // end in "not modified".
            if (request.path.endsWith(QLatin1String("/status")))
                return s->serve(request);
            const QString key = request.path + QLatin1Char('?') + request.query;
            {
                QMutexLocker hold(&answers.lock);
                answers.asked.append(key);
                if (answers.bodies.contains(key))
                    return Response::bytes(200, answers.bodies.value(key), "application/json");
            }
            Response response = s->serve(request);
            if (response.status == 200) {
                QMutexLocker hold(&answers.lock);
                answers.bodies.insert(key, response.body);
            }
            return response;
        }, StandIn::kAlways);
    }, Qt::BlockingQueuedConnection);
    if (!service || !smallRecord) {
        std::fprintf(stderr, "the stand-in could not start\n");
        return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(service->port());
    setEnvironment({base, base});
    net::setNetworkEnvironment(fixtures::quietNetwork());
    fixtures::useSimulatedTunnel(std::chrono::milliseconds(10));
    loginServer = base;
    credentials = SignInRecord{token, QDateTime::currentDateTimeUtc().addSecs(3600),
                               {QStringLiteral("Demo Owner"), kDemoOwnerEmail}};
    firstLoad = false;
    unauthorized = false;
    {
        Ptr<Message> start = parseMessage(QString::fromUtf8(statusBytes));
        start->eTag = QString();
        message = api().saveSettings(start);
    }
    QMetaObject::invokeMethod(&onServerThread, [&] { currentAccount = service->account(kDemoAccountId); },
                              Qt::BlockingQueuedConnection);

    int status = 0;
    {
        fixtures::MainWindow main;
        if (!main.window || !main.homeState()) {
            std::fprintf(stderr, "the window did not open\n");
            return 1;
        }
        // The longest gap between the ticks of a 1 ms precise timer.
        fixtures::LoopWatch probe(1);
        // The home page's first sync run has brought the large record and
        // its panel shows it.
        (void)QTest::qWaitFor([&] {
            return !inRefresh && message && message->config.size() == kNetworks &&
                   listHolds(main, QStringLiteral("vpnExpansionPanel"), kNetworks);
        }, 900000);
        settle();

        const auto screen = [&](const char* link, const QString& page, int rows) {
            answers.take();
            HomePageState* home = main.homeState();
            const Measure m = timeToFrame(main, probe, [&] { home->openScreen(QString::fromLatin1(link)); },
                                          [&] { return listShows(main, page, rows); });
            QList<QByteArray> bodies;
            qint64 bytes = 0;
            for (const QString& path : answers.take()) {
                bodies.append(answers.body(path));
                bytes += bodies.last().size();
            }
            const auto [items, objects] = madePerRow(main, page);
            std::fprintf(stderr, "%s: %lld answers, %.1f MiB; a row is %d items, %d objects\n", link,
                         qint64(bodies.size()), bytes / 1048576.0, items, objects);
            const double bare = bareParseMs(bodies, 3);
            std::printf("%s %.1f %.1f %.1f %.1f %.1f\n", link, m.screenMs, bare, m.stallMs, m.answerMs, m.rowsMs);
            std::fflush(stdout);
            if (const int id = requestIdOf(main.named(page)))
                QmlUi::instance()->dismissed(id);
            (void)QTest::qWaitFor([&] { return !main.named(page); }, 10000);
            settle();
            return m.screenMs >= 0;
        };

        const auto panel = [&] {
            // The demo's few networks first.
            message = smallRecord;
            vpnPanelKey->initialize();
            (void)QTest::qWaitFor([&] { return listHolds(main, QStringLiteral("vpnExpansionPanel"),
                                                         int(smallRecord->config.size())); }, 60000);
            settle();
            QPointer<VpnExpansionPanelState> shownPanel = vpnPanelKey;
            std::shared_ptr<bool> read = std::make_shared<bool>(false);
            auto reading = [](QByteArray bytes, std::shared_ptr<bool> read,
                              QPointer<VpnExpansionPanelState> panel) -> QCoro::Task<> {
                Ptr<Message> large = co_await decodeMessageInBackground(QString::fromUtf8(bytes));
                message = large;
                if (panel)
                    panel->initialize();
                *read = true;
            };
            std::optional<QCoro::Task<>> running;
            const Measure m = timeToFrame(
                main, probe, [&] { running.emplace(reading(statusBytes, read, shownPanel)); },
                [&] { return *read && listShows(main, QStringLiteral("vpnExpansionPanel"), kNetworks); });
            const auto [items, objects] = madePerRow(main, QStringLiteral("vpnExpansionPanel"));
            std::fprintf(stderr, "panel: a row is %d items, %d objects\n", items, objects);
            const double bare = bareParseMs({statusBytes}, 3);
            std::printf("panel %.1f %.1f %.1f %.1f %.1f\n", m.screenMs, bare, m.stallMs, m.answerMs, m.rowsMs);
            std::fflush(stdout);
            settle();
            return m.screenMs >= 0;
        };

        for (int r = 0; r < runs && status == 0; ++r) {
            if (!screen("networks", QStringLiteral("recordList"), kNetworks) ||
                !screen("devices", QStringLiteral("recordList"), kMembers) || !panel())
                status = 1;
        }
    }
    QMetaObject::invokeMethod(&onServerThread, [&] { service.reset(); }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return status;
}
