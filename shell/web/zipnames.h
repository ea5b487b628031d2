#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QuaZip;

// How the program reads and writes the names of zip entries.
//
// The zip format stores a name as bytes: UTF-8 when the entry's general-purpose flag bit 11 is set,
// else the IBM PC code page 437. Many tools ignore that and store their own file system's bytes
// without the flag: Info-ZIP's zip on Linux, macOS's Archive Utility and this program until it set
// the flag all wrote UTF-8 names under host "Unix" without it. A stored name is therefore decoded
// by the first of these rules that applies, which is what Info-ZIP's unzip does:
//   1. flag bit 11 set: UTF-8;
//   2. an Info-ZIP Unicode Path extra field (0x7075, version 1) whose CRC-32 matches the stored
//      name: the UTF-8 name it carries (Info-ZIP's zip on Windows stores the code-page name beside it);
//   3. made on MS-DOS/FAT, OS/2 HPFS or Windows NTFS (high byte of "version made by" 0, 6 or 11):
//      code page 437, even where the bytes happen to form valid UTF-8;
//   4. made on any other host (Unix above all) and the bytes are valid UTF-8: UTF-8;
//   5. otherwise code page 437.
// A name whose bytes are all ASCII is taken as it is, without looking for an extra field: reading
// one more record per entry would slow every listing for names no tool on a UTF-8 system writes.
//
// Archives the program writes set the flag (prepareForWriting), so their names read back by rule 1
// in every tool.
class ZipNames
{
public:
    // Makes `archive` decode entry names by the rules above in every QuaZip call that reads a name
    // or finds an entry by name (listing, setCurrentFile, QuaZipFile by name). Applies to names
    // read after this point. The archive uses a codec this object owns: keep the object until the
    // archive is closed - declare it right after the QuaZip.
    explicit ZipNames(QuaZip &archive);
    ~ZipNames();
    ZipNames(const ZipNames &) = delete;
    ZipNames &operator=(const ZipNames &) = delete;

    // Decodes one stored name. `flags` is the entry's general-purpose flag, `versionMadeBy` the
    // "version made by" field and `extra` the entry's extra field from the central directory.
    static QString decode(const QByteArray &stored, quint16 flags, quint16 versionMadeBy, const QByteArray &extra);

    // Makes `archive`, before it is opened for writing, store the names of the entries it adds as
    // UTF-8 with flag bit 11 set. QuaZip fixes the flag for the whole write when it opens the
    // archive, so ASCII names carry it too, which changes nothing for them.
    static void prepareForWriting(QuaZip &archive);

private:
    class Codec;
    std::unique_ptr<Codec> codec;
};
