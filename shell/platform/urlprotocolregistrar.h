#pragma once

#include <QString>
#include <QStringList>

// Makes the desktop start this program for its URL protocols, as the XDG desktop entry and MIME
// application specifications describe: one desktop entry (hidden from menus) under
// <data home>/applications that handles the MIME types x-scheme-handler/<protocol> and starts the
// program with "--open-uri=<the URI>", and, for each protocol that has no default handler yet, that
// entry as its default in <config home>/mimeapps.list. Everything is written directly; no external
// tool runs.
class UrlProtocolRegistrar
{
public:
    // dataHome and configHome default to the XDG data and config folders of the user.
    UrlProtocolRegistrar(const QString &applicationName, const QString &executablePath,
                         const QString &dataHome = QString(), const QString &configHome = QString());

    // The names of a blank-separated list, empty names dropped, each name once. Names that are not
    // URL schemes (a letter, then letters, digits, "+", "-" or ".") are dropped with a warning.
    static QStringList protocolNames(const QString &list);

    // Writes the entry and the default associations; does nothing for an empty list. Returns false
    // when a file could not be written.
    bool registerProtocols(const QStringList &protocols) const;

    QString desktopFileName() const;
    QString desktopFilePath() const;
    QString mimeAppsListPath() const;

    // The Exec line's value for the given executable (quoted and escaped for a desktop entry).
    static QString execLine(const QString &executablePath);

private:
    bool writeDesktopEntry(const QStringList &protocols) const;
    bool writeDefaultAssociations(const QStringList &protocols) const;

    QString applicationName;
    QString executablePath;
    QString dataHome;
    QString configHome;
};
