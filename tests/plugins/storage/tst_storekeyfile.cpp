#include "storage/storekeyfile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class tst_StoreKeyFile : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void createdOnceOwnerOnly();
    void deploymentValuesWin();
    void malformedDeploymentFallsBackToUserKey();
    void damagedFileIsKeptAndNotTrusted();
    void looseFileIsRestricted();
};

void tst_StoreKeyFile::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("keyOk");
    QTest::addColumn<quint64>("key");
    QTest::addColumn<bool>("shiftOk");
    QTest::addColumn<int>("shift");

    QTest::newRow("hex") << QByteArray(" 0x00ff\n") << true << quint64(255) << true << 255;
    QTest::newRow("full hex") << QByteArray("0xFFFFFFFFFFFFFFFF") << true << ~quint64(0) << false << 0;
    QTest::newRow("17 hex digits") << QByteArray("0x1FFFFFFFFFFFFFFFF") << false << quint64(0) << false << 0;
    QTest::newRow("decimal") << QByteArray("12") << true << quint64(12) << true << 12;
    QTest::newRow("zero") << QByteArray("0") << true << quint64(0) << false << 0;
    QTest::newRow("largest shift") << QByteArray("65535") << true << quint64(65535) << true << 65535;
    QTest::newRow("shift too large") << QByteArray("65536") << true << quint64(65536) << false << 0;
    QTest::newRow("negative") << QByteArray("-1") << false << quint64(0) << false << 0;
    QTest::newRow("empty") << QByteArray() << false << quint64(0) << false << 0;
    QTest::newRow("words") << QByteArray("secret") << false << quint64(0) << false << 0;
    QTest::newRow("bare 0x") << QByteArray("0x") << false << quint64(0) << false << 0;
}

void tst_StoreKeyFile::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, keyOk);
    QFETCH(quint64, key);
    QFETCH(bool, shiftOk);
    QFETCH(int, shift);
    const auto parsedKey = StoreKeyFile::parseKey(text);
    QCOMPARE(parsedKey.has_value(), keyOk);
    if (keyOk)
        QCOMPARE(*parsedKey, key);
    const auto parsedShift = StoreKeyFile::parseShift(text);
    QCOMPARE(parsedShift.has_value(), shiftOk);
    if (shiftOk)
        QCOMPARE(int(*parsedShift), shift);
}

void tst_StoreKeyFile::createdOnceOwnerOnly()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("app/data"));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Created the local storage key file")));
    const auto first = StoreKeyFile::loadOrCreate(folder);
    QVERIFY(first);
    QVERIFY(first->shift >= 1);

    QFile file(QDir(folder).filePath(QLatin1String(StoreKeyFile::FileName)));
    QVERIFY(file.exists());
    QCOMPARE(file.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1); // no temporary left behind

    const auto again = StoreKeyFile::loadOrCreate(folder);
    QVERIFY(again);
    QCOMPARE(again->key, first->key);
    QCOMPARE(again->shift, first->shift);

    const StoreKey resolved = StoreKeyFile::resolve(std::nullopt, std::nullopt, folder);
    QCOMPARE(resolved.key, first->key);
    QCOMPARE(resolved.shift, first->shift);
}

void tst_StoreKeyFile::deploymentValuesWin()
{
    QTemporaryDir dir;
    const StoreKey both = StoreKeyFile::resolve(QByteArray("0x10"), QByteArray("9"), dir.path());
    QCOMPARE(both.key, quint64(16));
    QCOMPARE(both.shift, quint16(9));
    // Nothing was written when the deployment supplied both.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Created the local storage key file")));
    const StoreKey keyOnly = StoreKeyFile::resolve(QByteArray("77"), std::nullopt, dir.path());
    QCOMPARE(keyOnly.key, quint64(77));
    QCOMPARE(keyOnly.shift, StoreKeyFile::loadOrCreate(dir.path())->shift);
}

void tst_StoreKeyFile::malformedDeploymentFallsBackToUserKey()
{
    QTemporaryDir dir;
    QTest::ignoreMessage(QtWarningMsg, "The deployment's store key is malformed; using the user's own.");
    QTest::ignoreMessage(QtWarningMsg, "The deployment's store key shift is malformed; using the user's own.");
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Created the local storage key file")));
    const StoreKey resolved = StoreKeyFile::resolve(QByteArray("not a number"), QByteArray("0"), dir.path());
    const auto own = StoreKeyFile::loadOrCreate(dir.path());
    QCOMPARE(resolved.key, own->key);
    QCOMPARE(resolved.shift, own->shift);
}

void tst_StoreKeyFile::damagedFileIsKeptAndNotTrusted()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QLatin1String(StoreKeyFile::FileName)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("key=zz\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("damaged")));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("will not be readable")));
    const StoreKey resolved = StoreKeyFile::resolve(std::nullopt, std::nullopt, dir.path());
    QVERIFY(resolved.shift >= 1);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("key=zz\n"));
}

void tst_StoreKeyFile::looseFileIsRestricted()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QLatin1String(StoreKeyFile::FileName)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("key=0x0102030405060708\nshift=5\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("readable by others")));
    const auto storeKey = StoreKeyFile::loadOrCreate(dir.path());
    QVERIFY(storeKey);
    QCOMPARE(storeKey->key, quint64(0x0102030405060708ULL));
    QCOMPARE(storeKey->shift, quint16(5));
    QCOMPARE(QFileInfo(file.fileName()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
             QFile::Permissions());
}

QTEST_GUILESS_MAIN(tst_StoreKeyFile)
#include "tst_storekeyfile.moc"
