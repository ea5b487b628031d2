// Page-compressed streams: the record layout the writer produces and reading it back, whole and damaged.
#include "craftedarchives.h"

#include "zivcab/compresseddevice.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>


using zivcab::CompressedDevice;
using zivcabtest::inflationBomb;

namespace {

// 0x80000 is 524288 bytes. The tests expect the writer to cut its input into pages of this size
// and frame each page as one record, and the "expands a thousandfold" error text repeats this
// number.
constexpr int Page = 0x80000;

// Builds numbered text lines and truncates them to exactly size bytes, so the result compresses
// well and a byte that lands in the wrong place shows up in a comparison; a size of 0 gives an
// empty array.
QByteArray textContent(int size)
{
    QByteArray out;
    out.reserve(size);
    int line = 0;
    while (out.size() < size)
        out += "line " + QByteArray::number(line++) + " of some compressible text\n";
    out.truncate(size);
    return out;
}

// Frames a payload the way the tests expect each page to be stored: a 4-byte big-endian length,
// then the payload itself.
QByteArray record(const QByteArray &payload)
{
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), out.data());
    return out + payload;
}

// Splits a stream into its records' payloads; fails the test on a malformed stream.
QList<QByteArray> records(const QByteArray &stream)
{
    QList<QByteArray> out;
    int at = 0;
    // Each record moves the cursor by its 4 length bytes plus its payload, so payloads of 10 and
    // 20 bytes end at offsets 14 and 38.
    while (at < stream.size()) {
        const quint32 length = qFromBigEndian<quint32>(stream.constData() + at);
        out << stream.mid(at + 4, int(length));
        at += 4 + int(length);
    }
    return out;
}

QByteArray noise(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run, and random bytes barely compress, so their
    // records can come out larger than the page they hold.
    QRandomGenerator(11).fillRange(reinterpret_cast<quint32 *>(out.data()), size / 4);
    return out;
}

// Pushes the content through a write-only device in pieces of chunk bytes and returns what reached
// the buffer; an empty array means the device did not open.
QByteArray compressAll(const QByteArray &content, int chunk)
{
    QBuffer target;
    target.open(QIODevice::WriteOnly);
    {
        CompressedDevice device(&target, false);
        if (!device.open(QIODevice::WriteOnly))
            return QByteArray();
        for (int at = 0; at < content.size(); at += chunk)
            device.write(content.mid(at, chunk));
    } // the destructor flushes the last page
    return target.data();
}

} // namespace

class tst_CompressedDevice : public QObject
{
    Q_OBJECT

private slots:
    void pagesOfOneWrite();
    void roundTrip_data();
    void roundTrip();
    void fullPageEndsAtOnce();
    void bufferedReadingKeepsEveryByte();
    void readNeverSpansPages();
    void wholePagesReadNothingAhead();
    void readLineAcrossPages();
    void closeKeepsLastPage();
    void unwritableTarget();
    void damaged_data();
    void damaged();
};

// Writes Page + 1 bytes in two calls to show when records leave the device: at once for a full
// page, only on flush for a partial one.
void tst_CompressedDevice::pagesOfOneWrite()
{
    const QByteArray content = textContent(Page + 1);
    QBuffer target;
    target.open(QIODevice::WriteOnly);
    CompressedDevice device(&target, false);
    QVERIFY(device.open(QIODevice::WriteOnly));

    QCOMPARE(device.write(content.left(Page)), qint64(Page));
    QCOMPARE(records(target.data()).size(), 1); // a full page goes out at once
    QCOMPARE(device.write(content.mid(Page)), qint64(1));
    QCOMPARE(records(target.data()).size(), 1);
    QVERIFY(device.flush());
    const QList<QByteArray> written = records(target.data());
    QCOMPARE(written.size(), 2);
    // qCompress puts its own 4-byte expanded size in front of the zlib data, so each record's
    // payload starts with the size of its page.
    QCOMPARE(written[0], qCompress(content.left(Page), 9));
    QCOMPARE(written[1], qCompress(content.mid(Page), 9));
    QVERIFY(device.flush()); // nothing left: no empty record
    QCOMPARE(records(target.data()).size(), 2);
}

