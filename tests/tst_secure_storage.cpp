/*
 * Runs the Linux data protection, the atomic file writer and the secure key store against real
 * files in a temporary directory and checks bytes, modes and links on disk. init() points the
 * process-wide folders at a fresh directory and drops the process-wide protection, so the key file
 * and the store file appear when a call first needs them. The store seals its JSON with that
 * protection, whose key lies in a file beside the store, so a test that changes the key file also
 * has to reset the protection. While a test runs, a message handler collects the log lines;
 * cleanup() searches them for the test keys before the directory goes.
 */
#include "fixtures/await.h"

#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/secure_storage.h"
#include "utilities/debug.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <memory>

using namespace corvane;
using namespace corvane::platform;

namespace {

// A WireGuard key pair as the program stores it: public key -> private key.
const QString kPublicKey = QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");
const QString kPrivateKey = QStringLiteral("yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=");
const QString kOtherPublicKey = QStringLiteral("TrMvSoP4jYQlY6RIzBgbssQqY3vxI2Pi+y71lOWWXX0=");
const QString kOtherPrivateKey = QStringLiteral("gI8LnVJNgz9frZBh0CZC8De+ZxkGpRnt5PFfRPMdICF=");

// At file level because a Qt message handler is a plain function pointer and cannot reach the
// members of the test object.
QStringList logged;
// The handler in force before init(), kept so that captureLog can pass messages on and cleanup()
// can put it back.
QtMessageHandler previousHandler = nullptr;

void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    logged << text;
    // Passing the message on keeps the test framework's own output and its handling of messages
    // working while the capture is installed.
    if (previousHandler)
        previousHandler(type, context, text);
}

// Follows a symbolic link, as stat() does. A path that cannot be looked up gives -1, which equals
// no real mode, so a comparison with 0600 fails instead of passing by accident.
int modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type and keeps the set-id and sticky bits beside the nine permission
    // bits: 0100600 becomes 0600, while a folder with the sticky bit gives 01700 and does not pass
    // for 0700.
    return int(info.st_mode & 07777);
}

// The marker text keeps a file that cannot be opened apart from an empty one; without it both
// would give empty bytes.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// Writes directly and not through the program's helpers, so that a test can plant wrong content or
// open modes. A failed check in here returns from this function only: the failure is recorded, but
// the calling test runs on. Without permissions an existing file keeps the mode it had, because
// truncating does not replace it.
void putFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions = {}) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    if (permissions)
        QVERIFY(file.setPermissions(permissions));
}

// Gives bare names, so a caller has to put the folder in front before reading one. For the store
// the pattern is "secure_storage.dat.unreadable-*", and sorting by name makes the result
// independent of the order in the folder.
QStringList asideFiles(const QString& storeFile) {
    const QFileInfo info(storeFile);
    return QDir(info.absolutePath())
        .entryList({info.fileName() + QStringLiteral(".unreadable-*")}, QDir::Files, QDir::Name);
}

// What a test does to a protected value.
QByteArray damage(const QString& how, QByteArray data) {
    // The offsets follow the sealed layout: header at 0 to 3, nonce at 4 to 15, ciphertext from
    // 16, then 16 bytes of tag. data[16] is therefore ciphertext only when the plain text is not
    // empty. The private key has 44 characters and seals to 76 bytes, so "tag cut" leaves 60 and
    // "header only" leaves 4.
    if (how == "header version")
        data[3] = '2';
    else if (how == "nonce byte")
        data[4] = char(data[4] ^ 0x01);
    else if (how == "ciphertext byte")
        data[16] = char(data[16] ^ 0x80);
    else if (how == "tag byte")
        data[data.size() - 1] = char(data[data.size() - 1] ^ 0x01);
    else if (how == "last byte cut")
        data.chop(1);
    else if (how == "tag cut")
        data.chop(16);
    else if (how == "header only")
        data.truncate(4);
    else if (how == "byte appended")
        data.append('\0');
    else
        qFatal("unknown damage");
    // Reached with a known name only: qFatal ends the process, so a misspelled row cannot hand on
    // undamaged data as damaged.
    return data;
}

} // namespace

