#pragma once

#include "web/contentorigin.h"

#include <QHash>
#include <QMimeDatabase>
#include <QSharedPointer>
#include <QString>
#include <QTemporaryFile>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

// The request interceptor used when the web application is served as plain files from a folder
// (the root). Regular files under the root are served through the "zivfile" handler, so that each
// carries the type of its extension as in the archive's handler: the engine gives "file" answers
// no type and refuses module scripts, module workers and streamed WebAssembly without one, and a
// "file" page cannot reach "zivfile" (nor the reverse) for them. The pages are therefore
// "zivfile" pages, whose "zivfile" requests are routed as the "file" URLs they name. A local file outside the root that does not exist is looked for at the same path
// under the root (so "/webapp/app.js" or "D:/webapp/app.js" finds root/webapp/app.js). Audio and
// video files under the root that begin with the 8-byte media header are served from temporary
// copies without it; each copy is made once and removed when the interceptor is deleted.
// Requests of foreign content for local files fail, and so do requests for local paths that are
// neither regular files nor folders (a FIFO, device or socket would block whoever reads it).
class ForwardRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    explicit ForwardRequestInterceptor(const QString &root, QObject *parent = nullptr);
    ~ForwardRequestInterceptor() override;

    QString root() const;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

    // What becomes of one request.
    struct Route
    {
        bool refused = false; // the request fails
        QUrl target;          // where it is redirected; empty: it passes unchanged
    };

    // The route of a request for `url` made by `initiator` under the top-level page `firstParty`
    // (see ContentOrigin::mayRequest). Makes the media copy when one is due. A media file that
    // cannot be opened is logged and passes unchanged; a wrapped one whose copy cannot be created
    // (no temporary folder, none can be written) or breaks off once begun (a short read, a refused
    // write) is logged and fails the request, so a wrapped or cut file is never served.
    Route route(const QUrl &url, const QUrl &initiator = QUrl(), const QUrl &firstParty = QUrl(),
                ContentOrigin::RequestKind kind = ContentOrigin::RequestKind::Navigation);

    // The target of route() for a request the browser itself makes.
    QUrl redirectFor(const QUrl &url);

    // Where a request for `url` ("file" or "zivfile") is sent: route(), then a regular file under
    // the root to its "zivfile" URL. Empty when it goes on unchanged; `refused` tells a refusal.
    QUrl servedTarget(const QUrl &url, const QUrl &initiator, const QUrl &firstParty, ContentOrigin::RequestKind kind,
                      bool *refused);
    // The URL under which a page the browser loads for `url` is served.
    QUrl pageUrl(const QUrl &url);

    // The copy of the media file at the local path without its header: made on first use, then the
    // same copy again. Null when the file has no header, and (logged, not remembered, so the next
    // call tries again) when no temporary file can be created. Throws ArchiveException -101 when the
    // file cannot be read (also when it ends before its size promised) and -100 when the copy cannot
    // be written; nothing is remembered then. `wrapped`, when given, tells whether the file began
    // with the header (so a failure came from the copy itself).
    QSharedPointer<QTemporaryFile> temporaryCopy(const QString &path, bool *wrapped = nullptr);
    // The same, reading the file at `path` from `source` (open, at its start): the copy must reach
    // the size the source reports.
    QSharedPointer<QTemporaryFile> temporaryCopy(const QString &path, QIODevice &source, bool *wrapped = nullptr);

    // The first 8 bytes of a wrapped audio or video file.
    static QByteArray mediaHeader();

private:
    bool isUnderRoot(const QString &path) const;
    bool isMedia(const QString &path) const;
    Route routeLocal(const QUrl &url, const QString &path);
    Route routeMedia(const QUrl &url, const QString &path);
    static QUrl localRedirect(const QUrl &request, const QString &path);
    // The "zivfile" URL that serves the regular file under the root that `url` names; empty for
    // anything else.
    QUrl typedTarget(const QUrl &url) const;

    QString m_root;
    QMimeDatabase m_mimeDatabase;
    // Source path -> its copy (null: no header); a copy's own file name -> null.
    QHash<QString, QSharedPointer<QTemporaryFile>> m_copies;
};
