#include "fixtures/await.h"

#include "api/auth.h"
#include "utilities/utilities.h"

#include <QTest>
#include <QThread>

using namespace corvane;

class TstUtilities : public QObject {
    Q_OBJECT

    static void signIn(const QString& accountName, const QString& user, const QString& credName,
                       const QString& credEmail) {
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
        QTest::addRow("account name") << "Ada Lovelace" << "x" << "" << "" << "Ada";
        QTest::addRow("account Me falls to user") << "Me" << "Bob Smith" << "" << "" << "Bob";
        QTest::addRow("user with @ skipped") << QString() << "bob@x.test" << "Robert" << "" << "Robert";
        QTest::addRow("e-mail cut at @") << QString() << "" << "" << "carol@x.test" << "carol";
        QTest::addRow("nobody") << QString() << "" << QString() << QString() << "";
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
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("name");
        QTest::addRow("host kept") << "Work-PC" << "" << "Work-PC-windows";
        QTest::addRow("localhost uses hint") << "localhost" << "Zoë O'Neil" << "zo";
        QTest::addRow("no host, non-ascii only") << "" << "日本" << "device";
        QTest::addRow("host name form kept, dots dropped") << "" << "my.laptop-01" << "mylaptop01";
    }
    void deviceName() {
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QString, name);
        signIn(QString(), user, QString(), QString());
        setDeviceInfo({[host] { return host; }, [] { return QStringLiteral("Debian 12"); }});
        QCOMPARE(fixtures::await(getDeviceName()), name);
    }

    void deviceDescription() {
        setDeviceInfo({[] { return QString(); }, [] { return QStringLiteral("Windows 11 Pro"); }});
        signIn("Bob Smith", "", QString(), QString());
        QCOMPARE(fixtures::await(getDeviceDescription()), QString("Bob's Windows 11 Pro"));
        signIn(QString(), "", QString(), QString());
        QCOMPARE(fixtures::await(getDeviceDescription()), QString("Windows 11 Pro"));
    }

    void snackDurationsShortenInQuickSuccession() {
        QList<qint64> durations;
        for (int i = 0; i < 11; ++i)
            durations << getSnackDuration().count();
        QCOMPARE(durations, (QList<qint64>{5000, 2500, 1667, 1250, 1000, 834, 715, 625, 556, 500, 500}));
    }
};

QTEST_GUILESS_MAIN(TstUtilities)
#include "tst_utilities.moc"
