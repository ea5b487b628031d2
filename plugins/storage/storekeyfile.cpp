#include "storage/storekeyfile.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

Q_DECLARE_LOGGING_CATEGORY(lcStoreKey)
Q_LOGGING_CATEGORY(lcStoreKey, "plugins.storage")

namespace {

constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::optional<quint64> parseNumber(const QByteArray &text)
{
    const QByteArray trimmed = text.trimmed();
    bool ok = false;
    quint64 value = 0;
    if (trimmed.startsWith("0x") || trimmed.startsWith("0X")) {
        const QByteArray digits = trimmed.mid(2);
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
    return QByteArray("# Key of this user's local databases. Without it their values cannot be read.\n")
           + "key=0x" + QByteArray::number(storeKey.key, 16).rightJustified(16, '0') + '\n'
           + "shift=" + QByteArray::number(storeKey.shift) + '\n';
}

StoreKey randomKey()
{
    QRandomGenerator *random = QRandomGenerator::system();
    // A small shift keeps ordinary keys within the Basic Multilingual Plane's ordinary
    // characters; any value from 1 up works.
    return StoreKey{random->generate64(), quint16(random->bounded(1, 64))};
}

std::optional<StoreKey> readKeyFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCCritical(lcStoreKey) << "Cannot read the local storage key file" << path
                               << file.errorString();
        return std::nullopt;
    }
    if (file.permissions() & ~(OwnerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser)) {
        qCWarning(lcStoreKey) << "The local storage key file was readable by others; restricting"
                              << path;
        file.setPermissions(OwnerOnly);
    }
    const std::optional<StoreKey> storeKey = parseFile(file.readAll());
    if (!storeKey)
        qCCritical(lcStoreKey) << "The local storage key file is damaged; it is left as it is"
                               << path;
    return storeKey;
}

} // namespace

std::optional<quint64> StoreKeyFile::parseKey(const QByteArray &text)
{
    return parseNumber(text);
}

std::optional<quint16> StoreKeyFile::parseShift(const QByteArray &text)
{
    const std::optional<quint64> value = parseNumber(text);
    if (!value || *value < 1 || *value > 0xffff)
        return std::nullopt;
    return quint16(*value);
}

std::optional<StoreKey> StoreKeyFile::loadOrCreate(const QString &folder)
{
    const QString path = QDir(folder).filePath(QLatin1String(FileName));
    if (QFile::exists(path))
        return readKeyFile(path);

    if (!QDir().mkpath(folder)) {
        qCCritical(lcStoreKey) << "Cannot create the folder of the local storage key" << folder;
        return std::nullopt;
    }
    // Written whole under a temporary name (created owner-only) and then moved into place
    // without replacing: a key file that exists is never overwritten, whoever made it first.
    QTemporaryFile file(QDir(folder).filePath(QLatin1String(FileName) + QLatin1String(".XXXXXX")));
    if (!file.open()) {
        qCCritical(lcStoreKey) << "Cannot create the local storage key file in" << folder
                               << file.errorString();
        return std::nullopt;
    }
    file.setPermissions(OwnerOnly);
    const StoreKey storeKey = randomKey();
    const QByteArray content = fileContent(storeKey);
    if (file.write(content) != content.size() || !file.flush()) {
        qCCritical(lcStoreKey) << "Cannot write the local storage key file in" << folder
                               << file.errorString();
        return std::nullopt;
    }
#ifdef Q_OS_UNIX
    ::fsync(file.handle());
#endif
    if (!file.rename(path)) {
        if (QFile::exists(path))
            return readKeyFile(path);
        qCCritical(lcStoreKey) << "Cannot create the local storage key file" << path
                               << file.errorString();
        return std::nullopt;
    }
    file.setAutoRemove(false);
    qCInfo(lcStoreKey) << "Created the local storage key file" << path;
    return storeKey;
}

StoreKey StoreKeyFile::resolve(const std::optional<QByteArray> &deploymentKey,
                               const std::optional<QByteArray> &deploymentShift,
                               const QString &folder)
{
    std::optional<quint64> key;
    std::optional<quint16> shift;
    if (deploymentKey) {
        key = parseKey(*deploymentKey);
        if (!key)
            qCWarning(lcStoreKey, "The deployment's store key is malformed; using the user's own.");
    }
    if (deploymentShift) {
        shift = parseShift(*deploymentShift);
        if (!shift)
            qCWarning(lcStoreKey, "The deployment's store key shift is malformed; using the user's own.");
    }
    if (key && shift)
        return StoreKey{*key, *shift};

    std::optional<StoreKey> own = loadOrCreate(folder);
    if (!own) {
        qCCritical(lcStoreKey, "No local storage key could be kept: values written in this run "
                               "will not be readable in later runs.");
        own = randomKey();
    }
    return StoreKey{key.value_or(own->key), shift.value_or(own->shift)};
}

QString StoreKeyFile::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}