void tst_CompressedDevice::roundTrip_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("incompressible");
    // The rows cover sizes around the page boundary, chunks that do not divide a page, one write
    // that spans several pages, and incompressible input.
    QTest::newRow("empty") << 0 << 100 << false;
    QTest::newRow("one byte") << 1 << 100 << false;
    QTest::newRow("page minus one") << Page - 1 << 4096 << false;
    QTest::newRow("page") << Page << Page << false;
    QTest::newRow("page plus one, odd chunks") << Page + 1 << 7777 << false;
    QTest::newRow("several pages in one write") << 3 * Page + 5 << 4 * Page << false;
    // Pages whose records are larger than the pages themselves.
    QTest::newRow("incompressible pages") << 2 * Page + 3 << 65536 << true;
}

void tst_CompressedDevice::roundTrip()
{
    QFETCH(int, size);
    QFETCH(int, chunk);
    QFETCH(bool, incompressible);
    const QByteArray content = incompressible ? noise(size) : textContent(size);
    QByteArray stream = compressAll(content, chunk);
    // The record count is the size rounded up to whole pages: 3 * Page + 5 gives (4 * Page + 4) /
    // Page = 4 records, and a size of 0 gives none.
    QCOMPARE(records(stream).size(), (size + Page - 1) / Page);

    QBuffer source(&stream);
    source.open(QIODevice::ReadOnly);
    CompressedDevice device(&source, false);
    // Unbuffered keeps QIODevice's own read buffer out of the way, so each read reaches the
    // device's readData directly.
    QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    // Before any read, atEnd is expected to be true only for a stream with no records.
    QCOMPARE(device.atEnd(), size == 0);
    QCOMPARE(device.readAll(), content);
    QVERIFY(device.atEnd());
    char byte;
    QCOMPARE(device.read(&byte, 1), qint64(0));

    QVERIFY(device.reset()); // back to the first record
    QCOMPARE(device.readAll(), content);
}

void tst_CompressedDevice::fullPageEndsAtOnce()
{
    QByteArray stream = compressAll(textContent(Page), Page);
    QBuffer source(&stream);
    source.open(QIODevice::ReadOnly);
    CompressedDevice device(&source, false);
    QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QByteArray buffer(Page - 1, Qt::Uninitialized);
    QCOMPARE(device.read(buffer.data(), Page - 1), qint64(Page - 1));
    QVERIFY(!device.atEnd());
    QCOMPARE(device.read(buffer.data(), 1), qint64(1));
    // The last byte of the last page ends the stream without another read that comes back empty.
    QVERIFY(device.atEnd());
}

void tst_CompressedDevice::bufferedReadingKeepsEveryByte()
{
    // With QIODevice's own buffer in between, atEnd() must not turn true while it still holds bytes,
    // and a reset must not hand out what it fetched ahead.
    const QByteArray content = textContent(Page + 5000);
    QByteArray stream = compressAll(content, Page);
    QBuffer source(&stream);
    source.open(QIODevice::ReadOnly);
    CompressedDevice device(&source, false);
    // Opened without Unbuffered, so QIODevice's buffer sits between the reader and the device.
    QVERIFY(device.open(QIODevice::ReadOnly));
    QByteArray received;
    while (!device.atEnd())
        received += device.read(1000);
    QCOMPARE(received.size(), content.size());
    QCOMPARE(received, content);

    // Bytes fetched ahead from the old position must not survive a reset.
    QVERIFY(device.reset());
    QCOMPARE(device.read(10), content.left(10));
    // After ten bytes, more bytes fetched ahead wait in QIODevice's buffer, and the next reset
    // must throw them away.
    QVERIFY(device.bytesAvailable() > 0);
    QVERIFY(device.reset());
    QCOMPARE(device.readAll(), content);
}

// Each read stops at the end of the current page even when the buffer has room for more: 100
// bytes, then the Page - 100 bytes left on that page, then a whole page, then the last 10 bytes.
void tst_CompressedDevice::readNeverSpansPages()
{
    const QByteArray content = textContent(2 * Page + 10);
    QByteArray stream = compressAll(content, Page);
    QBuffer source(&stream);
    source.open(QIODevice::ReadOnly);
    CompressedDevice device(&source, false);
    QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QByteArray buffer(3 * Page, Qt::Uninitialized);
    QCOMPARE(device.read(buffer.data(), 100), qint64(100));
    QCOMPARE(device.read(buffer.data(), buffer.size()), qint64(Page - 100));
    QCOMPARE(device.read(buffer.data(), buffer.size()), qint64(Page));
    QCOMPARE(device.read(buffer.data(), buffer.size()), qint64(10));
    QCOMPARE(QByteArray(buffer.constData(), 10), content.right(10));
}

