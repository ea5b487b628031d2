#pragma once

#include <QObject>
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
};
