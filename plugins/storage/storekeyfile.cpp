/*
 * Settles the store key and shift that every run reading a database must share. resolve() takes
 * the deployment's values first; when either is absent, loadOrCreate() reads the per-user key file
 * or writes a new random one, and the missing half comes from that file. A key file that exists is
 * only read and never rewritten, though its permissions are narrowed to the owner when others may
 * read it. Each failure ends in nullopt, which leaves the store closed.
 */
#include "storage/storekeyfile.h"

#include "storage/storagelog.h"

#include "platform/regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// A key file is a few lines; anything much longer is not one.
constexpr qint64 MaxFileSize = 4096;

// Takes decimal, or hexadecimal after "0x" or "0X", once surrounding whitespace is trimmed: "
// 42\n" gives 42 and "0x1F" gives 31, while "0x", "abc" or a decimal past 64 bits give nullopt.
std::optional<quint64> parseNumber(const QByteArray &text)
{
    const QByteArray trimmed = text.trimmed();
    bool ok = false;
    quint64 value = 0;
    if (trimmed.startsWith("0x") || trimmed.startsWith("0X")) {
        const QByteArray digits = trimmed.mid(2);
        // At most 16 hex digits, so a 17-digit value such as "0x00000000000000001" is refused even
        // with leading zeros.
        if (digits.isEmpty() || digits.size() > 16)
            return std::nullopt;
        value = digits.toULongLong(&ok, 16);
    } else {
        value = trimmed.toULongLong(&ok, 10);
    }
    if (!ok)
        return std::nullopt;
    return value;
}

// Lines without '=' (such as the written comment line) are skipped. A later line of the same name
// overrides an earlier one, and a malformed value leaves that half empty, so the whole file counts
// as damaged.
std::optional<StoreKey> parseFile(const QByteArray &content)
{
    std::optional<quint64> key;
    std::optional<quint16> shift;
    for (const QByteArray &line : content.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray name = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1);
        if (name == "key")
            key = StoreKeyFile::parseKey(value);
        else if (name == "shift")
            shift = StoreKeyFile::parseShift(value);
    }
    if (!key || !shift)
        return std::nullopt;
    return StoreKey{*key, *shift};
}

QByteArray fileContent(const StoreKey &storeKey)
{
    // The key is written as exactly 16 zero-padded hex digits, the most parseNumber() accepts: key
    // 255 becomes "key=0x00000000000000ff".
    return QByteArray("# Key of this user's local databases. Without it their values cannot be read.\n")
           + "key=0x" + QByteArray::number(storeKey.key, 16).rightJustified(16, '0') + '\n'
           + "shift=" + QByteArray::number(storeKey.shift) + '\n';
}

StoreKey randomKey()
{
    // bounded(1, 64) yields 1 to 63, so a new shift is never 0, which parseShift() would refuse on
    // the next run.
    QRandomGenerator *random = QRandomGenerator::system();
    // A small shift keeps ordinary keys within the Basic Multilingual Plane's ordinary
    // characters; any value from 1 up works.
    return StoreKey{random->generate64(), quint16(random->bounded(1, 64))};
}

