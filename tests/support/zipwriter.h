#pragma once

#include <quazip/quacrc32.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <zlib.h>

// One entry of a zip archive a test writes.
struct ZipEntry
{
    QString name;
    QByteArray data;
    bool stored = false; // written without compression
};

// Writes `entries`, in order, into a new zip archive at `path` with QuaZip, enciphered with
// `password` when one is given. False when anything fails.
inline bool writeZipArchive(const QString &path, const QList<ZipEntry> &entries, const char *password = nullptr)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const ZipEntry &entry : entries) {
        QuaZipFile file(&zip);
        QuaCrc32 crc; // an enciphered entry's header needs the CRC before the data
        const int method = entry.stored ? 0 : Z_DEFLATED;
        const int level = entry.stored ? 0 : Z_DEFAULT_COMPRESSION;
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.name), password,
                       password ? quint32(crc.calculate(entry.data)) : 0, method, level))
            return false;
        if (file.write(entry.data) != entry.data.size())
            return false;
        file.close();
        if (file.getZipError() != UNZ_OK)
            return false;
    }
    zip.close();
    return zip.getZipError() == UNZ_OK;
}
