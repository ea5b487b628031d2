// zivcab-pack: packs a folder into a zivcab archive, or lists the entries of an archive.
//
//   zivcab-pack FOLDER ARCHIVE     pack; prints one summary line
//   zivcab-pack --list ARCHIVE     one line per entry: size, stored size, flags, MD5, path
//
// Listing reads every file back and checks its digest, so it doubles as an integrity check.
// Exit status 0 on success, 1 on any failure (with a message on standard error).

#include "zivcab/archive.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int fail(const QString &message)
{
    err() << "zivcab-pack: " << message << Qt::endl;
    return 1;
}

bool isInside(const QString &path, const QString &folder)
{
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    return !parent.isEmpty()
        && (parent == canonicalFolder || parent.startsWith(canonicalFolder + QLatin1Char('/')));
}

// The archive's lookups ignore letter case: of two names in one folder that differ only in case,
// one could never be served. Lists the folder as the writer does (hidden files and links left out)
// and gives the first such pair, as paths below `root`; an empty pair when there is none.
QStringList caseClash(const QDir &folder, const QString &root)
{
    const QDir::Filters filters = QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::Readable | QDir::NoDotAndDotDot;
    const QFileInfoList entries = folder.entryInfoList(filters, QDir::Name);
    QHash<QString, QString> seen;
    for (const QFileInfo &entry : entries) {
        const QString path = root + QLatin1Char('/') + entry.fileName();
        const QString folded = entry.fileName().toCaseFolded();
        if (seen.contains(folded))
            return {seen.value(folded), path};
        seen.insert(folded, path);
    }
    for (const QFileInfo &entry : entries) {
        if (!entry.isDir())
            continue;
        const QStringList clash = caseClash(QDir(entry.filePath()), root + QLatin1Char('/') + entry.fileName());
        if (!clash.isEmpty())
            return clash;
    }
    return {};
}

