#pragma once

// Builds zivcab archive bytes field by field, straight from the format's tables, so that tests can
// check the writer against them and feed the reader files that the writer would never make.

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtEndian>

namespace zivcabtest {

class Bytes
{
public:
    Bytes &u8(quint8 v)
    {
        data.append(char(v));
        return *this;
    }
    Bytes &u16(quint16 v)
    {
        char b[2];
        qToBigEndian(v, b);
        data.append(b, 2);
        return *this;
    }
    Bytes &u32(quint32 v)
    {
        char b[4];
        qToBigEndian(v, b);
        data.append(b, 4);
        return *this;
    }
    Bytes &i64(qint64 v)
    {
        char b[8];
        qToBigEndian(v, b);
        data.append(b, 8);
        return *this;
    }
    // Text: byte count, then UTF-16 big-endian code units; null text is the count 0xFFFFFFFF.
    Bytes &text(const QString &s)
    {
        if (s.isNull())
            return u32(0xFFFFFFFFu);
        u32(quint32(s.size() * 2));
        for (QChar c : s)
            u16(c.unicode());
        return *this;
    }
    // Byte array: byte count, then the bytes; null array is the count 0xFFFFFFFF.
    Bytes &bytes(const QByteArray &b)
    {
        if (b.isNull())
            return u32(0xFFFFFFFFu);
        u32(quint32(b.size()));
        data.append(b);
        return *this;
    }
    Bytes &raw(const QByteArray &b)
    {
        data.append(b);
        return *this;
    }
    QByteArray data;
};

struct Node
{
    QString name;
    qint64 offset = 0;
    qint64 size = 0;
    qint32 options = 0;
    QVector<Node> children;
    QByteArray md5;

    static Node folder(const QString &name, QVector<Node> children = {})
    {
        Node n;
        n.name = name;
        n.options = 4;
        n.children = std::move(children);
        return n;
    }
    static Node file(const QString &name, qint64 offset, qint64 size, qint32 options = 0,
                     QByteArray md5 = QByteArray(16, '\x11'))
    {
        Node n;
        n.name = name;
        n.offset = offset;
        n.size = size;
        n.options = options;
        n.md5 = std::move(md5);
        return n;
    }
};

inline void encodeEntry(Bytes &out, const Node &node)
{
    out.text(node.name).i64(node.offset).i64(node.size).u32(quint32(node.options));
    out.u32(quint32(node.children.size()));
    for (const Node &child : node.children)
        encodeEntry(out, child);
    out.bytes(node.md5);
}

constexpr qint64 HeaderSize = 34;

// Header (magic, version, tree offset, data offset), the data area, then the tree.
inline QByteArray makeArchive(const QByteArray &dataArea, const Node &root, quint16 version = 2)
{
    Bytes out;
    out.text(QStringLiteral("ZIVCAB")).u16(version).i64(HeaderSize + dataArea.size()).i64(HeaderSize);
    out.raw(dataArea);
    encodeEntry(out, root);
    return out.data;
}

// A compressed stream: records of qCompress level 9 output of pages of at most 0x80000 bytes.
inline QByteArray compressedPages(const QByteArray &content)
{
    Bytes out;
    for (int at = 0; at < content.size(); at += 0x80000)
        out.bytes(qCompress(content.mid(at, 0x80000), 9));
    return out.data;
}

} // namespace zivcabtest
