/*
 * Makes the desktop hand the program's URL schemes to it by writing a hidden desktop entry and
 * default associations in mimeapps.list. registerProtocols writes the entry first and then the
 * associations, both through writeFile, which creates the missing folders and replaces a file only
 * once its whole new content is written. The entry's file name from desktopFileName is also the
 * value each association points at, so both files must use the same one. protocolNames is the
 * filter for a raw list that a caller passes on to registerProtocols.
 */
#include "platform/urlprotocolregistrar.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(logUrlProtocols, "shell.platform")

namespace {

const QString defaultSection = QStringLiteral("[Default Applications]");

QString schemeMimeType(const QString &protocol)
{
    // The scheme is lowercased, so "Mailto" gives "x-scheme-handler/mailto", and the presence
    // check in writeDefaultAssociations compares against that lowercase key.
    return QStringLiteral("x-scheme-handler/") + protocol.toLower();
}

// A quoted argument of an Exec key: inside the quotes ", `, $ and \ take a backslash; the desktop
// file's own string escaping then doubles every backslash, and a literal % is written as %%.
QString quotedExecArgument(const QString &argument)
{
    // First a backslash goes before each of the four special characters, then every backslash is
    // doubled and % is doubled, so "/opt/a$b%" becomes "/opt/a\\$b%%" inside the quotes.
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Runs after the loop on purpose, so the backslashes just added are doubled as well as those
    // of the argument itself.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Values of a desktop entry are single lines.
QString entryValue(const QString &text)
{
    QString value = text;
    // Backslashes are doubled first; done after the newline step, it would also double the
    // backslash that "\n" introduces.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    value.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return value;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    // mkpath also succeeds when the folder exists already.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        qCWarning(logUrlProtocols) << "Cannot create the folder of" << path;
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit(); on any
    // failure below, commit() is never reached and the old file stays as it was.
    QSaveFile file(path);
    // A short write counts as a failure, so a partial file is never committed.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        qCWarning(logUrlProtocols) << "Cannot write" << path << file.errorString();
        return false;
    }
    return true;
}

} // namespace

// An empty dataHome or configHome takes the user's writable XDG location; nothing is created until
// a file is written.
UrlProtocolRegistrar::UrlProtocolRegistrar(const QString &applicationName, const QString &executablePath,
                                           const QString &dataHome, const QString &configHome)
    : applicationName(applicationName)
    , executablePath(executablePath)
    , dataHome(dataHome.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) : dataHome)
    , configHome(configHome.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                      : configHome)
{
}

QStringList UrlProtocolRegistrar::protocolNames(const QString &list)
{
    // The URI scheme syntax: a letter, then letters, digits, "+", "-" or ".".
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
    QStringList names;
    for (const QString &name : list.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!scheme.match(name).hasMatch()) {
            qCWarning(logUrlProtocols) << "Not a URL protocol name, not registered:" << name;
            continue;
        }
        // Duplicates are compared case-insensitively and the first spelling is kept, so "Foo foo"
        // gives ["Foo"]; both spellings would map to one MIME type anyway.
        if (!names.contains(name, Qt::CaseInsensitive))
            names << name;
    }
    return names;
}

bool UrlProtocolRegistrar::registerProtocols(const QStringList &protocols) const
{
    if (protocols.isEmpty())
        return true;
    // Written in its own statement so the associations are still attempted when the entry fails;
    // the result is false if either failed.
    const bool entryWritten = writeDesktopEntry(protocols);
    return writeDefaultAssociations(protocols) && entryWritten;
}

QString UrlProtocolRegistrar::desktopFileName() const
{
    // Each run of other characters becomes one "-", so "My App 2" gives
    // "my-app-2-url-handler.desktop"; non-ASCII letters count as other characters.
    static const QRegularExpression notNameCharacter(QStringLiteral("[^a-z0-9]+"));
    QString name = applicationName.toLower();
    name.replace(notNameCharacter, QStringLiteral("-"));
    return name + QStringLiteral("-url-handler.desktop");
}

