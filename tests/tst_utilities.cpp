/*
 * Checks the helpers that build short texts for the user and the device, and the one that times
 * snack bars. These helpers take most of their input from global state, so the tests first fill it
 * through signIn(), setMemberships(), setDeviceInfo() or setSnackClock() and then compare the
 * result. Nothing restores that state afterwards; a new test has to set everything its helper
 * reads. getSnackDuration() also remembers earlier calls, so
 * snackDurationsShortenInQuickSuccession() must stay ahead of any other test that asks for a
 * duration.
 */
#include "fixtures/await.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/device_name.h"
#include "platform/ui_service.h"
#include "screens/home/welcome.h"

#include <QTest>
#include <QThread>

#include <stdexcept>

using namespace corvane;

namespace {

// The wall clock that getSnackDuration reads, moved by the tests.
std::chrono::system_clock::time_point snackNow = std::chrono::system_clock::time_point(std::chrono::hours(480000));

// Moves the clock first and then asks, so `gap` is the time since the previous snack bar. It may
// be negative, and it is in microseconds because one row depends on a single one.
std::chrono::milliseconds snackAfter(std::chrono::microseconds gap) {
    snackNow += gap;
    return getSnackDuration();
}

// `message` with this device "dev1" and one membership per entry of `vpns`:
// "london" (this device's, enabled), "off:london" (this device's, disabled)
// or "other:london" (another device's, enabled).
void setMemberships(const QStringList& vpns) {
    auto status = defaultMessage();
    status->device->id = QStringLiteral("dev1");
    for (const QString& entry : vpns) {
        // "off:london" gives the kind "off" and the network "london". The test for a colon is
        // needed because section() returns the whole text when there is none, which would make
        // "london" its own kind.
        const QString kind = entry.contains(':') ? entry.section(':', 0, 0) : QString();
        const QString net = entry.section(':', -1);
        auto config = std::make_shared<VPNConfig>(VPNConfig{.netName = net, .netid = "net-" + net});
        config->vpns << std::make_shared<VPN>(VPN{
            .deviceid = kind == "other" ? QStringLiteral("dev2") : QStringLiteral("dev1"),
            .netName = net,
            .enable = kind != "off",
        });
        // Each entry gets a network of its own with a single member, in the order given, so a row
        // can put another device's membership in front of this one's.
        status->config << config;
    }
    message = status;
}

} // namespace

// signIn() is deliberately not a slot: QtTest runs private slots as tests, and this is a helper
// with arguments.
class TstUtilities : public QObject {
    Q_OBJECT

