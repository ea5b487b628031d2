#pragma once

#include <QByteArray>
#include <QString>

class QuaZip;

// How the program reads and writes the names of zip entries.
//
// The zip format stores a name as bytes: UTF-8 when the entry's general-purpose flag bit 11 is set,
// else the IBM PC code page 437. Many tools ignore that and store their own file system's bytes
// without the flag, whatever host they record: Info-ZIP's zip on Linux, macOS's Archive Utility,
// tools on Windows that write UTF-8 under host 0 (MS-DOS) and this program until it set the flag.
// A stored name is therefore decoded by the first of these rules that applies:
//   1. flag bit 11 set: UTF-8;
//   2. an Info-ZIP Unicode Path extra field (0x7075, version 1) whose CRC-32 matches the stored
//      name: the UTF-8 name it carries - also when the stored name is plain ASCII, which is what
//      Info-ZIP's zip on Windows stores ("___.txt") for a name its code page lacks;
//   3. the bytes are valid UTF-8: UTF-8, from any host. Valid multi-byte UTF-8 practically never
//      arises from code page 437 text: it takes a box-drawing character followed by an accented
//      letter ("Maßää" is the rare name it misreads);
//   4. otherwise code page 437.
// Rule 2 before 3 is Info-ZIP's unzip; rule 3 for every host is where this program parts from it
// (unzip reads names from DOS hosts as code page 437 always).
//
// QuaZip's own calls (finding an entry by name, the file name list, its entry information) read at
// most 256 bytes of a name and hand a codec the name's bytes alone, so they can apply rules 1, 3
// and 4 only; currentName and select read names whole and apply every rule. The program finds and
// lists entries through those two, or through decode.
//
// Archives the program writes set the flag (prepareForWriting), so their names read back by rule 1
// in every tool.
class ZipNames
{
public:
    // Makes QuaZip's own calls on `archive` that read a name decode it by the rules the bytes
    // decide (see above), through the program's one codec for entry names. Applies to names read
    // after this point.
    explicit ZipNames(QuaZip &archive);
    ~ZipNames();
    ZipNames(const ZipNames &) = delete;
    ZipNames &operator=(const ZipNames &) = delete;

    // Decodes one stored name. `flags` is the entry's general-purpose flag, `versionMadeBy` the
    // "version made by" field (no rule depends on it any longer; kept so callers pass what the
    // record holds) and `extra` the entry's extra field from the central directory.
    static QString decode(const QByteArray &stored, quint16 flags, quint16 versionMadeBy, const QByteArray &extra);

    // The name of the current entry of `archive` (open for reading), read whole and decoded as
    // above. Null when the record cannot be read; `code`, when given, receives minizip's code, and
    // `zeroByte` whether the stored bytes hold a zero byte (which decoding would cut the name at).
    static QString currentName(QuaZip &archive, int *code = nullptr, bool *zeroByte = nullptr);

    // Makes the entry named `name` the current entry of `archive` (open for reading), comparing
    // whole names under `cs`. Answers 0, UNZ_END_OF_LIST_OF_FILE when no entry has that name (an
    // empty name included), or minizip's code when the central directory cannot be walked.
    static int select(QuaZip &archive, const QString &name, Qt::CaseSensitivity cs);

    // Makes `archive`, before it is opened for writing, store the names of the entries it adds as
    // UTF-8 with flag bit 11 set. QuaZip fixes the flag for the whole write when it opens the
    // archive, so ASCII names carry it too, which changes nothing for them.
    static void prepareForWriting(QuaZip &archive);
};
