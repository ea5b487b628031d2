#pragma once

#include "bridge/iidentifiable.h"
#include "bridge/iplugin.h"

#include <QSharedPointer>
#include <QString>
#include <QVariantMap>

namespace Task {
class ITask;
}

// The plugin through which the web application creates, extends, lists and reads zip archives,
// packs a whole folder and extracts entries into the contents folder. Every operation returns a
// future task whose work runs on Qt's global thread pool with archive objects of its own; an archive
// is closed before its answer is sent. Maps are worked through in key order and answered per key.
//
// Every file it writes (archives made or extended, packed folders, extracted entries) is written
// whole through WholeFile: beside its name, taking the name only when complete, so a failure or the
// program's end leaves the file there as it was. Extracted entries are streamed in bounded chunks
// and take the target's name only when the whole entry was read and its data passed the CRC check;
// a new file gets the process's usual permissions.
//
// Every file the plugin opens by path (archives, added files, extraction targets) must be a regular
// file, checked without blocking, so that a FIFO or device in its place fails the item or call at
// once instead of holding a pool thread. Entries read for the page reach it as text through the
// web channel: an entry that would not arrive as it is (not UTF-8, or holding a NUL byte) or that
// would not fit into the answer is an error for its item, not altered or missing data.
class CZip : public CIdentifiable<IPlugin>
{
    Q_OBJECT
public:
    // Item and operation codes besides 0 and QuaZip's own.
    enum Code {
        BadArgument = -102,        // an argument or item is missing or not one of its allowed values
        LocalFileUnreadable = -104, // the local file of an item of type "path" cannot be read
        NotText = -106,            // an entry read for the page is not UTF-8 text without NUL bytes
        TooLarge = -107,           // an entry read for the page does not fit into the answer
        TargetUnwritable = -1000,  // the target of an extraction cannot be opened or written
    };

    // The most entry bytes one zipReadFiles answer carries, all its entries together. The web
    // channel sends an answer as one document of Qt's binary JSON, whose strings take two bytes a
    // character; past 128 MiB (about 64 million characters) the document cannot be made and the
    // page receives the answer's values as undefined, without an error. This leaves half of that.
    static constexpr qint64 readLimit = 32 * 1024 * 1024;

    CZip();
    ~CZip() override;

    QSharedPointer<Task::ITask> initialize() override;
    QSharedPointer<Task::ITask> finalize() override;

    // `mode` is "add" or "create" in any letter case; `files` maps the page's keys to items
    // {"type": "raw" (default) or "path", "path": name in the archive, "data": bytes or local path}.
    QSharedPointer<Task::ITask> addFiles(const QString &archivePath, const QString &mode, const QVariantMap &files);
    // `filesPaths` maps the page's keys to entry names.
    QSharedPointer<Task::ITask> readFiles(const QString &archivePath, const QVariantMap &filesPaths);
    // The archive is placed under the contents folder; the folder is taken as given.
    QSharedPointer<Task::ITask> compressDirectory(const QString &archivePath, const QString &dirPath);
    QSharedPointer<Task::ITask> listContents(const QString &archivePath);
    // `paths` maps the page's keys to {"source": entry name, "target": path under the contents folder}.
    QSharedPointer<Task::ITask> extractFiles(const QString &archivePath, const QVariantMap &paths);
};
