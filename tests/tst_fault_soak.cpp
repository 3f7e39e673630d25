// A bounded soak: sync runs against the stand-in with faults mixed into the
// status answers, and a process killed with SIGKILL in the middle of settings
// saves. Every run ends within its bounds, memory stays bounded, nothing is
// lost once the faults stop, and the settings file is a complete record after
// every kill.
//
// CORVANE_SOAK_SECONDS sets how long each half runs (default 15);
// CORVANE_SOAK_SEED repeats a run's random choices (printed at the start).

#include "fixtures/await.h"
#include "fixtures/demo.h"

#include "api/api.h"
#include "api/vpn_api.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/secure_storage.h"
#include "screens/home/shell_flags.h"
#include "screens/home/sync_loop.h"
#include "utilities/http.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <malloc.h>

using namespace corvane;
using namespace std::chrono_literals;
using standin::Request;
using standin::Response;
using standin::StandIn;

namespace {

const QString kStatusPath = QStringLiteral("/api/v1.0/device/*/status");
// Every random choice of the soak, from the seed printed at its start.
QRandomGenerator soakRandom;

std::chrono::seconds soakTime() {
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("CORVANE_SOAK_SECONDS", &ok);
    return std::chrono::seconds(ok && seconds > 0 ? seconds : 15);
}

// The resident set of this process, in KiB, once the allocator has handed
// back what it holds free: what is left is what is in use.
qint64 residentKiB() {
    malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

QByteArray rawHead(qint64 length) {
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    if (length >= 0)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    return head + "\r\n";
}

// One kind of fault: how the stand-in answers a status request with it.
struct Fault {
    const char* name;
    std::function<Response(StandIn&, const Request&)> answer;
};

QList<Fault> faults() {
    static const QByteArray huge(50 * 1024 * 1024, ' ');
    return {
        {"500", [](StandIn&, const Request&) { return Response::error(500, QStringLiteral("soak")); }},
        {"401", [](StandIn&, const Request&) { return Response::error(401, QStringLiteral("soak")); }},
        {"malformed body",
         [](StandIn&, const Request&) { return Response::bytes(200, "{\"device\": [1, ", "application/json"); }},
        // The length announced is the whole record's; half of it comes.
        {"truncated body",
         [](StandIn& s, const Request& r) {
             const QByteArray body = s.serve(r).body;
             return Response::raw(rawHead(body.size()) + body.left(body.size() / 2));
         }},
        // Without a length: read until the limit, then refused.
        {"50 MB body", [](StandIn&, const Request&) { return Response::raw(rawHead(-1) + huge); }},
        // The record a piece at a time: sometimes in time, sometimes not.
        {"slow drip",
         [](StandIn& s, const Request& r) {
             const qsizetype piece = soakRandom.bounded(2) ? 8192 : 256;
             return s.serve(r).dripped(100ms, piece);
         }},
        {"reset", [](StandIn&, const Request&) { return Response::closeConnection(); }},
        {"hang", [](StandIn&, const Request&) { return Response::never(); }},
    };
}

} // namespace

class TstFaultSoak : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<StandIn> service;
    std::unique_ptr<SyncLoop> loop;
    quint32 seed = 0;

    // One sync run; false when it did not end.
    bool runOnce(std::chrono::milliseconds bound) {
        try {
            fixtures::await(loop->onRefresh(), bound);
        } catch (const std::exception& e) {
            if (QString::fromUtf8(e.what()).contains(QLatin1String("task did not finish in time")))
                return false;
        }
        return true;
    }

private slots:
    void initTestCase() {
        bool given = false;
        seed = quint32(qEnvironmentVariableIntValue("CORVANE_SOAK_SEED", &given));
        if (!given)
            seed = QRandomGenerator::system()->generate();
        soakRandom.seed(seed);
        qInfo("soak seed %u, %lld s per half", seed, qlonglong(soakTime().count()));
    }

