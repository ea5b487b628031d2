/*
 * Tests ValueCipher against reference builders written here from the format: a version byte 0x03
 * and a flags byte in the clear, followed by an enciphered body made of the filler byte, the
 * integrity bytes and the payload. reference assembles such ciphertexts from chosen parts, so
 * encrypt's output can be compared exactly and decrypt can be fed any flag combination or damage.
 * In these rows flag 0x01 marks a qCompress payload, 0x02 a high-byte-first CRC and 0x04 a SHA-1
 * digest. Further tests cover Auto's choice to compress, the Base64 text form over UTF-8, and the
 * status lastStatus reports after each call.
 */
#include "storage/valuecipher.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

namespace {

// The key every cipher here uses, except the reader in wrongKeyReadsAsEmpty, which differs from it
// in one bit.
constexpr quint64 TestKey = 0x0123456789abcdefULL;

// Reference implementations written from the format, independent of the class under test.
quint16 crcX25(const QByteArray &data)
{
    // The register starts at 0xffff and takes each byte low bit first, shifting right and XOR-ing
    // the constant whenever the bit shifted out is 1.
    quint16 crc = 0xffff;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0x8408) : quint16(crc >> 1);
    }
    // The final inversion makes an empty input give 0xffff ^ 0xffff = 0, which
    // referenceCrcMatchesQt checks.
    return crc ^ 0xffff;
}

// The key's bytes go least significant first: 0x0123456789abcdef gives ef cd ab 89 67 45 23 01.
QByteArray keyTable(quint64 key)
{
    QByteArray table;
    for (int i = 0; i < 8; ++i)
        table.append(char(quint8(key >> (8 * i))));
    return table;
}

// Each output byte is the plain byte XOR the key byte at i mod 8 XOR the previous output byte,
// with 0 before the first byte. A change at one position therefore alters the byte there and,
// through previous, every later byte.
QByteArray chain(const QByteArray &plainBody, quint64 key)
{
    const QByteArray table = keyTable(key);
    QByteArray out;
    quint8 previous = 0;
    for (int i = 0; i < plainBody.size(); ++i) {
        // For i = 0 previous is 0, so the filler byte is enciphered with the key table alone; byte
        // 8 reuses table[0].
        const quint8 c = quint8(plainBody.at(i)) ^ quint8(table.at(i % 8)) ^ previous;
        out.append(char(c));
        previous = c;
    }
    return out;
}

// Builds a ciphertext from its parts: flags, integrity bytes as given, payload as stored.
QByteArray reference(quint8 flags, const QByteArray &integrity, const QByteArray &payload,
                     quint64 key = TestKey)
{
    QByteArray body;
    // The filler comes first and the integrity bytes next, so a body with no integrity bytes puts
    // the payload right after the filler.
    body.append(ValueCipher::Filler).append(integrity).append(payload);
    // The version and flags bytes are prepended outside chain, so they stay readable and take no
    // part in the chaining.
    return QByteArray(1, 0x03) + char(flags) + chain(body, key);
}

QByteArray crcBytes(const QByteArray &payload)
{
    const quint16 crc = crcX25(payload);
    // The CRC is stored high byte first.
    return QByteArray() + char(crc >> 8) + char(crc & 0xff);
}

QByteArray sha1(const QByteArray &payload)
{
    return QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
}

} // namespace

class tst_ValueCipher : public QObject
{
    Q_OBJECT

private slots:
    void referenceCrcMatchesQt();
    void encryptMatchesFormat_data();
    void encryptMatchesFormat();
    void emptyPlaintext();
    void compressesOnlyWhenShorter();
    void compressedFormOfEqualLengthIsNotUsed();
    void compressedFormIsQtsOwn_data();
    void compressedFormIsQtsOwn();
    void deterministicAndHeaderInClear();
    void everyEncipheredByteIsChecked();
    void shortOrForeignInput_data();
    void shortOrForeignInput();
    void fillerAndOneByteFailsIntegrity();
    void checksumWinsOverDigestFlag();
    void wrongKeyReadsAsEmpty();
    void textFormRoundTrips_data();
    void textFormRoundTrips();
    void undecompressiblePayloadIsEmptyButOk();
};

