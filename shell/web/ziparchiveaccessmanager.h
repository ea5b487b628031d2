#pragma once

#include "app/deploymentsecrets.h"
#include "web/archiveaccessmanager.h"
#include "web/zipnames.h"

#include <QHash>
#include <QMutex>

#include <quazip/quazip.h>

#include <memory>

class QuaZipFile;
class SettingsManager;

// The web application's archive as a zip file, read through QuaZip.
// `exists` and `readAll` share one open QuaZip under a mutex; `device` opens an independent handle
// without the lock, and the device it gives can seek (media elements ask for ranges). An index of the central directory, made once, finds entries without a scan.
// Enciphered entries are opened with the deployment's zip password (see DeploymentSecrets) unless
// the setting "encrypted" of group "wrapper" is false; a missing or wrong password fails the open.
// Lookups are case-sensitive where QuaZip's platform default is (here), and an empty path is no
// entry. Entry names are decoded as ZipNames describes, on the shared handle and on every device.
// Throws ArchiveException from the constructor (archive cannot be opened: empty message; a central
// directory that does not read completely: QuaZip's code and a message naming the archive), from
// `device` and `readAll` ("cannot open file: <path>": entry missing, content damaged; for a
// password missing or wrong, or "encrypted" false, a cause follows: see cipherProblem - `readAll` never returns part of an entry) and from `readAll` ("file not found:
// <path>" for a path the archive does not hold).
class ZipArchiveAccessManager : public ArchiveAccessManager
{
    Q_OBJECT
public:
    // Uses the deployment's secrets and the settings single instance.
    explicit ZipArchiveAccessManager(const QString &path, QObject *parent = nullptr);
    // `settings` is not owned and must outlive the manager; null means the settings single instance.
    ZipArchiveAccessManager(const QString &path, const DeploymentSecrets &secrets,
                            SettingsManager *settings, QObject *parent = nullptr);
    ~ZipArchiveAccessManager() override;

    bool exists(const QString &path) override;
    QByteArray readAll(const QString &path) override;
    // The device can seek (a ZipEntryDevice) and reads through a handle of its own on the archive
    // file, opened anew.
    QIODevice *device(const QString &path) override;
    // Why the entry `path` is enciphered and cannot be deciphered with the deployment's password
    // and settings (the text `device` and `readAll` add to "cannot open file: <path>: "); empty
    // when it can, or when it is not enciphered or not there.
    QString cipherProblem(const QString &path);

protected:
    // The entry on the shared handle, open for reading; only with `mutex` held. Caller owns it.
    virtual QuaZipFile *openShared(const QString &path);

private:
    void buildIndex();
    void goToEntry(QuaZip *archive, const QString &path) const;
    void openCurrentEntry(QuaZipFile *file, const QString &path);
    QString cipherProblemOfCurrent(QuaZip *archive, const unz_file_info64 &info, QByteArray &password) const;
    QString indexKey(const QString &path) const;

    std::unique_ptr<QuaZip> zip;
    // Decodes the names of `zip`; made with it, and gone before it.
    std::unique_ptr<ZipNames> names;
    QMutex mutex;
    DeploymentSecrets secrets;
    SettingsManager *settings = nullptr;
    Qt::CaseSensitivity caseSensitivity = Qt::CaseSensitive;
    // Where each entry sits in the central directory, so that opening one needs no scan.
    // Written in the constructor only.
    struct EntryPosition
    {
        quint64 inCentralDirectory;
        quint64 fileNumber;
    };
    QHash<QString, EntryPosition> index;
};
