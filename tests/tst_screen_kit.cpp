// What the management screens share: the record dates, the DNS-name check,
// the "still shown" rule of a screen's state and the lists' row model.

#include "fixtures/await.h"
#include "fixtures/ui.h"

#include "screens/kit/record_text.h"
#include "screens/kit/row_model.h"
#include "screens/kit/screen_state.h"
#include "widgets/theme.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// "a:1 b:2": rows with the keys a and b, named 1 and 2.
QList<QVariantMap> rowsOf(const QString& text) {
    // Empty text gives an empty list because empty parts are skipped. Every other part needs a
    // colon, since parts[1] is read without a check, and a name can hold neither a space nor a
    // colon.
    QList<QVariantMap> rows;
    for (const QString& row : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = row.split(QLatin1Char(':'));
        rows.append({{QStringLiteral("key"), parts[0]}, {QStringLiteral("name"), parts[1]}});
    }
    return rows;
}

// The model's rows in the same form.
QString textOf(const RowModel& model) {
    // The roles count up from Qt::UserRole + 1 in the order the fields were given to the model, so
    // key must be the first field and name the second. The result can then be compared directly
    // with the text that went into rowsOf().
    QStringList rows;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex at = model.index(i);
        rows.append(model.data(at, Qt::UserRole + 1).toString() + QLatin1Char(':') +
                    model.data(at, Qt::UserRole + 2).toString());
    }
    return rows.join(QLatin1Char(' '));
}

} // namespace