void tst_ValueCipher::referenceCrcMatchesQt()
{
    // The reference is checked against a fixed value for the nine digits, then 0 for empty input,
    // then Qt's qChecksum, which encrypt's checksum must match.
    QCOMPARE(crcX25("123456789"), quint16(0x906e));
    QCOMPARE(crcX25(QByteArray()), quint16(0x0000));
    const QByteArray sample = "The quick brown fox";
    // qChecksum with Qt's default checksum type agrees with the reference on a sample beyond the
    // check string.
    QCOMPARE(qChecksum(sample.constData(), uint(sample.size())), crcX25(sample));
}

// Each row has a plaintext, the two modes and the exact ciphertext. The first three rows give the
// ciphertext as literal hex; the others build it with reference from the parts encrypt should use.
void tst_ValueCipher::encryptMatchesFormat_data()
{
    QTest::addColumn<QByteArray>("plaintext");
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("integrity");
    QTest::addColumn<QByteArray>("expected");

    // Worked out by hand from the format (filler 0x5a), not by this code base.
    QTest::newRow("literal: empty") << QByteArray() << int(ValueCipher::Auto)
                                    << int(ValueCipher::Checksum)
                                    << QByteArray::fromHex("0302b578d3");
    QTest::newRow("literal: Hi") << QByteArray("Hi") << int(ValueCipher::Auto)
                                 << int(ValueCipher::Checksum)
                                 << QByteArray::fromHex("0302b5018c4d43");
    QTest::newRow("literal: utf-8") << QString::fromUtf8("grüße").toUtf8() << int(ValueCipher::Auto)
                                    << int(ValueCipher::Checksum)
                                    << QByteArray::fromHex("0302b5b1739d880e9153238b");

    // The text is far longer than eight bytes, so the key table repeats many times within the
    // payload.
    const QByteArray text = "a value of moderate length, longer than one key table";
    // Never turns compression off, so the payload is the text itself and only the integrity part
    // differs across these three rows.
    QTest::newRow("checksum") << text << int(ValueCipher::Never) << int(ValueCipher::Checksum)
                              << reference(0x02, crcBytes(text), text);
    QTest::newRow("digest") << text << int(ValueCipher::Never) << int(ValueCipher::Hash)
                            << reference(0x04, sha1(text), text);
    // With None, no integrity bytes lie between the filler and the payload, and the flags byte is
    // 0.
    QTest::newRow("no integrity") << text << int(ValueCipher::Never) << int(ValueCipher::None)
                                  << reference(0x00, QByteArray(), text);
    // The CRC is taken over the compressed bytes that are stored, not over the plaintext, and
    // level 9 is the output encrypt must match.
    const QByteArray zipped = qCompress(text, 9);
    QTest::newRow("always compress") << text << int(ValueCipher::Always)
                                     << int(ValueCipher::Checksum)
                                     << reference(0x03, crcBytes(zipped), zipped);
    // 200 repeats of "abcabcabc" give 1800 bytes that shrink a lot, so Auto compresses; flags 0x05
    // combine compression with the digest.
    const QByteArray repetitive = QByteArray("abcabcabc").repeated(200);
    const QByteArray repetitiveZipped = qCompress(repetitive, 9);
    QTest::newRow("auto compress, digest") << repetitive << int(ValueCipher::Auto)
                                           << int(ValueCipher::Hash)
                                           << reference(0x05, sha1(repetitiveZipped),
                                                        repetitiveZipped);
}

void tst_ValueCipher::encryptMatchesFormat()
{
    QFETCH(QByteArray, plaintext);
    QFETCH(int, compression);
    QFETCH(int, integrity);
    QFETCH(QByteArray, expected);

    ValueCipher cipher(TestKey);
    cipher.setCompressionMode(ValueCipher::CompressionMode(compression));
    cipher.setIntegrityProtection(ValueCipher::IntegrityProtection(integrity));
    // Comparing in hex prints readable bytes when the ciphertexts differ.
    QCOMPARE(cipher.encrypt(plaintext).toHex(), expected.toHex());
    QCOMPARE(cipher.lastStatus(), ValueCipher::Ok);

    // Decryption reads every combination of flags, whatever the reader's settings.
    ValueCipher reader(TestKey);
    QCOMPARE(reader.decrypt(expected), plaintext);
    QCOMPARE(reader.lastStatus(), ValueCipher::Ok);
}

