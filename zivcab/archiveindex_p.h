#pragma once

#include "entry.h"

#include <QHash>
#include <QString>
#include <QVector>

namespace zivcab {

// A hash index beside a loaded entry tree, so that a lookup by path costs one hash probe per path
// part instead of a scan of every folder on the way. It gives exactly what a walk with
// Entry::findChild gives: case-insensitive names, the first of equal names winning, nothing below
// a file.
//
// The index points into the tree it was built from; that tree must stay alive and must only be
// read (never detached) while the index exists.
class ArchiveIndex
{
public:
    explicit ArchiveIndex(const Entry &root);

    // The entry at the path given by parts, or null. Sets needsWalk instead when a part holds
    // characters the index does not fold (surrogates); the caller then walks the tree.
    const Entry *find(const QVector<QStringRef> &parts, bool &needsWalk) const;

private:
    struct Key
    {
        int parent;
        QString name;
        bool operator==(const Key &other) const
        {
            return parent == other.parent && name == other.name;
        }
    };
    friend uint qHash(const Key &key, uint seed) { return qHash(key.name, seed) ^ uint(key.parent); }

    void addChildren(int folderNode, const Entry &folder);

    QVector<const Entry *> m_nodes; // node 0 is the unnamed folder above the root
    QHash<Key, int> m_children;
};

// The case-folded form of a name, as the case-insensitive comparison of QString folds it, or a
// null text when the name holds surrogates.
QString foldName(QStringView name);

} // namespace zivcab
