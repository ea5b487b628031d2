// Reading compressed pages: every stream, sound or damaged, reads as zlib reads it - the same bytes,
// the same end and the same reason for a damaged page - whichever way it is read. And the errors of
// opening a stored file read as the file system words them.
#include "zivcab/archive.h"
#include "zivcab/compresseddevice.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <stdexcept>

using zivcab::CompressedDevice;

namespace {

constexpr int Page = 0x80000;

QByteArray textContent(int size, quint32 seed)
{
    static const char *const words[] = {"function", "return", "const", "value", "{", "}", "\n", "42"};
    QRandomGenerator random(seed);
    QByteArray out;
    out.reserve(size + 16);
    while (out.size() < size) {
        out += words[random.bounded(8)];
        out += ' ';
    }
    out.truncate(size);
    return out;
}

QByteArray noise(int size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(out.data()), size / 4);
    return out;
}

// A page as qCompress makes it (the expanded size, then a zlib stream), with any level and strategy.
QByteArray compressedPage(const QByteArray &content, int level, int strategy)
{
    QByteArray out(4 + int(compressBound(uLong(content.size()))) + 64, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(content.size()), out.data());
    z_stream zs = {};
    deflateInit2(&zs, level, Z_DEFLATED, 15, 9, strategy);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.constData()));
    zs.avail_in = uInt(content.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data() + 4);
    zs.avail_out = uInt(out.size() - 4);
    deflate(&zs, Z_FINISH);
    out.truncate(4 + int(zs.total_out));
    deflateEnd(&zs);
    return out;
}

QByteArray record(const QByteArray &payload)
{
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), out.data());
    return out + payload;
}

// How a page reads by zlib's rules: its bytes, or the reason it is damaged. zlib inflates it into
// a buffer of the stated size, and one byte past that size is too many.
struct Expected
{
    QByteArray bytes;
    QString why;
};

Expected zlibReading(const QByteArray &payload)
{
    const quint32 expanded = qFromBigEndian<quint32>(payload.constData());
    if (expanded == 0 || expanded > quint32(Page))
        return {QByteArray(), QStringLiteral("page of %1 bytes").arg(expanded)};
    QByteArray out(int(expanded), Qt::Uninitialized);
    z_stream zs = {};
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(payload.constData() + 4));
    zs.avail_in = uInt(payload.size() - 4);
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(expanded);
    inflateInit(&zs);
    int result = inflate(&zs, Z_FINISH);
    if ((result == Z_BUF_ERROR || result == Z_OK) && zs.avail_out == 0) {
        char excess = 0;
        zs.next_out = reinterpret_cast<Bytef *>(&excess);
        zs.avail_out = 1;
        result = inflate(&zs, Z_FINISH);
        if (zs.avail_out == 0) {
            inflateEnd(&zs);
            return {QByteArray(), QStringLiteral("the page expands beyond its %1 bytes").arg(expanded)};
        }
    }
    const uLong produced = zs.total_out;
    inflateEnd(&zs);
    if (result != Z_STREAM_END || produced != uLong(expanded))
        return {QByteArray(), QStringLiteral("the page does not expand to its %1 bytes").arg(expanded)};
    return {out, QString()};
}

// The same damaged stream with a checksum that matches what ISA-L makes of its deflate data, so
// that a data fault a lenient decoder let through is not caught by the checksum alone.
QByteArray withChecksumOfRawInflate(QByteArray payload)
{
    if (payload.size() < 4 + 2 + 4)
        return payload;
    QByteArray out(Page + 1, Qt::Uninitialized);
    inflate_state state;
    isal_inflate_init(&state);
    state.crc_flag = 0;
    state.next_in = reinterpret_cast<uint8_t *>(payload.data() + 6);
    state.avail_in = uint32_t(payload.size() - 6);
    state.next_out = reinterpret_cast<uint8_t *>(out.data());
    state.avail_out = uint32_t(out.size());
    if (isal_inflate_stateless(&state) != ISAL_DECOMP_OK)
        return payload;
    const uLong adler = adler32(1, reinterpret_cast<const Bytef *>(out.constData()), uInt(state.total_out));
    qToBigEndian<quint32>(quint32(adler), payload.data() + payload.size() - 4);
    return payload;
}