void tst_ValueCipher::emptyPlaintext()
{
    ValueCipher cipher(TestKey);
    // The defaults are Auto compression and Checksum protection.
    QCOMPARE(cipher.compressionMode(), ValueCipher::Auto);
    QCOMPARE(cipher.integrityProtection(), ValueCipher::Checksum);

    const QByteArray binary = cipher.encrypt(QByteArray());
    // An empty plaintext still gives the version, the flags, the filler and two CRC bytes: 1 + 1 +
    // 1 + 2 = 5.
    QCOMPARE(binary.size(), 5);
    QCOMPARE(binary.at(0), char(0x03));
    QCOMPARE(binary.at(1), char(0x02));

    const QString text = cipher.encryptText(QString());
    // Five bytes in Base64 take eight characters, the last of which is padding.
    QCOMPARE(text.size(), 8);
    QCOMPARE(text, QStringLiteral("AwK1eNM="));
    const QString back = cipher.decryptText(text);
    QVERIFY(back.isEmpty());
    // decryptText gives an empty but non-null string for empty plaintext, as it does for every
    // failure below.
    QVERIFY(!back.isNull());
    QCOMPARE(cipher.lastStatus(), ValueCipher::Ok);
}

// Auto compresses only when that pays. A short value keeps flags 0x02, while 50 repeats of a
// 31-byte phrase (1550 bytes) get 0x03 and a ciphertext shorter than the plaintext.
void tst_ValueCipher::compressesOnlyWhenShorter()
{
    ValueCipher cipher(TestKey);
    QCOMPARE(cipher.encrypt("short value").at(1), char(0x02));
    const QByteArray longText = QByteArray("the same words again and again ").repeated(50);
    const QByteArray binary = cipher.encrypt(longText);
    QCOMPARE(binary.at(1), char(0x03));
    QVERIFY(binary.size() < longText.size());
    QCOMPARE(cipher.decrypt(binary), longText);
}

void tst_ValueCipher::compressedFormOfEqualLengthIsNotUsed()
{
    // Find a plaintext whose compressed form has exactly its own length: an incompressible
    // tail after a growing compressible head crosses that point, one byte at a time.
    QRandomGenerator random(42);
    // The fixed seed makes the tail, and so the head length found, the same on every run.
    QByteArray tail;
    for (int i = 0; i < 64; ++i)
        tail.append(char(random.bounded(256)));
    QByteArray equal;
    for (int head = 0; head < 200 && equal.isEmpty(); ++head) {
        const QByteArray candidate = QByteArray(head, 'x') + tail;
        // The comparison needs exact equality; a head where compression is already shorter is not
        // taken.
        if (qCompress(candidate, 9).size() == candidate.size())
            equal = candidate;
    }
    // If no head below 200 bytes gives equal lengths, the test fails instead of passing without
    // checking anything.
    QVERIFY2(!equal.isEmpty(), "no plaintext of equal compressed length found");

    ValueCipher cipher(TestKey);
    const QByteArray binary = cipher.encrypt(equal);
    QCOMPARE(binary.at(1), char(0x02));
    // The whole ciphertext must equal the uncompressed reference, not only its flags byte, so
    // equal length counts as not shorter.
    QCOMPARE(binary.toHex(), reference(0x02, crcBytes(equal), equal).toHex());
}

void tst_ValueCipher::compressedFormIsQtsOwn_data()
{
    QTest::addColumn<QByteArray>("plaintext");
    // The seed fixes the data, and the sizes run from empty to 300000 bytes.
    QRandomGenerator random(7);
    const auto text = [&random](int size, int alphabet) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char('a' + random.bounded(alphabet));
        return bytes;
    };
    for (const int size : {0, 1, 4, 5, 11, 12, 100, 4096, 70000, 300000}) {
        QTest::addRow("%d bytes, 2 letters", size) << text(size, 2);
        QTest::addRow("%d bytes, any byte", size) << text(size, 256);
    }
}

// The cipher's own deflate state must give exactly the bytes of qCompress at level 9, and the
// shortcut that gives up beyond the plaintext's length must choose as qCompress would.
void tst_ValueCipher::compressedFormIsQtsOwn()
{
    QFETCH(QByteArray, plaintext);
    const QByteArray zipped = qCompress(plaintext, 9);

    ValueCipher always(TestKey);
    always.setCompressionMode(ValueCipher::Always);
    // Always must store exactly qCompress's bytes at level 9, whatever their size.
    QCOMPARE(always.encrypt(plaintext), reference(0x03, crcBytes(zipped), zipped));

    ValueCipher automatic(TestKey);
    // Auto must take the compressed form only when it is strictly shorter, as the equal-length
    // test requires too.
    const QByteArray expected = zipped.size() < plaintext.size()
        ? reference(0x03, crcBytes(zipped), zipped)
        : reference(0x02, crcBytes(plaintext), plaintext);
    QCOMPARE(automatic.encrypt(plaintext), expected);
    QCOMPARE(automatic.decrypt(expected), plaintext);
}

