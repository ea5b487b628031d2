/*
 * Tests the parsing, resolution and creation of the local storage key file through StoreKeyFile's
 * static members. parseKey and parseShift share one table of texts, and each row says separately
 * whether each parser accepts the text. loadOrCreate runs on a fresh temporary folder and on a
 * file left readable by others. resolve runs on mixes of deployment values and of entries lying at
 * the key file's place. The failure rows check that resolve gives no key, logs a line with a fixed
 * opening that names neither the deployment's text nor the file's key digits, and leaves the
 * folder's entries and a link target's permissions as they were.
 */
#include "storage/storekeyfile.h"

#include "support/messagecapture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

class tst_StoreKeyFile : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void createdOnceOwnerOnly();
    void deploymentValuesWin();
    void noKeyRatherThanAnother_data();
    void noKeyRatherThanAnother();
    void looseFileIsRestricted();
};

// Each row gives one text and what each parser should make of it. The ranges differ: a key takes
// any value from 0 to 2^64-1, while a shift takes only 1 to 65535. So "0" and "65536" are keys but
// not shifts.
void tst_StoreKeyFile::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("keyOk");
    QTest::addColumn<quint64>("key");
    QTest::addColumn<bool>("shiftOk");
    QTest::addColumn<int>("shift");

    // A leading space and a trailing newline are accepted, so both parsers ignore whitespace
    // around the number; 0x00ff is 255 for either.
    QTest::newRow("hex") << QByteArray(" 0x00ff\n") << true << quint64(255) << true << 255;
    // Sixteen hex digits fill all 64 bits, which is a key but far beyond any shift; the next row's
    // seventeenth digit overflows and makes no key.
    QTest::newRow("full hex") << QByteArray("0xFFFFFFFFFFFFFFFF") << true << ~quint64(0) << false << 0;
    QTest::newRow("17 hex digits") << QByteArray("0x1FFFFFFFFFFFFFFFF") << false << quint64(0) << false << 0;
    QTest::newRow("decimal") << QByteArray("12") << true << quint64(12) << true << 12;
    // Zero is a key but not a shift, which is why createdOnceOwnerOnly can require a created shift
    // of at least 1.
    QTest::newRow("zero") << QByteArray("0") << true << quint64(0) << false << 0;
    QTest::newRow("largest shift") << QByteArray("65535") << true << quint64(65535) << true << 65535;
    QTest::newRow("shift too large") << QByteArray("65536") << true << quint64(65536) << false << 0;
    QTest::newRow("negative") << QByteArray("-1") << false << quint64(0) << false << 0;
    QTest::newRow("empty") << QByteArray() << false << quint64(0) << false << 0;
    QTest::newRow("words") << QByteArray("secret") << false << quint64(0) << false << 0;
    QTest::newRow("bare 0x") << QByteArray("0x") << false << quint64(0) << false << 0;
    // 18446744073709551615 is 2^64-1, the largest key; the next row adds one and overflows, so it
    // is no key at all rather than a wrapped value.
    QTest::newRow("largest key") << QByteArray("18446744073709551615") << true << ~quint64(0) << false << 0;
    QTest::newRow("key too large") << QByteArray("18446744073709551616") << false << quint64(0) << false << 0;
    QTest::newRow("bad hex") << QByteArray("0xZZ") << false << quint64(0) << false << 0;
    // The uppercase 0X prefix is accepted as well, and 0x1f is 31, within the shift range.
    QTest::newRow("hex shift") << QByteArray("0X1f") << true << quint64(31) << true << 31;
}

void tst_StoreKeyFile::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, keyOk);
    QFETCH(quint64, key);
    QFETCH(bool, shiftOk);
    QFETCH(int, shift);
    // Each parser is given the same text on its own, so a row can pass as a key and still fail as
    // a shift.
    const auto parsedKey = StoreKeyFile::parseKey(text);
    QCOMPARE(parsedKey.has_value(), keyOk);
    // The value is compared only when a parse should succeed, because dereferencing an empty
    // optional is undefined.
    if (keyOk)
        QCOMPARE(*parsedKey, key);
    const auto parsedShift = StoreKeyFile::parseShift(text);
    QCOMPARE(parsedShift.has_value(), shiftOk);
    if (shiftOk)
        QCOMPARE(int(*parsedShift), shift);
}