// Each test slot with a _data twin runs once per row of that twin's table, with fresh locals each
// time, so no state passes from one row to the next.
class TstScreenKit : public QObject {
    Q_OBJECT

private slots:
    // A new list tells the view only what changed: rows whose keys stay keep
    // their place (a changed field is re-emitted), the rest are removed and
    // inserted, and a list with no row in common is made anew.
    void rowModelChanges_data() {
        // The told column is the log of the model's signals in the order they arrive, joined by
        // commas. Adjacent rows go out as one range, while changed fields are told row by row.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("told");
        QTest::addRow("unchanged") << "a:1 b:2 c:3" << "a:1 b:2 c:3" << "";
        QTest::addRow("a field") << "a:1 b:2 c:3" << "a:1 b:9 c:3" << "changed 1";
        QTest::addRow("fields at both ends") << "a:1 b:2 c:3" << "a:7 b:2 c:8" << "changed 0, changed 2";
        QTest::addRow("inserted") << "a:1 c:3" << "a:1 b:2 c:3" << "inserted 1-1";
        QTest::addRow("appended") << "a:1" << "a:1 b:2 c:3" << "inserted 1-2";
        QTest::addRow("removed") << "a:1 b:2 c:3 d:4" << "a:1 d:4" << "removed 1-2";
        // The removal comes first: b leaves row 1, then x enters at row 1. Row numbers in the log
        // hold at the moment of their signal, not for the old or new list as a whole.
        QTest::addRow("replaced") << "a:1 b:2 c:3" << "a:1 x:5 c:3" << "removed 1-1, inserted 1-1";
        QTest::addRow("from none") << "" << "a:1 b:2" << "inserted 0-1";
        QTest::addRow("to none") << "a:1 b:2" << "" << "reset";
        QTest::addRow("none in common") << "a:1 b:2" << "x:1 y:2 z:3" << "reset";
    }
    void rowModelChanges() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, told);
        RowModel model({{QStringLiteral("key"), {}}, {QStringLiteral("name"), QByteArrayLiteral("rowName")}});
        // Attached before the first setRows(), so the model's consistency is checked on the
        // initial fill too; a violation is reported as a test failure.
        const QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(rowsOf(before));
        QCOMPARE(model.roleNames().value(Qt::UserRole + 2), QByteArrayLiteral("rowName"));
        // The signals are connected only after the first list is in place, so the log holds
        // nothing but the step from before to after.
        QStringList events;
        connect(&model, &QAbstractItemModel::modelReset, this, [&] { events.append(QStringLiteral("reset")); });
        connect(&model, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex&, int first, int last) {
            events.append(QStringLiteral("inserted %1-%2").arg(first).arg(last));
        });
        connect(&model, &QAbstractItemModel::rowsRemoved, this, [&](const QModelIndex&, int first, int last) {
            events.append(QStringLiteral("removed %1-%2").arg(first).arg(last));
        });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                    // A failed QCOMPARE in here returns from the lambda only, not from the test.
                    // The event is then missing from the log as well.
                    QCOMPARE(from, to);
                    // Only the name changes in these lists.
                    QCOMPARE(roles, QList<int>{Qt::UserRole + 2});
                    events.append(QStringLiteral("changed %1").arg(from.row()));
                });
        const QSignalSpy counted(&model, &RowModel::countChanged);
        model.setRows(rowsOf(after));
        QCOMPARE(events.join(QStringLiteral(", ")), told);
        QCOMPARE(textOf(model), after);
        QCOMPARE(model.count(), rowsOf(after).size());
        // The count signal goes by the sizes of the two lists, not by the steps between them:
        // "replaced" removes one row and inserts one, but goes from 3 rows to 3 and must emit
        // nothing.
        QCOMPARE(counted.size(), rowsOf(before).size() == rowsOf(after).size() ? 0 : 1);

        // One field of one row, by its key.
        if (!model.rows().isEmpty()) {
            events.clear();
            const QString key = model.rows().last().value(QStringLiteral("key")).toString();
            model.setValue(key, QStringLiteral("name"), QStringLiteral("new"));
            // The same value a second time must stay silent: the log below expects exactly one
            // change for the two calls.
            model.setValue(key, QStringLiteral("name"), QStringLiteral("new"));
            QCOMPARE(events, QStringList{QStringLiteral("changed %1").arg(model.count() - 1)});
            QCOMPARE(model.data(model.index(model.count() - 1), Qt::UserRole + 2).toString(), QStringLiteral("new"));
        }
    }

    // A long list that arrives at once reaches the view a few rows at a
    // time; a value set meanwhile and a new list meanwhile are what the view
    // ends with.
    void rowModelSlicesALongList() {
        RowModel model({{QStringLiteral("key"), {}}, {QStringLiteral("name"), {}}});
        const QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The ranges show where one slice ends and the next begins, which the final contents alone
        // would not reveal.
        QStringList inserted;
        connect(&model, &QAbstractItemModel::rowsInserted, this,
                [&](const QModelIndex&, int first, int last) {
                    inserted.append(QStringLiteral("%1-%2").arg(first).arg(last));
                });
        // Builds the text form with numbered keys and one shared name, so list(2, "a") gives "k0:a
        // k1:a".
        const auto list = [](int rows, const QString& name) {
            QStringList out;
            for (int i = 0; i < rows; ++i)
                out << QStringLiteral("k%1:%2").arg(i).arg(name);
            return out.join(QLatin1Char(' '));
        };
        model.setRows(rowsOf(list(10, "a")));
        // The first slice is already there when setRows() returns; the others need the event loop,
        // which does not run before the QTRY_VERIFY below.
        QCOMPARE(model.count(), RowModel::kSliceRows);
        QVERIFY(!model.complete());
        // Row k9 is still waiting at this point, as only k0 to k3 are in the model. The value has
        // to reach the waiting row, or the last slice would bring back "a".
        model.setValue(QStringLiteral("k9"), QStringLiteral("name"), QStringLiteral("z"));
        QTRY_VERIFY(model.complete());
        // Ten rows in slices of four: two full ones and a last one of two.
        QCOMPARE(inserted, (QStringList{"0-3", "4-7", "8-9"}));
        QString expected = list(9, "a") + QStringLiteral(" k9:z");
        QCOMPARE(textOf(model), expected);

        // Made anew, and changed again before the last slice.
        inserted.clear();
        // Turning k into n leaves no key in common with the rows shown, so the list is replaced as
        // a whole, and the new one is sliced too.
        model.setRows(rowsOf(list(12, "b").replace(QStringLiteral("k"), QStringLiteral("n"))));
        QCOMPARE(model.count(), RowModel::kSliceRows);
        // The keys n0 to n6 are the same as in the list still arriving, but the names differ and
        // n7 to n11 are gone. Slices left over from the 12 rows must not turn up afterwards.
        model.setRows(rowsOf(list(7, "c").replace(QStringLiteral("k"), QStringLiteral("n"))));
        // Leaves open how many rows are in at once, but not more than the new list has.
        QVERIFY(model.count() <= 7);
        QTRY_VERIFY(model.complete());
        QCOMPARE(textOf(model), list(7, "c").replace(QStringLiteral("k"), QStringLiteral("n")));
    }

    void recordDates_data() {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("shown");
        QTest::addRow("afternoon") << "2025-03-07T13:05:09Z" << "3/7/2025 1:05 pm";
        QTest::addRow("midnight") << "2025-12-31T00:00:00Z" << "12/31/2025 12:00 am";
        QTest::addRow("noon") << "2024-01-01T12:30:00" << "1/1/2024 12:30 pm";
        // Seconds and their fractions are cut off, not rounded; rounding up would give 12:00 am on
        // the next day.
        QTest::addRow("last minute") << "2024-02-29T23:59:59.999999" << "2/29/2024 11:59 pm";
        QTest::addRow("morning") << "2024-06-15T09:07:00" << "6/15/2024 9:07 am";
        // The civil time as written, not moved to another zone.
        QTest::addRow("zone") << "2024-06-15T09:07:00+02:00" << "6/15/2024 7:07 am";
        // Neither the year nor the month and day are padded with zeros.
        QTest::addRow("first year") << "0001-01-01T01:00:00Z" << "1/1/1 1:00 am";
    }

    void recordDates() {
        QFETCH(QString, written);
        QFETCH(QString, shown);
        QCOMPARE(recordDate(DateTime::parse(written.toStdString())), shown);
    }

    void recordLines() {
        QCOMPARE(recordDate(std::nullopt), QStringLiteral("N/A"));
        const auto date = DateTime::parse("2025-03-07T13:05:00Z");
        QCOMPARE(createdLine(date, QStringLiteral("demo@corvane.test")),
                 QStringLiteral("created 3/7/2025 1:05 pm by demo@corvane.test"));
        // With no date and no user, the line keeps its fixed words, including the space after
        // "by".
        QCOMPARE(updatedLine(std::nullopt, std::nullopt), QStringLiteral("updated N/A by "));
    }

    void dnsNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::addRow("one label") << "dev" << true;
        QTest::addRow("labels") << "dev-this.home" << true;
        QTest::addRow("digits") << "10.home" << true;
        QTest::addRow("63 characters") << QString(63, 'a') << true;
        QTest::addRow("64 characters") << QString(64, 'a') << false;
        // Three labels of 63, one of 61 and three dots make 253. The next row adds one character
        // to the last label, which stays within 63, so only the total length can refuse it.
        QTest::addRow("253 in all") << (QString(63, 'a') + '.' + QString(63, 'b') + '.' + QString(63, 'c') + '.' +
                                        QString(61, 'd'))
                                    << true;
        QTest::addRow("254 in all") << (QString(63, 'a') + '.' + QString(63, 'b') + '.' + QString(63, 'c') + '.' +
                                        QString(62, 'd'))
                                    << false;
        QTest::addRow("empty") << "" << false;
        QTest::addRow("leading hyphen") << "-dev" << false;
        // The hyphen ends a label but not the name, so the rule has to be applied to each label.
        QTest::addRow("trailing hyphen") << "dev-.home" << false;
        QTest::addRow("empty label") << "dev..home" << false;
        // A regular expression closed with $ would let this through, because $ also matches before
        // a final line end.
        QTest::addRow("trailing line end") << "dev\n" << false;
        QTest::addRow("not ASCII") << QString::fromUtf8("d\xc3\xa9v") << false;
        QTest::addRow("blank") << "my dev" << false;
    }

    void dnsNames() {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(isDnsName(name), valid);
    }

    // A screen that is gone shows nothing and closes no more.
    void stillShownRule() {
        fixtures::RecordingUi ui;
        // The recording ui answers alerts with this value, so no one has to press a button.
        ui.alertAnswer = QStringLiteral("ok");
        ScreenState state;
        QSignalSpy closing(&state, &ScreenState::closeRequested);
        state.showSnackBar(SnackBar{QStringLiteral("shown")});
        QCOMPARE(fixtures::await(state.showAlert(Alert{{}, QStringLiteral("asked"), {QStringLiteral("ok")}}), 2s),
                 std::optional<QString>(QStringLiteral("ok")));
        QVERIFY(state.showProgress(QStringLiteral("saving...")));

        state.close(QStringLiteral("cancelled"));
        QCOMPARE(closing.size(), 1);
        QCOMPARE(closing.first().first().toString(), QStringLiteral("cancelled"));
        // The pointer still leads to a living object; it is the closing that makes the answer
        // false.
        QVERIFY(!stillShown(QPointer<ScreenState>(&state)));

        state.close();
        state.showSnackBar(SnackBar{QStringLiteral("after")});
        // The ui would still answer "ok", so the empty result shows that the alert never got
        // there.
        QCOMPARE(fixtures::await(state.showAlert(Alert{{}, QStringLiteral("late"), {QStringLiteral("ok")}}), 2s),
                 std::nullopt);
        // A progress object comes back even after closing, so a caller can use it without a null
        // check; it is just not open.
        QVERIFY(!state.showProgress(QStringLiteral("late"))->isOpen());
        QCOMPARE(closing.size(), 1);
        // One of each from before the closing, so none of the late calls reached the ui.
        QCOMPARE(ui.snackBars.size(), 1);
        QCOMPARE(ui.alerts.size(), 1);
        QCOMPARE(ui.progressDialogs.size(), 1);

        // Closed by its view (the barrier), it asks for no closing of its own.
        ScreenState dismissed;
        QSignalSpy none(&dismissed, &ScreenState::closeRequested);
        // The view is already gone here, so the state counts as not shown without emitting
        // closeRequested, and the close() that follows stays silent.
        dismissed.viewClosed();
        dismissed.close();
        QVERIFY(!dismissed.shown());
        QCOMPARE(none.size(), 0);
    }

    // A confirmation is true only for its confirming button; its buttons
    // carry the colours of refusal and of the confirmation asked for.
    void confirmation_data() {
        QTest::addColumn<std::optional<QString>>("pressed");
        QTest::addColumn<bool>("confirmed");
        QTest::addRow("confirmed") << std::optional<QString>(QStringLiteral("delete")) << true;
        QTest::addRow("cancelled") << std::optional<QString>(QStringLiteral("cancel")) << false;
        // An empty optional stands for an alert that ended without a button.
        QTest::addRow("clicked beside") << std::optional<QString>() << false;
    }

    void confirmation() {
        QFETCH(std::optional<QString>, pressed);
        QFETCH(bool, confirmed);
        fixtures::RecordingUi ui;
        ui.alertAnswer = pressed;
        ScreenState state;
        QCOMPARE(fixtures::await(state.confirm(QStringLiteral("delete network"), QStringLiteral("sure?"),
                                               QStringLiteral("delete"), Theme::refusal()),
                                 2s),
                 confirmed);
        QCOMPARE(ui.alerts.size(), 1);
        // This reference is read only until the next dialog is recorded, as adding to the list may
        // move its elements.
        const Alert& asked = ui.alerts.first();
        QCOMPARE(asked.title, QStringLiteral("delete network"));
        QCOMPARE(asked.buttons, (QStringList{QStringLiteral("cancel"), QStringLiteral("delete")}));
        // Both are the refusal colour: cancel has it by itself, delete because it was passed to
        // confirm().
        QCOMPARE(asked.fills(), (QList<QColor>{Theme::refusal(), Theme::refusal()}));

        // A yes/no deletion: "no" is neutral, "yes" the deletion.
        ui.alertAnswer = pressed == QStringLiteral("delete") ? std::optional<QString>(QStringLiteral("yes")) : pressed;
        QCOMPARE(fixtures::await(state.confirmDeletion(QStringLiteral("delete vpn"), QStringLiteral("sure?")), 2s),
                 confirmed);
        QCOMPARE(ui.alerts.last().buttons, (QStringList{QStringLiteral("no"), QStringLiteral("yes")}));
        QCOMPARE(ui.alerts.last().fills(), (QList<QColor>{Theme::brand(), Theme::refusal()}));
        // Takes the deletion dialog off again, so that the count at the end speaks only of the
        // first confirmation.
        ui.alerts.removeLast();

        state.viewClosed();
        QVERIFY(!fixtures::await(state.confirm(QStringLiteral("late"), QStringLiteral("sure?"),
                                               QStringLiteral("save"), Theme::confirm()),
                                 2s));
        QCOMPARE(ui.alerts.size(), 1);
    }

    // Each button has the colour named for it, the others the brand blue; an
    // information dialog has one "ok" on the brand blue.
    void buttonFills() {
        Alert alert{{}, QStringLiteral("text"), {"no", "cancel", "delete", "save"}};
        // The colours are listed in another order than the buttons on purpose: fills() follows the
        // buttons and finds each colour by name, and "no", which has no entry, falls back to the
        // brand colour.
        alert.buttonColours = {{QStringLiteral("save"), Theme::confirm()},
                               {QStringLiteral("cancel"), Theme::refusal()},
                               {QStringLiteral("delete"), Theme::refusal()}};
        QCOMPARE(alert.fills(), (QList<QColor>{Theme::brand(), Theme::refusal(), Theme::refusal(), Theme::confirm()}));

        fixtures::RecordingUi ui;
        ScreenState state;
        fixtures::await(state.inform(QStringLiteral("Error"), QStringLiteral("no answer")), 2s);
        QCOMPARE(ui.alerts.size(), 1);
        QCOMPARE(ui.alerts.first().buttons, QStringList{QStringLiteral("ok")});
        QCOMPARE(ui.alerts.first().fills(), QList<QColor>{Theme::brand()});
    }
};

// Runs with a QCoreApplication, which provides the event loop for the awaited results and needs no
// display, but no widget can be created in these tests. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstScreenKit)
#include "tst_screen_kit.moc"
