#pragma once

#include "web/basehandler.h"

#include <QPointer>

class ArchiveAccessManager;

// Answers "zivzip" requests from the web application's archive.
//
// The handler does not own the archive access manager. It watches it with a QPointer, so once the
// owner (the bridge object) has deleted the manager, requests fail instead of reaching a dangling
// pointer. The manager must be deleted on the main thread, where the handler runs.
class ZipHandler : public BaseHandler
{
public:
    explicit ZipHandler(ArchiveAccessManager *manager, QObject *parent = nullptr);

    ArchiveAccessManager *manager() const;
    // Points an installed handler at a new archive (a bridge object made again in the same process).
    void setManager(ArchiveAccessManager *manager);

    void requestStarted(QWebEngineUrlRequestJob *job) override;

    // The archive path of a "zivzip" URL: its path, fully decoded, without the leading "/".
    static QString archivePath(const QUrl &url);

private:
    QPointer<ArchiveAccessManager> m_manager;
};