// The first call creates the key file under app/data, a folder two levels deep that does not exist
// yet. A second call must read back the same values instead of making new ones.
void tst_StoreKeyFile::createdOnceOwnerOnly()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("app/data"));
    // ignoreMessage silences the info line and also requires it: the test fails if no such line is
    // logged.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Created the local storage key file")));
    const auto first = StoreKeyFile::loadOrCreate(folder);
    QVERIFY(first);
    QVERIFY(first->shift >= 1);

    QFile file(QDir(folder).filePath(QLatin1String(StoreKeyFile::FileName)));
    QVERIFY(file.exists());
    // The user bits are masked out because QFile sets ReadUser and WriteUser from the current
    // user's access as well as from the owner bits. What remains must be exactly owner read and
    // write, with no group or other bit set.
    QCOMPARE(file.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
    // A single file in the folder means that whatever was written on the way to the key file has
    // been renamed into place or removed.
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1); // no temporary left behind

    const auto again = StoreKeyFile::loadOrCreate(folder);
    QVERIFY(again);
    QCOMPARE(again->key, first->key);
    QCOMPARE(again->shift, first->shift);

    // With neither deployment value given, resolve falls back to the key file and answers the same
    // pair as loadOrCreate.
    const auto resolved = StoreKeyFile::resolve(std::nullopt, std::nullopt, folder);
    QVERIFY(resolved);
    QCOMPARE(resolved->key, first->key);
    QCOMPARE(resolved->shift, first->shift);
}

// Deployment values win over the key file. When both are supplied nothing is written. When only
// the key is supplied, the shift comes from a key file that resolve loads or creates.
void tst_StoreKeyFile::deploymentValuesWin()
{
    QTemporaryDir dir;
    // parseKey reads "0x10" as 16 and parseShift reads "9" as 9.
    const auto both = StoreKeyFile::resolve(QByteArray("0x10"), QByteArray("9"), dir.path());
    QVERIFY(both);
    QCOMPARE(both->key, quint64(16));
    QCOMPARE(both->shift, quint16(9));
    // Nothing was written when the deployment supplied both.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    // The creation message is expected here because a key without a shift makes resolve create the
    // key file to obtain a shift.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Created the local storage key file")));
    const auto keyOnly = StoreKeyFile::resolve(QByteArray("77"), std::nullopt, dir.path());
    QVERIFY(keyOnly);
    QCOMPARE(keyOnly->key, quint64(77));
    // This loadOrCreate reads the file that resolve just made, so its shift must be the one
    // resolve returned alongside the deployment's key.
    QCOMPARE(keyOnly->shift, StoreKeyFile::loadOrCreate(dir.path())->shift);
}

// Every row must end without a key. Deployment values are given as text, with "-" meaning none,
// and keyFile names what is put at the key file's path before resolve runs.
void tst_StoreKeyFile::noKeyRatherThanAnother_data()
{
    QTest::addColumn<QString>("deploymentKey");   // "-" for none
    QTest::addColumn<QString>("deploymentShift"); // "-" for none
    QTest::addColumn<QString>("keyFile");         // what lies at storage.key
    QTest::addColumn<QString>("message");

    const QString closed = QStringLiteral("; the local store stays closed.");
    // The malformed key text holds SECRET so that the log scan below can show the value never
    // reaches a message.
    QTest::newRow("malformed deployment key, good key file")
        << "SECRET-not-a-number" << "-" << "good" << "The deployment's store key is malformed" + closed;
    // A shift of "0" is refused even though the key text is good, and with no key file present
    // none may be made in its place.
    QTest::newRow("malformed deployment shift") << "0x10" << "0" << "none"
                                                << "The deployment's store key shift is malformed" + closed;
    QTest::newRow("damaged key file") << "-" << "-" << "damaged" << "No local storage key";
    // A damaged file is kept as it is even when the deployment supplies the key; the missing shift
    // cannot come from it, so there is no key.
    QTest::newRow("damaged key file, deployment key only") << "0x10" << "-" << "damaged" << "No local storage key";
    // The good content followed by 8192 filler bytes is refused as a whole, even though its first
    // two lines are well formed.
    QTest::newRow("oversized key file") << "-" << "-" << "oversized" << "No local storage key";
    // A folder with the key file's name must not be replaced by a new file.
    QTest::newRow("folder at the key file's place") << "-" << "-" << "folder" << "No local storage key";
#ifdef Q_OS_UNIX
    // Links and FIFOs are made only on Unix. A link to a good key file is refused rather than
    // followed, and a dangling link is not written through.
    QTest::newRow("symbolic link to a good key file") << "-" << "-" << "symlink" << "No local storage key";
    QTest::newRow("dangling symbolic link") << "-" << "-" << "dangling" << "No local storage key";
    // A blocking open of the FIFO would hang this row, so finishing it also shows that resolve did
    // not wait on the FIFO.
    QTest::newRow("FIFO") << "-" << "-" << "fifo" << "No local storage key";
#endif
}