void tst_ValueCipher::deterministicAndHeaderInClear()
{
    ValueCipher cipher(TestKey);
    const QByteArray plaintext = "same input, same output";
    const QByteArray first = cipher.encrypt(plaintext);
    // Nothing random enters the ciphertext, so the same key and plaintext give the same bytes on
    // every call.
    QCOMPARE(cipher.encrypt(plaintext), first);

    // Changing one plain byte changes that enciphered byte and every one after it.
    QByteArray changed = plaintext;
    changed[0] = 'S';
    const QByteArray second = cipher.encrypt(changed);
    // Both plaintexts have the same length and compress alike, so the two clear bytes match.
    QCOMPARE(second.left(2), first.left(2));
    // Index 5 is the first payload byte, after the two clear bytes, the filler and the two CRC
    // bytes.
    const int firstPayloadByte = 2 + 1 + 2;
    for (int i = firstPayloadByte; i < first.size(); ++i)
        QVERIFY2(first.at(i) != second.at(i), qPrintable(QString::number(i)));
}

void tst_ValueCipher::everyEncipheredByteIsChecked()
{
    ValueCipher cipher(TestKey);
    // The damage test runs under both integrity kinds, so a change must be caught by the CRC and
    // by the digest alike.
    for (ValueCipher::IntegrityProtection protection : {ValueCipher::Checksum, ValueCipher::Hash}) {
        cipher.setIntegrityProtection(protection);
        const QByteArray binary = cipher.encrypt("a payload to damage");
        // Every position from index 2 onwards is enciphered, so the filler, the integrity bytes
        // and the payload are each damaged in turn; the two clear bytes are left out.
        for (int i = 2; i < binary.size(); ++i) {
            // Three patterns per byte: the lowest bit, the highest bit, and all eight bits.
            for (const quint8 flip : {quint8(0x01), quint8(0x80), quint8(0xff)}) {
                QByteArray damaged = binary;
                damaged[i] = char(damaged.at(i) ^ flip);
                // A fresh reader for each damaged copy makes lastStatus reflect only that decrypt.
                ValueCipher reader(TestKey);
                QVERIFY(reader.decrypt(damaged).isEmpty());
                QCOMPARE(reader.lastStatus(), ValueCipher::IntegrityMismatch);
            }
        }
    }
}

void tst_ValueCipher::shortOrForeignInput_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("warns");

    // An empty input and a two-byte input end as Ok without a warning, while clear text and a
    // version-2 header give BadVersion with a warning.
    QTest::newRow("empty") << QString() << int(ValueCipher::Ok) << false;
    QTest::newRow("two bytes") << QString::fromLatin1(QByteArray("\x03\x02").toBase64())
                               << int(ValueCipher::Ok) << false;
    QTest::newRow("stored in the clear") << QStringLiteral("hello world") << int(ValueCipher::BadVersion)
                                         << true;
    // The five bytes hold version 2, flags 0x02 and three zero bytes, so only the version is
    // wrong.
    QTest::newRow("version 2") << QString::fromLatin1(QByteArray("\x02\x02\x00\x00\x00", 5).toBase64())
                               << int(ValueCipher::BadVersion) << true;
}

void tst_ValueCipher::shortOrForeignInput()
{
    QFETCH(QString, text);
    QFETCH(int, status);
    QFETCH(bool, warns);

    ValueCipher cipher(TestKey);
    if (warns)
        QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a ciphertext.");
    const QString result = cipher.decryptText(text);
    QVERIFY(result.isEmpty());
    QVERIFY(!result.isNull());
    QCOMPARE(int(cipher.lastStatus()), status);

    // Too short an input leaves the previous status as it was.
    cipher.decrypt("\x03");
    // The one-byte call runs after each row's own status, so it shows that Ok and BadVersion alike
    // are left as they were.
    QCOMPARE(int(cipher.lastStatus()), status);
}

