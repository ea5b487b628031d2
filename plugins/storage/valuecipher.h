#pragma once

#include <QByteArray>
#include <QString>

// Turns a stored value into a self-describing enciphered text and back.
//
// The output names its own version and options (compression, integrity bytes) so that a reader
// needs nothing but the 64-bit key. The chaining is an obfuscation of values at rest, not strong
// cryptography: it keeps casual readers of the database file from seeing the web application's
// data in the clear, and it stays byte-compatible with every database written so far.
//
// One object serves one thread at a time: both operations write lastStatus().
class ValueCipher
{
public:
    enum CompressionMode { Auto = 0, Always = 1, Never = 2 };
    enum IntegrityProtection { None = 0, Checksum = 1, Hash = 2 };
    enum Status { Ok = 0, MissingKey = 1, BadVersion = 2, IntegrityMismatch = 3 };

    static constexpr char Version = 0x03;
    enum Flag : char { Compressed = 0x01, HasChecksum = 0x02, HasDigest = 0x04 };
    // Constant first byte of every plain body; only there so that the first byte of real
    // data already depends on a chained byte. Readers skip it without looking.
    static constexpr char Filler = char(0x5a);

    explicit ValueCipher(quint64 key);

    QByteArray encrypt(const QByteArray &plaintext);
    QByteArray decrypt(const QByteArray &ciphertext);
    QString encryptText(const QString &plaintext);
    QString decryptText(const QString &ciphertext);

    CompressionMode compressionMode() const { return m_compressionMode; }
    void setCompressionMode(CompressionMode mode) { m_compressionMode = mode; }
    IntegrityProtection integrityProtection() const { return m_integrityProtection; }
    void setIntegrityProtection(IntegrityProtection protection) { m_integrityProtection = protection; }
    Status lastStatus() const { return m_lastStatus; }

private:
    void chainEncipher(QByteArray &body) const;
    void chainDecipher(QByteArray &body) const;

    quint64 m_key;
    QByteArray m_keyBytes;
    CompressionMode m_compressionMode = Auto;
    IntegrityProtection m_integrityProtection = Checksum;
    Status m_lastStatus = Ok;
};
