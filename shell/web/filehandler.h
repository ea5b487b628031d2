#pragma once

#include "web/basehandler.h"

// Answers "zivfile" requests from local files: zivfile:///data/a.png reads /data/a.png. Only
// regular files are served (a FIFO, device, socket or folder fails the request at once), only local
// ones (a URL with a host is refused) and only to the application's own content.
class FileHandler : public BaseHandler
{
public:
    explicit FileHandler(QObject *parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob *job) override;

    // The local file a "zivfile" URL names.
    static QString localPath(const QUrl &url);
};
