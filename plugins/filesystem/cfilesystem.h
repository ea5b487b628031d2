#pragma once

#include "bridge/iidentifiable.h"
#include "bridge/iplugin.h"
#include "platform/regularfile.h"

#include <QFile>
#include <QMap>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>

#include <memory>

class ArchiveAccessManager;
class AutoRemoveFile;
class QFileDevice;
class QIODevice;
class WholeFile;

namespace Task {
class ITask;
}

// The web application's file operations: the paths of its folders, information on files, deletion,
// one-level listings and copies (also out of its own archive) into the contents folder or the
// temporary folder. Page paths are joined to the contents folder by plain concatenation, the source
// of a copy excepted. Every operation runs on Qt's global pool and resolves with a map keyed by the
// page's own keys; a failing item never stops the others.
//
// Deletion never takes the whole contents folder: the folder itself (an empty page path names it)
// and any folder holding it are refused ("isDeleted" false). A symbolic link is removed itself,
// never what it points to. A copy answered with code 0 is complete: a source that fails to read, an
// archive entry that is damaged or cut short, or a target that refuses bytes ends the item with 605.
// Every file is opened only as a regular file, without blocking: a FIFO, socket or device as source
// or target fails its item at once.
//
// Copies are written by WholeFile: the target is checked and, when it exists, opened for writing
// first (a target the user may not write answers 605 before anything is read), the bytes go into a
// hidden file beside it, and only the complete copy reaches the target. A copy onto an existing file
// writes through into that file, so its other hard links, owner, permissions, ACLs and extended
// attributes stay; a new target takes its name by a rename. Until then the target is exactly as it
// was, and a failed copy removes the hidden file (a plain target that did not exist is left as an
// empty file, as callers of the copy expect; not once the program is ending). A copy of a file
// onto itself (also through a link or a hard link) is refused with 605 before anything is written.
//
// Temporary copies are kept until a later temporary copy of the same source replaces them or the
// plugin goes. A copy takes its target's name and updates the table of kept copies in one step
// under the table's mutex, so the table always names the copy that holds a name last; a kept copy
// whose name another copy took is let go. Only files that are still the very copy (see
// FileIdentity) are ever deleted. The destructor cuts off copies still running (between two
// chunks) and waits for every operation it handed out, so nothing runs on a plugin that is gone and
// no temporary copy is left on the disk.
class CFileSystem : public CIdentifiable<IPlugin>
{
    Q_OBJECT
public:
    // Copies are read and written in chunks of this size.
    static constexpr qint64 copyChunk = 0x100000;

    // Item copy codes.
    enum CopyCode {
        Copied = 0,
        CannotCopy = 605, // target cannot be written, or the source is missing, unreadable or damaged
        BadArgument = 606, // an argument is missing or not one of its allowed values
    };

    // The manager is not owned and may be null; it must outlive the plugin.
    explicit CFileSystem(ArchiveAccessManager *archiveManager);
    ~CFileSystem() override;

    QSharedPointer<Task::ITask> initialize() override;
    QSharedPointer<Task::ITask> finalize() override;

    // How many temporary copies are kept now.
    int temporaryCopyCount();

public slots:
    QSharedPointer<Task::ITask> itemsInfo(QVariantMap paths);
    QSharedPointer<Task::ITask> itemsDelete(QVariantMap paths);
    QSharedPointer<Task::ITask> contentsRootPath();
    QSharedPointer<Task::ITask> itemsCopy(QVariantMap paths);
    QSharedPointer<Task::ITask> itemsList(QVariantMap paths);

private:
    struct PoolWork;

    template<typename Body>
    QSharedPointer<Task::ITask> onPool(const QString &callback, Body body);

    // The source of a copy: open for reading, or null.
    struct Source
    {
        std::unique_ptr<QIODevice> device;
        bool fromArchive = false; // an entry of the web application's archive
        RegularFile::Status status; // of a file on the disk; Kind::Missing for an archive entry
    };

    int copyItem(const QString &from, const QString &to, const QString &location, const QString &type,
                 QVariantMap &entry);
    // Copies `from` into the open `target`: the bytes copied, or -1 when the source is missing,
    // unreadable, damaged or the target itself, the target refuses bytes, or the program or the
    // plugin is ending. Archive access errors pass through.
    qint64 copyInto(const QString &from, WholeFile &target);
    // Archive access errors pass through.
    Source openSource(const QString &from);
    // Copies the whole source into the open target; the bytes copied, or -1 when the source fails,
    // is damaged or cut short, the target refuses bytes, or the plugin is going.
    qint64 copyAll(QIODevice &source, bool fromArchive, QFileDevice &target, const QString &targetName);
    // Puts the complete copy at the target's name and records it, in one step under the table's
    // mutex: a kept temporary copy of that name is let go, and a temporary copy is kept under
    // `from`. False when the copy cannot take the name (the target is then as it was). Only this
    // last step is serialised; a copy onto an existing file holds the lock while its staged bytes
    // go into that file, and other copies wait for their own last step meanwhile.
    bool putInPlace(const QString &from, WholeFile &target, bool temporary);
    // Whether failures now come from the end of the program or of the plugin, not from the copy.
    bool ending() const;

    ArchiveAccessManager *archiveManager;
    QMap<QString, std::shared_ptr<AutoRemoveFile>> temporaryFiles;
    QMutex temporaryFilesMutex;
    // Shared with every body handed to the pool: the count of bodies not yet finished, and the
    // flag that cuts copies off.
    std::shared_ptr<PoolWork> work;
};
