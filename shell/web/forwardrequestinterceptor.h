#pragma once

#include <QHash>
#include <QMimeDatabase>
#include <QSharedPointer>
#include <QString>
#include <QTemporaryFile>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

// The request interceptor used when the web application is served as plain files from a folder
// (the root). A local file outside the root that does not exist is looked for at the same path
// under the root (so "/webapp/app.js" or "D:/webapp/app.js" finds root/webapp/app.js). Audio and
// video files under the root that begin with the 8-byte media header are served from temporary
// copies without it; each copy is made once and removed when the interceptor is deleted.
class ForwardRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    explicit ForwardRequestInterceptor(const QString &root, QObject *parent = nullptr);
    ~ForwardRequestInterceptor() override;

    QString root() const;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

    // Where a request for the URL goes: the URL to redirect it to, or an empty URL when it passes
    // unchanged. Makes the media copy when one is due; a copy that cannot be made is logged and
    // the request passes unchanged.
    QUrl redirectFor(const QUrl &url);

    // The copy of the media file at the local path without its header: made on first use, then the
    // same copy again. Null when the file has no header, and (logged, not remembered, so the next
    // call tries again) when no temporary file can be created. Throws ArchiveException -101 when the
    // file cannot be read and -100 when the copy cannot be written.
    QSharedPointer<QTemporaryFile> temporaryCopy(const QString &path);

    // The first 8 bytes of a wrapped audio or video file.
    static QByteArray mediaHeader();

private:
    bool isUnderRoot(const QString &path) const;
    bool isMedia(const QString &path) const;
    static QUrl localRedirect(const QUrl &request, const QString &path);

    QString m_root;
    QMimeDatabase m_mimeDatabase;
    // Source path -> its copy (null: no header); a copy's own file name -> null.
    QHash<QString, QSharedPointer<QTemporaryFile>> m_copies;
};