    static void signIn(const QString& accountName, const QString& user, const QString& credName,
                       const QString& credEmail) {
        // Null and empty differ here: a null name means that there is no account at all, an empty
        // one gives an account without a name. The credentials follow the same rule and are absent
        // only if both texts are null, so QString() and "" are not interchangeable in the tables.
        currentAccount = accountName.isNull() ? nullptr : std::make_shared<Account>(Account{.name = accountName});
        userName = user;
        if (credName.isNull() && credEmail.isNull())
            credentials.reset();
        else
            credentials = SignInRecord{"token", QDateTime::currentDateTimeUtc().addDays(1), {credName, credEmail}};
    }

private slots:
    void hint_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("credName");
        QTest::addColumn<QString>("credEmail");
        QTest::addColumn<QString>("hint");
        // The sources are tried in the order account, user name, credential name, credential
        // e-mail, and the first word of the first usable one is taken. "Me" counts as no name.
        QTest::addRow("account name") << "Ada Lovelace" << "x" << "" << "" << "Ada";
        QTest::addRow("account Me falls to user") << "Me" << "Bob Smith" << "" << "" << "Bob";
        QTest::addRow("user with @ skipped") << QString() << "bob@x.test" << "Robert" << "" << "Robert";
        QTest::addRow("e-mail cut at @") << QString() << "" << "" << "carol@x.test" << "carol";
        QTest::addRow("nobody") << QString() << "" << QString() << QString() << "";
        // An address as user name is skipped, as in the row with "Robert", but as credential name
        // it is cut at the @ and used. So "dan" wins here before the e-mail is looked at.
        QTest::addRow("Me everywhere, credential name is an address")
            << "Me" << "Me" << "dan@x.test" << "other@x.test" << "dan";
    }
    void hint() {
        QFETCH(QString, account);
        QFETCH(QString, user);
        QFETCH(QString, credName);
        QFETCH(QString, credEmail);
        QFETCH(QString, hint);
        signIn(account, user, credName, credEmail);
        QCOMPARE(getHint(), hint);
    }

    void deviceName_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("name");
        // A real host name keeps its case and gets a suffix. An empty one or "localhost" is
        // replaced by the hint, in lower case and with everything but ASCII letters and digits
        // removed: "Zoë O'Neil" gives the hint "Zoë" and then "zo".
        QTest::addRow("host kept") << "Work-PC" << QString() << "" << "Work-PC-windows";
        QTest::addRow("localhost uses hint") << "localhost" << QString() << "Zoë O'Neil" << "zo";
        QTest::addRow("no host, account hint loses non-ascii") << "" << "Zoë Smith" << "" << "zo";
        QTest::addRow("no host, non-ascii only") << "" << QString() << "日本" << "device";
        QTest::addRow("host name form kept, dots dropped") << "" << QString() << "my.laptop-01" << "mylaptop01";
        QTest::addRow("valid host name hint") << "" << "john.smith" << "" << "johnsmith";
        QTest::addRow("dash dropped") << "" << "Mary-Jane" << "" << "maryjane";
        // The hint is chosen before it is cleaned. "---" is a usable account name, so "alice" is
        // never considered, and when nothing is left after cleaning the fixed name "device" is
        // used.
        QTest::addRow("dashes only win over user name") << "" << "---" << "alice" << "device";
        QTest::addRow("cut to 63") << "" << QString(80, 'A') << "" << QString(63, 'a');
    }
    void deviceName() {
        QFETCH(QString, host);
        QFETCH(QString, account);
        QFETCH(QString, user);
        QFETCH(QString, name);
        signIn(account, user, QString(), QString());
        // `host` is captured by value because the function stays installed after this test has
        // returned.
        setDeviceInfo({[host] { return host; }, [] { return QStringLiteral("Debian 12"); }});
        QCOMPARE(fixtures::await(getDeviceName()), name);
    }

    void deviceDescription() {
        setDeviceInfo({[] { return QString(); }, [] { return QStringLiteral("Windows 11 Pro"); }});
        signIn("Bob Smith", "", QString(), QString());
        // The hint, not the full name, goes in front of the product name; without a hint the
        // product name stands alone.
        QCOMPARE(fixtures::await(getDeviceDescription()), QString("Bob's Windows 11 Pro"));
        signIn(QString(), "", QString(), QString());
        QCOMPARE(fixtures::await(getDeviceDescription()), QString("Windows 11 Pro"));
    }

    // A product name the system does not give is empty; the description
    // still comes.
    void deviceDescriptionWithoutProductName() {
        // The return type is written out because a lambda that only throws would be deduced to
        // return void. The exception must not reach the caller.
        setDeviceInfo({[] { return QString(); }, []() -> QString { throw std::runtime_error("no os-release"); }});
        signIn("Bob Smith", "", QString(), QString());
        // The blank after "Bob's" stays even though nothing follows it.
        QCOMPARE(fixtures::await(getDeviceDescription()), QString("Bob's "));
        signIn(QString(), "", QString(), QString());
        QCOMPARE(fixtures::await(getDeviceDescription()), QString());
    }

    void prettyName_data() {
        QTest::addColumn<QByteArray>("osRelease");
        QTest::addColumn<QString>("name");
        // The NAME line in front makes sure that the whole key is matched and not just its ending.
        QTest::addRow("double quotes") << QByteArray("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n")
                                       << "Debian GNU/Linux 12 (bookworm)";
        // Quotes work as in a shell: between single quotes a backslash is an ordinary character,
        // while between double quotes, in the next row, it escapes the quote after it and is
        // dropped.
        QTest::addRow("single quotes keep backslashes") << QByteArray("PRETTY_NAME='A\\B'") << "A\\B";
        QTest::addRow("escaped quote") << QByteArray("PRETTY_NAME=\"Say \\\"hi\\\"\"") << "Say \"hi\"";
        QTest::addRow("unquoted") << QByteArray("ID=x\nPRETTY_NAME=Plain\n") << "Plain";
        QTest::addRow("absent") << QByteArray("NAME=Debian\n") << QString();
    }
    void prettyName() {
        QFETCH(QByteArray, osRelease);
        QFETCH(QString, name);
        QCOMPARE(prettyNameOf(osRelease), name);
    }

    void welcome_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("credName");
        QTest::addColumn<QStringList>("vpns");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("greeting");
        const QString fb = "welcome, friend!";
        // The first entry belongs to another device and is passed over, so the search has to go on
        // to "london" and not stop at the first network.
        QTest::addRow("london") << "Bob Stone" << "" << QString() << QStringList{"other:paris", "london"} << fb
                                << "Cheers Bob!";
        QTest::addRow("jerusalem") << "Bob Stone" << "" << QString() << QStringList{"jerusalem"} << fb
                                   << QStringLiteral("Bob \u05E9\u05DC\u05D5\u05DD!");
        QTest::addRow("dubai") << "Bob Stone" << "" << QString() << QStringList{"dubai"} << fb
                               << QStringLiteral("Bob \u0645\u0631\u062D\u0628\u0627\u064B!");
        QTest::addRow("mexico") << "Bob Stone" << "" << QString() << QStringList{"mexico"} << fb
                                << QStringLiteral("\u00BFQu\u00E9 tal Bob?");
        QTest::addRow("frankfurt, last row") << "Bob Stone" << "" << QString() << QStringList{"frankfurt"} << fb
                                             << "Guten Tag Bob!";
        // With a name but no matching network the greeting is the plain "welcome" form with the
        // name in it. The next three rows end there too: wrong case, disabled, and another
        // device's membership.
        QTest::addRow("network not in table") << "Bob Stone" << "" << QString() << QStringList{"berlin"} << fb
                                              << "welcome, Bob!";
        QTest::addRow("names compared exactly") << "Bob Stone" << "" << QString() << QStringList{"London"} << fb
                                                << "welcome, Bob!";
        QTest::addRow("disabled membership") << "Bob Stone" << "" << QString() << QStringList{"off:london"} << fb
                                             << "welcome, Bob!";
        QTest::addRow("other device's membership")
            << "Bob Stone" << "" << QString() << QStringList{"other:london"} << fb << "welcome, Bob!";
        QTest::addRow("no name, no network") << QString() << "" << QString() << QStringList{} << fb << fb;
        // The network alone is enough to pick a greeting; the missing name leaves its place empty,
        // hence the blank before the exclamation mark. The fallback appears only when both are
        // missing.
        QTest::addRow("no name, us-west") << QString() << "" << QString() << QStringList{"us-west"} << fb
                                          << "Hello !";
        // Differs from getHint(), which skips a user name containing an @.
        QTest::addRow("user name keeps @") << "Me" << "bob@x.test" << QString() << QStringList{} << fb
                                           << "welcome, bob@x.test!";
        QTest::addRow("credential name cut at blank") << QString() << "" << "Ann Lee" << QStringList{} << fb
                                                      << "welcome, Ann!";
        // A credential name with an @ is not cut at the blank, while "Ann Lee" above is.
        QTest::addRow("credential address kept whole") << QString() << "" << "ann@x.test more" << QStringList{}
                                                       << fb << "welcome, ann@x.test more!";
    }
    void welcome() {
        QFETCH(QString, account);
        QFETCH(QString, user);
        QFETCH(QString, credName);
        QFETCH(QStringList, vpns);
        QFETCH(QString, fallback);
        QFETCH(QString, greeting);
        signIn(account, user, credName, QString());
        setMemberships(vpns);
        QCOMPARE(getWelcomeMessage(fallback), greeting);
    }

    // The first snack bar of the process, then more 100 ms apart.
    void snackDurationsShortenInQuickSuccession() {
        setSnackClock([] { return snackNow; });
        QList<qint64> durations;
        for (int i = 0; i < 11; ++i)
            durations << snackAfter(std::chrono::milliseconds(100)).count();
        // Each value is 5000 divided by the running count and rounded up: 5000 / 3 gives 1667 and
        // 5000 / 6 gives 834. The count stops at 10, so the eleventh duration is 500 again.
        QCOMPARE(durations, (QList<qint64>{5000, 2500, 1667, 1250, 1000, 834, 715, 625, 556, 500, 500}));
    }

    // After a burst that brought the count to 10, one snack bar after `gap`.
    void snackAfterPause_data() {
        QTest::addColumn<qint64>("gapUs");
        QTest::addColumn<qint64>("duration");
        // The new snack bar is counted after the pause has lowered the count: 10 falls to 7, rises
        // to 8, and 5000 / 8 is 625. One second takes off one, so the count is back at 10 and the
        // duration at 500.
        QTest::addRow("2 s lowers to 7") << qint64(2'000'000) << qint64(625);
        QTest::addRow("exactly 1 s lowers by one") << qint64(1'000'000) << qint64(500);
        QTest::addRow("1.001 s lowers by two") << qint64(1'001'000) << qint64(556);
        QTest::addRow("microseconds count") << qint64(1'000'001) << qint64(556);
        // The pause would lower the count further, but it stops at 3; with the new snack bar it is
        // 4, and 5000 / 4 is 1250. One microsecond more starts again from 1.
        QTest::addRow("count never below 3") << qint64(5'000'000) << qint64(1250);
        QTest::addRow("more than 5 s resets") << qint64(5'000'001) << qint64(5000);
        // A negative gap neither lowers nor resets the count, so the duration stays at the
        // shortest.
        QTest::addRow("clock stepped back") << qint64(-10'000'000) << qint64(500);
    }
    void snackAfterPause() {
        QFETCH(qint64, gapUs);
        QFETCH(qint64, duration);
        setSnackClock([] { return snackNow; });
        // Six seconds are more than the five that reset the count, so every row starts from 1
        // whatever ran before. The nine quick ones below then bring it to 10.
        QCOMPARE(snackAfter(std::chrono::seconds(6)).count(), 5000);
        for (int i = 0; i < 9; ++i)
            snackAfter(std::chrono::milliseconds(100));
        QCOMPARE(snackAfter(std::chrono::microseconds(gapUs)).count(), duration);
    }
};

QTEST_GUILESS_MAIN(TstUtilities)
#include "tst_utilities.moc"
