// Packs a folder into a zip archive whose entry names are relative to the folder, for the
// end-to-end tests' web applications (a folder holding webapp/ gives entries webapp/...).
#include <JlCompress.h>

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        QTextStream(stderr) << "usage: e2e-zip-pack FOLDER ARCHIVE\n";
        return 2;
    }
    QFile::remove(arguments.at(2));
    if (!JlCompress::compressDir(arguments.at(2), arguments.at(1), true)) {
        QTextStream(stderr) << "e2e-zip-pack: cannot pack " << arguments.at(1) << " into " << arguments.at(2) << "\n";
        return 1;
    }
    return 0;
}
