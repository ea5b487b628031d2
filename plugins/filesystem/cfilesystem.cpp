#include "filesystem/cfilesystem.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/exceptions.h"
#include "bridge/task.h"
#include "filesystem/autoremovefile.h"
#include "filesystem/cfilesystemresponses.h"
#include "platform/regularfile.h"
#include "platform/wholefile.h"
#include "web/archiveaccessmanager.h"
#include "web/qfs.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QWaitCondition>

#include <atomic>
#include <exception>

using Constants::enumToString;

namespace {

Q_LOGGING_CATEGORY(lcFileSystem, "plugins.filesystem")

using Other = Constants::Other;
using JSInvoke = Constants::JSInvoke;
using PathKey = Constants::PathManager;
using ResponsePtr = QSharedPointer<IResponse>;

QString pathOf(PathKey::_PathManager name)
{
    return Singleton<PathsManager>::instance()->get(enumToString(name), QString());
}

bool isOneOf(const QString &value, std::initializer_list<Other::_Other> allowed)
{
    for (Other::_Other name : allowed) {
        if (value.compare(enumToString(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool sameText(const QString &value, Other::_Other name)
{
    return value.compare(enumToString(name), Qt::CaseInsensitive) == 0;
}

QString textOr(const QVariantMap &item, Other::_Other name, Other::_Other fallback)
{
    const QString field = enumToString(name);
    return item.contains(field) ? item.value(field).toString() : enumToString(fallback);
}

// Whether removing `item` would take the whole contents folder with it: the folder itself (an empty
// page path names it) or a folder that holds it.
bool holdsContentsFolder(const QFileInfo &item, const QString &contents)
{
    const QString itemPath = QDir::cleanPath(item.absoluteFilePath());
    const QString contentsPath = QDir::cleanPath(QFileInfo(contents).absoluteFilePath());
    return contentsPath == itemPath || contentsPath.startsWith(itemPath.endsWith(QLatin1Char('/'))
                                                                   ? itemPath
                                                                   : itemPath + QLatin1Char('/'));
}

QVariantMap itemInfo(const QString &contents, const QVariant &path)
{
    const QFileInfo info(contents + path.toString());
    return {
        {enumToString(Other::file_path), path},
        {enumToString(Other::size), qint64(info.size())},
        {enumToString(Other::isDir), info.isDir()},
        {enumToString(Other::exists), info.exists()},
        {enumToString(Other::isWritable), info.isWritable()},
        {enumToString(Other::isReadable), info.isReadable()},
    };
}

QVariantMap deleteItem(const QString &contents, const QVariant &path)
{
    const QFileInfo info(contents + path.toString());
    QVariantMap entry{{enumToString(Other::file_path), path}, {enumToString(Other::existed), info.exists()}};
    if (!info.exists())
        return entry;
    entry.insert(enumToString(Other::isDir), info.isDir());
    bool deleted = false;
    if (holdsContentsFolder(info, contents)) {
        qCWarning(lcFileSystem, "Refused to delete \"%s\": it would remove the whole contents folder",
                  qPrintable(path.toString()));
    } else if (info.isSymLink()) {
        // The link goes, not what it points to.
        deleted = QFile::remove(info.absoluteFilePath());
    } else if (info.isDir()) {
        deleted = QDir(info.absoluteFilePath()).removeRecursively();
    } else {
        deleted = QFile::remove(info.absoluteFilePath());
    }
    entry.insert(enumToString(Other::isDeleted), deleted);
    return entry;
}

// Creates an empty file at `path` when nothing is there; never opens or truncates anything that is.
void leaveEmptyFile(const QString &path)
{
    QFile file;
    RegularFile::open(file, path, QIODevice::WriteOnly | QIODevice::NewOnly, RegularFile::Links::Refuse, nullptr,
                      RegularFile::newFilePermissions);
}

QVariantMap listItem(const QString &contents, const QVariant &value)
{
    const QVariantMap item = value.toMap();
    if (!item.contains(enumToString(Other::path)))
        return {};
    const QString path = item.value(enumToString(Other::path)).toString();
    const QString folder = contents + path;
    QVariantList entries;
    QDirIterator it(folder, QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        entries << QVariantMap{
            {enumToString(Other::size), qint64(info.size())},
            {enumToString(Other::isDir), info.isDir()},
            {enumToString(Other::file_path), info.absoluteFilePath().replace(folder, QString(), Qt::CaseSensitive)},
        };
    }
    return {{enumToString(Other::file_path), path}, {enumToString(Other::entries), entries}};
}

} // namespace

// The bodies handed to the pool, counted from the making of their task (on the main thread) to
// their end, so that the destructor can wait for every one of them.
struct CFileSystem::PoolWork
{
    QMutex mutex;
    QWaitCondition idle;
    int running = 0;
    std::atomic<bool> closing{false};

    void enter()
    {
        const QMutexLocker locker(&mutex);
        ++running;
    }

    void leave()
    {
        const QMutexLocker locker(&mutex);
        if (--running == 0)
            idle.wakeAll();
    }

    void closeAndWait()
    {
        closing = true;
        QMutexLocker locker(&mutex);
        while (running > 0)
            idle.wait(&mutex);
    }
};

CFileSystem::CFileSystem(ArchiveAccessManager *archiveManager)
    : archiveManager(archiveManager)
    , work(std::make_shared<PoolWork>())
{
}

CFileSystem::~CFileSystem()
{
    work->closeAndWait();
    // Every temporary copy still kept goes from the disk with its file object.
    const QMutexLocker locker(&temporaryFilesMutex);
    temporaryFiles.clear();
}

QSharedPointer<Task::ITask> CFileSystem::initialize()
{
    return {};
}

QSharedPointer<Task::ITask> CFileSystem::finalize()
{
    return {};
}

int CFileSystem::temporaryCopyCount()
{
    const QMutexLocker locker(&temporaryFilesMutex);
    return temporaryFiles.size();
}

template<typename Body>
QSharedPointer<Task::ITask> CFileSystem::onPool(const QString &callback, Body body)
{
    work->enter();
    // The plugin never rejects; a body that throws anyway is rejected under its own callback name.
    return Task::makeFutureTask(callback, [work = work, body = std::move(body)]() -> ResponsePtr {
        struct Leave
        {
            PoolWork &work;
            ~Leave() { work.leave(); }
        } leave{*work};
        return body();
    });
}

QSharedPointer<Task::ITask> CFileSystem::itemsInfo(QVariantMap paths)
{
    return onPool(enumToString(JSInvoke::fsItemsInfoFinish), [paths]() -> ResponsePtr {
        const QString contents = pathOf(PathKey::contentsPath);
        QVariantMap result;
        for (auto it = paths.cbegin(); it != paths.cend(); ++it)
            result.insert(it.key(), itemInfo(contents, it.value()));
        return ResponsePtr(new CFileSystemItemsInfoResponse(result));
    });
}

QSharedPointer<Task::ITask> CFileSystem::itemsDelete(QVariantMap paths)
{
    return onPool(enumToString(JSInvoke::fsItemsDeleteFinish), [paths]() -> ResponsePtr {
        const QString contents = pathOf(PathKey::contentsPath);
        QVariantMap result;
        for (auto it = paths.cbegin(); it != paths.cend(); ++it)
            result.insert(it.key(), deleteItem(contents, it.value()));
        return ResponsePtr(new CFileSystemItemsDeleteResponse(result));
    });
}

QSharedPointer<Task::ITask> CFileSystem::contentsRootPath()
{
    return onPool(enumToString(JSInvoke::fsContentsRootPathFinish), []() -> ResponsePtr {
        return ResponsePtr(new CFileSystemContentsRootPathResponse({
            {enumToString(Other::home_path), pathOf(PathKey::homePath)},
            {enumToString(Other::download_path), pathOf(PathKey::downloadPath)},
            {enumToString(Other::contents_root_path), pathOf(PathKey::contentsPath)},
            {enumToString(Other::wrapper_access_path), pathOf(PathKey::wrapperAccessPath)},
            {enumToString(Other::documents_path), pathOf(PathKey::documentsPath)},
        }));
    });
}

QSharedPointer<Task::ITask> CFileSystem::itemsCopy(QVariantMap paths)
{
    return onPool(enumToString(JSInvoke::fsItemsCopyFinish), [this, paths]() -> ResponsePtr {
        QVariantMap result;
        for (auto it = paths.cbegin(); it != paths.cend(); ++it) {
            const QVariantMap item = it.value().toMap();
            QVariantMap entry;
            const int code = copyItem(item.value(enumToString(Other::from)).toString(),
                                      item.value(enumToString(Other::to)).toString(),
                                      textOr(item, Other::location, Other::temporary),
                                      textOr(item, Other::type, Other::normal), entry);
            entry.insert(enumToString(Other::code), code);
            result.insert(it.key(), entry);
        }
        return ResponsePtr(new CFileSystemItemsCopyResponse(result));
    });
}

QSharedPointer<Task::ITask> CFileSystem::itemsList(QVariantMap paths)
{
    // The contents folder is read here, on the calling thread.
    const QString contents = pathOf(PathKey::contentsPath);
    return onPool(enumToString(JSInvoke::fsItemsListDone), [paths, contents]() -> ResponsePtr {
        QVariantMap result;
        for (auto it = paths.cbegin(); it != paths.cend(); ++it)
            result.insert(it.key(), listItem(contents, it.value()));
        return ResponsePtr(new CFileSystemItemsListResponse(result));
    });
}

int CFileSystem::copyItem(const QString &from, const QString &to, const QString &location, const QString &type,
                          QVariantMap &entry)
{
    if (from.isEmpty() || to.isEmpty() || !isOneOf(location, {Other::temporary, Other::local})
        || !isOneOf(type, {Other::temporary, Other::normal}))
        return BadArgument;
    // A body that starts while the plugin goes touches nothing: the archive may go right after.
    if (work->closing)
        return CannotCopy;

    const bool temporary = sameText(type, Other::temporary);
    const QString base = sameText(location, Other::local) ? pathOf(PathKey::contentsPath) + QLatin1Char('/')
                                                          : QDir::tempPath();
    const QFileInfo targetInfo(QDir(base).filePath(to));
    const QDir folder = targetInfo.dir();
    if (!folder.exists())
        folder.mkpath(QStringLiteral("."));

    if (temporary) {
        // The earlier temporary copy of this source goes first, also when this copy then fails.
        const QMutexLocker locker(&temporaryFilesMutex);
        temporaryFiles.remove(from);
    }

    const QString targetPath = folder.filePath(targetInfo.fileName());
    // The target is opened for writing before the source is looked at: a file the user may not
    // write is refused before anything is read or staged.
    WholeFile target(targetPath, WholeFile::Mode::WriteThrough);
    QString error;
    if (!target.open(QIODevice::WriteOnly, &error)) {
        qCWarning(lcFileSystem, "Cannot write the copy \"%s\": %s", qPrintable(targetPath), qPrintable(error));
        return CannotCopy;
    }
    const bool targetExisted = target.existing().kind != RegularFile::Status::Kind::Missing;
    qint64 copied = -1;
    try {
        copied = copyInto(from, target);
    } catch (const CustomBaseException &failure) {
        qCWarning(lcFileSystem, "Cannot copy \"%s\": %d %s", qPrintable(from), failure.code,
                  qPrintable(failure.message));
    } catch (const std::exception &failure) {
        qCWarning(lcFileSystem, "Cannot copy \"%s\": %s", qPrintable(from), failure.what());
    }
    if (copied < 0 || !putInPlace(from, target, temporary)) {
        target.cancel();
        // A plain copy leaves an empty file where there was nothing; whatever was there stays as it
        // was. Nothing is made once the program or the plugin is ending.
        if (!temporary && !targetExisted && !ending())
            leaveEmptyFile(target.targetPath());
        return CannotCopy;
    }

    const QFileInfo done(targetPath);
    entry.insert(enumToString(Other::filepath), done.absoluteFilePath());
    entry.insert(enumToString(Other::filename), done.fileName());
    entry.insert(enumToString(Other::filedir), done.absolutePath());
    entry.insert(enumToString(Other::size), copied);
    return Copied;
}

bool CFileSystem::ending() const
{
    return work->closing.load() || WholeFile::writersStopped();
}

qint64 CFileSystem::copyInto(const QString &from, WholeFile &target)
{
    const Source source = openSource(from);
    if (!source.device)
        return -1;
    if (target.existing().isSameFile(source.status)) {
        qCWarning(lcFileSystem, "Cannot copy \"%s\" onto itself", qPrintable(from));
        return -1;
    }
    return copyAll(*source.device, source.fromArchive, target, target.targetPath());
}

bool CFileSystem::putInPlace(const QString &from, WholeFile &target, bool temporary)
{
    // Two copies onto one name in parallel: whichever takes the name last is the one the table
    // keeps, because both steps happen under the one lock.
    const QMutexLocker locker(&temporaryFilesMutex);
    QString error;
    if (!target.commit(&error)) {
        qCWarning(lcFileSystem, "Cannot put the copy \"%s\" in place: %s", qPrintable(target.targetPath()),
                  qPrintable(error));
        return false;
    }
    const QString name = target.targetPath();
    // A kept temporary copy of this name has been replaced or written into: its entry must not
    // take the new file with it, now or when the same name is written again.
    for (auto it = temporaryFiles.begin(); it != temporaryFiles.end();) {
        if (it.value()->fileName() == name) {
            it.value()->release();
            it = temporaryFiles.erase(it);
        } else {
            ++it;
        }
    }
    if (!temporary)
        return true;
    const FileIdentity identity = FileIdentity::of(name);
    const RegularFile::Status &written = target.written();
    // Another writer outside the plugin may have taken the name already; that file is not the copy.
    if (identity.exists && identity.device == written.device && identity.inode == written.inode)
        temporaryFiles.insert(from, std::make_shared<AutoRemoveFile>(name, identity));
    return true;
}

CFileSystem::Source CFileSystem::openSource(const QString &from)
{
    Source source;
    const QString accessPath = pathOf(PathKey::wrapperAccessPath);
    source.fromArchive = archiveManager && from.startsWith(accessPath);
    if (source.fromArchive) {
        // /webapp/img/a.png is the archive's webapp/img/a.png.
        const QString entryPath = from.mid(from.indexOf(QLatin1Char('/')) + 1);
        if (archiveManager->exists(entryPath))
            source.device.reset(archiveManager->device(entryPath));
        return source;
    }
    auto file = std::make_unique<QFile>();
    QString error;
    if (!RegularFile::open(*file, from, QIODevice::ReadOnly, RegularFile::Links::Follow, &error)) {
        qCWarning(lcFileSystem, "Cannot read \"%s\": %s", qPrintable(from), qPrintable(error));
        return source;
    }
    source.status = RegularFile::status(*file);
    source.device = std::move(file);
    return source;
}

qint64 CFileSystem::copyAll(QIODevice &source, bool fromArchive, QFileDevice &target, const QString &targetName)
{
    // A read error must not pass for the end of the source, and a copy stops between two chunks
    // when the plugin goes.
    const QFS::Streamed streamed =
        QFS::stream(source, target, copyChunk, [this] { return ending(); });
    switch (streamed.end) {
    case QFS::StreamEnd::SourceEnd:
        break;
    case QFS::StreamEnd::Stopped:
        return -1;
    case QFS::StreamEnd::ReadFailed:
        qCWarning(lcFileSystem, "Reading the source failed after %lld bytes: %s", streamed.bytes,
                  qPrintable(source.errorString()));
        return -1;
    case QFS::StreamEnd::WriteRefused:
        qCWarning(lcFileSystem, "Writing \"%s\" failed: %s", qPrintable(targetName), qPrintable(target.errorString()));
        return -1;
    }
    if (!fromArchive)
        return streamed.bytes;
    // An archive entry must have given all of itself: a zip entry checks its CRC when it closes
    // and stays open when that fails.
    const qint64 expected = source.size();
    source.close();
    if (source.isOpen() || (expected >= 0 && streamed.bytes != expected)) {
        qCWarning(lcFileSystem, "The archive entry is damaged: %lld of %lld bytes, %s", streamed.bytes, expected,
                  source.isOpen() ? "check failed" : "cut short");
        return -1;
    }
    return streamed.bytes;
}
