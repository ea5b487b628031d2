// The zip packer's write-behind buffer: whatever the order of seeks and writes QuaZip makes, the
// target ends with the bytes a plain device would hold, and a target that refuses a write fails
// every later write.
#include "zip/writebehinddevice.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// A target that takes `limit` bytes in all, then refuses every write.
class RefusingBuffer : public QBuffer
{
public:
    explicit RefusingBuffer(qint64 limit)
        : limit(limit)
    {
    }
    int calls = 0;

protected:
    qint64 writeData(const char *data, qint64 size) override
    {
        ++calls;
        if (taken + size > limit)
            return -1;
        taken += size;
        return QBuffer::writeData(data, size);
    }

private:
    const qint64 limit;
    qint64 taken = 0;
};

} // namespace

class tst_WriteBehindDevice : public QObject
{
    Q_OBJECT

private slots:
    void sameBytesAsAPlainDevice_data();
    void sameBytesAsAPlainDevice();
    void refusedWriteFailsTheRest();
};

void tst_WriteBehindDevice::sameBytesAsAPlainDevice_data()
{
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<qint64>("start"); // where the target stands when the buffer opens

    // Entries as QuaZip writes them: a header, the data, then the header's fields written again.
    QTest::newRow("small entries, all within the buffer") << qint64(1 << 20) << 50 << 300 << qint64(0);
    QTest::newRow("headers behind a flush") << qint64(4096) << 200 << 700 << qint64(0);
    QTest::newRow("entries larger than the buffer") << qint64(4096) << 20 << 20000 << qint64(0);
    QTest::newRow("target not at its start") << qint64(4096) << 200 << 700 << qint64(1234);
}

void tst_WriteBehindDevice::sameBytesAsAPlainDevice()
{
    QFETCH(qint64, capacity);
    QFETCH(int, pieces);
    QFETCH(int, pieceSize);
    QFETCH(qint64, start);

    QBuffer plain;
    QBuffer target;
    QVERIFY(plain.open(QIODevice::WriteOnly));
    QVERIFY(target.open(QIODevice::WriteOnly));
    const QByteArray before(int(start), 'x');
    target.write(before);
    WriteBehindDevice buffered(target, capacity);
    QVERIFY(buffered.open(QIODevice::WriteOnly));

    QRandomGenerator random(pieces);
    for (int n = 0; n < pieces; ++n) {
        const QByteArray header(30, char('A' + n % 26));
        QByteArray data(pieceSize + int(random.bounded(pieceSize)), Qt::Uninitialized);
        for (char &byte : data)
            byte = char(random.bounded(256));
        const QByteArray fields = QByteArray::number(n).rightJustified(12, '0');
        for (QIODevice *device : {static_cast<QIODevice *>(&plain), static_cast<QIODevice *>(&buffered)}) {
            const qint64 headerAt = device->pos();
            QCOMPARE(device->write(header), qint64(header.size()));
            for (int at = 0; at < data.size(); at += 4000) // written in pieces, as deflated output comes
                QCOMPARE(device->write(data.mid(at, 4000)), qint64(data.mid(at, 4000).size()));
            const qint64 end = device->pos();
            QVERIFY(device->seek(headerAt + 14));
            QCOMPARE(device->write(fields), qint64(fields.size()));
            QVERIFY(device->seek(end));
        }
        QCOMPARE(buffered.pos(), plain.pos());
        QCOMPARE(buffered.size(), plain.size());
    }
    buffered.close();
    QVERIFY(!buffered.failed());
    QCOMPARE(target.data(), before + plain.data());
}

void tst_WriteBehindDevice::refusedWriteFailsTheRest()
{
    RefusingBuffer target(10000);
    QVERIFY(target.open(QIODevice::WriteOnly));
    WriteBehindDevice buffered(target, 4096);
    QVERIFY(buffered.open(QIODevice::WriteOnly));
    const QByteArray piece(1000, 'p');
    qint64 accepted = 0;
    while (!buffered.failed() && accepted < 100000)
        accepted += qMax<qint64>(0, buffered.write(piece));
    QVERIFY(buffered.failed());
    QVERIFY(accepted < 20000);
    const int calls = target.calls;
    QCOMPARE(buffered.write(piece), qint64(-1));
    QVERIFY(!buffered.seek(0));
    QVERIFY(!buffered.flush());
    QCOMPARE(target.calls, calls); // nothing more is offered to it
}

QTEST_GUILESS_MAIN(tst_WriteBehindDevice)
#include "tst_writebehinddevice.moc"
