// The chat page's texts and rules that need no call.

#include "screens/chat/chat_text.h"

#include <QTest>

using namespace corvane;

// Checks the chat text helpers with fixed inputs, so no result depends on the clock of the
// machine. Qt Test runs each private slot as a test and calls a slot with the `_data` suffix
// first, running its test once per row. The table tests cover emoji detection and date lines; the
// others check day breaks, clock formats and the capped list directly.
class TstChatText : public QObject {
    Q_OBJECT

private slots:
    void allEmoji_data();
    void allEmoji();
    void dateLine_data();
    void dateLine();
    void dayStarts();
    void bubbleTimes();
    void recentListDropsTheOldest();
};

void TstChatText::allEmoji_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("large");
    QTest::newRow("flag") << QStringLiteral("\U0001F1E9\U0001F1EA") << true;
    QTest::newRow("heart with variation selector") << QStringLiteral("\u2764\uFE0F") << true;
    QTest::newRow("family joined") << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467") << true;
    QTest::newRow("emoji and blanks") << QStringLiteral("  \U0001F600 \U0001F389\n") << true;
    // The digit 1 carries Unicode's Emoji property, so a check on that property alone would
    // wrongly accept this row.
    QTest::newRow("keycap: the digit is no emoji") << QStringLiteral("1\uFE0F\u20E3") << false;
    QTest::newRow("a letter among emoji") << QStringLiteral("\U0001F600a") << false;
    QTest::newRow("letters") << QStringLiteral("hello") << false;
    QTest::newRow("blanks only") << QStringLiteral("   ") << false;
    QTest::newRow("empty") << QString() << false;
    // 0xD83D is only the first half of a surrogate pair, so it forms no code point and must not
    // count as an emoji.
    QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) << false;
}

void TstChatText::allEmoji() {
    QFETCH(QString, text);
    QFETCH(bool, large);
    QCOMPARE(isAllEmoji(text), large);
}

void TstChatText::dateLine_data() {
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("created");
    QTest::addColumn<QString>("line");
    // A Wednesday.
    const QDateTime now(QDate(2026, 12, 16), QTime(15, 0));
    QTest::newRow("today") << now << QDateTime(QDate(2026, 12, 16), QTime(14, 5)) << "14:05";
    QTest::newRow("Monday of this week") << now << QDateTime(QDate(2026, 12, 14), QTime(9, 30)) << "Mon 09:30";
    // Only three days before `now`, yet the weekday form is not used: the week starts on Monday,
    // 14 December.
    QTest::newRow("Sunday of last week") << now << QDateTime(QDate(2026, 12, 13), QTime(10, 0)) << "13 Dec 10:00";
    QTest::newRow("earlier this year") << now << QDateTime(QDate(2026, 3, 2), QTime(8, 7)) << "02 Mar 08:07";
    QTest::newRow("last year") << now << QDateTime(QDate(2025, 12, 16), QTime(14, 5)) << "16 Dec 2025, 14:05";
    // The same week, but the month before.
    QTest::newRow("this week, last month") << QDateTime(QDate(2026, 7, 1), QTime(12, 0))
                                           << QDateTime(QDate(2026, 6, 29), QTime(8, 0)) << "29 Jun 08:00";
}

void TstChatText::dateLine() {
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, created);
    QFETCH(QString, line);
    // The arguments go in the reverse order of the columns; both are QDateTime, so a swap would
    // still compile.
    QCOMPARE(chatDateLine(created, now), line);
}

void TstChatText::dayStarts() {
    const QDateTime evening(QDate(2026, 12, 15), QTime(23, 59));
    const QDateTime morning(QDate(2026, 12, 16), QTime(0, 1));
    QVERIFY(startsChatDay(std::nullopt, evening));
    // Two minutes apart but across midnight: the calendar date decides, not the time elapsed.
    QVERIFY(startsChatDay(evening, morning));
    QVERIFY(!startsChatDay(morning, morning.addSecs(3600)));
}

void TstChatText::bubbleTimes() {
    const QDateTime afternoon(QDate(2026, 12, 16), QTime(14, 5));
    QCOMPARE(bubbleTime(afternoon, true), QStringLiteral("14:05"));
    QCOMPARE(bubbleTime(afternoon, false), QStringLiteral("2:05 PM"));
    // Hour 0 reads as 12 on the 12-hour clock.
    QCOMPARE(bubbleTime(QDateTime(QDate(2026, 12, 16), QTime(0, 30)), false), QStringLiteral("12:30 AM"));
}

void TstChatText::recentListDropsTheOldest() {
    RecentList<int> list(100);
    for (int i = 1; i <= 101; ++i)
        list.prepend(i);
    // The 101st prepend pushes out 1, so index 0 holds 101 and index 99 holds 2.
    QCOMPARE(list.size(), 100);
    QCOMPARE(list.at(0), 101);
    QCOMPARE(list.at(99), 2);
}

QTEST_GUILESS_MAIN(TstChatText)
#include "tst_chat_text.moc"
