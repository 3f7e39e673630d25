#include "fixtures/await.h"

#include "utilities/async.h"
#include "utilities/background.h"
#include "utilities/debug.h"

#include <QTest>
#include <QThread>

using namespace corvane;

namespace {

QStringList captured;

void capture(QtMsgType, const QMessageLogContext&, const QString& text) { captured << text; }

QCoro::Task<int> failLater(QString text) {
    co_await delay(std::chrono::milliseconds(5));
    throw AuthException(std::move(text));
}

} // namespace

class TstFoundation : public QObject {
    Q_OBJECT

private slots:
    void failureTexts() {
        QCOMPARE(Exception("Failed to load networks").toString(), QString("Exception: Failed to load networks"));
        QCOMPARE(AuthException("Unauthorized").toString(), QString("AuthException: Unauthorized"));
        const std::runtime_error foreign("boom");
        QCOMPARE(failureText(foreign), QString("Exception: boom"));
        const AuthException auth("Not logged in");
        const std::exception& asStd = auth;
        QCOMPARE(failureText(asStd), QString("AuthException: Not logged in"));
    }

    // A failure on the worker arrives on the event loop with its own type.
    void backgroundFailuresKeepTheirType() {
        const auto worker = [](const QString& text) -> int {
            if (QThread::currentThread() == qApp->thread())
                throw Exception("ran on the event loop");
            if (text == "auth")
                throw AuthException("Unauthorized");
            if (text == "std")
                throw std::runtime_error("plain failure");
            return int(text.size());
        };
        QCOMPARE(fixtures::await(safeCompute(worker, QString("four"))), 4);
        try {
            fixtures::await(safeCompute(worker, QString("auth")));
            QFAIL("no failure");
        } catch (const AuthException& e) {
            QCOMPARE(e.text(), QString("Unauthorized"));
        }
        try {
            fixtures::await(safeCompute(worker, QString("std")));
            QFAIL("no failure");
        } catch (const Exception& e) {
            QCOMPARE(e.toString(), QString("Exception: plain failure"));
        }
    }

    void detachLogsAFailure() {
        captured.clear();
        auto previous = qInstallMessageHandler(capture);
        detach(failLater("Unauthorized"), "refresh");
        QTRY_VERIFY(!captured.isEmpty());
        qInstallMessageHandler(previous);
        QVERIFY2(captured.first().contains("refresh"), qPrintable(captured.first()));
        QVERIFY2(captured.first().contains("AuthException: Unauthorized"), qPrintable(captured.first()));
    }

    // A task started now gives its value or its failure to whoever takes it,
    // before or after its end; a failure nobody takes is logged, not lost.
    void startedTasksEndOnce() {
        using namespace std::chrono_literals;
        const auto valueLater = [](int v) -> QCoro::Task<int> {
            co_await delay(5ms);
            co_return v;
        };
        // Tasks start at once: one that never suspends has ended by the
        // time it is taken.
        const auto valueNow = [](int v) -> QCoro::Task<int> { co_return v; };
        Started<int> early(valueLater(1), "early");
        QCOMPARE(fixtures::await(early.result(), 2s), 1);
        Started<int> late(valueNow(2), "late");
        QCOMPARE(fixtures::await(late.result(), 2s), 2);
        Started<int> failing(failLater("taken"), "failing");
        QVERIFY_THROWS_EXCEPTION(AuthException, fixtures::await(failing.result(), 2s));

        captured.clear();
        auto previous = qInstallMessageHandler(capture);
        { Started<int> dropped(failLater("Unauthorized"), "not taken"); }
        QTRY_VERIFY(!captured.isEmpty());
        qInstallMessageHandler(previous);
        QCOMPARE(captured.size(), 1);
        QVERIFY2(captured.first().contains("not taken"), qPrintable(captured.first()));
        QVERIFY2(captured.first().contains("AuthException: Unauthorized"), qPrintable(captured.first()));
    }

    // Steps of one key run one after another, a failure letting the next one
    // go, while another key's run beside them; a step learns from its turn
    // that a later one waits, or that its key was dropped. The last one out
    // leaves the queue empty.
    void keyedQueueKeepsEachKeysOrder() {
        using namespace std::chrono_literals;
        KeyedQueue queue;
        QStringList ran;
        auto gate = std::make_shared<Settlement>();
        std::function<QCoro::Task<int>(KeyedQueue::Turn)> first = [&, gate](KeyedQueue::Turn turn) -> QCoro::Task<int> {
            ran << "a1";
            QFuture<void> open = gate->future();
            co_await open;
            ran << (turn.overtaken() ? "a1 overtaken" : "a1 alone");
            throw Exception(QStringLiteral("a1 failed"));
        };
        std::function<QCoro::Task<int>(KeyedQueue::Turn)> second = [&](KeyedQueue::Turn turn) -> QCoro::Task<int> {
            ran << (turn.dropped() ? "a2 dropped" : "a2");
            co_return 2;
        };
        std::function<QCoro::Task<int>(KeyedQueue::Turn)> other = [&](KeyedQueue::Turn turn) -> QCoro::Task<int> {
            ran << (turn.overtaken() || turn.dropped() ? "b?" : "b");
            co_return 3;
        };
        Started<int> a1(queue.run(QStringLiteral("a"), first), "a1");
        Started<int> a2(queue.run(QStringLiteral("a"), second), "a2");
        QCOMPARE(fixtures::await(queue.run(QStringLiteral("b"), other), 2s), 3);
        QCOMPARE(ran, (QStringList{"a1", "b"}));
        queue.drop(QStringLiteral("a"));
        QCOMPARE(queue.drops(QStringLiteral("a")), quint64(1));
        QVERIFY(!queue.empty());
        auto ending = queue.allEnded();
        gate->settle();
        fixtures::await(std::move(ending), 2s);
        QCOMPARE(ran, (QStringList{"a1", "b", "a1 overtaken", "a2 dropped"}));
        QVERIFY_THROWS_EXCEPTION(Exception, fixtures::await(a1.result(), 2s));
        QCOMPARE(fixtures::await(a2.result(), 2s), 2);
        QVERIFY(queue.empty());
        QCOMPARE(queue.drops(QStringLiteral("a")), quint64(0));
    }