void tst_ValueCipher::fillerAndOneByteFailsIntegrity()
{
    ValueCipher cipher(TestKey);
    // No integrity bytes with flags 0x02: two clear bytes, the filler and one payload byte make 4
    // bytes, too few to hold the two CRC bytes.
    const QByteArray binary = reference(0x02, QByteArray(), QByteArray("\x07"));
    QCOMPARE(binary.size(), 4);
    QVERIFY(cipher.decrypt(binary).isEmpty());
    // A body too short for its CRC is reported as an integrity failure, not read as data.
    QCOMPARE(cipher.lastStatus(), ValueCipher::IntegrityMismatch);

    // Nineteen bytes are one short of a 20-byte SHA-1 digest, and with an empty payload the body
    // cannot hold the digest.
    const QByteArray tooShortForDigest = reference(0x04, QByteArray(19, 'd'), QByteArray());
    QVERIFY(cipher.decrypt(tooShortForDigest).isEmpty());
    QCOMPARE(cipher.lastStatus(), ValueCipher::IntegrityMismatch);
}

void tst_ValueCipher::checksumWinsOverDigestFlag()
{
    ValueCipher cipher(TestKey);
    const QByteArray payload = "both flags";
    // Flag 0xf6: checksum and digest bits plus unknown high bits; only the checksum counts.
    QCOMPARE(cipher.decrypt(reference(0xf6, crcBytes(payload), payload)), payload);
    QCOMPARE(cipher.lastStatus(), ValueCipher::Ok);
}

void tst_ValueCipher::wrongKeyReadsAsEmpty()
{
    ValueCipher writer(TestKey);
    // The reader's key differs in its lowest bit, which changes key-table byte 0.
    ValueCipher reader(TestKey ^ 0x1);
    const QString text = writer.encryptText(QStringLiteral("secret"));
    const QString result = reader.decryptText(text);
    QVERIFY(result.isEmpty());
    QVERIFY(!result.isNull());
    // The wrong key gives an empty, non-null string with IntegrityMismatch rather than altered
    // text.
    QCOMPARE(reader.lastStatus(), ValueCipher::IntegrityMismatch);
}

void tst_ValueCipher::textFormRoundTrips_data()
{
    QTest::addColumn<QString>("plaintext");
    QTest::newRow("ascii") << QStringLiteral("plain");
    QTest::newRow("non-latin") << QString::fromUtf8("日本語 ✓ grüße 🙂");
    // fromUtf8 with an explicit length of 3 keeps the NUL inside the string.
    QTest::newRow("nul inside") << QString::fromUtf8("a\0b", 3);
    // The JSON repeated 300 times is long and repetitive, so Auto compresses it and the text form
    // covers compressed payloads too.
    QTest::newRow("long json") << QStringLiteral("{\"k\":[1,2,3],\"v\":\"x\"}").repeated(300);
}

void tst_ValueCipher::textFormRoundTrips()
{
    QFETCH(QString, plaintext);
    ValueCipher cipher(TestKey);
    const QString text = cipher.encryptText(plaintext);
    // The text form uses only the standard Base64 alphabet, with padding only at the end.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]*=*$")).match(text).hasMatch());
    // encryptText is exactly Base64 of encrypt over the string's UTF-8 bytes.
    QCOMPARE(text.toLatin1(), cipher.encrypt(plaintext.toUtf8()).toBase64());
    QCOMPARE(cipher.decryptText(text), plaintext);
}

void tst_ValueCipher::undecompressiblePayloadIsEmptyButOk()
{
    ValueCipher cipher(TestKey);
    // The first four bytes are qUncompress's length header, here 16, and the bytes after them are
    // not a zlib stream.
    const QByteArray garbage("\x00\x00\x00\x10not a zlib stream", 21);
    // qUncompress warns about the bad stream; the pattern both requires that warning and silences
    // it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^qUncompress")));
    // The CRC covers the stored bytes, so the check passes and only decompression fails. The
    // result is empty, yet the status stays Ok.
    QVERIFY(cipher.decrypt(reference(0x03, crcBytes(garbage), garbage)).isEmpty());
    QCOMPARE(cipher.lastStatus(), ValueCipher::Ok);
}

QTEST_GUILESS_MAIN(tst_ValueCipher)
#include "tst_valuecipher.moc"