// Restricts the open key file to its owner when others may read it. Done on the open descriptor,
// so that it can only ever touch the file that was read.
void restrictToOwner(QFile &file, const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat info;
    // Nothing changes when fstat fails or no group or other bit is set; otherwise the mode becomes
    // owner read and write only.
    if (::fstat(file.handle(), &info) != 0 || (info.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return;
    qCWarning(lcStorage) << "The local storage key file was readable by others; restricting" << path;
    ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
#else
    // Here any permission beyond the owner's and user's read and write counts as readable by
    // others.
    if (file.permissions() & ~(OwnerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser)) {
        qCWarning(lcStorage) << "The local storage key file was readable by others; restricting" << path;
        QFile::setPermissions(path, OwnerOnly);
    }
#endif
}

std::optional<StoreKey> readKeyFile(const QString &path)
{
    QFile file;
    QString error;
    if (!RegularFile::open(file, path, QIODevice::ReadOnly, RegularFile::Links::Refuse, &error)) {
        qCCritical(lcStorage).noquote() << "Cannot read the local storage key file" << path << ":"
                                        << error << "- it is left as it is";
        return std::nullopt;
    }
    restrictToOwner(file, path);
    // Reading one byte past MaxFileSize tells an oversized file apart: 4097 bytes read means
    // damaged.
    const QByteArray content = file.read(MaxFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        qCCritical(lcStorage).noquote() << "Cannot read the local storage key file" << path << ":"
                                        << file.errorString() << "- it is left as it is";
        return std::nullopt;
    }
    const std::optional<StoreKey> storeKey =
        content.size() > MaxFileSize ? std::nullopt : parseFile(content);
    // The file stays untouched on every failure, so a damaged key file is never replaced by a new
    // key, under which the existing values could not be read.
    if (!storeKey)
        qCCritical(lcStorage) << "The local storage key file is damaged; it is left as it is"
                              << path;
    return storeKey;
}

// Whether something, whatever it is, lies at path: a dangling symbolic link counts.
bool occupied(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

std::optional<quint64> StoreKeyFile::parseKey(const QByteArray &text)
{
    return parseNumber(text);
}

std::optional<quint16> StoreKeyFile::parseShift(const QByteArray &text)
{
    const std::optional<quint64> value = parseNumber(text);
    // Shift 0 and anything above 65535, such as "70000", are refused.
    if (!value || *value < 1 || *value > 0xffff)
        return std::nullopt;
    return quint16(*value);
}

std::optional<StoreKey> StoreKeyFile::loadOrCreate(const QString &folder)
{
    const QString path = QDir(folder).filePath(QLatin1String(FileName));
    // Anything at the path, even a dangling link, is read rather than replaced, so reading then
    // fails instead of a new key being made.
    if (occupied(path))
        return readKeyFile(path);

    if (!QDir().mkpath(folder)) {
        qCCritical(lcStorage) << "Cannot create the folder of the local storage key" << folder;
        return std::nullopt;
    }
    // Written whole under a temporary name (created owner-only) and then moved into place
    // without replacing: a key file that exists is never overwritten, whoever made it first.
    QTemporaryFile file(QDir(folder).filePath(QLatin1String(FileName) + QLatin1String(".XXXXXX")));
    if (!file.open()) {
        qCCritical(lcStorage) << "Cannot create the local storage key file in" << folder
                               << file.errorString();
        return std::nullopt;
    }
    file.setPermissions(OwnerOnly);
    const StoreKey storeKey = randomKey();
    const QByteArray content = fileContent(storeKey);
    // On a short write or failed flush the temporary file is still auto-removed when it goes out
    // of scope.
    if (file.write(content) != content.size() || !file.flush()) {
        qCCritical(lcStorage) << "Cannot write the local storage key file in" << folder
                               << file.errorString();
        return std::nullopt;
    }
#ifdef Q_OS_UNIX
    ::fsync(file.handle());
#endif
    if (!file.rename(path)) {
        // The rename fails when another run placed its key file first; that file is read instead,
        // so both runs end up with the same key.
        if (occupied(path))
            return readKeyFile(path);
        qCCritical(lcStorage) << "Cannot create the local storage key file" << path
                               << file.errorString();
        return std::nullopt;
    }
    // The file now lives under the final name; without this the QTemporaryFile destructor would
    // delete it.
    file.setAutoRemove(false);
    qCInfo(lcStorage) << "Created the local storage key file" << path;
    return storeKey;
}

std::optional<StoreKey> StoreKeyFile::resolve(const std::optional<QByteArray> &deploymentKey,
                                              const std::optional<QByteArray> &deploymentShift,
                                              const QString &folder)
{
    std::optional<quint64> key;
    std::optional<quint16> shift;
    if (deploymentKey) {
        key = parseKey(*deploymentKey);
        // A malformed deployment value stops at once instead of falling back to the key file.
        if (!key) {
            qCCritical(lcStorage, "The deployment's store key is malformed; the local store stays closed.");
            return std::nullopt;
        }
    }
    if (deploymentShift) {
        shift = parseShift(*deploymentShift);
        if (!shift) {
            qCCritical(lcStorage, "The deployment's store key shift is malformed; the local store stays closed.");
            return std::nullopt;
        }
    }
    // With both deployment values given, the key file is neither read nor created.
    if (key && shift)
        return StoreKey{*key, *shift};

    const std::optional<StoreKey> own = loadOrCreate(folder);
    if (!own) {
        qCCritical(lcStorage, "No local storage key that later runs would find again; the local "
                              "store stays closed.");
        return std::nullopt;
    }
    // With only a deployment shift of 5, the key comes from the file and the shift is 5.
    return StoreKey{key.value_or(own->key), shift.value_or(own->shift)};
}

QString StoreKeyFile::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}
