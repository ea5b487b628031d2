// Chunked device copies and the choice of files stored without compression.
#include "zivcab/fsutils.h"

#include <QBuffer>
#include <QtTest>

#include <stdexcept>

using zivcab::FSUtils;

class tst_FSUtils : public QObject
{
    Q_OBJECT

private slots:
    void copy_data();
    void copy();
    void copyFromEnd();
    void refusedWrite();
    void mediaNames_data();
    void mediaNames();
};

// Rows cover a copy shorter than one chunk, whole chunks, a partial last chunk and a chunk far
// larger than the data. The copy starts at offset 1, so 1000 bytes in chunks of 64 move 999 bytes:
// 15 full chunks of 64 (960), then a last one of 39.
void tst_FSUtils::copy_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("chunk");
    QTest::newRow("smaller than a chunk") << 10 << qint64(64);
    QTest::newRow("exact chunks") << 256 << qint64(64);
    QTest::newRow("partial last chunk") << 1000 << qint64(64);
    QTest::newRow("large chunk") << 3 << qint64(0x100000);
}

void tst_FSUtils::copy()
{
    QFETCH(int, size);
    QFETCH(qint64, chunk);
    QByteArray content(size, Qt::Uninitialized);
    // Each byte depends on its index, so a chunk that is skipped, repeated or misplaced shows up
    // as a mismatch in the final comparison.
    for (int i = 0; i < size; ++i)
        content[i] = char(i * 7);
    QBuffer source(&content);
    source.open(QIODevice::ReadOnly);
    QVERIFY(source.seek(1)); // the copy starts at the current positions
    QBuffer target;
    target.open(QIODevice::WriteOnly);
    // The target already holds "x", so the expected "x" prefix shows that the copy appends at the
    // target's current position instead of writing from offset 0.
    target.write("x");
    // The return value counts the bytes copied: size - 1, because the source was moved past its
    // first byte.
    QCOMPARE(FSUtils::copy(source, target, chunk), qint64(size - 1));
    QCOMPARE(target.data(), "x" + content.mid(1));
}

void tst_FSUtils::copyFromEnd()
{
    QByteArray content("abc");
    QBuffer source(&content);
    source.open(QIODevice::ReadOnly);
    // The source stands at its end, so this checks the empty case: 0 bytes reported and nothing
    // written.
    source.seek(3);
    QBuffer target;
    target.open(QIODevice::WriteOnly);
    QCOMPARE(FSUtils::copy(source, target, 16), qint64(0));
    QVERIFY(target.data().isEmpty());
}

void tst_FSUtils::refusedWrite()
{
    QByteArray content(100, 'a');
    QBuffer source(&content);
    source.open(QIODevice::ReadOnly);
    QBuffer target;
    target.open(QIODevice::ReadOnly); // refuses every write
    // copy must throw std::runtime_error with exactly this text. If it returns normally, QFAIL
    // ends the test as failed.
    try {
        FSUtils::copy(source, target, 16);
        QFAIL("no exception");
    } catch (const std::runtime_error &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Target device cannot be written"));
    }
}

void tst_FSUtils::mediaNames_data()
{
    // Suffixes match regardless of letter case, and only the last suffix counts ("mp3.txt" is
    // false). Names starting with image/ or video/ count as media, but text/ does not, and
    // "icon.svg" is false while "image/svg+xml" is true.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("media");
    QTest::newRow("mp3 upper case") << "song.MP3" << true;
    QTest::newRow("jpeg mixed case") << "photo.JPeG" << true;
    QTest::newRow("webm") << "clip.webm" << true;
    QTest::newRow("oga") << "voice.oga" << true;
    QTest::newRow("png") << "logo.png" << true;
    QTest::newRow("mime type name: image") << "image/svg+xml" << true;
    QTest::newRow("mime type name: video") << "video/mp4" << true;
    QTest::newRow("mime type name: text") << "text/html" << false;
    QTest::newRow("html") << "index.html" << false;
    QTest::newRow("zip") << "archive.zip" << false;
    QTest::newRow("svg by file name") << "icon.svg" << false;
    QTest::newRow("suffix only in the middle") << "mp3.txt" << false;
}

void tst_FSUtils::mediaNames()
{
    QFETCH(QString, name);
    QFETCH(bool, media);
    QCOMPARE(FSUtils::isMediaFileName(name), media);
}

QTEST_GUILESS_MAIN(tst_FSUtils)
#include "tst_fsutils.moc"
