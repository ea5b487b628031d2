#pragma once

#include <QByteArray>
#include <QHash>
#include <QProcessEnvironment>
#include <QString>

// Values that a deployment supplies outside the settings file and outside the program: the zip
// archive's password and the local store's cipher key and key shift. Looked up per name, first found
// wins: the environment (XNB_ZIP_PASSWORD, XNB_STORE_KEY, XNB_STORE_KEY_SHIFT), then the INI file
// "zivshell.secrets" beside the executable (group "secrets", keys as the names). The file is refused,
// with a warning, when group or others may read it or it is not a regular file. Values are kept
// masked in memory and are never logged; ask for a value just before it is used and let the copy go
// right after.
class DeploymentSecrets
{
public:
    static constexpr const char *ZipPassword = "zipPassword";
    static constexpr const char *StoreKey = "storeKey";
    static constexpr const char *StoreKeyShift = "storeKeyShift";

    static constexpr const char *FileName = "zivshell.secrets";

    // An empty set: every `has` is false.
    DeploymentSecrets();

    // Reads the environment of the process and the file beside the executable, once.
    static DeploymentSecrets load();
    // The same from the given sources; an empty `secretsFile` skips the file.
    static DeploymentSecrets load(const QProcessEnvironment &environment, const QString &secretsFile);

    bool has(const QString &name) const;
    // The value, empty when the name is absent.
    QByteArray value(const QString &name) const;

    // Whether the secrets file was wanted but not read: it exists and group or others may read it,
    // it is not a regular file, or it cannot be read. Its values may be ones the deployment relies
    // on, so a user of a value that the environment did not supply must not take another instead.
    bool fileRefused() const;

    // The environment variable that carries `name`, e.g. XNB_STORE_KEY for "storeKey".
    static QString environmentVariable(const QString &name);

    // Overwrites the bytes of a copy of a secret that is no longer needed and empties it.
    static void wipe(QByteArray &bytes);

private:
    void put(const QString &name, const QByteArray &plain);

    QByteArray pad;
    QHash<QString, QByteArray> masked;
    bool refusedFile = false;
};