// Damage of every kind a stored page may suffer: flipped bits anywhere, bytes overwritten, the
// stream cut short or lengthened, a changed expanded size, and zlib headers that only zlib refuses.
QByteArray damaged(const QByteArray &payload, QRandomGenerator &random)
{
    QByteArray out = payload;
    switch (random.bounded(6)) {
    case 0:
    case 1: // bit flips in the stream
        for (int i = 1 + int(random.bounded(3)); i > 0; --i)
            out.data()[4 + random.bounded(out.size() - 4)] ^= char(1 << random.bounded(8));
        break;
    case 2: // a byte overwritten
        out[4 + int(random.bounded(out.size() - 4))] = char(random.bounded(256));
        break;
    case 3: // cut short or followed by other bytes
        if (random.bounded(2))
            out.truncate(5 + int(random.bounded(out.size() - 5)));
        else
            out += noise(4 + int(random.bounded(60)), random.generate());
        break;
    case 4: { // a different expanded size
        const qint64 size = qFromBigEndian<quint32>(out.constData());
        const qint64 changed = qBound<qint64>(0, size + qint64(random.bounded(9)) - 4, Page + 1);
        qToBigEndian<quint32>(quint32(changed), out.data());
        break;
    }
    default: { // a header with a window over 32 KiB, a preset dictionary or another method
        static const quint16 headers[] = {0x8801, 0x78BB, 0x7701, 0x78DB};
        quint16 header = headers[random.bounded(4)];
        header += quint16((31 - header % 31) % 31); // a valid check value, mostly
        qToBigEndian<quint16>(header, out.data() + 4);
        break;
    }
    }
    return out;
}

struct Reading
{
    QByteArray bytes;
    bool atEnd = false;
    QString error;
};

Reading readAll(const QByteArray &stream, qint64 chunk)
{
    QByteArray bytes = stream;
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);
    CompressedDevice device(&source, false);
    device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    Reading reading;
    QByteArray buffer(int(chunk), Qt::Uninitialized);
    for (int guard = 0; guard < 10000 && !device.atEnd(); ++guard) {
        const qint64 got = device.read(buffer.data(), chunk);
        if (got < 0)
            break;
        reading.bytes.append(buffer.constData(), int(got));
    }
    reading.atEnd = device.atEnd();
    if (device.read(buffer.data(), chunk) < 0)
        reading.error = device.errorString();
    return reading;
}

QString thrownBy(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::runtime_error &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

} // namespace

class tst_PageReading : public QObject
{
    Q_OBJECT

private slots:
    void agreesWithZlib_data();
    void agreesWithZlib();
    void reservedCodes_data();
    void reservedCodes();
    void openErrors();
};

void tst_PageReading::agreesWithZlib_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("strategy");
    QTest::addColumn<int>("damages");

    QTest::newRow("one byte") << QByteArray("x") << 9 << int(Z_DEFAULT_STRATEGY) << 50;
    QTest::newRow("short text") << textContent(100, 1) << 9 << int(Z_DEFAULT_STRATEGY) << 120;
    QTest::newRow("text below a read") << textContent(30000, 2) << 9 << int(Z_DEFAULT_STRATEGY) << 120;
    QTest::newRow("text above a read") << textContent(70000, 3) << 9 << int(Z_DEFAULT_STRATEGY) << 60;
    QTest::newRow("full page") << textContent(Page, 4) << 9 << int(Z_DEFAULT_STRATEGY) << 12;
    QTest::newRow("noise") << noise(5000, 5) << 9 << int(Z_DEFAULT_STRATEGY) << 80;
    QTest::newRow("stored blocks") << textContent(3000, 6) << 0 << int(Z_DEFAULT_STRATEGY) << 80;
    QTest::newRow("fixed codes") << textContent(3000, 7) << 6 << int(Z_FIXED) << 120;
    QTest::newRow("fast level") << textContent(20000, 8) << 1 << int(Z_DEFAULT_STRATEGY) << 80;
    QTest::newRow("codes only") << textContent(20000, 9) << 9 << int(Z_HUFFMAN_ONLY) << 80;
    QTest::newRow("runs") << QByteArray(40000, 'a') << 9 << int(Z_RLE) << 80;
}

