// The packer's deflating threads: what they make is the file's raw deflate stream, and stopping them
// ends every thread however far they got: reading, waiting for memory, or not yet started.
#include "zip/deflatepool.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

namespace {

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

QByteArray text(int size)
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < size; ++i)
        bytes += "line " + QByteArray::number(i % 977) + " of a text that deflates\n";
    bytes.truncate(size);
    return bytes;
}

QByteArray inflated(const QByteArray &deflated, int size)
{
    QByteArray out(size + 1, '\0');
    z_stream stream {};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return "<no inflate>";
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(deflated.constData()));
    stream.avail_in = uInt(deflated.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = inflate(&stream, Z_FINISH);
    out.truncate(int(stream.total_out));
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : "<damaged>";
}

int threadsOfProcess()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

} // namespace

class tst_DeflatePool : public QObject
{
    Q_OBJECT

private slots:
    void readiesFiles_data();
    void readiesFiles();
    void stopWhileFilesWaitForMemory();
};

void tst_DeflatePool::readiesFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("ready");

    const int limit = int(DeflatePool::wholeFileLimit);
    QTest::newRow("empty") << QByteArray() << int(PackedFile::Ready::Deflated);
    QTest::newRow("text over several chunks") << text(700 * 1024) << int(PackedFile::Ready::Deflated);
    QTest::newRow("random bytes") << randomBytes(5000) << int(PackedFile::Ready::Deflated);
    QTest::newRow("as large as is held") << text(limit) << int(PackedFile::Ready::Deflated);
    QTest::newRow("one byte larger: streamed") << text(limit + 1) << int(PackedFile::Ready::Streamed);
}

void tst_DeflatePool::readiesFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, ready);
    QTemporaryDir dir;
    QFile file(dir.filePath("f"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();

    DeflatePool pool {QVector<RegularFile::Status>()};
    PackedFile packed(file.fileName(), "in/f", false);
    pool.add(&packed);
    pool.waitUntilReady(&packed);
    QCOMPARE(int(packed.ready), ready);
    QVERIFY(packed.info);
    QCOMPARE(packed.info->name, QStringLiteral("in/f"));
    if (packed.ready == PackedFile::Ready::Streamed)
        return; // left for the writer
    QCOMPARE(inflated(packed.deflated, bytes.size()), bytes);
    QCOMPARE(packed.crc, quint32(crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()))));
    QCOMPARE(qint64(packed.info->uncompressedSize), qint64(bytes.size()));
}

void tst_DeflatePool::stopWhileFilesWaitForMemory()
{
    // Nothing is written, so after the first files the others wait for memory, and most are still
    // queued: stop() must end them all, and leave the queued ones untouched.
    if (!QDir("/proc/self/task").exists())
        QSKIP("No /proc/self/task to count the process's threads in");
    QTemporaryDir dir;
    const QByteArray bytes = randomBytes(int(DeflatePool::wholeFileLimit) - 100);
    QFile file(dir.filePath("random"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();

    const int threadsBefore = threadsOfProcess();
    std::vector<std::unique_ptr<PackedFile>> files;
    {
        DeflatePool pool {QVector<RegularFile::Status>()};
        for (int n = 0; n < 300; ++n) {
            files.push_back(std::make_unique<PackedFile>(file.fileName(), QString::number(n), false));
            pool.add(files.back().get());
        }
        pool.waitUntilReady(files.front().get());
        QCOMPARE(files.front()->ready, PackedFile::Ready::Deflated);
        // A file being read holds its bytes and room for their deflated form; a deflated one holds
        // what it became. Files go on while that fits the budget; after the last that fits, every
        // thread waits for memory.
        const qint64 reading = 2 * qint64(bytes.size()) + 64;
        const qint64 kept = files.front()->deflated.size();
        const qint64 fit = (DeflatePool::budget - reading) / kept + 1;
        const auto deflated = [&files] {
            return std::count_if(files.cbegin(), files.cend(), [](const auto &f) { return f->ready == PackedFile::Ready::Deflated; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(deflated() >= fit, 30000);
        QCOMPARE(deflated(), fit);
        pool.stop();
        QVERIFY(threadsOfProcess() <= threadsBefore);
    }
    const auto untouched = std::count_if(files.cbegin(), files.cend(),
                                         [](const auto &f) { return f->ready == PackedFile::Ready::Pending; });
    QVERIFY(untouched > 200);
}

QTEST_GUILESS_MAIN(tst_DeflatePool)
#include "tst_deflatepool.moc"