// A run that cannot have the key of earlier runs has none (with a log line that names no value),
// and leaves what it found as it was.
void tst_StoreKeyFile::noKeyRatherThanAnother()
{
    QFETCH(QString, deploymentKey);
    QFETCH(QString, deploymentShift);
    QFETCH(QString, keyFile);
    QFETCH(QString, message);

    QTemporaryDir dir;
    // path is where the key file would lie; target is the file that the symbolic link rows point
    // at.
    const QString path = dir.filePath(QLatin1String(StoreKeyFile::FileName));
    const QString target = dir.filePath(QStringLiteral("elsewhere.key"));
    // The digits 0102030405060708 of this key are what the log scan looks for, so any leak of the
    // file's key would be caught.
    const QByteArray good = "key=0x0102030405060708\nshift=5\n";
    const auto write = [](const QString &name, const QByteArray &content) {
        QFile file(name);
        // write succeeds only when the file opens and every byte of the content goes out.
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    if (keyFile == QLatin1String("good"))
        QVERIFY(write(path, good));
    else if (keyFile == QLatin1String("damaged"))
        QVERIFY(write(path, "key=zz\n"));
    else if (keyFile == QLatin1String("oversized"))
        QVERIFY(write(path, good + QByteArray(8192, '#')));
    else if (keyFile == QLatin1String("folder"))
        QVERIFY(QDir(dir.path()).mkdir(QLatin1String(StoreKeyFile::FileName)));
#ifdef Q_OS_UNIX
    else if (keyFile == QLatin1String("symlink")) {
        QVERIFY(write(target, good));
        // The target is made readable by others, so restricting permissions through the link would
        // change it and the comparison below would catch it.
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY(QFile::link(target, path));
    } else if (keyFile == QLatin1String("dangling")) {
        QVERIFY(QFile::link(target, path));
    } else if (keyFile == QLatin1String("fifo")) {
        // The FIFO is made with mode 0600, and the row stops unless mkfifo returns 0.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
#endif
    // QDir::System lists FIFOs and broken links too, so the listing taken before resolve covers
    // every kind of entry a row makes.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // For rows without a link the target does not exist and its permissions are empty, so the
    // later comparison still holds.
    const QFile::Permissions targetPermissions = QFileInfo(target).permissions();

    QStringList captured;
    std::optional<StoreKey> resolved;
    {
        MessageCapture capture;
        resolved = StoreKeyFile::resolve(
            deploymentKey == QLatin1String("-") ? std::nullopt : std::optional<QByteArray>(deploymentKey.toLatin1()),
            deploymentShift == QLatin1String("-") ? std::nullopt : std::optional<QByteArray>(deploymentShift.toLatin1()),
            dir.path());
        captured = capture.lines();
    }

    QVERIFY(!resolved);
    // Some captured line must begin with the expected message; on failure every captured line is
    // printed.
    QVERIFY2(std::any_of(captured.cbegin(), captured.cend(),
                         [&message](const QString &line) { return line.startsWith(message); }),
             qPrintable(captured.join(QLatin1Char('\n'))));
    // Every line is scanned, not only the matching one, so no message anywhere names the
    // deployment key or the file's key digits.
    for (const QString &line : qAsConst(captured))
        QVERIFY2(!line.contains(QLatin1String("SECRET")) && !line.contains(QLatin1String("0102030405060708")),
                 qPrintable(line));
    // Nothing was made, replaced or restricted.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), before);
    QCOMPARE(QFileInfo(target).permissions(), targetPermissions);
    // The damaged file is read back byte for byte, showing it was neither rewritten nor truncated.
    if (keyFile == QLatin1String("damaged")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("key=zz\n"));
    }
}

// A key file readable by group and others is still used, with a warning, and its group and other
// read bits are removed.
void tst_StoreKeyFile::looseFileIsRestricted()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QLatin1String(StoreKeyFile::FileName)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("key=0x0102030405060708\nshift=5\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

    // The warning is required as well as silenced: the test fails unless a warning containing this
    // text is logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("readable by others")));
    const auto storeKey = StoreKeyFile::loadOrCreate(dir.path());
    QVERIFY(storeKey);
    QCOMPARE(storeKey->key, quint64(0x0102030405060708ULL));
    QCOMPARE(storeKey->shift, quint16(5));
    // Only the group and other read bits must be gone; the owner bits are not checked.
    QCOMPARE(QFileInfo(file.fileName()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
             QFile::Permissions());
}

QTEST_GUILESS_MAIN(tst_StoreKeyFile)
#include "tst_storekeyfile.moc"
