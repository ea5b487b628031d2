// The decoding rule for zip entry names, one stored name at a time.
#include "web/zipnames.h"

#include <QtTest>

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
    QTest::newRow("DOS: code page 437 that is valid UTF-8") << lookalike << 0 << int(hostDos) << QByteArray()
                                                            << QString::fromUtf8("Maßää.txt");
    QTest::newRow("NTFS: code page 437") << lookalike << 0 << int(11 << 8) << QByteArray() << QString::fromUtf8("Maßää.txt");
    QTest::newRow("OS/2 HPFS: code page 437") << lookalike << 0 << int(6 << 8) << QByteArray() << QString::fromUtf8("Maßää.txt");
    QTest::newRow("Unix, the same bytes: UTF-8") << lookalike << 0 << int(hostUnix) << QByteArray()
                                                 << QString::fromUtf8("Ma\u1104.txt");
    QTest::newRow("Unicode Path field") << QByteArray("Gr\x81\xe1" "e ?.txt") << 0 << int(hostDos)
                                        << timeField + unicodePathField("Gr\x81\xe1" "e ?.txt", QString::fromUtf8("Grüße €.txt").toUtf8())
                                        << QString::fromUtf8("Grüße €.txt");
    QTest::newRow("Unicode Path field of another name") << cp437 << 0 << int(hostDos)
                                                        << unicodePathField("other", "other") << grosse;
    QTest::newRow("Unicode Path field cut short") << cp437 << 0 << int(hostDos)
                                                  << unicodePathField(cp437, "Other.txt").left(12) << grosse;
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

QTEST_GUILESS_MAIN(tst_ZipNames)
#include "tst_zipnames.moc"
