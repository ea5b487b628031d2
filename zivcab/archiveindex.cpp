/*
 * Builds a case-insensitive lookup of an entry tree. Each indexed entry gets a node number, node 0
 * standing above the root. A hash maps the pair of parent node and folded name to the child's
 * node. The index keeps pointers into the tree it was built from, so that tree must outlive it
 * unchanged. find follows the parts through the hash and sets needsWalk when a part cannot be
 * folded.
 */
#include "archiveindex_p.h"

namespace zivcab {

// Folds each UTF-16 unit alone, copying the name only once a unit changes. A null result
// (surrogate, or a fold beyond one unit) means the name cannot be indexed.
QString foldName(QStringView name)
{
    QString folded;
    const QChar *units = name.data();
    const int length = int(name.size());
    for (int i = 0; i < length; ++i) {
        const QChar unit = units[i];
        if (unit.isSurrogate())
            return QString();
        const uint foldedUnit = QChar::toCaseFolded(uint(unit.unicode()));
        if (foldedUnit > 0xFFFF)
            return QString();
        if (foldedUnit != unit.unicode()) {
            if (folded.isNull())
                folded = name.toString();
            folded[i] = QChar(ushort(foldedUnit));
        }
    }
    if (folded.isNull())
        return name.isEmpty() ? QString(QLatin1String("")) : name.toString();
    return folded;
}

ArchiveIndex::ArchiveIndex(const Entry &root)
{
    m_nodes.append(nullptr);
    const QString rootKey = foldName(root.name());
    if (!root.isValid() || rootKey.isNull())
        return;
    m_nodes.append(&root);
    // The root is the only child of node 0, so a path's first part must name the root folder.
    m_children.insert(Key{0, rootKey}, 1);
    if (root.isDir())
        addChildren(1, root);
}

void ArchiveIndex::addChildren(int folderNode, const Entry &folder)
{
    for (const Entry &child : folder.children()) {
        if (!child.isValid())
            continue;
        // Names with surrogates are never indexed; lookups of such parts walk the tree.
        Key key{folderNode, foldName(child.name())};
        if (key.name.isNull() || m_children.contains(key))
            continue; // an earlier sibling of the same name hides this one and all below it
        const int node = m_nodes.size();
        m_nodes.append(&child);
        m_children.insert(key, node);
        if (child.isDir() && !child.children().isEmpty())
            addChildren(node, child);
    }
}

const Entry *ArchiveIndex::find(const QVector<QStringRef> &parts, bool &needsWalk) const
{
    needsWalk = false;
    int node = 0;
    for (const QStringRef &part : parts) {
        Key key{node, foldName(part)};
        if (key.name.isNull()) {
            needsWalk = true;
            return nullptr;
        }
        const auto it = m_children.constFind(key);
        if (it == m_children.cend())
            return nullptr;
        node = it.value();
    }
    // An empty parts list ends on node 0 and yields null.
    return node == 0 ? nullptr : m_nodes.at(node);
}

} // namespace zivcab
