#pragma once

// The archive that the listing benchmarks list: 100,000 entries in 100 folders, folder entries
// included, names of 30 to 40 characters, a few bytes each, written once with QuaZip in
// $ZIP_BENCH_DIR (default: <temporary folder>/zip-bench).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace ListFixture {

constexpr int folderCount = 100;
constexpr int entryCount = 100000; // folder entries included

inline QString benchFolder()
{
    const QByteArray chosen = qgetenv("ZIP_BENCH_DIR");
    return chosen.isEmpty() ? QDir::temp().filePath(QStringLiteral("zip-bench")) : QString::fromLocal8Bit(chosen);
}

inline QString archivePath()
{
    return benchFolder() + QStringLiteral("/list-100k.zip");
}

// The name of entry `n`: the first entry of each folder is the folder itself.
inline QString entryName(int n)
{
    const int perFolder = entryCount / folderCount;
    const int folder = n / perFolder;
    if (n % perFolder == 0)
        return QStringLiteral("assets/folder-%1/").arg(folder, 3, 10, QLatin1Char('0'));
    return QStringLiteral("assets/folder-%1/item-%2.json").arg(folder, 3, 10, QLatin1Char('0')).arg(n, 6, 10, QLatin1Char('0'));
}

// The bytes of entry `n`.
inline QByteArray entryBytes(int n)
{
    return entryName(n).endsWith(QLatin1Char('/')) ? QByteArray() : "{\"n\": " + QByteArray::number(n) + "}\n";
}

inline bool prepare(const QString &archive)
{
    if (QFile::exists(archive))
        return true;
    QDir().mkpath(QFileInfo(archive).absolutePath());
    const QString partial = archive + QStringLiteral(".part");
    QuaZip zip(partial);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (int n = 0; n < entryCount; ++n) {
        const QByteArray bytes = entryBytes(n);
        QuaZipFile file(&zip);
        // Stored: a listing reads only the central directory, and writing stays quick.
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(entryName(n)), nullptr, 0, 0, 0)
            || file.write(bytes) != bytes.size())
            return false;
        file.close();
    }
    zip.close();
    return zip.getZipError() == UNZ_OK && QFile::rename(partial, archive);
}

} // namespace ListFixture
