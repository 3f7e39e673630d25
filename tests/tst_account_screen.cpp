// The accounts screen and its member dialogs against the stand-in with the
// demo account: the load and its fallbacks, the filter, swipe deletions,
// the member dialog's rights, save and delete, the invitation, the picture
// pipeline, and the view.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/main_window.h"
#include "fixtures/quick.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/auth.h"
#include "screens/accounts/account_screen_state.h"
#include "screens/accounts/member_dialog_state.h"
#include "screens/home/home_page_state.h"
#include "screens/home/shell_flags.h"
#include "screens/kit/pictures.h"

#include <QBuffer>
#include <QPainter>
#include <QQmlExtensionPlugin>
#include <QQuickImageResponse>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace corvane::standin;
using namespace std::chrono_literals;

namespace {

template <class Dialog>
Dialog* dialogOf(const ScreenRequest& request) {
    return qobject_cast<Dialog*>(request.properties.value("dialog").value<QObject*>());
}

// The values of `key` in the rows of `kind` ("header" or "member").
QStringList column(const QVariantList& rows, const char* key, const QString& kind = "member") {
    QStringList values;
    for (const QVariant& row : rows)
        if (row.toMap().value("kind").toString() == kind)
            values << row.toMap().value(key).toString();
    return values;
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// 400 by 300: a red band of 50 at the left, a blue one at the right and
// green between them, the square that a centre crop keeps.
QImage banded() {
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::green);
    QPainter painter(&image);
    painter.fillRect(0, 0, 50, 300, Qt::red);
    painter.fillRect(350, 0, 50, 300, Qt::blue);
    return image;
}

// What the picture provider makes of `id`: the image, or null with the error.
QImage provided(const QString& id, QString* error = nullptr) {
    PictureProvider provider;
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, QSize(96, 96)));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    if (!finished.wait(5000))
        return QImage();
    if (error)
        *error = response->errorString();
    std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    return factory ? factory->image() : QImage();
}

QString idOf(const QString& source) {
    return source.mid(QStringLiteral("image://picture/").size());
}

} // namespace

class TstAccountScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<StandIn> service;
    std::unique_ptr<fixtures::RecordingUi> recording;

    std::unique_ptr<AccountScreenState> loaded() {
        auto state = std::make_unique<AccountScreenState>();
        state->start();
        [&] { QTRY_VERIFY(!state->loading()); }();
        return state;
    }

    Ptr<Account> listed(const AccountScreenState& state, const QString& id) {
        for (const auto& member : state.members(kDemoAccountId))
            if (member->id == id)
                return member;
        return nullptr;
    }

    // The swipe of a row, answered: whether the row went.
    bool swiped(AccountScreenState& state, const QString& key) {
        QSignalSpy answered(&state, &ScreenState::swipeAnswered);
        state.swipeMember(key);
        if (answered.isEmpty() && !answered.wait(5000))
            return false;
        return answered.first().at(0).toString() == key && answered.first().at(1).toBool();
    }

    // Answers the dialog of type Dialog with `act`, which presses its
    // buttons; the dialog answers with what it closed with, or closes
    // without a result once `act` is done while it stays open.
    template <class Dialog>
    void answerDialogs(std::function<void(Dialog&)> act) {
        recording->onScreen = [act](ScreenRequest request) -> QCoro::Task<std::optional<QString>> {
            Dialog* dialog = dialogOf<Dialog>(request);
            if (!dialog)
                co_return std::nullopt;
            std::optional<QString> result;
            QObject::connect(dialog, &ScreenState::closeRequested, dialog,
                             [&result](const QVariant& closed) { result = closed.toString(); });
            act(*dialog);
            co_return result;
        };
    }

    // Presses "invite" and waits until the invitation has ended.
    static void pressInvite(InviteDialogState& dialog) {
        dialog.invite();
        QVERIFY(QTest::qWaitFor([&] { return !dialog.inviting(); }, 5000));
    }

  private slots:
    void initTestCase() {
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        QVERIFY(service);
        recording = std::make_unique<fixtures::RecordingUi>();
        firstLoad = false;
    }

    void init() {
        seedDemo(*service, QStringLiteral("this-pc"));
        fixtures::signInDemoOwner(*service);
        unauthorized = false;
        message = api().saveSettings(fixtures::demoRecord(*service, false));
        currentAccount = service->accounts.first();
        service->clearOverrides();
        service->clearJournal();
        service->clearProtocolErrors();
        recording->forget();
    }

    void cleanup() { QVERIFY2(service->protocolErrors().isEmpty(), qPrintable(service->protocolErrors().join('\n'))); }

    // One section per account with its members; the filter matches the
    // name, else the e-mail address, in any case, and a section whose
    // members all fail it still stands as its header.
    void sectionsAndFilter_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("names");
        QTest::addRow("all") << "" << QStringList{"Demo Owner", "Alex Rivera", "Sam Lee"};
        QTest::addRow("by name") << "RIV" << QStringList{"Alex Rivera"};
        QTest::addRow("by e-mail") << "sam@" << QStringList{"Sam Lee"};
        QTest::addRow("none") << "zzz" << QStringList{};
    }
    void sectionsAndFilter() {
        QFETCH(QString, query);
        QFETCH(QStringList, names);
        auto state = loaded();
        state->setQuery(query);
        QCOMPARE(column(state->rows(), "name").join('|'), names.join('|'));
        QCOMPARE(column(state->rows(), "section"), QStringList(names.size(), "0"));
        QCOMPARE(column(state->rows(), "name", "header"), QStringList{"Demo"});
        // Only the owner record cannot be swiped.
        if (query.isEmpty())
            QCOMPARE(column(state->rows(), "swipeEnabled"), (QStringList{"false", "true", "true"}));
    }

    // The invite button goes with a role that manages an account; an
    // account without a name is headed "Company"; a member list that cannot
    // be fetched holds the user's own record; a refused sign-in closes the
    // screen.
    void loadRules() {
        service->accounts.first()->accountName = QString();
        auto state = loaded();
        QVERIFY(state->canInvite());
        QCOMPARE(column(state->rows(), "name", "header"), QStringList{"Company"});
        // Pulled again: each account once among those one invites into.
        fixtures::await(state->reload());
        fixtures::await(state->reload());
        QCOMPARE(state->inviteAccounts().size(), 1);

        service->accounts.first()->role = QStringLiteral("User");
        service->override("GET", "/api/v1.0/accounts/*/users", [](const Request&) { return Response::error(500, "failed"); });
        fixtures::await(state->reload());
        QVERIFY(!state->canInvite());
        QCOMPARE(column(state->rows(), "id"), QStringList{"acct-demo"});
        QVERIFY(state->shown());

        service->override("GET", "/api/v1.0/accounts/*", [](const Request&) { return Response::error(401, "Unauthorized"); });
        QSignalSpy closing(state.get(), &ScreenState::closeRequested);
        fixtures::await(state->reload());
        QCOMPARE(closing.size(), 1);
        QVERIFY(!state->shown());
    }

    // A swipe asks and deletes; the owner record asks nothing and stays;
    // "no" or a refused deletion leave the row, the latter without a snack
    // bar.
    void swipeDeletion_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("gone");
        QTest::addRow("yes") << "acct-demo-sam" << "yes" << false << true;
        QTest::addRow("no") << "acct-demo-sam" << "no" << false << false;
        QTest::addRow("refused") << "acct-demo-sam" << "yes" << true << false;
        QTest::addRow("owner") << "acct-demo" << "yes" << false << false;
    }
    void swipeDeletion() {
        QFETCH(QString, id);
        QFETCH(QString, answer);
        QFETCH(bool, refused);
        QFETCH(bool, gone);
        recording->alertAnswer = answer;
        if (refused)
            service->override("DELETE", "/api/v1.0/accounts/*", [](const Request&) { return Response::error(500, "failed"); });
        auto state = loaded();
        QCOMPARE(swiped(*state, id), gone);
        QCOMPARE(!listed(*state, id), gone);
        QCOMPARE(!service->account(id), gone);
        if (id == "acct-demo") {
            QVERIFY(recording->alerts.isEmpty());
            return;
        }
        QCOMPARE(recording->alerts.size(), 1);
        QCOMPARE(recording->alerts.first().text, QString("are you sure you want to delete Sam Lee (sam@corvane.test)?"));
        QCOMPARE(recording->snackBars.size(), gone ? 1 : 0);
        if (gone)
            QCOMPARE(recording->snackBars.first().text, QString("Sam Lee deleted"));
    }

    // What the member dialog lets change, by who looks at whom: the writes
    // it does not allow change nothing.
    void editability_data() {
        QTest::addColumn<QString>("memberId");
        QTest::addColumn<QString>("ownId");
        QTest::addColumn<QString>("ownRole");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("accountName");
        QTest::addColumn<bool>("name");
        QTest::addColumn<bool>("roles");
        QTest::addColumn<bool>("accountPictureUrl");
        QTest::addColumn<bool>("canDelete");
        // member, own record, own role | title, account name, name and profile url, role and status, account url, delete
        QTest::addRow("owner, as owner") << "acct-demo" << "acct-demo" << "Owner" << "edit account" << true << true << true << true << false;
        QTest::addRow("owner, as admin") << "acct-demo" << "acct-demo-alex" << "Admin" << "edit account" << true << true << true << true << false;
        QTest::addRow("owner, as user") << "acct-demo" << "acct-demo-sam" << "User" << "edit account" << false << false << false << false << false;
        QTest::addRow("other, as admin") << "acct-demo-sam" << "acct-demo-alex" << "Admin" << "edit user" << true << true << true << false << true;
        QTest::addRow("other, as user") << "acct-demo-alex" << "acct-demo-sam" << "User" << "edit user" << false << false << false << false << true;
        QTest::addRow("self, as user") << "acct-demo-sam" << "acct-demo-sam" << "User" << "edit user" << false << true << false << false << true;
        QTest::addRow("no own record") << "acct-demo-sam" << "" << "" << "edit user" << false << false << false << false << true;
    }
    void editability() {
        QFETCH(QString, memberId);
        QFETCH(QString, ownId);
        QFETCH(QString, ownRole);
        QFETCH(QString, title);
        QFETCH(bool, accountName);
        QFETCH(bool, name);
        QFETCH(bool, roles);
        QFETCH(bool, accountPictureUrl);
        QFETCH(bool, canDelete);
        const Ptr<Account> member = service->account(memberId);
        Ptr<Account> own;
        if (!ownId.isEmpty()) {
            own = std::make_shared<Account>(*service->account(ownId));
            own->role = ownRole;
        }
        const std::string before = member->toJson().dump();
        MemberDialogState dialog(member, own);
        QCOMPARE(dialog.title(), title);
        QCOMPARE(dialog.showAccountPictureUrl(), accountPictureUrl);
        dialog.setAccountName("Renamed");
        dialog.setName("Someone Else");
        dialog.setPictureUrl("https://pictures.test/a.png");
        dialog.setRole(*member->role == "Admin" ? "User" : "Admin");
        dialog.setStatus("Suspended");
        dialog.setAccountPictureUrl("https://pictures.test/b.png");
        QCOMPARE(dialog.accountName() == "Renamed", accountName);
        QCOMPARE(dialog.name() == "Someone Else", name);
        QCOMPARE(dialog.pictureUrl() == "https://pictures.test/a.png", name);
        QCOMPARE(dialog.role() != *member->role, roles);
        QCOMPARE(dialog.status() == "Suspended", roles);
        QCOMPARE(dialog.accountPictureUrl() == "https://pictures.test/b.png", accountPictureUrl);
        QSignalSpy asked(&dialog, &MemberDialogState::deleteRequested);
        dialog.remove();
        QCOMPARE(asked.size(), canDelete ? 1 : 0);
        // The record the screen shows is not touched.
        QCOMPARE(member->toJson().dump(), before);
    }

    // "save" sends the edited copy; the screen shows it, and the signed-in
    // user's own name, only once the account service took it.
    void saveMember() {
        auto state = loaded();
        const Ptr<Account> before = listed(*state, "acct-demo");
        answerDialogs<MemberDialogState>([](MemberDialogState& dialog) {
            dialog.setName("Demo Boss");
            dialog.setPictureUrl("  https://pictures.test/boss.png ");
            dialog.save();
        });
        fixtures::await(state->editUser(before));
        QCOMPARE(*listed(*state, "acct-demo")->name, QString("Demo Boss"));
        QCOMPARE(*service->account("acct-demo")->picture, QString("https://pictures.test/boss.png"));
        QCOMPARE(*currentAccount->name, QString("Demo Boss"));
        QVERIFY(recording->snackBars.isEmpty());
    }

    // A refused save, an empty name and "cancel" leave the record as it was.
    void saveRefusedOrStopped() {
        auto state = loaded();
        const Ptr<Account> sam = listed(*state, "acct-demo-sam");
        service->override("PATCH", "/api/v1.0/accounts/*",
                          [](const Request&) { return Response::error(400, "Exception: not allowed"); });
        answerDialogs<MemberDialogState>([](MemberDialogState& dialog) {
            dialog.setName("Samuel");
            dialog.save();
        });
        fixtures::await(state->editUser(sam));
        QCOMPARE(*listed(*state, "acct-demo-sam")->name, QString("Sam Lee"));
        QCOMPARE(recording->snackBars.size(), 1);
        QCOMPARE(recording->snackBars.first().subtitle, QString("not allowed"));

        service->clearOverrides();
        service->clearJournal();
        answerDialogs<MemberDialogState>([](MemberDialogState& dialog) {
            dialog.setName(QString());
            dialog.save();
            dialog.setName("Samuel");
            dialog.choosePicture(QUrl::fromLocalFile(QFINDTESTDATA("tst_account_screen.cpp")));
        });
        fixtures::await(state->editUser(sam));
        QCOMPARE(recording->alerts.size(), 1);
        QCOMPARE(recording->alerts.first().text, QString("Name and email are required"));
        QVERIFY(service->requests("PATCH", "/api/v1.0/accounts/*").isEmpty());
        QCOMPARE(*listed(*state, "acct-demo-sam")->name, QString("Sam Lee"));
    }

    // "delete" in the dialog asks first, and says so when it is one's own
    // record; a refused deletion keeps the dialog open and says why.
    void deleteFromDialog_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("gone");
        QTest::addRow("other member") << "acct-demo-sam" << false << true;
        QTest::addRow("refused") << "acct-demo-sam" << true << false;
        QTest::addRow("own record") << "acct-demo-alex" << false << true;
    }
    void deleteFromDialog() {
        QFETCH(QString, id);
        QFETCH(bool, refused);
        QFETCH(bool, gone);
        // Alex signed in, an admin of the account.
        credentials->user.email = "alex@corvane.test";
        credentials->accessToken = service->issueToken("alex@corvane.test");
        if (refused)
            service->override("DELETE", "/api/v1.0/accounts/*", [](const Request&) { return Response::error(500, "failed"); });
        recording->alertAnswer = QString("yes");
        auto state = loaded();
        std::optional<QString> closed;
        answerDialogs<MemberDialogState>([&closed](MemberDialogState& dialog) {
            dialog.remove();
            QVERIFY(QTest::qWaitFor([&] { return !dialog.deleting(); }, 5000));
            if (!dialog.shown())
                closed = QString("closed");
        });
        fixtures::await(state->editUser(listed(*state, id)));
        // A refusal is told, after the question.
        QCOMPARE(recording->alerts.size(), refused ? 2 : 1);
        if (refused)
            QCOMPARE(recording->alerts.last().title, QString("error"));
        QCOMPARE(recording->alerts.first().text.contains("your own record"), id == "acct-demo-alex");
        QCOMPARE(closed.has_value(), gone);
        QCOMPARE(!listed(*state, id), gone);
        QCOMPARE(!service->account(id), gone);
    }

    // The e-mail check.
    void emailCheck_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("valid");
        QTest::addRow("two-letter label") << "ann@corvane.io" << true;
        QTest::addRow("one-letter label") << "ann@corvane.i" << false;
        QTest::addRow("blank") << "ann lee@corvane.io" << false;
        QTest::addRow("text around") << "x ann@corvane.io" << false;
        QTest::addRow("empty") << "" << false;
    }
    void emailCheck() {
        QFETCH(QString, email);
        QFETCH(bool, valid);
        QCOMPARE(isValidEmail(email), valid);
    }

    // The invitation by e-mail or by a link on the clipboard, once however
    // often it is pressed; an empty form shows each failed check.
    void invite_data() {
        QTest::addColumn<bool>("sendEmail");
        QTest::addColumn<QString>("status");
        QTest::addRow("by e-mail") << true << "Pending";
        QTest::addRow("by link") << false << "Active";
    }
    void invite() {
        QFETCH(bool, sendEmail);
        QFETCH(QString, status);
        auto state = loaded();
        answerDialogs<InviteDialogState>([sendEmail](InviteDialogState& dialog) {
            QVERIFY(!dialog.showAccountPicker());
            dialog.invite();
            dialog.setName("Ann Kim");
            dialog.setEmail("ann@corvane.test");
            dialog.setSendEmail(sendEmail);
            // A second press while the first runs does nothing.
            dialog.invite();
            pressInvite(dialog);
        });
        fixtures::await(state->invite());
        QCOMPARE(recording->alerts.size(), 3);
        QCOMPARE(recording->alerts.at(0).text, QString("name is required"));
        QCOMPARE(recording->alerts.at(1).text, QString("email is required"));
        QCOMPARE(recording->alerts.at(2).text, QString("invalid email address"));
        QCOMPARE(service->requests("POST", "/api/v1.0/accounts/").size(), 1);
        Ptr<Account> ann;
        for (const auto& member : state->members(kDemoAccountId))
            if (member->email == "ann@corvane.test")
                ann = member;
        QVERIFY(ann);
        QCOMPARE(*ann->status, status);
        QCOMPARE(*ann->role, QString("User"));
        QCOMPARE(service->requests("POST", "/api/v1.0/accounts/*/invite").size(), sendEmail ? 1 : 0);
        QCOMPARE(recording->clipboard,
                 sendEmail ? QStringList{} : QStringList{*message->device->server + "/join?id=" + *ann->id});
        QCOMPARE(state->selectedInviteAccount(), state->inviteAccounts().first());
    }

    // A failed invitation is shown and the dialog stays; the next press
    // invites the member made already instead of making a second one.
    void failedInvitation() {
        service->override("POST", "/api/v1.0/accounts/*/invite", [](const Request&) { return Response::error(500, "failed"); });
        auto state = loaded();
        std::optional<QString> afterFirst;
        answerDialogs<InviteDialogState>([&afterFirst](InviteDialogState& dialog) {
            dialog.setName("Ann Kim");
            dialog.setEmail("ann@corvane.test");
            pressInvite(dialog);
            afterFirst = dialog.shown() ? "open" : "closed";
            pressInvite(dialog);
        });
        fixtures::await(state->invite());
        QCOMPARE(afterFirst, std::optional<QString>("open"));
        QCOMPARE(recording->alerts.size(), 1);
        QCOMPARE(recording->alerts.first().title, QString("error"));
        QCOMPARE(service->requests("POST", "/api/v1.0/accounts/").size(), 1);
        QCOMPARE(service->requests("POST", "/api/v1.0/accounts/*/invite").size(), 2);
        int anns = 0;
        for (const auto& account : service->accounts)
            anns += account->email == "ann@corvane.test";
        QCOMPARE(anns, 1);

        // A member that cannot be made is told, and the dialog stays open.
        service->override("POST", "/api/v1.0/accounts/", [](const Request&) { return Response::error(500, "down"); });
        recording->alerts.clear();
        std::optional<QString> afterRefusal;
        answerDialogs<InviteDialogState>([&afterRefusal](InviteDialogState& dialog) {
            dialog.setName("Bo Lin");
            dialog.setEmail("bo@corvane.test");
            pressInvite(dialog);
            afterRefusal = dialog.shown() ? "open" : "closed";
            dialog.close();
        });
        fixtures::await(state->invite());
        QCOMPARE(afterRefusal, std::optional<QString>("open"));
        QCOMPARE(recording->alerts.size(), 1);
        QCOMPARE(recording->alerts.first().title, QString("error"));
    }

    // A picture file becomes its centre square at 80 by 80; what does not
    // decode, or is too large, changes nothing.
    void pictureChoice() {
        const std::optional<QString> stored = storedPicture(png(banded()));
        QVERIFY(stored);
        const QImage square = QImage::fromData(QByteArray::fromBase64(stored->toLatin1()), "PNG");
        QCOMPARE(square.size(), QSize(80, 80));
        for (const QPoint at : {QPoint(0, 0), QPoint(79, 0), QPoint(0, 79), QPoint(79, 79), QPoint(40, 40)})
            QCOMPARE(QColor(square.pixel(at)), QColor(Qt::green));

        QImage huge(kPictureMaxSide + 1, 10, QImage::Format_Mono);
        huge.fill(0);
        QVERIFY(!storedPicture(png(huge)));
        QVERIFY(!storedPicture("not a picture"));
        QVERIFY(decodePicture(QByteArray(kPictureMaxBytes + 1, 'x')).isNull());

        QTemporaryDir files;
        const QString picture = files.filePath("banded.png");
        QVERIFY(banded().save(picture));
        MemberDialogState dialog(service->account("acct-demo-sam"), service->account("acct-demo"));
        dialog.choosePicture(QUrl::fromLocalFile(files.filePath("missing.png")));
        QVERIFY(dialog.userPicture().isEmpty());
        dialog.choosePicture(QUrl::fromLocalFile(picture));
        QCOMPARE(dialog.userPicture(), *stored);
        QCOMPARE(*dialog.edited()->userPicture, *stored);
        QVERIFY(!service->account("acct-demo-sam")->userPicture);
    }

    // Which pictures load at all: Base64 data first, then https or a
    // loopback http address; never a file, a resource or another scheme.
    void pictureSources_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("kind");
        QTest::addRow("data first") << "iVBORw0" << "https://pictures.test/a.png" << "d/";
        QTest::addRow("https") << "" << "https://pictures.test/a.png" << "u/";
        QTest::addRow("loopback http") << "" << "http://127.0.0.1:8080/a.png" << "u/";
        QTest::addRow("other http") << "" << "http://pictures.test/a.png" << "";
        QTest::addRow("user info") << "" << "https://me:pw@pictures.test/a.png" << "";
        QTest::addRow("file") << "" << "file:///etc/passwd" << "";
        QTest::addRow("resource") << "" << "qrc:/assets/corvane.png" << "";
        QTest::addRow("data url") << "" << "data:image/png;base64,iVBORw0" << "";
        QTest::addRow("none") << "" << "" << "";
        QTest::addRow("data too long") << QString(kPictureMaxBytes * 2, 'A') << "" << "";
    }
    void pictureSources() {
        QFETCH(QString, data);
        QFETCH(QString, url);
        QFETCH(QString, kind);
        const QString source = pictureSource(data, url);
        if (kind.isEmpty())
            QVERIFY2(source.isEmpty(), qPrintable(source));
        else
            QVERIFY(idOf(source).startsWith(kind));
    }

    // The provider decodes data within its limits, cut round, and reads no
    // file even when its id names one.
    void pictureProvider() {
        const QImage image = provided(idOf(pictureSource(QString::fromLatin1(png(banded()).toBase64()), QString())));
        QCOMPARE(image.size(), QSize(96, 96));
        QCOMPARE(QColor(image.pixel(48, 48)), QColor(Qt::green));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);

        QString error;
        QVERIFY(provided(idOf(pictureSource("bm90IGEgcGljdHVyZQ==", QString())), &error).isNull());
        QVERIFY(!error.isEmpty());

        QTemporaryDir files;
        const QString file = files.filePath("secret.png");
        QVERIFY(banded().save(file));
        const QString forged =
            "u/" + QString::fromLatin1(QUrl::fromLocalFile(file).toString().toUtf8().toBase64(
                       QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        QVERIFY(provided(forged, &error).isNull());
        QVERIFY(!error.isEmpty());
    }

    // A picture URL on a loopback address is fetched, cut round; an answer
    // beyond the byte limit and a redirect to a file are refused.
    void pictureFetch() {
        service->route("GET", "/pictures/*", [](const Request& r) {
            if (r.path.endsWith("/huge.png"))
                return Response::bytes(200, QByteArray(kPictureMaxBytes + 1024, 'x'), "image/png");
            if (r.path.endsWith("/moved.png")) {
                Response moved = Response::empty(302);
                moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("file:///etc/hostname")));
                return moved;
            }
            return Response::bytes(200, png(banded()), "image/png");
        });
        const QString base = service->baseUrl() + "/pictures/";
        QCOMPARE(QColor(provided(idOf(pictureSource(QString(), base + "banded.png"))).pixel(48, 48)), QColor(Qt::green));
        for (const char* refused : {"huge.png", "moved.png"}) {
            QString error;
            QVERIFY2(provided(idOf(pictureSource(QString(), base + refused)), &error).isNull(), refused);
            QVERIFY(!error.isEmpty());
        }
    }

    // The screen as the home page opens it, and its two dialogs: their
    // pictures go to the artifacts.
    void view() {
        recording.reset();
        service->route("GET", "/pictures/*", [](const Request&) { return Response::bytes(200, png(banded()), "image/png"); });
        service->account("acct-demo-sam")->picture = service->baseUrl() + "/pictures/sam.png";
        fixtures::MainWindow main;
        QVERIFY(main.window);
        QVERIFY(main.openScreen("accounts"));

        QObject* list = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(fixtures::visibleItem(list = main.named("recordList")), 5000);
        QTRY_COMPARE(list->property("count").toInt(), 4);
        QObject* alex = nullptr;
        QTRY_VERIFY(alex = main.named("memberRow-acct-demo-alex"));
        QObject* picture = fixtures::findNamed(alex, "memberPicture");
        QTRY_COMPARE(picture->property("status").toInt(), 1);
        QVERIFY(!picture->property("source").toString().startsWith("qrc:"));
        // Sam's picture from its address, fetched by the image loader.
        picture = fixtures::findNamed(main.named("memberRow-acct-demo-sam"), "memberPicture");
        QTRY_COMPARE(picture->property("status").toInt(), 1);
        QVERIFY(!picture->property("source").toString().startsWith("qrc:"));
        QVERIFY(!fixtures::findNamed(main.named("memberRow-acct-demo"), "swipeRow-acct-demo")->property("swipeEnabled").toBool());
        QTRY_VERIFY(fixtures::visibleItem(main.named("fabControl")));
        QObject* heading = nullptr;
        QTRY_VERIFY(fixtures::visibleItem(heading = main.named("accountName")));
        QCOMPARE(heading->property("text").toString(), QString("Demo"));
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "accounts");

        QMetaObject::invokeMethod(main.named("swipeRow-acct-demo-alex"), "clicked");
        QObject* dialog = nullptr;
        QTRY_VERIFY(fixtures::visibleItem(dialog = main.named("formDialog")));
        QCOMPARE(main.named("dialogTitle")->property("text").toString(), QString("edit user"));
        QMetaObject::invokeMethod(fixtures::findNamed(dialog, "sectionHeader"), "clicked");
        QTest::qWait(400);
        main.picture(ARTIFACTS_DIR, "member-edit");
        QmlUi::instance()->dismissed(dialog->property("requestId").toInt());
        QTRY_VERIFY(!main.named("formDialog"));

        QMetaObject::invokeMethod(main.named("fabControl"), "clicked");
        QTRY_VERIFY(fixtures::visibleItem(dialog = main.named("formDialog")));
        QCOMPARE(main.named("dialogTitle")->property("text").toString(), QString("invite user"));
        QVERIFY(!fixtures::visibleItem(fixtures::findNamed(dialog, "accountPicker")));
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "member-invite");
        QmlUi::instance()->dismissed(dialog->property("requestId").toInt());
        QTRY_VERIFY(!main.named("formDialog"));

        QmlUi::instance()->dismissed(main.named("screenPage")->property("requestId").toInt());
        QTRY_VERIFY(!main.named("recordList"));
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join('\n')));
        recording = std::make_unique<fixtures::RecordingUi>();
    }
};

QTEST_MAIN(TstAccountScreen)
#include "tst_account_screen.moc"
