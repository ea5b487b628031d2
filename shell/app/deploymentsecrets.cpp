#include "app/deploymentsecrets.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>

namespace {

Q_LOGGING_CATEGORY(lcSecrets, "shell.app.secrets")

const char *const allNames[] = {DeploymentSecrets::ZipPassword, DeploymentSecrets::StoreKey,
                                DeploymentSecrets::StoreKeyShift};

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty() && !bytes.isDetached())
        bytes.detach();
    bytes.fill('\0');
    bytes.clear();
}

QByteArray applyPad(const QByteArray &bytes, const QByteArray &pad)
{
    QByteArray out(bytes.size(), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        out[i] = char(bytes[i] ^ pad[i % pad.size()]);
    return out;
}

bool refusedForPermissions(const QString &file)
{
#ifdef Q_OS_UNIX
    const QFile::Permissions perms = QFileInfo(file).permissions();
    if (perms & (QFile::ReadGroup | QFile::ReadOther)) {
        qCWarning(lcSecrets).noquote()
            << "Ignoring" << file
            << "because group or others may read it; make it readable by its owner only (chmod 600)";
        return true;
    }
#else
    Q_UNUSED(file)
#endif
    return false;
}

// The "secrets" group of a small INI file: `name = value` lines, "#" or ";" comments, values taken
// literally after trimming (surrounding double quotes removed). Values never leave this function
// except through `take`.
template<typename Take>
void readSecretsFile(const QString &fileName, Take take)
{
    QFile file(fileName);
    if (!file.exists())
        return;
    if (refusedForPermissions(fileName))
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSecrets).noquote() << "Cannot read" << fileName << ":" << file.errorString();
        return;
    }
    QByteArray content = file.readAll();
    bool inSecrets = false;
    for (QByteArray line : content.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';')) {
            wipe(line);
            continue;
        }
        if (line.startsWith('[') && line.endsWith(']')) {
            inSecrets = line.mid(1, line.size() - 2).trimmed() == "secrets";
            continue;
        }
        const int eq = line.indexOf('=');
        if (inSecrets && eq > 0) {
            const QString name = QString::fromUtf8(line.left(eq).trimmed());
            QByteArray value = line.mid(eq + 1).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            take(name, value);
            wipe(value);
        }
        wipe(line);
    }
    wipe(content);
}

} // namespace

DeploymentSecrets::DeploymentSecrets()
    : pad(64, Qt::Uninitialized)
{
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(pad.data()), pad.size() / 4);
}

DeploymentSecrets DeploymentSecrets::load()
{
    return load(QProcessEnvironment::systemEnvironment(),
                QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(FileName));
}

DeploymentSecrets DeploymentSecrets::load(const QProcessEnvironment &environment, const QString &secretsFile)
{
    DeploymentSecrets secrets;
    bool fileWanted = false;
    for (const char *name : allNames) {
        QByteArray fromEnvironment = environment.value(environmentVariable(QLatin1String(name))).toUtf8();
        if (fromEnvironment.isEmpty())
            fileWanted = true;
        else
            secrets.put(QLatin1String(name), fromEnvironment);
        wipe(fromEnvironment);
    }
    if (fileWanted && !secretsFile.isEmpty()) {
        readSecretsFile(secretsFile, [&secrets](const QString &name, const QByteArray &value) {
            const bool known = std::find_if(std::begin(allNames), std::end(allNames), [&name](const char *n) {
                                   return name == QLatin1String(n);
                               }) != std::end(allNames);
            if (!known) {
                qCWarning(lcSecrets).noquote() << "Unknown name in secrets file:" << name;
                return;
            }
            if (!value.isEmpty() && !secrets.has(name))
                secrets.put(name, value);
        });
    }
    return secrets;
}

void DeploymentSecrets::put(const QString &name, const QByteArray &plain)
{
    masked.insert(name, applyPad(plain, pad));
}

bool DeploymentSecrets::has(const QString &name) const
{
    return masked.contains(name);
}

QByteArray DeploymentSecrets::value(const QString &name) const
{
    const auto it = masked.constFind(name);
    return it == masked.constEnd() ? QByteArray() : applyPad(*it, pad);
}

std::optional<quint64> DeploymentSecrets::storeKey() const
{
    QByteArray text = value(QLatin1String(StoreKey));
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    quint64 key = 0;
    if (text.startsWith("0x") || text.startsWith("0X"))
        key = text.mid(2).toULongLong(&ok, 16);
    else
        key = text.toULongLong(&ok, 10);
    wipe(text);
    if (!ok) {
        qCWarning(lcSecrets) << "storeKey is not a 64-bit decimal or 0x-hexadecimal number; ignored";
        return std::nullopt;
    }
    return key;
}

std::optional<int> DeploymentSecrets::storeKeyShift() const
{
    const QByteArray text = value(QLatin1String(StoreKeyShift));
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const int shift = text.toInt(&ok, 10);
    if (!ok || shift < 1 || shift > 65535) {
        qCWarning(lcSecrets) << "storeKeyShift is not a whole number from 1 to 65535; ignored";
        return std::nullopt;
    }
    return shift;
}

QString DeploymentSecrets::environmentVariable(const QString &name)
{
    if (name == QLatin1String(ZipPassword))
        return QStringLiteral("XNB_ZIP_PASSWORD");
    if (name == QLatin1String(StoreKey))
        return QStringLiteral("XNB_STORE_KEY");
    if (name == QLatin1String(StoreKeyShift))
        return QStringLiteral("XNB_STORE_KEY_SHIFT");
    return QString();
}
