#include "web/ziparchiveaccessmanager.h"

#include "app/constants.h"
#include "app/settingsmanager.h"
#include "bridge/exceptions.h"

#include <QMutexLocker>

#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/unzip.h>

namespace {

// A QuaZipFile that owns the archive handle it reads from, so that every device is independent of
// the manager's shared handle and of other devices.
class OwningZipFile : public QuaZipFile
{
public:
    explicit OwningZipFile(std::unique_ptr<QuaZip> archive)
        : QuaZipFile(archive.get())
        , archive(std::move(archive))
    {
    }

    ~OwningZipFile() override
    {
        // The entry must be closed while its archive handle still exists.
        if (isOpen())
            close();
    }

private:
    std::unique_ptr<QuaZip> archive;
};

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty() && !bytes.isDetached())
        bytes.detach();
    bytes.fill('\0');
}

} // namespace

ZipArchiveAccessManager::ZipArchiveAccessManager(const QString &path, QObject *parent)
    : ZipArchiveAccessManager(path, DeploymentSecrets::load(), nullptr, parent)
{
}

ZipArchiveAccessManager::ZipArchiveAccessManager(const QString &path, const DeploymentSecrets &secrets,
                                                 SettingsManager *settings, QObject *parent)
    : ArchiveAccessManager(parent)
    , zip(std::make_unique<QuaZip>(path))
    , secrets(secrets)
    , settings(settings)
    , caseSensitivity(QuaZip::convertCaseSensitivity(QuaZip::csDefault))
{
    if (!zip->open(QuaZip::mdUnzip))
        throw ArchiveException(zip->getZipError(), QString());
    buildIndex();
}

ZipArchiveAccessManager::~ZipArchiveAccessManager() = default;

void ZipArchiveAccessManager::buildIndex()
{
    for (bool more = zip->goToFirstFile(); more; more = zip->goToNextFile()) {
        unz64_file_pos position;
        if (unzGetFilePos64(zip->getUnzFile(), &position) != UNZ_OK)
            continue;
        // The first of two equal names wins, as a lookup by name finds it first.
        const QString key = indexKey(zip->getCurrentFileName());
        if (!index.contains(key))
            index.insert(key, {position.pos_in_zip_directory, position.num_of_file});
    }
}

QString ZipArchiveAccessManager::indexKey(const QString &path) const
{
    return caseSensitivity == Qt::CaseSensitive ? path : path.toCaseFolded();
}

bool ZipArchiveAccessManager::exists(const QString &path)
{
    QMutexLocker locker(&mutex);
    // An empty name is no entry (QuaZip would take it as "no current file" and succeed).
    return !path.isEmpty() && index.contains(indexKey(path));
}

QByteArray ZipArchiveAccessManager::readAll(const QString &path)
{
    QMutexLocker locker(&mutex);
    if (path.isEmpty() || !index.contains(indexKey(path))) {
        // Let QuaZip look for itself so that the code is the one it reports for this name.
        zip->setCurrentFile(path, QuaZip::csDefault);
        throw ArchiveException(zip->getZipError(), QStringLiteral("file not found: ") + path);
    }
    std::unique_ptr<QIODevice> file(device(path));
    return file->readAll();
}

QIODevice *ZipArchiveAccessManager::device(const QString &path)
{
    using namespace Constants;
    SettingsManager *config = settings ? settings : Singleton<SettingsManager>::instance();
    const bool encrypted = config->get(enumToString(Tag::wrapper), enumToString(Other::encrypted), true).toBool();

    auto handle = std::make_unique<QuaZip>(zip->getZipName());
    const QString failure = QStringLiteral("cannot open file: ") + path;
    if (!handle->open(QuaZip::mdUnzip))
        throw ArchiveException(handle->getZipError(), failure);

    const auto found = path.isEmpty() ? index.constEnd() : index.constFind(indexKey(path));
    bool positioned = false;
    if (found != index.constEnd()) {
        unz64_file_pos position;
        position.pos_in_zip_directory = found->inCentralDirectory;
        position.num_of_file = found->fileNumber;
        positioned = handle->goToFirstFile() && unzGoToFilePos64(handle->getUnzFile(), &position) == UNZ_OK;
    } else {
        positioned = handle->setCurrentFile(path, QuaZip::csDefault) && !path.isEmpty();
    }
    if (!positioned) {
        const int code = handle->getZipError() != UNZ_OK ? handle->getZipError() : UNZ_END_OF_LIST_OF_FILE;
        throw ArchiveException(code, failure);
    }

    auto file = std::make_unique<OwningZipFile>(std::move(handle));
    QByteArray password = encrypted ? secrets.value(QLatin1String(DeploymentSecrets::ZipPassword)) : QByteArray();
    const bool opened = file->open(QIODevice::ReadOnly, nullptr, nullptr, false,
                                   password.isEmpty() ? nullptr : password.constData());
    wipe(password);
    if (!opened)
        throw ArchiveException(file->getZipError(), failure);
    return file.release();
}