QString UrlProtocolRegistrar::desktopFilePath() const
{
    return dataHome + QStringLiteral("/applications/") + desktopFileName();
}

QString UrlProtocolRegistrar::mimeAppsListPath() const
{
    return configHome + QStringLiteral("/mimeapps.list");
}

QString UrlProtocolRegistrar::execLine(const QString &executablePath)
{
    // Only the executable path comes from outside and goes through quotedExecArgument; %u is the
    // desktop entry's field code for one URL.
    return quotedExecArgument(executablePath) + QStringLiteral(" \"--open-uri=%u\"");
}

bool UrlProtocolRegistrar::writeDesktopEntry(const QStringList &protocols) const
{
    QStringList mimeTypes;
    for (const QString &protocol : protocols)
        mimeTypes << schemeMimeType(protocol);

    // The name is escaped with entryValue; the MIME type list is separated by ";" and ends with
    // one.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "MimeType=%3;\n"
                                         "NoDisplay=true\n"
                                         "Terminal=false\n")
                              .arg(entryValue(applicationName), execLine(executablePath), mimeTypes.join(QLatin1Char(';')));
    return writeFile(desktopFilePath(), entry.toUtf8());
}

// Adds "x-scheme-handler/<protocol>=<our entry>" to the default applications for each protocol
// that has no default yet; a choice the user made stays as it is, and every other line is kept.
bool UrlProtocolRegistrar::writeDefaultAssociations(const QStringList &protocols) const
{
    QStringList lines;
    QFile existing(mimeAppsListPath());
    // A missing mimeapps.list is not an error; the lines then start empty.
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly)) {
            qCWarning(logUrlProtocols) << "Cannot read" << existing.fileName() << existing.errorString();
            return false;
        }
        lines = QString::fromUtf8(existing.readAll()).split(QLatin1Char('\n'));
        existing.close();
        // A file that ends in a newline leaves an empty last element; it is dropped because the
        // write below adds the final newline back, so repeated runs don't add blank lines.
        if (!lines.isEmpty() && lines.constLast().isEmpty())
            lines.removeLast();
    }

    // sectionStart is the first [Default Applications] header; sectionEnd is the next header after
    // it, or the end of the lines.
    int sectionStart = -1;
    int sectionEnd = lines.size();
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (sectionStart < 0 && line == defaultSection) {
            sectionStart = i;
        } else if (sectionStart >= 0 && line.startsWith(QLatin1Char('['))) {
            sectionEnd = i;
            break;
        }
    }
    // Without that section, an empty one is appended at the end of the file.
    if (sectionStart < 0) {
        lines << defaultSection;
        sectionStart = lines.size() - 1;
        sectionEnd = lines.size();
    }

    QStringList additions;
    for (const QString &protocol : protocols) {
        const QString key = schemeMimeType(protocol);
        bool present = false;
        for (int i = sectionStart + 1; i < sectionEnd && !present; ++i)
            present = lines.at(i).section(QLatin1Char('='), 0, 0).trimmed() == key;
        if (!present)
            additions << key + QLatin1Char('=') + desktopFileName() + QLatin1Char(';');
    }
    if (additions.isEmpty())
        return true;

    // After the section's last non-blank line, so a blank line before the next section stays.
    int insertAt = sectionEnd;
    // With ["[Default Applications]", "a=b;", "", "[Added Associations]"], sectionEnd is 3 and
    // insertAt steps back to 2, so the new lines follow "a=b;" and the blank line stays before the
    // next header.
    while (insertAt > sectionStart + 1 && lines.at(insertAt - 1).trimmed().isEmpty())
        --insertAt;
    for (const QString &addition : additions)
        lines.insert(insertAt++, addition);
    return writeFile(mimeAppsListPath(), (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}
