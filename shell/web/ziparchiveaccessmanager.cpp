#include "web/ziparchiveaccessmanager.h"

#include "app/constants.h"
#include "app/settingsmanager.h"
#include "bridge/exceptions.h"
#include "web/zipentrydevice.h"

#include <QFile>
#include <QMutexLocker>

#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/unzip.h>

#include <zlib.h>

// QuaZip ships the classic zip cipher's key schedule only as static helpers in this header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wregister"
#include <quazip/minizip_crypt.h>
#pragma GCC diagnostic pop

namespace {

// A QuaZipFile that owns the archive file and handle it reads from, so that every device is
// independent of the manager's shared handle and of other devices.
class OwningZipFile : public QuaZipFile
{
public:
    OwningZipFile(std::unique_ptr<QFile> file, std::unique_ptr<QuaZip> archive, std::unique_ptr<ZipNames> names)
        : QuaZipFile(archive.get())
        , file(std::move(file))
        , archive(std::move(archive))
        , names(std::move(names))
    {
    }

    ~OwningZipFile() override
    {
        // The entry must be closed while its archive handle still exists. QuaZipFile stays open
        // when closing reports an error (a failed CRC); the base destructor would then close it
        // again through the archive handle, which is gone by then.
        if (isOpen())
            close();
        if (isOpen())
            QIODevice::close();
    }

private:
    // In the order they are made; they go in the reverse one.
    std::unique_ptr<QFile> file;
    std::unique_ptr<QuaZip> archive;
    std::unique_ptr<ZipNames> names;
};

// Where the stored bytes of the current entry of `archive` begin in the archive file: past its
// local header, whose name and extra field may differ in length from the central directory's.
qint64 storedDataOffset(QuaZip *archive)
{
    QuaZipFile raw(archive);
    int method = 0;
    int level = 0;
    if (!raw.open(QIODevice::ReadOnly, &method, &level, true, nullptr))
        return -1;
    const qint64 offset = qint64(unzGetCurrentFileZStreamPos64(archive->getUnzFile()));
    raw.close();
    return offset > 0 ? offset : -1;
}

// minizip does not check a password when it opens an entry: a wrong one yields an entry that
// reads as nothing or as garbage. The cipher's 12-byte header ends with a check byte - the high
// byte of the CRC or, for entries written with a data descriptor, of the DOS time; writers differ
// in which they use, so either is accepted (leaving the CRC check at the end of a read as the
// last word).
bool passwordMatches(QuaZip *archive, const unz_file_info64 &info, const QByteArray &password)
{
    constexpr int headerSize = 12;
    QuaZipFile raw(archive);
    int method = 0;
    int level = 0;
    if (!raw.open(QIODevice::ReadOnly, &method, &level, true, nullptr))
        return false;
    char header[headerSize];
    const bool complete = raw.read(header, headerSize) == headerSize;
    raw.close();
    if (!complete)
        return false;

    const z_crc_t *table = get_crc_table();
    unsigned long keys[3];
    init_keys(password.constData(), keys, table);
    int c = 0;
    for (char byte : header) {
        c = static_cast<unsigned char>(byte);
        zdecode(keys, table, c);
    }
    std::fill(std::begin(keys), std::end(keys), 0UL);
    const int check = c & 0xff;
    return check == int((info.crc >> 24) & 0xff) || check == int((info.dosDate >> 8) & 0xff);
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
    , names(std::make_unique<ZipNames>(*zip))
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
    // QuaZip opens an archive whose central directory cannot be read (an entry's name running past
    // its end, say): every entry from the damaged one on would then silently be missing. The whole
    // directory must read, entry by entry, as many entries as the archive says it holds.
    const int count = zip->getEntriesCount();
    int read = 0;
    int code = UNZ_OK;
    for (bool more = count > 0 && zip->goToFirstFile(); more; more = zip->goToNextFile()) {
        // Read whole: QuaZip's own name reading stops at 256 bytes.
        const QString name = ZipNames::currentName(*zip, &code);
        unz64_file_pos position;
        if (code == UNZ_OK)
            code = unzGetFilePos64(zip->getUnzFile(), &position);
        if (code != UNZ_OK)
            break;
        ++read;
        // The first of two equal names wins, as a lookup by name finds it first.
        const QString key = indexKey(name);
        if (!index.contains(key))
            index.insert(key, {position.pos_in_zip_directory, position.num_of_file});
    }
    if (code == UNZ_OK)
        code = zip->getZipError();
    if (code != UNZ_OK || read != count) {
        throw ArchiveException(code != UNZ_OK ? code : UNZ_BADZIPFILE,
                               QStringLiteral("The central directory of zip archive '%1' is damaged: "
                                              "entry %2 of %3 cannot be read")
                                   .arg(zip->getZipName())
                                   .arg(read + 1)
                                   .arg(count));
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
    std::unique_ptr<QuaZipFile> file(openShared(path));
    QByteArray bytes = file->readAll();
    // A damaged entry reads short or fails its CRC when closed; never hand out part of a file.
    const qint64 expected = file->usize();
    file->close();
    const int error = file->getZipError();
    if (file->isOpen())
        file->QIODevice::close();
    if (error != UNZ_OK || (expected >= 0 && bytes.size() != expected))
        throw ArchiveException(error != UNZ_OK ? error : UNZ_CRCERROR, QStringLiteral("cannot open file: ") + path);
    return bytes;
}

QIODevice *ZipArchiveAccessManager::device(const QString &path)
{
    const QString failure = QStringLiteral("cannot open file: ") + path;
    // One open file serves the central directory and the entry's bytes, so that both come from the
    // same archive even if another file takes its name meanwhile.
    auto file = std::make_unique<QFile>(zip->getZipName());
    auto handle = std::make_unique<QuaZip>(file.get());
    handle->setAutoClose(false);
    auto handleNames = std::make_unique<ZipNames>(*handle);
    if (!handle->open(QuaZip::mdUnzip))
        throw ArchiveException(handle->getZipError(), failure);
    goToEntry(handle.get(), path);

    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(handle->getUnzFile(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        throw ArchiveException(UNZ_BADZIPFILE, failure);
    const bool enciphered = info.flag & 1;
    const auto size = qint64(info.uncompressed_size);

    if (info.compression_method == 0 && !enciphered && info.compressed_size == info.uncompressed_size) {
        const qint64 offset = storedDataOffset(handle.get());
        if (offset < 0)
            throw ArchiveException(handle->getZipError() != UNZ_OK ? handle->getZipError() : UNZ_BADZIPFILE, failure);
        handle->close();
        handleNames.reset();
        handle.reset();
        auto device = std::make_unique<ZipEntryDevice>(std::move(file), offset, size, quint32(info.crc));
        if (!device->open(QIODevice::ReadOnly))
            throw ArchiveException(UNZ_ERRNO, failure);
        return device.release();
    }

    auto entry = std::make_unique<OwningZipFile>(std::move(file), std::move(handle), std::move(handleNames));
    openCurrentEntry(entry.get(), path);
    // Opening the entry again needs what the first opening found: the password, only for an
    // enciphered entry, kept masked as the manager keeps it.
    ZipEntryDevice::Restart restart = [kept = enciphered ? secrets : DeploymentSecrets(), enciphered](QuaZipFile &again) {
        QByteArray password = enciphered ? kept.value(QLatin1String(DeploymentSecrets::ZipPassword)) : QByteArray();
        const bool opened = again.open(QIODevice::ReadOnly, nullptr, nullptr, false,
                                       password.isEmpty() ? nullptr : password.constData());
        DeploymentSecrets::wipe(password);
        return opened;
    };
    auto device = std::make_unique<ZipEntryDevice>(std::move(entry), std::move(restart), size);
    if (!device->open(QIODevice::ReadOnly))
        throw ArchiveException(UNZ_ERRNO, failure);
    return device.release();
}

QuaZipFile *ZipArchiveAccessManager::openShared(const QString &path)
{
    goToEntry(zip.get(), path);
    auto file = std::make_unique<QuaZipFile>(zip.get());
    openCurrentEntry(file.get(), path);
    return file.release();
}

void ZipArchiveAccessManager::goToEntry(QuaZip *archive, const QString &path) const
{
    const auto found = path.isEmpty() ? index.constEnd() : index.constFind(indexKey(path));
    bool positioned = false;
    int code = UNZ_OK;
    if (found != index.constEnd()) {
        // goToFirstFile marks the handle as having a current file; the stored position then
        // moves it straight to the entry without a scan.
        unz64_file_pos position;
        position.pos_in_zip_directory = found->inCentralDirectory;
        position.num_of_file = found->fileNumber;
        positioned = archive->goToFirstFile();
        code = positioned ? unzGoToFilePos64(archive->getUnzFile(), &position) : archive->getZipError();
        positioned = positioned && code == UNZ_OK;
        // An indexed entry that cannot be reached on this handle is a damaged archive, never "no error".
        if (!positioned && code == UNZ_OK)
            code = UNZ_BADZIPFILE;
    } else {
        // A name the archive does not hold keeps the code QuaZip reports for it, as opening the
        // entry by name would (no error code: the failure is the exception itself).
        positioned = !path.isEmpty() && archive->setCurrentFile(path, QuaZip::csDefault);
        code = archive->getZipError();
    }
    if (!positioned)
        throw ArchiveException(code, QStringLiteral("cannot open file: ") + path);
}

// Why the enciphered current entry of `archive` cannot be deciphered, naming the setting or the
// secret to change (never the password); empty when it can, `password` then holding the password.
QString ZipArchiveAccessManager::cipherProblemOfCurrent(QuaZip *archive, const unz_file_info64 &info,
                                                        QByteArray &password) const
{
    using namespace Constants;
    SettingsManager *config = settings ? settings : Singleton<SettingsManager>::instance();
    if (!config->get(enumToString(Tag::wrapper), enumToString(Other::encrypted), true).toBool())
        return QStringLiteral("the entry is enciphered, but the setting encrypted in the group [wrapper] of "
                              "zivshell.config is false; set encrypted=true and give the zip password as the "
                              "deployment secret zipPassword");
    password = secrets.value(QLatin1String(DeploymentSecrets::ZipPassword));
    if (password.isEmpty())
        return QStringLiteral("the entry is enciphered and no zip password is given; give it as the deployment "
                              "secret zipPassword (XNB_ZIP_PASSWORD or the secrets file)");
    if (!passwordMatches(archive, info, password))
        return QStringLiteral("the entry is enciphered and the zip password given (zipPassword) does not fit it");
    return QString();
}

QString ZipArchiveAccessManager::cipherProblem(const QString &path)
{
    QMutexLocker locker(&mutex);
    try {
        goToEntry(zip.get(), path);
    } catch (const ArchiveException &) {
        return QString();
    }
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip->getUnzFile(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK
        || !(info.flag & 1))
        return QString();
    QByteArray password;
    const QString why = cipherProblemOfCurrent(zip.get(), info, password);
    DeploymentSecrets::wipe(password);
    return why;
}

void ZipArchiveAccessManager::openCurrentEntry(QuaZipFile *file, const QString &path)
{
    using namespace Constants;
    const QString failure = QStringLiteral("cannot open file: ") + path;
    QuaZip *archive = file->getZip();

    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive->getUnzFile(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        throw ArchiveException(UNZ_BADZIPFILE, failure);

    // The password goes only to entries that are enciphered: minizip would otherwise decipher
    // plain data into garbage.
    QByteArray password;
    if (info.flag & 1) {
        const QString why = cipherProblemOfCurrent(archive, info, password);
        if (!why.isEmpty()) {
            DeploymentSecrets::wipe(password);
            throw ArchiveException(UNZ_PARAMERROR, failure + QStringLiteral(": ") + why);
        }
    }

    const bool opened = file->open(QIODevice::ReadOnly, nullptr, nullptr, false,
                                   password.isEmpty() ? nullptr : password.constData());
    DeploymentSecrets::wipe(password);
    if (!opened)
        throw ArchiveException(file->getZipError(), failure);
}
