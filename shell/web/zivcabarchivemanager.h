#pragma once

#include "web/archiveaccessmanager.h"

#include <memory>

namespace zivcab {
class Archive;
}

// The web application's archive as a zivcab file. Lookups are case-insensitive and accept "\" as a
// separator. A file that cannot be opened gives a manager without archive (nothing exists); a file
// that is not a zivcab archive makes the constructor throw the library's std::runtime_error.
class ZivCabArchiveManager : public ArchiveAccessManager
{
    Q_OBJECT
public:
    explicit ZivCabArchiveManager(const QString &path, QObject *parent = nullptr);
    ~ZivCabArchiveManager() override;

    // A manager that holds nothing, as for a file that cannot be opened; the caller owns it.
    static ZivCabArchiveManager *withoutArchive();

    bool exists(const QString &path) override;
    // Empty when there is no such file. Content that cannot be read to its end (a damaged page, a
    // file cut short) throws ArchiveException -101 "cannot open file: <path>: <reason>", never part
    // of the file; the library's exceptions from opening the file pass through.
    QByteArray readAll(const QString &path) override;
    // Null when there is no such file; the library's exceptions pass through.
    QIODevice *device(const QString &path) override;

    bool hasArchive() const { return archive != nullptr; }

private:
    ZivCabArchiveManager() = default;

    std::unique_ptr<zivcab::Archive> archive;
};
