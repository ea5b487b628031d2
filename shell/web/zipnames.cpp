#include "web/zipnames.h"

#include <QTextCodec>
#include <QtEndian>

#include <quazip/quazip.h>
#include <quazip/unzip.h>

#include <zlib.h>

namespace {

constexpr quint16 utf8Flag = 0x0800;
constexpr quint16 unicodePathTag = 0x7075;

// Code page 437 above ASCII; written out so that reading a name never depends on which codecs the
// Qt build carries.
constexpr ushort cp437High[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7,
    0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec, 0x00c4, 0x00c5,
    0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9,
    0x00ff, 0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192,
    0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba,
    0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510,
    0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b,
    0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
    0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4,
    0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229,
    0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248,
    0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0,
};

bool isAscii(const char *bytes, int length)
{
    for (int i = 0; i < length; ++i) {
        if (quint8(bytes[i]) >= 0x80)
            return false;
    }
    return true;
}

QString fromCp437(const char *bytes, int length)
{
    QString text(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i) {
        const quint8 byte = quint8(bytes[i]);
        text[i] = QChar(byte < 0x80 ? ushort(byte) : cp437High[byte - 0x80]);
    }
    return text;
}

// The text of `bytes` when they are valid UTF-8; a null string otherwise.
QString validUtf8(const char *bytes, int length)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = QTextCodec::codecForMib(106)->toUnicode(bytes, length, &state);
    return state.invalidChars == 0 && state.remainingChars == 0 ? text : QString();
}

// The name an Info-ZIP Unicode Path extra field carries for `stored`; a null string when `extra`
// holds none, or one written for another name (a tool renamed the entry without updating it).
QString unicodePath(const QByteArray &stored, const QByteArray &extra)
{
    const auto *data = reinterpret_cast<const uchar *>(extra.constData());
    int at = 0;
    while (at + 4 <= extra.size()) {
        const quint16 tag = qFromLittleEndian<quint16>(data + at);
        const int size = qFromLittleEndian<quint16>(data + at + 2);
        at += 4;
        if (size > extra.size() - at)
            break;
        if (tag == unicodePathTag && size >= 5 && data[at] == 1) {
            const quint32 nameCrc = qFromLittleEndian<quint32>(data + at + 1);
            const auto *name = reinterpret_cast<const Bytef *>(stored.constData());
            if (nameCrc == quint32(crc32(crc32(0, nullptr, 0), name, uInt(stored.size()))))
                return validUtf8(extra.constData() + at + 5, size - 5);
        }
        at += size;
    }
    return QString();
}

// One record's name and extra field as they are stored, and its fixed fields. Most records fit the
// stack buffers, so reading one costs minizip a single call.
struct Record
{
    unz_file_info64 info;
    QByteArray name;
    QByteArray extra;
};

// Answers minizip's code.
int readCurrentRecord(QuaZip &archive, Record &record)
{
    const unzFile handle = archive.getUnzFile();
    if (!handle)
        return UNZ_PARAMERROR;
    char name[512];
    char extra[1024];
    const int code = unzGetCurrentFileInfo64(handle, &record.info, name, sizeof name, extra, sizeof extra, nullptr, 0);
    if (code != UNZ_OK)
        return code;
    const int nameSize = int(record.info.size_filename);
    const int extraSize = int(record.info.size_file_extra);
    if (nameSize <= int(sizeof name) && extraSize <= int(sizeof extra)) {
        record.name = QByteArray(name, nameSize);
        record.extra = QByteArray(extra, extraSize);
        return UNZ_OK;
    }
    record.name = QByteArray(nameSize, Qt::Uninitialized);
    record.extra = QByteArray(extraSize, Qt::Uninitialized);
    return unzGetCurrentFileInfo64(handle, nullptr, record.name.data(), uLong(nameSize), record.extra.data(),
                                   uLong(extraSize), nullptr, 0);
}

// QuaZip decodes every name it reads through its archive's file-name codec, with the name's bytes
// only, after it has taken a name with the UTF-8 flag as UTF-8 itself: this codec gives the rest
// of the rule that the bytes alone decide. Names it writes are UTF-8.
//
// There is one such codec for the whole program, made while the program loads and never deleted.
// Qt keeps every codec in one list that any thread may walk (QTextCodec::codecForName) and calls
// each codec's virtual name() there; a codec deleted - or still being constructed - while another
// thread walks the list is a call into a half-made object ("pure virtual method called"). Qt's
// documentation says codecs are never deleted.
class EntryNameCodec : public QTextCodec
{
public:
    QByteArray name() const override { return QByteArrayLiteral("x-xnb-zip-entry-names"); }
    int mibEnum() const override { return -437; }

protected:
    QString convertToUnicode(const char *in, int length, ConverterState *) const override
    {
        return ZipNames::decode(QByteArray::fromRawData(in, length), 0, 0, QByteArray());
    }

    QByteArray convertFromUnicode(const QChar *in, int length, ConverterState *) const override
    {
        return QString::fromRawData(in, length).toUtf8();
    }
};

QTextCodec *entryNameCodec()
{
    static QTextCodec *const codec = new EntryNameCodec; // never deleted: see above
    return codec;
}

// Made before main() runs, so before any thread of the program looks a codec up.
void makeEntryNameCodec()
{
    entryNameCodec();
}

Q_CONSTRUCTOR_FUNCTION(makeEntryNameCodec)

} // namespace

ZipNames::ZipNames(QuaZip &archive)
{
    archive.setFileNameCodec(entryNameCodec());
}

ZipNames::~ZipNames() = default;

QString ZipNames::decode(const QByteArray &stored, quint16 flags, quint16, const QByteArray &extra)
{
    if (flags & utf8Flag)
        return QString::fromUtf8(stored);
    const QString unicode = unicodePath(stored, extra);
    if (!unicode.isNull())
        return unicode;
    if (isAscii(stored.constData(), stored.size()))
        return QString::fromLatin1(stored);
    const QString utf8 = validUtf8(stored.constData(), stored.size());
    if (!utf8.isNull())
        return utf8;
    return fromCp437(stored.constData(), stored.size());
}

QString ZipNames::currentName(QuaZip &archive, int *code, bool *zeroByte)
{
    Record record;
    const int read = readCurrentRecord(archive, record);
    if (code)
        *code = read;
    if (read != UNZ_OK)
        return QString();
    if (zeroByte)
        *zeroByte = record.name.contains('\0');
    return decode(record.name, quint16(record.info.flag), quint16(record.info.version), record.extra);
}

int ZipNames::select(QuaZip &archive, const QString &name, Qt::CaseSensitivity cs)
{
    if (name.isEmpty())
        return UNZ_END_OF_LIST_OF_FILE;
    Record record;
    for (bool more = archive.goToFirstFile(); more; more = archive.goToNextFile()) {
        if (const int code = readCurrentRecord(archive, record))
            return code;
        const QString current = decode(record.name, quint16(record.info.flag), quint16(record.info.version), record.extra);
        if (current.compare(name, cs) == 0)
            return UNZ_OK;
    }
    // The walk ends at the last entry (no code) or where the directory cannot be read.
    return archive.getZipError() != UNZ_OK ? archive.getZipError() : UNZ_END_OF_LIST_OF_FILE;
}

void ZipNames::prepareForWriting(QuaZip &archive)
{
    archive.setUtf8Enabled(true);
    archive.setFileNameCodec(QTextCodec::codecForMib(106));
}