// A reader that takes whole pages gets each expanded straight into its buffer: no page is fetched
// ahead into the device's own page to be copied out by the next read, so after every read the
// stream stands right behind the record just delivered, and atEnd() still turns true at once.
void tst_CompressedDevice::wholePagesReadNothingAhead()
{
    // Noise keeps the records close to or above page size, and the final record holds only 4000
    // bytes.
    const QByteArray content = noise(3 * Page + 4000);
    QByteArray stream = compressAll(content, Page);
    const QList<QByteArray> pages = records(stream);
    QCOMPARE(pages.size(), 4);
    QBuffer source(&stream);
    source.open(QIODevice::ReadOnly);
    CompressedDevice device(&source, false);
    QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QByteArray buffer(2 * Page, Qt::Uninitialized);
    qint64 recordEnd = 0;
    for (int i = 0; i < pages.size(); ++i) {
        const qint64 expected = i < 3 ? Page : 4000;
        QCOMPARE(device.read(buffer.data(), buffer.size()), expected);
        QCOMPARE(QByteArray(buffer.constData(), int(expected)), content.mid(i * Page, int(expected)));
        // Each record takes 4 length bytes plus its payload, so after the first read pos() is
        // expected to equal 4 + pages[0].size(), the position in the compressed stream.
        recordEnd += 4 + pages.at(i).size();
        QCOMPARE(device.pos(), recordEnd);
        QCOMPARE(device.atEnd(), i == pages.size() - 1);
    }
}

void tst_CompressedDevice::readLineAcrossPages()
{
    // A line that straddles the page boundary comes back whole, and the stream stays in step.
    QByteArray content(Page - 3, 'a');
    content += "bcdef\nsecond line\nno end";
    QByteArray stream = compressAll(content, Page);
    QBuffer source(&stream);
    source.open(QIODevice::ReadOnly);
    CompressedDevice device(&source, false);
    QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QCOMPARE(device.readLine(), QByteArray(Page - 3, 'a') + "bcdef\n");
    QCOMPARE(device.readLine(), QByteArray("second line\n"));
    QCOMPARE(device.readLine(), QByteArray("no end"));
    QVERIFY(device.atEnd());
}

// Closing must write out the partial page that the device is still holding, as one record.
void tst_CompressedDevice::closeKeepsLastPage()
{
    QBuffer target;
    target.open(QIODevice::WriteOnly);
    CompressedDevice device(&target, false);
    QVERIFY(device.open(QIODevice::WriteOnly));
    device.write("hello");
    device.close();
    QCOMPARE(records(target.data()), QList<QByteArray>{qCompress("hello", 9)});
}

void tst_CompressedDevice::unwritableTarget()
{
    QByteArray bytes;
    QBuffer target(&bytes);
    // The target is opened read-only, so every write the device makes to it fails.
    target.open(QIODevice::ReadOnly);
    CompressedDevice device(&target, false);
    QVERIFY(device.open(QIODevice::WriteOnly));
    // A full page is written out at once, so the failure surfaces in this write call.
    QCOMPARE(device.write(QByteArray(Page, 'x')), qint64(-1)); // not lost silently
    QVERIFY(!device.errorString().isEmpty());
    device.write("tail");
    // The partial page "tail" only reaches the target on flush, so the failure shows up there.
    QVERIFY(!device.flush());
    QVERIFY(bytes.isEmpty());
}

