// The decoding rule for zip entry names, one stored name at a time.
#include "web/zipnames.h"

#include <QAtomicInt>
#include <QTextCodec>
#include <QThread>
#include <QtTest>

#include <quazip/quazip.h>

#include <memory>

#include <zlib.h>

namespace {

QByteArray unicodePathField(const QByteArray &forName, const QByteArray &utf8)
{
    QByteArray field("\x75\x70", 2);
    const int size = 5 + utf8.size();
    field += char(size & 0xff);
    field += char(size >> 8);
    field += char(1);
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(forName.constData()), uInt(forName.size())));
    for (int shift = 0; shift < 32; shift += 8)
        field += char((crc >> shift) & 0xff);
    return field + utf8;
}

constexpr quint16 hostUnix = 3 << 8;
constexpr quint16 hostDos = 0 << 8;

} // namespace

class tst_ZipNames : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void codecLookupsWhileArchivesComeAndGo();
    void oneCodecForEveryArchive();
};

void tst_ZipNames::decode_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("versionMadeBy");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("name");

    const QByteArray utf8 = QString::fromUtf8("Größe.txt").toUtf8();
    const QByteArray cp437("Gr\x94\xe1" "e.txt");
    const QString grosse = QString::fromUtf8("Größe.txt");
    const QByteArray lookalike("Ma\xe1\x84\x84.txt"); // "Maßää.txt" in code page 437, U+1104 in UTF-8
    const QByteArray timeField("\x55\x54\x05\x00\x03\x00\x00\x00\x00", 9);

    QTest::newRow("ASCII") << QByteArray("plain/name.txt") << 0 << int(hostDos) << QByteArray() << "plain/name.txt";
    QTest::newRow("flag: UTF-8, whatever the host") << utf8 << 0x800 << int(hostDos) << QByteArray() << grosse;
    QTest::newRow("Unix, valid UTF-8") << utf8 << 0 << int(hostUnix) << QByteArray() << grosse;
    QTest::newRow("Unix, not UTF-8: code page 437") << cp437 << 0 << int(hostUnix) << QByteArray() << grosse;
    QTest::newRow("DOS: code page 437") << cp437 << 0 << int(hostDos) << QByteArray() << grosse;
    // Tools on Windows store UTF-8 under host 0 without the flag; code page 437 text practically never
    // forms valid multi-byte UTF-8, so valid UTF-8 is read as such from every host.
    QTest::newRow("DOS, valid UTF-8") << QString::fromUtf8("é.txt").toUtf8() << 0 << int(hostDos) << QByteArray()
                                      << QString::fromUtf8("é.txt");
    QTest::newRow("NTFS, valid UTF-8") << utf8 << 0 << int(11 << 8) << QByteArray() << grosse;
    QTest::newRow("DOS, code page 437 that is valid UTF-8: read as UTF-8")
        << lookalike << 0 << int(hostDos) << QByteArray() << QString::fromUtf8("Ma\u1104.txt");
    QTest::newRow("Unix, the same bytes: UTF-8") << lookalike << 0 << int(hostUnix) << QByteArray()
                                                 << QString::fromUtf8("Ma\u1104.txt");
    QTest::newRow("Unicode Path field") << QByteArray("Gr\x81\xe1" "e ?.txt") << 0 << int(hostDos)
                                        << timeField + unicodePathField("Gr\x81\xe1" "e ?.txt", QString::fromUtf8("Grüße €.txt").toUtf8())
                                        << QString::fromUtf8("Grüße €.txt");
    QTest::newRow("Unicode Path field of another name") << cp437 << 0 << int(hostDos)
                                                        << unicodePathField("other", "other") << grosse;
    QTest::newRow("Unicode Path field cut short") << cp437 << 0 << int(hostDos)
                                                  << unicodePathField(cp437, "Other.txt").left(12) << grosse;
    // Info-ZIP's zip on Windows stores "___.txt" for a name its code page lacks, the real one beside it.
    QTest::newRow("ASCII name with a Unicode Path field")
        << QByteArray("___.txt") << 0 << int(hostDos) << timeField + unicodePathField("___.txt", QString::fromUtf8("日本語.txt").toUtf8())
        << QString::fromUtf8("日本語.txt");
    QTest::newRow("ASCII name with a Unicode Path field of another name")
        << QByteArray("___.txt") << 0 << int(hostDos) << unicodePathField("other", QString::fromUtf8("日本語.txt").toUtf8())
        << "___.txt";
    QTest::newRow("flag before Unicode Path field") << utf8 << 0x800 << int(hostUnix) << unicodePathField(utf8, "Other.txt")
                                                    << grosse;
}

void tst_ZipNames::decode()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, flags);
    QFETCH(int, versionMadeBy);
    QFETCH(QByteArray, extra);
    QFETCH(QString, name);
    QCOMPARE(ZipNames::decode(stored, quint16(flags), quint16(versionMadeBy), extra), name);
}

// Qt's codec list is walked by any thread that looks a codec up by name; a codec of an archive that
// ends must never be taken out of it half destroyed ("pure virtual method called").
void tst_ZipNames::codecLookupsWhileArchivesComeAndGo()
{
    QAtomicInt stop(0);
    QAtomicInt lookups(0);
    std::unique_ptr<QThread> walker(QThread::create([&] {
        while (!stop.loadAcquire()) {
            QTextCodec::codecForName("x-xnb-no-such-codec");
            lookups.fetchAndAddRelaxed(1);
        }
    }));
    walker->start();
    QTRY_VERIFY(lookups.loadRelaxed() > 0);
    for (int i = 0; i < 20000; ++i) {
        QuaZip archive;
        const ZipNames names(archive);
        QuaZip second;
        const ZipNames moreNames(second);
    }
    stop.storeRelease(1);
    QVERIFY(walker->wait(60000));
    QVERIFY(lookups.loadRelaxed() > 1);
}

// Codecs are never deleted: every archive shares the program's one codec for entry names.
void tst_ZipNames::oneCodecForEveryArchive()
{
    for (int i = 0; i < 100; ++i) {
        QuaZip archive;
        const ZipNames names(archive);
        QCOMPARE(archive.getFileNameCodec()->name(), QByteArray("x-xnb-zip-entry-names"));
    }
    QCOMPARE(QTextCodec::availableCodecs().count("x-xnb-zip-entry-names"), 1);
}

QTEST_GUILESS_MAIN(tst_ZipNames)
#include "tst_zipnames.moc"
