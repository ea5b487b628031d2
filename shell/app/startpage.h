#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

// Published to QML as "startPage": the URL the web view loads first (see startPageUrl). The view
// binds its URL through it, and QML evaluates that binding once every element of the file exists,
// so after the bridge object has installed the interceptor.
class StartPage : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE QUrl resolve(const QUrl &url) const;

    // Logs, once per run, that the view's first page failed, with the URL and, when the start page
    // is missing, where it was looked for and what is there instead (the archive's top folders, or
    // the folder's): the engine's error page alone does not say why.
    Q_INVOKABLE void reportFailure(const QUrl &url, const QString &error);

    // Why the start page cannot be found, or an empty text when it is where the shell looks.
    static QString missingStartPage();

private:
    bool reported = false;
};
