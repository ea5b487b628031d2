#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

// Zip archives written at test time by Python's zipfile, as other tools write them: names in a code
// page without the UTF-8 flag, other hosts, extra fields, sizes that lie.

// Writes a zip archive with Python's zipfile from a description in JSON: {"entries": [{"name",
// "encoding" ("utf-8" or "cp437"), "flag" (the UTF-8 flag), "host" (of "version made by"),
// "unicodePath" (an Info-ZIP Unicode Path extra field with this name), "unicodePathFor" (the name
// whose CRC that field carries, when not the entry's own), "data" (base64), "recordedSize" (a
// smaller uncompressed size written into the headers), or "fill" and "size" for "size" times the
// character "fill"}]}. No entries: an archive of 22 bytes.
inline const char *pythonZipWriter = R"PY(
import base64, json, struct, sys, zipfile, zlib

class Entry(zipfile.ZipInfo):
    def __init__(self, spec):
        self.stored = spec["name"].encode(spec.get("encoding", "utf-8"))
        super().__init__(self.stored.decode("latin-1"))
        self.create_system = spec.get("host", 3)
        self.utf8 = spec.get("flag", False)
        if "unicodePath" in spec:
            crcName = spec.get("unicodePathFor", spec["name"]).encode(spec.get("encoding", "utf-8"))
            text = spec["unicodePath"].encode("utf-8")
            self.extra = struct.pack("<HHBI", 0x7075, 5 + len(text), 1, zlib.crc32(crcName)) + text

    def _encodeFilenameFlags(self):
        return self.stored, (self.flag_bits | 0x800) if self.utf8 else (self.flag_bits & ~0x800)

spec = json.load(open(sys.argv[1]))
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as archive:
    for entry in spec["entries"]:
        data = entry["fill"].encode() * entry["size"] if "fill" in entry else base64.b64decode(entry.get("data", ""))
        archive.writestr(Entry(entry), data)
data = bytearray(open(sys.argv[2], "rb").read())
for entry in spec["entries"]:
    if "recordedSize" in entry:
        stored = entry["name"].encode(entry.get("encoding", "utf-8"))
        for signature, offset, nameAt in ((b"PK", 22, 30), (b"PK", 24, 46)):
            at = data.find(signature + b"")
            while at >= 0:
                if data[at + nameAt:at + nameAt + len(stored)] == stored:
                    struct.pack_into("<I", data, at + offset, entry["recordedSize"])
                at = data.find(signature, at + 1)
open(sys.argv[2], "wb").write(data)
)PY";

// Debian's own Python where there is one: a version manager's wrapper on the path may take a
// second to start.
inline QString pythonProgram()
{
    const QString system = QStringLiteral("/usr/bin/python3");
    return QFileInfo(system).isExecutable() ? system : QStringLiteral("python3");
}

// One entry of an archive written by pythonZipArchive.
struct PyEntry
{
    QString name;
    QByteArray data;
    QVariantMap form; // further fields of the description: encoding, flag, host, unicodePath, ...
};

inline bool pythonZipArchive(const QString &path, const QList<PyEntry> &entries)
{
    QVariantList list;
    for (const PyEntry &entry : entries) {
        QVariantMap map = entry.form;
        map.insert("name", entry.name);
        if (!map.contains("fill"))
            map.insert("data", QString::fromLatin1(entry.data.toBase64()));
        list << map;
    }
    QTemporaryDir work;
    const QString script = work.filePath("write.py");
    const QString spec = work.filePath("spec.json");
    const auto write = [](const QString &file, const QByteArray &bytes) {
        QFile out(file);
        return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    };
    if (!write(script, pythonZipWriter)
        || !write(spec, QJsonDocument(QJsonObject{{"entries", QJsonArray::fromVariantList(list)}}).toJson()))
        return false;
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(pythonProgram(), {script, spec, path});
    return python.waitForFinished(120000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

Q_DECLARE_METATYPE(QList<PyEntry>)
