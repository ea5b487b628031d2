/*
 * Tests QFS::copy, which copies from a source device's current position to a target device's
 * current position in chunks and returns the number of bytes copied. A target that takes no more
 * bytes makes it throw an ArchiveException with code -100, and bytes already written stay.
 * NarrowDevice acts as a target that takes only part of each write or stops after a limit, and
 * pattern gives position-dependent content so misplaced chunks show up.
 */
#include "bridge/exceptions.h"
#include "web/qfs.h"

#include <QBuffer>
#include <QtTest>

namespace {

// A target that takes at most `perWrite` bytes per call and refuses everything after `capacity`.
class NarrowDevice : public QIODevice
{
public:
    NarrowDevice(qint64 perWrite, qint64 capacity)
        : perWrite(perWrite)
        , capacity(capacity)
    {
        open(QIODevice::WriteOnly);
    }
    QByteArray written;
    int calls = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        ++calls;
        // Takes the smallest of the request, the per-call limit and the room left: with perWrite
        // 333 and room to spare, a 4096-byte write is accepted 333 bytes at a time.
        const qint64 take = qMin(qMin(len, perWrite), capacity - qint64(written.size()));
        // Once full it accepts nothing and returns 0, which copy must treat as a refused write.
        if (take <= 0)
            return 0;
        written.append(data, int(take));
        return take;
    }

private:
    qint64 perWrite;
    qint64 capacity;
};

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 251) & 0xff);
    return bytes;
}

} // namespace

class tst_QFS : public QObject
{
    Q_OBJECT

private slots:
    void copies_data();
    void copies();
    void startsAtCurrentPositions();
    void shortWritesLeaveNoHoles();
    void refusedWriteThrows_data();
    void refusedWriteThrows();
};

void tst_QFS::copies_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("chunk");
    // An empty source copies nothing and the count is 0.
    QTest::newRow("empty") << 0 << qint64(0x100000);
    QTest::newRow("one byte") << 1 << qint64(0x100000);
    QTest::newRow("chunk 1") << 1000 << qint64(1);
    QTest::newRow("uneven chunks") << 100003 << qint64(4096);
    QTest::newRow("exact chunks") << 8192 << qint64(4096);
    QTest::newRow("media chunk") << 3 * 0x100000 + 17 << qint64(0x100000);
    QTest::newRow("zero chunk means default") << 70000 << qint64(0);
}

void tst_QFS::copies()
{
    QFETCH(int, size);
    QFETCH(qint64, chunk);
    QByteArray input = pattern(size);
    QBuffer source(&input);
    QVERIFY(source.open(QIODevice::ReadOnly));
    QByteArray output;
    QBuffer target(&output);
    QVERIFY(target.open(QIODevice::WriteOnly));
    QCOMPARE(QFS::copy(&source, &target, chunk), qint64(size));
    QCOMPARE(output, input);
}

void tst_QFS::startsAtCurrentPositions()
{
    QByteArray input("0123456789");
    QBuffer source(&input);
    QVERIFY(source.open(QIODevice::ReadOnly));
    QVERIFY(source.seek(4));
    QByteArray output("abc");
    QBuffer target(&output);
    QVERIFY(target.open(QIODevice::ReadWrite));
    QVERIFY(target.seek(3));
    // Source at 4 and target at 3: the six bytes "456789" land after "abc" and the count is 6, not
    // 10.
    QCOMPARE(QFS::copy(&source, &target, 3), qint64(6));
    QCOMPARE(output, QByteArray("abc456789"));
}

void tst_QFS::shortWritesLeaveNoHoles()
{
    QByteArray input = pattern(10000);
    QBuffer source(&input);
    QVERIFY(source.open(QIODevice::ReadOnly));
    NarrowDevice target(333, 1 << 20);
    QCOMPARE(QFS::copy(&source, &target, 4096), qint64(input.size()));
    QCOMPARE(target.written, input);
    // 10000 bytes at 333 per call take 31 accepted writes, so more than three calls shows that
    // copy kept writing the rest of each short write.
    QVERIFY(target.calls > 3);
}

void tst_QFS::refusedWriteThrows_data()
{
    QTest::addColumn<qint64>("capacity");
    // Capacity 0 refuses the first write; capacity 5000 takes one 4096-byte chunk and 904 bytes of
    // the next before refusing, which is why exactly input.left(capacity) remains.
    QTest::newRow("refused at once") << qint64(0);
    QTest::newRow("refused midway") << qint64(5000);
}

void tst_QFS::refusedWriteThrows()
{
    QFETCH(qint64, capacity);
    QByteArray input = pattern(12000);
    QBuffer source(&input);
    QVERIFY(source.open(QIODevice::ReadOnly));
    NarrowDevice target(4096, capacity);
    try {
        QFS::copy(&source, &target, 4096);
        QFAIL("no exception");
    } catch (const ArchiveException &e) {
        QCOMPARE(e.code, -100);
        QCOMPARE(e.message, QStringLiteral("QFS cannot write into target device"));
    }
    // What was written stays.
    QCOMPARE(target.written, input.left(int(capacity)));

    // A target that is not open for writing refuses too.
    QByteArray other;
    QBuffer readOnly(&other);
    QVERIFY(readOnly.open(QIODevice::ReadOnly));
    QVERIFY(source.seek(0));
    // QBuffer logs this warning when written while read-only; the test expects it before the
    // throw.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
    // Checked only as some CustomBaseException here, not by code and message.
    QVERIFY_EXCEPTION_THROWN(QFS::copy(&source, &readOnly, 4096), CustomBaseException);
}

QTEST_GUILESS_MAIN(tst_QFS)
#include "tst_qfs.moc"