// Each stream is a full page, the page under test (sound or damaged) and a short last page, read
// with chunks smaller than a page, larger than most pages, and of a whole page.
void tst_PageReading::agreesWithZlib()
{
    QFETCH(QByteArray, content);
    QFETCH(int, level);
    QFETCH(int, strategy);
    QFETCH(int, damages);

    const QByteArray firstContent = textContent(Page, 99);
    const QByteArray first = record(qCompress(firstContent, 9));
    const QByteArray last = record(qCompress(QByteArray("the end\n"), 9));
    const QByteArray sound = compressedPage(content, level, strategy);
    QCOMPARE(zlibReading(sound).bytes, content);

    QRandomGenerator random(quint32(damages) * 7919u + quint32(content.size()));
    QVector<QByteArray> pages{sound};
    for (int i = 0; i < damages; ++i) {
        const QByteArray page = damaged(sound, random);
        pages << page << withChecksumOfRawInflate(page);
    }
    int refused = 0;
    for (int i = 0; i < pages.size(); ++i) {
        const QByteArray &page = pages.at(i);
        const Expected expected = zlibReading(page);
        QByteArray bytes = firstContent;
        QString error;
        if (expected.why.isEmpty()) {
            bytes += expected.bytes + QByteArray("the end\n");
        } else {
            error = QStringLiteral("Damaged compressed page at %1: %2").arg(first.size()).arg(expected.why);
            ++refused;
        }
        for (const qint64 chunk : {qint64(1000), qint64(65536), qint64(Page)}) {
            const Reading reading = readAll(first + record(page) + last, chunk);
            const QByteArray what = QStringLiteral("page %1 (%2), chunks of %3")
                                        .arg(i)
                                        .arg(QString::fromLatin1(page.left(16).toHex()))
                                        .arg(chunk)
                                        .toUtf8();
            QVERIFY2(reading.bytes == bytes, what.constData());
            QVERIFY2(reading.atEnd, what.constData());
            QVERIFY2(reading.error == error,
                     (what + ": " + reading.error.toUtf8() + " instead of " + error.toUtf8()).constData());
        }
    }
    QVERIFY(refused > 0);
}

// Hand-made pages of 259 'a's (a literal and one match) whose checksum holds but which use codes
// that deflate reserves: zlib refuses them, and so must every reading of a page.
void tst_PageReading::reservedCodes_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::newRow("length symbol 286") << QByteArray::fromHex("78da4b1c0300d9a86224");
    QTest::newRow("length symbol 287") << QByteArray::fromHex("78da4b1c0700d9a86224");
    QTest::newRow("distance symbol 30") << QByteArray::fromHex("78da4b1c7d000000d9a86224");
}

void tst_PageReading::reservedCodes()
{
    QFETCH(QByteArray, stream);
    QByteArray page(4, Qt::Uninitialized);
    qToBigEndian<quint32>(259u, page.data());
    page += stream;
    const QString why = QStringLiteral("the page does not expand to its 259 bytes");
    QCOMPARE(zlibReading(page).why, why);
    for (const qint64 chunk : {qint64(100), qint64(65536)}) {
        const Reading reading = readAll(record(page), chunk);
        QCOMPARE(reading.bytes, QByteArray());
        QVERIFY(reading.atEnd);
        QCOMPARE(reading.error, QStringLiteral("Damaged compressed page at 0: ") + why);
    }
}

void tst_PageReading::openErrors()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("webapp"));
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/index.html"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(textContent(5000, 1));
    file.close();
    const QString path = dir.filePath(QStringLiteral("a.zcb"));
    std::unique_ptr<zivcab::Archive> archive(zivcab::Archive::makeAndSave(path, QDir(folder)));
    QVERIFY(archive);
    const zivcab::Entry entry = archive->find(QStringLiteral("webapp/index.html"));
    QVERIFY(entry.isValid());

    QVERIFY(QFile::remove(path));
    QCOMPARE(thrownBy([&] { delete archive->makeReadOnlyDevice(entry); }),
             QStringLiteral("Zivcab cannot open zivcab file: No such file or directory"));
    QVERIFY(QDir().mkpath(path));
    QCOMPARE(thrownBy([&] { delete archive->makeReadOnlyDevice(entry); }),
             QStringLiteral("Zivcab cannot open zivcab file: file to open is a directory"));
}

QTEST_GUILESS_MAIN(tst_PageReading)
#include "tst_pagereading.moc"
