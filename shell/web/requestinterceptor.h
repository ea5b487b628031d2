#pragma once

#include <QPointer>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

class ArchiveAccessManager;

// The default request interceptor: routes the web application's GET and HEAD requests of the
// schemes "file", "zivzip" and "zivfile" to "zivzip" when the archive holds the path (served by
// ZipHandler) and to "zivfile" otherwise (served by FileHandler). Everything else passes.
// Requests of foreign content (remote pages, their frames and workers) for those schemes fail. The
// scheme handlers learn each request's first party from it (see ContentOrigin).
//
// Like ZipHandler it watches the archive access manager with a QPointer: after the owner has
// deleted the manager, the archive counts as holding nothing.
class RequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    enum SchemeTypes { ZivZip = 0 };
    Q_ENUM(SchemeTypes)

    explicit RequestInterceptor(ArchiveAccessManager *manager, QObject *parent = nullptr);

    ArchiveAccessManager *manager() const;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

    // Where a request goes: the URL to redirect it to, or an empty URL when it passes unchanged.
    QUrl redirectFor(const QUrl &url, const QByteArray &method) const;

    // The archive path a request URL names: its decoded path without the leading "/" and without
    // a drive ("/D:/webapp/index.html" and "/webapp/index.html" both give "webapp/index.html").
    static QString archivePath(const QUrl &url);

private:
    bool archiveHolds(const QString &path) const;

    QPointer<ArchiveAccessManager> m_manager;
};