    // A waker wakes everyone waiting; a wake with nobody waiting counts for
    // the next wait; a waker that goes away lets its waiters go, not woken.
    void wakerWaits() {
        using namespace std::chrono_literals;
        auto waker = std::make_unique<Waker>();
        auto first = waker->wait(5s);
        auto second = waker->wait();
        waker->wake();
        QVERIFY(fixtures::await(std::move(first), 2s));
        QVERIFY(fixtures::await(std::move(second), 2s));

        waker->wake();
        QVERIFY(fixtures::await(waker->wait(5s), 2s));
        QVERIFY(!fixtures::await(waker->wait(20ms), 2s));

        auto orphaned = waker->wait();
        waker.reset();
        QVERIFY(!fixtures::await(std::move(orphaned), 2s));
    }

    void redaction_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("redacted");
        QTest::addRow("key") << "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="
                             << "<secret 44: yAnz…>";
        QTest::addRow("short secret") << "hunter2" << "<secret 7>";
        QTest::addRow("empty") << "" << "<empty>";
    }
    void redaction() {
        QFETCH(QString, value);
        QFETCH(QString, redacted);
        QCOMPARE(redact::secret(value), redacted);
    }

    void redactionOfBodiesAndUrls() {
        QCOMPARE(redact::body(QByteArray("{\"privateKey\":\"abc\"}")), QString("<body 20 bytes>"));
        const QString url = redact::url("https://user:pw@127.0.0.1:8443/api/v1.0/auth/oauth2_exchange?code=XYZ#f");
        QCOMPARE(url, QString("https://127.0.0.1:8443/api/v1.0/auth/oauth2_exchange"));
    }

    // What an answer may put into a failure text or the log: its start, on one
    // line, cut where it is long.
    void excerpts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString ellipsis = QStringLiteral("\u2026");
        QTest::addRow("short") << "name taken" << "name taken";
        QTest::addRow("empty") << "" << "";
        QTest::addRow("exactly the length") << QString(200, 'a') << QString(200, 'a');
        QTest::addRow("cut") << QString(200, 'a') + "SECRET" << QString(200, 'a') + ellipsis;
        QTest::addRow("line breaks and escapes")
            << "line one\r\nline two\t\x1b[31mred\x07" << "line one  line two  [31mred ";
        QTest::addRow("direction overrides") << QString::fromUtf8("abc\u202Efed") << "abc fed";
        // A character outside the BMP at the cut is not split in half.
        QTest::addRow("surrogate pair at the cut")
            << QString(199, 'a') + QString::fromUtf8("\U0001F600") + "b" << QString(199, 'a') + ellipsis;
    }
    void excerpts() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(redact::excerpt(text), shown);
    }

    // The registration code of an unregistered device travels in the path of
    // its first status poll; the log never shows it.
    void redactionOfTheStatusPath() {
        QCOMPARE(redact::url("http://127.0.0.1:8480/api/v1.0/device/EZ-7Q4KX9/status"),
                 QString("http://127.0.0.1:8480/api/v1.0/device/<redacted>/status"));
        QCOMPARE(redact::url("https://h/api/v1.0/device/EZ%2042%2Fx/status?x=1"),
                 QString("https://h/api/v1.0/device/<redacted>/status"));
        QCOMPARE(redact::url("https://h/api/v1.0/device/dev-1/push"), QString("https://h/api/v1.0/device/dev-1/push"));
    }

    void parseJsonChecksTheType() {
        QCOMPARE(parseJson<nlohmann::json::array_t>("[1,2]").size(), 2u);
        QVERIFY_THROWS_EXCEPTION(Exception, parseJson<nlohmann::json::array_t>("{}"));
        QVERIFY_THROWS_EXCEPTION(Exception, parseJson<nlohmann::json::object_t>("[]"));
        try {
            parseJson<nlohmann::json>("{\"token\": secret-value}");
            QFAIL("parsed");
        } catch (const Exception& e) {
            QVERIFY(e.text().startsWith("FormatException: "));
            QVERIFY2(!e.text().contains("secret"), qPrintable(e.text()));
        }
    }
};

QTEST_GUILESS_MAIN(TstFoundation)
#include "tst_foundation.moc"