// QTest runs each private slot as a test, once for each row of the slot of the same name ending in
// _data, with init() before and cleanup() after every row.
class TstSecureStorage : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    // Asked from folders() at each call and not kept, because init() sets other folders for every
    // test.
    QString support() const { return folders().applicationSupport; }
    // The file names are written out here instead of being asked from the program, so a file that
    // moves or changes its name fails a test.
    QString keyFile() const { return support() + "/protection.key"; }
    QString storeFile() const { return support() + "/secure_storage.dat"; }

    // Looks for the keys as Base64 text, the form in which the tests hand them to the store.
    void checkNoSecretLogged() {
        for (const QString& line : std::as_const(logged)) {
            for (const QString& secret : {kPublicKey, kPrivateKey, kOtherPublicKey, kOtherPrivateKey})
                QVERIFY2(!line.contains(secret),
                         qPrintable("a key reached the log: " + redact::secret(secret)));
        }
    }

  private slots:
    // Every test starts on fresh, not yet existing folders and a fresh
    // process-wide protection, and nothing it logs may contain a key.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The support folder lies two missing levels below the temporary directory, which lets a
        // test check the mode of both the folder and its parent.
        setFolders(Folders{m_dir->filePath("support/corvane"), m_dir->filePath("documents"), m_dir->path()});
        // Without this the protection of the test before could carry on with a key from a
        // directory that is gone.
        setDataProtection(nullptr);
        logged.clear();
        // Installed after the list was emptied, so the list holds what this test logs and nothing
        // older.
        previousHandler = qInstallMessageHandler(captureLog);
    }

    void cleanup() {
        // The handler comes off before the search. A key found there returns from
        // checkNoSecretLogged() only, so the steps below still run and the next test starts clean.
        qInstallMessageHandler(previousHandler);
        checkNoSecretLogged();
        // The protection is dropped while its key folder still exists; the directory goes last.
        setDataProtection(nullptr);
        m_dir.reset();
    }

    // ---- data protection ------------------------------------------------

    void protectRoundTrip_data() {
        QTest::addColumn<QByteArray>("plain");
        QTest::addRow("empty") << QByteArray();
        QTest::addRow("json") << QByteArray("{\"a\":\"b\"}");
        // The explicit size keeps the zero bytes. The literal has eight characters, 0, 1, 255, 0,
        // C, V, P, 1, and its closing zero is the ninth. The header text inside the plain data
        // must not confuse unprotect().
        QTest::addRow("binary with zeros") << QByteArray("\0\x01\xff\0CVP1", 9);
        QTest::addRow("large") << QByteArray(256 * 1024, 'x');
    }

    void protectRoundTrip() {
        QFETCH(QByteArray, plain);
        LinuxDataProtection protection;
        const QByteArray sealed = protection.protect(plain);
        QVERIFY(DataProtection::looksProtected(sealed));
        QVERIFY(sealed.startsWith("CVP1"));
        // Nothing is padded: header, nonce and tag add 32 bytes, so the empty text seals to 32
        // bytes and the 9-byte JSON to 41.
        QCOMPARE(sealed.size(), plain.size() + 4 + 12 + 16);
        QCOMPARE(protection.unprotect(sealed), plain);
        // A fresh nonce every time.
        QVERIFY(protection.protect(plain) != sealed);
    }

    void damagedDataFails_data() {
        QTest::addColumn<QString>("how");
        for (const char* how : {"header version", "nonce byte", "ciphertext byte", "tag byte",
                                "last byte cut", "tag cut", "header only", "byte appended"})
            QTest::addRow("%s", how) << QString(how);
    }

    void damagedDataFails() {
        QFETCH(QString, how);
        LinuxDataProtection protection;
        const QByteArray plain = kPrivateKey.toUtf8();
        const QByteArray damaged = damage(how, protection.protect(plain));
        // Caught by hand because the text has to be looked at too. QFAIL does not raise Exception,
        // so the handler below cannot take it for the expected failure.
        try {
            protection.unprotect(damaged);
            QFAIL("damaged data was opened");
        } catch (const Exception& e) {
            QVERIFY2(!e.text().contains(kPrivateKey), qPrintable(e.text()));
        }
    }

    void wrongOrLostKeyFails() {
        LinuxDataProtection mine;
        const QByteArray sealed = mine.protect(kPrivateKey.toUtf8());

        LinuxDataProtection other(m_dir->filePath("other/protection.key"));
        // This call makes the second key, so the refusal below comes from a different key and not
        // from a missing key file.
        QVERIFY(!other.protect("something").isEmpty());
        QVERIFY_THROWS_EXCEPTION(Exception, other.unprotect(sealed));

        // Without its key the data is lost; opening must not make a new key.
        const QString lostKey = m_dir->filePath("lost/protection.key");
        LinuxDataProtection lost(lostKey);
        QVERIFY_THROWS_EXCEPTION(Exception, lost.unprotect(sealed));
        QVERIFY(!QFile::exists(lostKey));
    }

    // The start of the data alone decides: "CVP" and one more character count as protected, three
    // bytes do not. The answer does not promise that unprotect() will succeed; it keeps sealed
    // data of an unknown format from being taken for plain JSON.
    void looksProtected_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("expected");
        QTest::addRow("json object") << QByteArray("{\"k\":\"v\"}") << false;
        QTest::addRow("json with space") << QByteArray(" \n{}") << false;
        QTest::addRow("json array") << QByteArray("[]") << false;
        QTest::addRow("empty") << QByteArray() << false;
        QTest::addRow("short prefix") << QByteArray("CVP") << false;
        QTest::addRow("other format") << QByteArray("CVP9 later format") << true;
        // A damaged protected file still counts as protected.
        QTest::addRow("header only") << QByteArray("CVP1") << true;
    }

    void looksProtected() {
        QFETCH(QByteArray, data);
        QFETCH(bool, expected);
        QCOMPARE(DataProtection::looksProtected(data), expected);
    }

    void keyFileIsOwnerOnlyAndMadeOnce() {
        QVERIFY(!QFile::exists(support()));
        QByteArray sealed;
        {
            LinuxDataProtection first;
            // Constructing the protection makes no file; the key comes with the first protect().
            QVERIFY(!QFile::exists(keyFile()));
            sealed = first.protect("hello");
        }
        QCOMPARE(QFileInfo(keyFile()).size(), 32);
        QCOMPARE(modeOf(keyFile()), 0600);
        // Both folder levels this program made are owner-only.
        QCOMPARE(modeOf(support()), 0700);
        QCOMPARE(modeOf(QFileInfo(support()).absolutePath()), 0700);

        const QByteArray key = contentOf(keyFile());
        // A second object has to get the key from the file. Its protect() must then go on with
        // that key, which the unchanged file content shows.
        LinuxDataProtection second;
        QCOMPARE(second.unprotect(sealed), QByteArray("hello"));
        QVERIFY(!second.protect("more").isEmpty());
        QCOMPARE(contentOf(keyFile()), key);
    }

    void badKeyFileIsNeverReplaced_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addRow("empty") << QByteArray();
        QTest::addRow("short") << QByteArray(31, 'k');
        QTest::addRow("long") << QByteArray(33, 'k');
    }

    void badKeyFileIsNeverReplaced() {
        QFETCH(QByteArray, key);
        QVERIFY(QDir().mkpath(support()));
        // The mode is the one a good key file has, so only the length can be the reason for the
        // refusal: 31 and 33 lie one on either side of the required 32.
        putFile(keyFile(), key, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        LinuxDataProtection protection;
        QVERIFY_THROWS_EXCEPTION(ProtectionUnavailableException, protection.protect("x"));
        // The value has a valid header and 44 bytes, more than the 32 of a sealed empty text, so
        // its shape gives no reason to fail before the key is needed.
        QVERIFY_THROWS_EXCEPTION(ProtectionUnavailableException,
                                 protection.unprotect(QByteArray(40, 'C').prepend("CVP1")));
        QCOMPARE(contentOf(keyFile()), key);
    }

    // ---- atomic file writing --------------------------------------------

    void writeFileAtomically() {
        const QString nested = m_dir->filePath("a/b/settings.json");
        // The namespace has to be written out: inside this class the bare name finds the test slot
        // itself.
        platform::writeFileAtomically(nested, "first");
        QCOMPARE(contentOf(nested), QByteArray("first"));
        QCOMPARE(modeOf(nested), 0600);
        QCOMPARE(modeOf(m_dir->filePath("a")), 0700);
        QCOMPARE(modeOf(m_dir->filePath("a/b")), 0700);

        // An existing file open to others is replaced by an owner-only one.
        const QString existing = m_dir->filePath("existing.json");
        putFile(existing, "old",
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                    QFileDevice::ReadOther);
        platform::writeFileAtomically(existing, "new");
        QCOMPARE(contentOf(existing), QByteArray("new"));
        QCOMPARE(modeOf(existing), 0600);

        // A parent that is a file: a failure, and nothing changed.
        QVERIFY_THROWS_EXCEPTION(Exception, platform::writeFileAtomically(existing + "/inner", "x"));
        QCOMPARE(contentOf(existing), QByteArray("new"));
        // Lists the whole top level of the temporary directory, so a temporary file left behind by
        // the failed write would show up.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"existing.json"});
    }

    // ---- links and folders -----------------------------------------------

    // A symbolic link planted where one of the program's files goes, pointing
    // at a file outside (or at a file that does not exist yet): writing and
    // reading it through the file helpers, the key file and the key store are
    // refused with a clear text, and the link and the file outside stay as
    // they were (the outside file is never read either: it holds a valid key
    // and a valid store).
    void linkInPlaceOfAFileIsRefused_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("dangling");
        // A link to nothing is a case of its own: a check with exists() follows the link and finds
        // no file, yet opening the path for writing would create the one outside.
        for (const char* file : {"written file", "key file", "key store"}) {
            QTest::addRow("%s to a file", file) << QString::fromLatin1(file) << false;
            QTest::addRow("%s to nothing", file) << QString::fromLatin1(file) << true;
        }
    }
    void linkInPlaceOfAFileIsRefused() {
        QFETCH(QString, file);
        QFETCH(bool, dangling);
        QVERIFY(QDir().mkpath(support()));
        const QString outside = m_dir->filePath("outside");
        const QByteArray plainStore =
            QStringLiteral("{\"%1\": \"%2\"}").arg(kPublicKey, kPrivateKey).toUtf8();
        const QByteArray outsideContent = file == "key file" ? QByteArray(32, 'k') : plainStore;
        if (!dangling)
            putFile(outside, outsideContent);
        const QString planted = file == "key file"    ? keyFile()
                                : file == "key store" ? storeFile()
                                                      : support() + "/settings.json";
        QVERIFY(QFile::link(outside, planted));

        // False when nothing is thrown and also when the text speaks of something else, so an
        // unrelated failure does not count as a refusal of the link.
        const auto refusesTheLink = [](const std::function<void()>& run) {
            try {
                run();
            } catch (const Exception& e) {
                return e.text().contains("symbolic link");
            }
            return false;
        };
        if (file == "written file") {
            QVERIFY(refusesTheLink([&] { platform::writeFileAtomically(planted, "new"); }));
            QVERIFY(refusesTheLink([&] { platform::readFileNoFollow(planted); }));
        } else if (file == "key file") {
            LinuxDataProtection protection;
            QVERIFY_THROWS_EXCEPTION(ProtectionUnavailableException, protection.protect("x"));
            // Asked again on the same object: the first refusal must not leave a key in memory
            // with which a later call would go through.
            QVERIFY(refusesTheLink([&] { protection.protect("x"); }));
            QVERIFY(refusesTheLink([&] { protection.unprotect(QByteArray(40, 'C').prepend("CVP1")); }));
        } else {
            SecureStorage store;
            QVERIFY(refusesTheLink([&] { fixtures::await(store.read(kPublicKey)); }));
            QVERIFY(refusesTheLink([&] { fixtures::await(store.write(kOtherPublicKey, kOtherPrivateKey)); }));
            // A refused link is not an unreadable store, so nothing may be moved aside.
            QCOMPARE(asideFiles(storeFile()), QStringList());
        }
        // The target is empty for a regular file, so this also shows that the link was not
        // replaced by one.
        QCOMPARE(QFileInfo(planted).symLinkTarget(), outside);
        if (dangling)
            QVERIFY(!QFileInfo::exists(outside));
        else
            QCOMPARE(contentOf(outside), outsideContent);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files),
                 dangling ? QStringList() : QStringList{"outside"});
    }

    // Files go only into folders of the running user: a folder of the
    // application-support path that is a link, or that another user owns, is
    // refused, and nothing is written into it.
    void foldersMustBeOurs_data() {
        QTest::addColumn<QString>("how");
        QTest::addRow("support folder a link") << "link";
        QTest::addRow("inner folder a link") << "inner link";
        QTest::addRow("support folder of another user") << "owner";
    }
    void foldersMustBeOurs() {
        QFETCH(QString, how);
        const QString outside = m_dir->filePath("outside");
        QVERIFY(QDir().mkpath(outside));
        // Makes the parent only; the name of the support folder has to stay free for the link that
        // the first row puts there.
        QVERIFY(QDir().mkpath(QFileInfo(support()).absolutePath()));
        if (how == "link") {
            QVERIFY(QFile::link(outside, support()));
        } else if (how == "inner link") {
            QVERIFY(QDir().mkpath(support()));
            QVERIFY(QFile::link(outside, support() + "/corvane"));
        } else {
            if (::geteuid() != 0)
                QSKIP("needs root to give a folder to another user");
            QVERIFY(QDir().mkpath(support()));
            // This branch runs as root, so any other id makes the folder foreign. Root could write
            // into it whatever its mode, so the refusal has to come from a check of the owner and
            // not from the system's permissions.
            QCOMPARE(::chown(QFile::encodeName(support()).constData(), 65534, 65534), 0);
        }
        try {
            platform::writeFileAtomically(support() + "/corvane/settings.json", "new");
            QFAIL("written");
        } catch (const Exception& e) {
            QVERIFY2(e.text().contains(how == "owner" ? "another user" : "symbolic link"),
                     qPrintable(e.text()));
        }
        // Reads do not go through such a folder either.
        if (how != "inner link")
            QVERIFY_THROWS_EXCEPTION(Exception, fixtures::await(SecureStorage().readAll()));
        // Hidden entries count too, so a temporary file with a leading dot would be seen. The read
        // above is left out for the inner link because the store lies in the support folder
        // itself, whose own path is then free of links.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        if (how == "owner")
            QVERIFY(!QFileInfo::exists(support() + "/corvane"));
    }

    // ---- the secure key store -------------------------------------------

    void storeRoundTripAcrossInstances() {
        {
            SecureStorage store;
            fixtures::await(store.write(kPublicKey, kPrivateKey));
            fixtures::await(store.write(kOtherPublicKey, "replaced soon"));
            fixtures::await(store.write(kOtherPublicKey, kOtherPrivateKey));
            fixtures::await(store.write("empty", ""));
            QCOMPARE(fixtures::await(store.read(kPublicKey)), std::optional<QString>(kPrivateKey));
        }
        SecureStorage reopened;
        QCOMPARE(fixtures::await(reopened.read(kOtherPublicKey)), std::optional<QString>(kOtherPrivateKey));
        // An empty value is still a value: read() gives an optional that holds "", while nullopt
        // stands for a name the store does not have.
        QCOMPARE(fixtures::await(reopened.read("empty")), std::optional<QString>(""));
        QCOMPARE(fixtures::await(reopened.read("absent")), std::nullopt);

        fixtures::await(reopened.remove(kOtherPublicKey));
        // Removing a name that is not there is no failure and leaves the other entries alone.
        fixtures::await(reopened.remove("absent"));
        const QMap<QString, QString> expected{{kPublicKey, kPrivateKey}, {"empty", ""}};
        QCOMPARE(fixtures::await(SecureStorage().readAll()), expected);
    }

    void storeFileIsOwnerOnlyAndSealed() {
        SecureStorage store;
        fixtures::await(store.write(kPublicKey, kPrivateKey));
        QCOMPARE(modeOf(storeFile()), 0600);
        const QByteArray stored = contentOf(storeFile());
        QVERIFY(DataProtection::looksProtected(stored));
        QVERIFY(!stored.contains(kPublicKey.toUtf8()));
        QVERIFY(!stored.contains(kPrivateKey.toUtf8()));
        // Decoding the key first also catches a file that holds the 32 raw bytes without their
        // Base64 text.
        QVERIFY(!stored.contains(QByteArray::fromBase64(kPrivateKey.toUtf8())));
        QCOMPARE(asideFiles(storeFile()), QStringList());
    }

    void missingStoreReadsEmpty() {
        SecureStorage store;
        QCOMPARE(fixtures::await(store.read(kPublicKey)), std::nullopt);
        QVERIFY(fixtures::await(store.readAll()).isEmpty());
        // With no store there is nothing to remove, and the call must not write an empty store
        // either.
        fixtures::await(store.remove(kPublicKey));
        // Reading makes no files, not even the key.
        QVERIFY(!QFile::exists(support()));
    }

    // A store of an older version, in the clear and open to others, is read
    // and at once protected and made owner-only.
    void plainStoreIsProtectedWhenRead() {
        QVERIFY(QDir().mkpath(support()));
        const QByteArray plain = QStringLiteral("{\"%1\": \"%2\"}").arg(kPublicKey, kPrivateKey).toUtf8();
        putFile(storeFile(), plain,
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);

        SecureStorage store;
        QCOMPARE(fixtures::await(store.read(kPublicKey)), std::optional<QString>(kPrivateKey));
        const QByteArray stored = contentOf(storeFile());
        QVERIFY(DataProtection::looksProtected(stored));
        QVERIFY(!stored.contains(kPrivateKey.toUtf8()));
        // The planted file had mode 0604; the rewriting by one read() has taken the others' right
        // away.
        QCOMPARE(modeOf(storeFile()), 0600);
        QCOMPARE(fixtures::await(SecureStorage().read(kPublicKey)), std::optional<QString>(kPrivateKey));
    }

    void unreadableStoreIsMovedAside_data() {
        QTest::addColumn<QByteArray>("content");
        // Several rows carry the private key, so that the searches of the error text and the log
        // have something to find if content leaks into them.
        const QByteArray key = kPrivateKey.toUtf8();
        // A data slot runs before init() has set the folders for its rows, so the foreign key gets
        // a directory of its own. It is deleted when this slot ends, and the row keeps just the
        // sealed bytes.
        const QTemporaryDir elsewhereDir;
        LinuxDataProtection elsewhere(elsewhereDir.filePath("protection.key"));
        QTest::addRow("garbage") << QByteArray("not json " + key);
        QTest::addRow("empty file") << QByteArray();
        QTest::addRow("truncated json") << QByteArray("{\"" + key);
        QTest::addRow("value not a string") << QByteArray("{\"" + key + "\": 1}");
        QTest::addRow("json array") << QByteArray("[\"" + key + "\"]");
        QTest::addRow("protected garbage") << QByteArray(64, '\x5a').prepend("CVP1");
        QTest::addRow("unknown format") << QByteArray(64, '\x5a').prepend("CVP7");
        QTest::addRow("another key") << elsewhere.protect("{\"k\":\"v\"}");
    }

    void unreadableStoreIsMovedAside() {
        QFETCH(QByteArray, content);
        // The key exists, so only the store is at fault.
        QVERIFY(!dataProtection().protect("x").isEmpty());
        // The protect() call above has also made the support folder, without which this file could
        // not be created.
        putFile(storeFile(), content);

        SecureStorage store;
        try {
            fixtures::await(store.read(kPublicKey));
            QFAIL("an unreadable store was read");
        } catch (const Exception& e) {
            QVERIFY2(!e.text().contains(kPrivateKey), qPrintable(e.text()));
            QVERIFY2(e.text().contains(".unreadable-"), qPrintable(e.text()));
        }
        QVERIFY(!QFile::exists(storeFile()));
        const QStringList aside = asideFiles(storeFile());
        QCOMPARE(aside.size(), 1);
        QCOMPARE(contentOf(support() + "/" + aside.first()), content);

        // Starts again from empty.
        QCOMPARE(fixtures::await(store.read(kPublicKey)), std::nullopt);
        fixtures::await(store.write(kPublicKey, kPrivateKey));
        QCOMPARE(fixtures::await(SecureStorage().read(kPublicKey)), std::optional<QString>(kPrivateKey));

        // A second failure within the same second keeps the first aside file.
        putFile(storeFile(), "damaged again");
        // remove() has to read the store before it can change it, so it meets the damage as read()
        // does and must not write over the file.
        QVERIFY_THROWS_EXCEPTION(Exception, fixtures::await(store.remove(kPublicKey)));
        QCOMPARE(asideFiles(storeFile()).size(), 2);
        QCOMPARE(contentOf(support() + "/" + aside.first()), content);
    }

    // When the key file is damaged the store is not at fault: it stays, and
    // opens again once the key is back.
    void damagedKeyLeavesStoreInPlace() {
        fixtures::await(SecureStorage().write(kPublicKey, kPrivateKey));
        const QByteArray key = contentOf(keyFile());
        const QByteArray stored = contentOf(storeFile());
        // Half of the 32 bytes are left, and the mode stays as it was because the file is
        // truncated and not replaced.
        putFile(keyFile(), key.left(16));

        // Without the reset the protection could go on with the good key it used for the write and
        // not notice the damaged file.
        setDataProtection(nullptr);
        QVERIFY_THROWS_EXCEPTION(ProtectionUnavailableException,
                                 fixtures::await(SecureStorage().read(kPublicKey)));
        QVERIFY_THROWS_EXCEPTION(ProtectionUnavailableException,
                                 fixtures::await(SecureStorage().write(kOtherPublicKey, kOtherPrivateKey)));
        QCOMPARE(contentOf(storeFile()), stored);
        QCOMPARE(asideFiles(storeFile()), QStringList());

        putFile(keyFile(), key);
        setDataProtection(nullptr);
        QCOMPARE(fixtures::await(SecureStorage().read(kPublicKey)), std::optional<QString>(kPrivateKey));
    }

    // The process-wide store and protection live in the application-support
    // folder.
    void processWideStore() {
        fixtures::await(storage().write(kPublicKey, kPrivateKey));
        QCOMPARE(storage().file(), storeFile());
        QVERIFY(QFile::exists(keyFile()));
        // The whole text is compared, so this also fixes the compact form of the stored JSON,
        // without spaces or line breaks.
        QCOMPARE(dataProtection().unprotect(contentOf(storeFile())),
                 QStringLiteral("{\"%1\":\"%2\"}").arg(kPublicKey, kPrivateKey).toUtf8());
        QCOMPARE(fixtures::await(storage().read(kPublicKey)), std::optional<QString>(kPrivateKey));
    }
};

// Makes an application without a user interface: the tests need the event loop for the awaited
// store calls but no display.
QTEST_GUILESS_MAIN(TstSecureStorage)
#include "tst_secure_storage.moc"