    void syncRunsThroughFaults() {
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        QVERIFY(service);
        message = fixtures::demoRecord(*service, true);
        fixtures::signInDemoOwner(*service);
        api().setWait([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
        fixtures::useSimulatedTunnel(10ms, 20ms);
        net::setNetworkEnvironment(fixtures::quietNetwork());
        firstLoad = false;
        lastEnabled = -1;
        loop = std::make_unique<SyncLoop>();
        SyncLoop::Timing timing;
        timing.reconnectPoll = 20ms;
        timing.reconnectSettle = 50ms;
        timing.reapplyPoll = 20ms;
        loop->setTiming(timing);

        // Short bounds, so that a hang costs seconds, not minutes: each try
        // of the status fetch ends within a second, and a run makes four.
        CorvaneHttp::Policy policy = xhttp().policy();
        const CorvaneHttp::Policy original = policy;
        policy.maxResponseTimeout = 1s;
        xhttp().setPolicy(policy);
        const auto restore = qScopeGuard([&] { xhttp().setPolicy(original); });
        const auto runBound = 4 * policy.maxResponseTimeout + 4s;

        const QList<Fault> kinds = faults();
        QMap<QString, int> counts;
        int runs = 0, failedRuns = 0;
        qint64 longestMs = 0, baseline = -1;
        QElapsedTimer soak;
        soak.start();
        // One of each first, so that the baseline holds what every kind
        // leaves allocated once (buffers, pooled connections, caches).
        for (int i = 0; soak.elapsed() < std::chrono::milliseconds(soakTime()).count() || i <= kinds.size(); ++i) {
            if (i == kinds.size())
                baseline = residentKiB();
            const bool clean = i >= kinds.size() && soakRandom.bounded(4) == 0;
            const int kind = i < kinds.size() ? i : int(soakRandom.bounded(kinds.size()));
            // The service changes between runs, so that runs that get through
            // act: a peer's name, and now and then this device's enable flag.
            service->vpn(QStringLiteral("vpn-home-nas"))->name = QStringLiteral("nas %1").arg(i);
            if (i % 5 == 0) {
                const Ptr<VPN> office = service->vpn(QStringLiteral("vpn-office-this"));
                office->enable = !office->enable.value_or(false);
                office->updated = DateTime::nowUtc();
            }
            int id = -1;
            if (!clean) {
                // Fails one to four tries: four is every try of a run.
                const int times = 1 + int(soakRandom.bounded(4));
                id = service->override("GET", kStatusPath,
                                       [s = service.get(), answer = kinds[kind].answer](const Request& r) {
                                           return answer(*s, r);
                                       },
                                       times);
                ++counts[QString::fromLatin1(kinds[kind].name)];
            }
            const int fetches = int(service->requests("GET", kStatusPath).size());
            QElapsedTimer run;
            run.start();
            QVERIFY2(runOnce(runBound), qPrintable(QStringLiteral("run %1 (%2) did not end").arg(i).arg(
                                              clean ? "clean" : kinds[kind].name)));
            longestMs = std::max(longestMs, run.elapsed());
            QVERIFY(!inRefresh);
            ++runs;
            if (int(service->requests("GET", kStatusPath).size()) - fetches == 4 && !clean)
                ++failedRuns;
            if (id != -1)
                service->removeOverride(id);
            // The stand-in's own record of requests would grow the process.
            service->clearJournal();
            // A 401 asks for a sign-in; the soak keeps the one it has.
            unauthorized = false;
            fixtures::signInDemoOwner(*service);
        }
        // Nothing lost: once the faults stop, clean runs bring the stored
        // record in line with the service's. A run that switched this device's
        // VPN tells the service so without waiting, and that changes the
        // service's record once more: the next run takes that change in.
        const auto vpnIn = [](const Message& record, const QString& id) -> Ptr<VPN> {
            for (const auto& network : record.config)
                for (const auto& vpn : network->vpns)
                    if (vpn->id == id)
                        return vpn;
            return nullptr;
        };
        const QString office = QStringLiteral("vpn-office-this");
        const QString nas = QStringLiteral("vpn-home-nas");
        Ptr<Message> saved;
        int settleRuns = 0;
        for (; settleRuns < 5; ++settleRuns) {
            QVERIFY(runOnce(runBound));
            // What a switch left to be told to the service arrives.
            QVERIFY(fixtures::waitForVpnChanges());
            QFile file(api().settingsPath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            saved = parseMessage(platform::dataProtection().unprotect(file.readAll()));
            if (message->eTag == service->eTagOf(standin::kDemoDeviceId))
                break;
        }
        QVERIFY2(settleRuns < 5, "five clean runs did not bring the stored record in line");
        // Measured once the service has let go of the answers it was sending.
        const qint64 grownKiB = residentKiB() - baseline;
        // The record in use holds the service's last changes. The file holds
        // what was last saved, with the eTag it was saved with: a restart
        // fetches from there.
        QVERIFY(vpnIn(*message, nas) && vpnIn(*message, office));
        QCOMPARE(vpnIn(*message, nas)->name.value_or(QString()), service->vpn(nas)->name.value_or(QString()));
        QCOMPARE(vpnIn(*message, office)->enable.value_or(false), service->vpn(office)->enable.value_or(false));
        QCOMPARE(saved->device->id, message->device->id);

        QStringList byKind;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            byKind << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
        qInfo("sync soak: %d runs (%d failed every try), faults: %s; longest run %lld ms; memory grew %lld KiB; "
              "in line after %d clean runs",
              runs, failedRuns, qPrintable(byKind.join(", ")), longestMs, grownKiB, settleRuns + 1);
        QCOMPARE_LT(longestMs, std::chrono::milliseconds(runBound).count());
        QCOMPARE_LT(grownKiB, 64 * 1024);

        loop.reset();
        QVERIFY(fixtures::waitForVpnChanges());
        service.reset();
    }

    // A process saving the settings file over and over, killed at random
    // moments: the file it leaves is always a whole record.
    void killedSavesLeaveAWholeFile() {
        // The saver's folders are ours: its settings file, and its key to them.
        const QTemporaryDir folder;
        platform::setFolders({folder.path(), folder.path(), folder.path()});
        platform::setDataProtection(nullptr);
        int kills = 0, checked = 0;
        QString path;
        QElapsedTimer soak;
        soak.start();
        while (soak.elapsed() < std::chrono::milliseconds(soakTime()).count()) {
            QProcess saver;
            saver.start(QStringLiteral(SETTINGS_SAVER_PATH), {folder.path()});
            QVERIFY(saver.waitForStarted());
            QVERIFY(saver.waitForReadyRead(10'000));
            const QByteArray said = saver.readLine().trimmed();
            QVERIFY2(said.startsWith("saving "), said.constData());
            path = QString::fromLocal8Bit(said.mid(7));
            QTest::qSleep(int(soakRandom.bounded(40)));
            ::kill(pid_t(saver.processId()), SIGKILL);
            QVERIFY(saver.waitForFinished(10'000));
            QCOMPARE(saver.exitStatus(), QProcess::CrashExit);
            ++kills;

            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            try {
                const Ptr<Message> saved = parseMessage(platform::dataProtection().unprotect(bytes));
                QVERIFY(saved->device->name.value_or(QString()).startsWith(QLatin1String("device ")));
                QCOMPARE(saved->config.size(), 3);
            } catch (const std::exception& e) {
                QFAIL(qPrintable(QStringLiteral("after kill %1: %2 (%3 bytes)").arg(kills).arg(e.what()).arg(bytes.size())));
            }
            ++checked;
        }
        // A save cut short leaves its temporary file behind.
        const QFileInfo settings(path);
        const int leftOver = int(QDir(settings.absolutePath())
                                     .entryList({settings.fileName() + QStringLiteral(".*")}, QDir::Files)
                                     .size());
        qInfo("kill soak: %d kills, %d files checked, %d temporary files left over", kills, checked, leftOver);
        QVERIFY(kills > 0);
    }
};

QTEST_MAIN(TstFaultSoak)
#include "tst_fault_soak.moc"
