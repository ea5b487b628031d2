// Packs a folder into a zip archive whose entry names are relative to the folder, for the
// end-to-end tests' web applications (a folder holding webapp/ gives entries webapp/...).
//   e2e-zip-pack FOLDER ARCHIVE [DAMAGED-ENTRY]
// With a third argument, that entry's local header is spoiled after packing: the archive's
// directory still lists it, but it cannot be opened.
#include <JlCompress.h>

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3 && arguments.size() != 4) {
        QTextStream(stderr) << "usage: e2e-zip-pack FOLDER ARCHIVE [DAMAGED-ENTRY]\n";
        return 2;
    }
    QFile::remove(arguments.at(2));
    if (!JlCompress::compressDir(arguments.at(2), arguments.at(1), true)) {
        QTextStream(stderr) << "e2e-zip-pack: cannot pack " << arguments.at(1) << " into " << arguments.at(2) << "\n";
        return 1;
    }
    if (arguments.size() == 4) {
        QFile file(arguments.at(2));
        if (!file.open(QIODevice::ReadWrite))
            return 1;
        QByteArray data = file.readAll();
        const QByteArray name = arguments.at(3).toUtf8();
        const QByteArray signature("PK\x03\x04", 4);
        // The entry name follows the 30-byte local header.
        int at = data.indexOf(signature);
        while (at >= 0 && data.mid(at + 30, name.size()) != name)
            at = data.indexOf(signature, at + 1);
        if (at < 0) {
            QTextStream(stderr) << "e2e-zip-pack: no entry " << arguments.at(3) << "\n";
            return 1;
        }
        data.replace(at, 4, "XXXX");
        if (!file.seek(0) || file.write(data) != data.size())
            return 1;
    }
    return 0;
}
