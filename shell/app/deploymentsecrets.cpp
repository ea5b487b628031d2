/*
 * Collects the three named deployment secrets from environment variables and, for any still
 * missing, from the secrets group of an INI file next to the executable. Each value is held only
 * after an XOR with a 64-byte random pad made for each instance, and value() applies the pad again
 * to give back the plain bytes. Environment values win: a value from the file is taken only for a
 * known name that is not yet present, and only when it is not empty. Temporary plain copies are
 * overwritten with wipe() once they have been used.
 */
#include "app/deploymentsecrets.h"

#include "platform/regularfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>

namespace {

Q_LOGGING_CATEGORY(lcSecrets, "shell.app.secrets")

const char *const allNames[] = {DeploymentSecrets::ZipPassword, DeploymentSecrets::StoreKey,
                                DeploymentSecrets::StoreKeyShift};

QByteArray applyPad(const QByteArray &bytes, const QByteArray &pad)
{
    // The pad repeats every 64 bytes, and applying it twice gives back the input, since XOR undoes
    // itself.
    QByteArray out(bytes.size(), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        out[i] = char(bytes[i] ^ pad[i % pad.size()]);
    return out;
}

bool refusedForPermissions(const QString &file)
{
#ifdef Q_OS_UNIX
    const QFile::Permissions perms = QFileInfo(file).permissions();
    // Only on Unix: a file that group or others may read is refused outright, which load() reports
    // through fileRefused().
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
// except through `take`. False when the file exists but is refused or cannot be read.
template<typename Take>
bool readSecretsFile(const QString &fileName, Take take)
{
    const QFileInfo info(fileName);
    // A missing file is no error, since the secrets may come from the environment alone; a
    // dangling link still counts as present and goes on to the open, which then fails.
    if (!info.exists() && !info.isSymLink())
        return true;
    if (refusedForPermissions(fileName))
        return false;
    // A regular file only: a FIFO put in its place must not hold up the start in open().
    QFile file;
    QString error;
    if (!RegularFile::open(file, fileName, QIODevice::ReadOnly, RegularFile::Links::Follow, &error)) {
        qCWarning(lcSecrets).noquote() << "Cannot read" << fileName << ":" << error;
        return false;
    }
    QByteArray content = file.readAll();
    bool inSecrets = false;
    for (QByteArray line : content.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';')) {
            DeploymentSecrets::wipe(line);
            continue;
        }
        if (line.startsWith('[') && line.endsWith(']')) {
            // Any other section header ends the secrets group, and keys before the first header
            // are ignored.
            inSecrets = line.mid(1, line.size() - 2).trimmed() == "secrets";
            continue;
        }
        const int eq = line.indexOf('=');
        // eq > 0 skips lines without '=' and lines whose name would be empty.
        if (inSecrets && eq > 0) {
            const QString name = QString::fromUtf8(line.left(eq).trimmed());
            QByteArray value = line.mid(eq + 1).trimmed();
            // A lone double quote stays as it is, since stripping needs at least two characters.
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            take(name, value);
            DeploymentSecrets::wipe(value);
        }
        DeploymentSecrets::wipe(line);
    }
    DeploymentSecrets::wipe(content);
    return true;
}

} // namespace

DeploymentSecrets::DeploymentSecrets()
    : pad(64, Qt::Uninitialized)
{
    // fillRange writes 32-bit words, so the 64-byte pad takes 16 of them.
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
    // A single unset variable is enough to read the file, but the file only fills in names the
    // environment left out.
    for (const char *name : allNames) {
        QByteArray fromEnvironment = environment.value(environmentVariable(QLatin1String(name))).toUtf8();
        if (fromEnvironment.isEmpty())
            fileWanted = true;
        else
            secrets.put(QLatin1String(name), fromEnvironment);
        DeploymentSecrets::wipe(fromEnvironment);
    }
    if (fileWanted && !secretsFile.isEmpty()) {
        secrets.refusedFile = !readSecretsFile(secretsFile, [&secrets](const QString &name, const QByteArray &value) {
            const bool known = std::find_if(std::begin(allNames), std::end(allNames), [&name](const char *n) {
                                   return name == QLatin1String(n);
                               }) != std::end(allNames);
            if (!known) {
                qCWarning(lcSecrets).noquote() << "Unknown name in secrets file:" << name;
                return;
            }
            // An empty value from the file is skipped, and so is a name the environment already
            // supplied.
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

bool DeploymentSecrets::fileRefused() const
{
    return refusedFile;
}

QString DeploymentSecrets::environmentVariable(const QString &name)
{
    // Only the three known names map to variables; any other name gives an empty string.
    if (name == QLatin1String(ZipPassword))
        return QStringLiteral("XNB_ZIP_PASSWORD");
    if (name == QLatin1String(StoreKey))
        return QStringLiteral("XNB_STORE_KEY");
    if (name == QLatin1String(StoreKeyShift))
        return QStringLiteral("XNB_STORE_KEY_SHIFT");
    return QString();
}

void DeploymentSecrets::wipe(QByteArray &bytes)
{
    // A shared buffer belongs to other copies too: only this copy's own bytes are overwritten.
    if (!bytes.isEmpty() && !bytes.isDetached())
        bytes.detach();
    // Filling before clearing overwrites the bytes in place; clear() alone would only release
    // them.
    bytes.fill('\0');
    bytes.clear();
}
