#pragma once

#include "web/basehandler.h"

// Answers "zivfile" requests from local files: zivfile:///data/a.png reads /data/a.png.
class FileHandler : public BaseHandler
{
public:
    explicit FileHandler(QObject *parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob *job) override;

    // The local file a "zivfile" URL names.
    static QString localPath(const QUrl &url);
};