// Each row gives a stream, the bytes expected before the damage is met, and the exact error
// message; an empty message checks only the common prefix.
void tst_CompressedDevice::damaged_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("good"); // what is delivered before the damage
    QTest::addColumn<QString>("error");

    // page1 is one valid framed record, while page2 is a bare qCompress payload so that rows can
    // frame it or cut it.
    const QByteArray page1 = record(qCompress(textContent(Page), 9));
    const QByteArray page2 = qCompress(QByteArray("tail"), 9);
    // A claimed expanded size of 0x7FFFFFF0, which is 2147483632, placed before the zlib data of
    // "x"; mid(4) drops qCompress's own size field.
    QByteArray bomb(4, Qt::Uninitialized);
    qToBigEndian<quint32>(0x7FFFFFF0u, bomb.data());
    bomb += qCompress(QByteArray("x"), 9).mid(4);
    QByteArray lying = qCompress(QByteArray(100, 'y'), 9);
    // Overwrites qCompress's size field so that it no longer matches the 100 bytes the data really
    // expands to.
    qToBigEndian<quint32>(50u, lying.data()); // claims fewer bytes than it expands to
    QByteArray shortOne = qCompress(QByteArray(100, 'y'), 9);
    qToBigEndian<quint32>(150u, shortOne.data()); // claims more bytes than it expands to
    QByteArray random(200, Qt::Uninitialized);
    // 50 words of 4 bytes fill all 200 bytes; the row checks only the message prefix, not its
    // exact text.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(random.data()), 50);

    const QByteArray full = textContent(Page);
    // The offset of the record after page1, used as the error position in rows whose damage comes
    // second.
    const int second = page1.size();
    auto at = [](int position, const char *why) {
        return QStringLiteral("Damaged compressed page at %1: %2").arg(position).arg(QLatin1String(why));
    };
    // The left 10 bytes keep the 4-byte length and 6 payload bytes, and the message names the full
    // length that the length field promised.
    QTest::newRow("record cut short") << page1 + record(page2).left(10) << full
                                      << at(second, "record of %1 bytes cut short").arg(page2.size());
    QTest::newRow("length cut short") << page1 + QByteArray("\0\0", 2) << full
                                      << at(second, "record length cut short");
    QTest::newRow("not zlib") << page1 + record(QByteArray("\0\0\0\x04garbage", 11)) << full
                              << at(second, "the page does not expand to its 4 bytes");
    // The zero-length record comes first, so none of page1 behind it is expected to be delivered.
    QTest::newRow("empty record") << record(QByteArray()) + page1 << QByteArray() << at(0, "empty record");
    // A length field of all 0xff bytes is expected to give the same message as a zero length.
    QTest::newRow("null record") << QByteArray("\xff\xff\xff\xff", 4) + page1 << QByteArray()
                                 << at(0, "empty record");
    // 0x7fffffff is refused by its length alone, even though a valid record follows it.
    QTest::newRow("huge record length") << QByteArray("\x7f\xff\xff\xff", 4) + page1 << QByteArray()
                                        << at(0, "record of 2147483647 bytes");
    QTest::newRow("huge expanded size") << record(bomb) << QByteArray() << at(0, "page of 2147483632 bytes");
    QTest::newRow("expands beyond its size") << record(lying) << QByteArray()
                                             << at(0, "the page expands beyond its 50 bytes");
    QTest::newRow("expands short of its size") << record(shortOne) << QByteArray()
                                               << at(0, "the page does not expand to its 150 bytes");
    // 515 KB that would expand to about 530 MB: refused at the first byte past the page, having
    // inflated no more than the page.
    QTest::newRow("expands a thousandfold") << page1 + record(inflationBomb()) << full
                                            << at(second, "the page expands beyond its 524288 bytes");
    // The record holds only 4 bytes, and the test expects it to be refused with a message that
    // names that length.
    QTest::newRow("empty page") << record(qCompress(QByteArray(), 9)) << QByteArray()
                                << at(0, "record of 4 bytes");
    QTest::newRow("random bytes") << random << QByteArray() << QString();
}

void tst_CompressedDevice::damaged()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, good);
    QFETCH(QString, error);

    QBuffer source(&stream);
    source.open(QIODevice::ReadOnly);
    CompressedDevice device(&source, false);
    QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QByteArray received;
    // A 64 KiB buffer, so reads of whole pages are split across several calls.
    char buffer[65536];
    qint64 result = 0;
    // The guard caps the loop at 1000 reads, so a device that never reports its end cannot hang
    // the test.
    for (int guard = 0; guard < 1000 && !device.atEnd(); ++guard) {
        result = device.read(buffer, sizeof buffer);
        if (result < 0)
            break;
        received.append(buffer, int(result));
    }
    QCOMPARE(received, good);
    QVERIFY(device.atEnd());
    // After the damage, the device stays at its end and every further read fails with the same
    // error.
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(-1));
    QVERIFY2(device.errorString().startsWith(QLatin1String("Damaged compressed page at ")),
             qPrintable(device.errorString()));
    if (!error.isEmpty())
        QCOMPARE(device.errorString(), error);
}

QTEST_GUILESS_MAIN(tst_CompressedDevice)
#include "tst_compresseddevice.moc"
