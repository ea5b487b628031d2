#include "storage/valuecipher.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QtEndian>

#include <limits>

#include <zlib.h>

Q_DECLARE_LOGGING_CATEGORY(lcValueCipher)
Q_LOGGING_CATEGORY(lcValueCipher, "plugins.storage.cipher")

namespace {

constexpr int ChecksumSize = 2;
constexpr int DigestSize = 20;

quint16 crc16(const QByteArray &data)
{
    // Qt's default standard is the CRC-16 of ISO 3309 (X.25), which every stored value uses.
    return qChecksum(data.constData(), uint(data.size()));
}

QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

// Makes exactly what qCompress(data, 9) makes: the 4-byte big-endian count, then zlib's one-shot
// stream at level 9 with its default window and memory settings. qCompress sets up (and zeroes)
// several hundred kilobytes of deflate state on every call, which costs far more than the rest
// of a store call; one state per thread, reset between values, gives the same bytes.
class Deflater
{
public:
    Deflater()
    {
        ready = deflateInit(&stream, 9) == Z_OK;
    }
    ~Deflater()
    {
        if (ready)
            deflateEnd(&stream);
    }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // The compressed form, or a null array when it would be longer than limit bytes.
    QByteArray compress(const QByteArray &data, qsizetype limit)
    {
        if (data.isEmpty())
            return limit >= 4 ? QByteArray(4, '\0') : QByteArray();
        if (!ready) // out of memory at set-up: Qt's own path reports it
            return qCompress(data, 9);
        if (limit <= 4)
            return QByteArray();
        deflateReset(&stream);
        const qsizetype bound = qsizetype(deflateBound(&stream, uLong(data.size())));
        QByteArray out(4 + qMin(bound, limit - 4), Qt::Uninitialized);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        stream.avail_in = uInt(data.size());
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + 4);
        stream.avail_out = uInt(out.size() - 4);
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
            return QByteArray();
        out.resize(4 + qsizetype(stream.total_out));
        qToBigEndian(quint32(data.size()), out.data());
        return out;
    }

private:
    z_stream stream = {};
    bool ready = false;
};

QByteArray compressLevel9(const QByteArray &data, qsizetype limit)
{
    thread_local Deflater deflater;
    return deflater.compress(data, limit);
}

QByteArray bigEndian16(quint16 value)
{
    QByteArray bytes(ChecksumSize, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

} // namespace

ValueCipher::ValueCipher(quint64 key)
    : m_key(key)
{
    m_keyBytes.resize(8);
    for (int i = 0; i < 8; ++i)
        m_keyBytes[i] = char((key >> (8 * i)) & 0xff);
}

void ValueCipher::chainEncipher(QByteArray &body) const
{
    char previous = 0;
    char *bytes = body.data();
    for (int i = 0; i < body.size(); ++i) {
        bytes[i] = char(bytes[i] ^ m_keyBytes.at(i % 8) ^ previous);
        previous = bytes[i];
    }
}

void ValueCipher::chainDecipher(QByteArray &body) const
{
    char previous = 0;
    char *bytes = body.data();
    for (int i = 0; i < body.size(); ++i) {
        const char received = bytes[i];
        bytes[i] = char(received ^ m_keyBytes.at(i % 8) ^ previous);
        previous = received;
    }
}

QByteArray ValueCipher::encrypt(const QByteArray &plaintext)
{
    if (m_keyBytes.isEmpty()) {
        qCWarning(lcValueCipher, "No key set.");
        m_lastStatus = MissingKey;
        return QByteArray();
    }

    char flags = 0;
    QByteArray payload = plaintext;
    if (m_compressionMode == Always) {
        payload = compressLevel9(payload, std::numeric_limits<int>::max());
        flags |= Compressed;
    } else if (m_compressionMode == Auto) {
        // Only a strictly shorter form is used, so compression may give up beyond that.
        const QByteArray compressed = compressLevel9(payload, payload.size() - 1);
        if (!compressed.isNull() && compressed.size() < payload.size()) {
            payload = compressed;
            flags |= Compressed;
        }
    }

    QByteArray integrity;
    if (m_integrityProtection == Checksum) {
        flags |= HasChecksum;
        integrity = bigEndian16(crc16(payload));
    } else if (m_integrityProtection == Hash) {
        flags |= HasDigest;
        integrity = sha1(payload);
    }

    QByteArray body;
    body.reserve(1 + integrity.size() + payload.size());
    body.append(Filler).append(integrity).append(payload);
    chainEncipher(body);

    QByteArray result;
    result.reserve(2 + body.size());
    result.append(Version).append(flags).append(body);
    m_lastStatus = Ok;
    return result;
}

QByteArray ValueCipher::decrypt(const QByteArray &ciphertext)
{
    if (m_keyBytes.isEmpty()) {
        qCWarning(lcValueCipher, "No key set.");
        m_lastStatus = MissingKey;
        return QByteArray();
    }
    if (ciphertext.size() < 3)
        return QByteArray();
    if (ciphertext.at(0) != Version) {
        m_lastStatus = BadVersion;
        qCWarning(lcValueCipher, "Invalid version or not a ciphertext.");
        return QByteArray();
    }

    const char flags = ciphertext.at(1);
    QByteArray body = ciphertext.mid(2);
    chainDecipher(body);
    body.remove(0, 1); // the filler

    QByteArray payload;
    if (flags & HasChecksum) {
        if (body.size() < ChecksumSize) {
            m_lastStatus = IntegrityMismatch;
            return QByteArray();
        }
        const quint16 stored = qFromBigEndian<quint16>(body.constData());
        payload = body.mid(ChecksumSize);
        if (crc16(payload) != stored) {
            m_lastStatus = IntegrityMismatch;
            return QByteArray();
        }
    } else if (flags & HasDigest) {
        if (body.size() < DigestSize) {
            m_lastStatus = IntegrityMismatch;
            return QByteArray();
        }
        payload = body.mid(DigestSize);
        if (sha1(payload) != body.left(DigestSize)) {
            m_lastStatus = IntegrityMismatch;
            return QByteArray();
        }
    } else {
        payload = body;
    }

    if (flags & Compressed)
        payload = qUncompress(payload);
    m_lastStatus = Ok;
    return payload;
}

QString ValueCipher::encryptText(const QString &plaintext)
{
    return QString::fromLatin1(encrypt(plaintext.toUtf8()).toBase64());
}

QString ValueCipher::decryptText(const QString &ciphertext)
{
    const QByteArray plain = decrypt(QByteArray::fromBase64(ciphertext.toLatin1()));
    // Sized conversion: a value may hold NUL characters. A value that cannot be read back is an
    // empty, non-null text, so that readers can tell it from an absent one.
    QString text = QString::fromUtf8(plain.constData(), plain.size());
    if (text.isNull())
        text = QLatin1String("");
    return text;
}