int pack(const QString &folderPath, const QString &archivePath)
{
    const QFileInfo folderInfo(folderPath);
    if (!folderInfo.exists())
        return fail(QStringLiteral("folder '%1' does not exist").arg(folderPath));
    if (!folderInfo.isDir())
        return fail(QStringLiteral("'%1' is not a folder").arg(folderPath));
    // The archive's top folder is the packed folder's own name, and the shell looks for its start
    // page under "webapp/". Said first, above whatever follows (a failure, or the summary).
    const QString top = QDir(folderPath).dirName();
    if (top != QLatin1String("webapp"))
        err() << QStringLiteral("zivcab-pack: note: the archive's top folder is '%1'; the shell starts "
                                "webapp/index.html, so pack a folder named 'webapp' for it")
                     .arg(top)
              << Qt::endl;
    // The archive would otherwise be packed into itself while it is being written.
    if (isInside(archivePath, folderPath))
        return fail(QStringLiteral("the archive '%1' must not lie inside the folder it packs")
                        .arg(archivePath));
    const QStringList clash = caseClash(QDir(folderPath), QDir(folderPath).dirName());
    if (!clash.isEmpty())
        return fail(QStringLiteral("'%1' and '%2' differ only in letter case; the archive finds its entries "
                                   "ignoring case, so one of them could never be read: rename one")
                        .arg(clash.at(0), clash.at(1)));
    {
        QFile probe(archivePath);
        if (!probe.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write '%1': %2").arg(archivePath, probe.errorString()));
    }

    zivcab::Archive archive;
    qint64 files = 0;
    qint64 bytesIn = 0;
    qint64 bytesStored = 0;
    qint64 lastPlainSize = -1;
    QObject::connect(&archive, &zivcab::Archive::entryCompressed,
                     [&](const zivcab::Entry &, qint64 size, qint64) { lastPlainSize = size; });
    QObject::connect(&archive, &zivcab::Archive::entryOpened, [&](const zivcab::Entry &entry) {
        ++files;
        bytesStored += entry.size();
        const bool compressed = entry.options().testFlag(zivcab::Entry::Compressed);
        bytesIn += compressed && lastPlainSize >= 0 ? lastPlainSize : entry.size();
        lastPlainSize = -1;
    });

    QElapsedTimer timer;
    timer.start();
    try {
        if (!archive.save(QDir(folderPath), archivePath))
            return fail(QStringLiteral("cannot write '%1'").arg(archivePath));
    } catch (const std::exception &error) {
        QFile::remove(archivePath); // a half-written archive must not pass for a good one
        return fail(QString::fromUtf8(error.what()));
    }
    const qint64 total = QFileInfo(archivePath).size();
    out() << QStringLiteral("%1: %2 files, %3 bytes in, %4 bytes stored (%5 bytes archive), %6 ms")
                 .arg(archivePath)
                 .arg(files)
                 .arg(bytesIn)
                 .arg(bytesStored)
                 .arg(total)
                 .arg(timer.elapsed())
          << Qt::endl;
    return 0;
}

struct ListState
{
    const zivcab::Archive &archive;
    int files = 0;
    int folders = 0;
    int damaged = 0;
};

QString flagsText(const zivcab::Entry &entry)
{
    if (entry.isDir())
        return QStringLiteral("dir");
    return entry.options().testFlag(zivcab::Entry::Compressed) ? QStringLiteral("compressed")
                                                               : QStringLiteral("plain");
}

void listEntry(ListState &state, const zivcab::Entry &entry, const QString &path)
{
    if (entry.isDir()) {
        ++state.folders;
        out() << "-\t-\tdir\t-\t" << path << '\n';
        for (const zivcab::Entry &child : entry.children())
            listEntry(state, child, path + QLatin1Char('/') + child.name());
        return;
    }
    ++state.files;
    QCryptographicHash hash(QCryptographicHash::Md5);
    qint64 size = 0;
    QString problem;
    try {
        std::unique_ptr<QIODevice> device(state.archive.makeReadOnlyDevice(entry));
        if (!device) {
            problem = QStringLiteral("cannot be opened");
        } else {
            QByteArray buffer(0x100000, Qt::Uninitialized);
            qint64 read = 0;
            while ((read = device->read(buffer.data(), buffer.size())) > 0) {
                hash.addData(buffer.constData(), int(read));
                size += read;
            }
            if (read < 0)
                problem = device->errorString();
            else if (hash.result() != entry.md5())
                problem = QStringLiteral("content does not match its MD5");
        }
    } catch (const std::exception &error) {
        problem = QString::fromUtf8(error.what());
    }
    out() << size << '\t' << entry.size() << '\t' << flagsText(entry) << '\t'
          << (entry.md5().isNull() ? QStringLiteral("-") : QString::fromLatin1(entry.md5().toHex()))
          << '\t' << path << '\n';
    if (!problem.isEmpty()) {
        ++state.damaged;
        err() << "zivcab-pack: " << path << ": " << problem << Qt::endl;
    }
}

int list(const QString &archivePath)
{
    std::unique_ptr<zivcab::Archive> archive;
    try {
        archive.reset(zivcab::Archive::makeAndLoad(archivePath));
    } catch (const std::exception &error) {
        // The library's own text for a wrong magic says no more than this line does.
        const QString why = QString::fromUtf8(error.what());
        if (why == QLatin1String(zivcab::Archive::notZivcabText))
            return fail(QStringLiteral("'%1' is not a zivcab archive").arg(archivePath));
        return fail(QStringLiteral("'%1' is not a zivcab archive: %2").arg(archivePath, why));
    }
    if (!archive) {
        QFile file(archivePath);
        file.open(QIODevice::ReadOnly);
        return fail(QStringLiteral("cannot open '%1': %2").arg(archivePath, file.errorString()));
    }
    ListState state{*archive};
    out() << "size\tstored\tflags\tmd5\tpath\n";
    const zivcab::Entry root = archive->root();
    if (root.isValid())
        listEntry(state, root, root.name());
    out() << QStringLiteral("%1 files, %2 folders").arg(state.files).arg(state.folders) << Qt::endl;
    if (state.damaged > 0)
        return fail(QStringLiteral("%1 damaged files in '%2'").arg(state.damaged).arg(archivePath));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zivcab-pack"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Packs a folder into a zivcab archive, or lists the entries of one."));
    parser.addHelpOption();
    const QCommandLineOption listOption(QStringLiteral("list"),
                                        QStringLiteral("List the entries of ARCHIVE and check them."));
    parser.addOption(listOption);
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("Folder to pack."));
    parser.addPositionalArgument(QStringLiteral("ARCHIVE"), QStringLiteral("Archive file."));
    if (!parser.parse(app.arguments()))
        return fail(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);

    const QStringList args = parser.positionalArguments();
    if (parser.isSet(listOption)) {
        if (args.size() != 1)
            return fail(QStringLiteral("usage: zivcab-pack --list ARCHIVE"));
        return list(args.first());
    }
    if (args.size() != 2)
        return fail(QStringLiteral("usage: zivcab-pack FOLDER ARCHIVE | zivcab-pack --list ARCHIVE"));
    return pack(args.at(0), args.at(1));
}
