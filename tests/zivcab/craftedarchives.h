#pragma once

// Inputs made to harm the reader, built at test time: the page stream of a compressed file that
// expands a thousandfold, and whole archives that once broke the reader. The replay of fuzz
// findings starts from these, so that it checks something also while no finding is recorded.

#include "zivcabtestutil.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtEndian>

#include <zlib.h>

namespace zivcabtest {

constexpr int PageSize = 0x80000;

// A record payload that claims one page and expands to about a thousand times its size: zeros
// deflated in blocks of 1 MiB, each block ending at a full flush, so that the same block bytes can
// be repeated for as long as a record may be (515 KB here, about 530 MB expanded). No checksum
// follows: nothing reads that far.
inline QByteArray inflationBomb()
{
    const QByteArray zeros(0x100000, '\0');
    QByteArray out(0x10000, Qt::Uninitialized);
    z_stream zs = {};
    deflateInit(&zs, 9);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
    zs.avail_in = uInt(zeros.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FULL_FLUSH);
    out.truncate(int(zs.total_out));
    deflateEnd(&zs);
    const QByteArray head = out.left(2); // the zlib header
    const QByteArray block = out.mid(2);
    QByteArray payload(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(PageSize), payload.data());
    payload += head;
    while (payload.size() + block.size() <= 515000)
        payload += block;
    return payload;
}

struct CraftedArchive
{
    enum Outcome {
        Refused,   // loading throws
        Unreadable // it loads, but reading a file it holds ends with an error
    };
    QString name;
    QByteArray bytes;
    Outcome outcome;
};

inline QVector<CraftedArchive> craftedArchives()
{
    // A folder "w" holding a plain and a compressed file.
    QByteArray plain;
    for (int line = 0; plain.size() < 3000; ++line)
        plain += "crafted line " + QByteArray::number(line) + '\n';
    const QByteArray stored = Bytes().bytes(qCompress(plain, 9)).data;
    const Node tree = Node::folder(QStringLiteral("w"),
                                   {Node::file(QStringLiteral("p.txt"), 0, plain.size()),
                                    Node::file(QStringLiteral("c.txt"), plain.size(), stored.size(), 2)});
    const QByteArray whole = makeArchive(plain + stored, tree);
    const int treeAt = int(HeaderSize + plain.size() + stored.size());

    // The root's name "w" takes 4 + 2 bytes; offset, size and options 20 more.
    QByteArray childCount = whole;
    childCount.replace(treeAt + 6 + 20, 4, Bytes().u32(0xFFFFFFFFu).data);

    const QByteArray bomb = Bytes().bytes(inflationBomb()).data;
    const Node bombTree = Node::folder(QStringLiteral("w"), {Node::file(QStringLiteral("bomb.txt"), 0, bomb.size(), 2)});

    return {
        {QStringLiteral("crafted, 515 KB record expanding a thousandfold"), makeArchive(bomb, bombTree),
         CraftedArchive::Unreadable},
        {QStringLiteral("crafted, tree cut in the middle"), whole.left(treeAt + (whole.size() - treeAt) / 2),
         CraftedArchive::Refused},
        {QStringLiteral("crafted, last 30 bytes of the tree cut"), whole.left(whole.size() - 30),
         CraftedArchive::Refused},
        {QStringLiteral("crafted, root child count 0xFFFFFFFF"), childCount, CraftedArchive::Refused},
    };
}

} // namespace zivcabtest
