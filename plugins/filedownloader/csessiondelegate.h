#pragma once

#include "filedownloader/cdownloaderrorcode.h"

#include <QFileDevice>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QUrl>

class QFile;
class QNetworkAccessManager;

namespace FileDownloader::Session {

// One transfer: a single GET whose body is written to the target file as it arrives. Ends with
// exactly one report, onFinish or onError; gives up after 12 s without data. Main thread only.
class CSessionDelegate : public QObject
{
    Q_OBJECT
public:
    static constexpr int inactivityMs = 12000;
    static constexpr int maximumRedirects = 2;
    static constexpr qint64 readBufferBytes = 256 * 1024;

    CSessionDelegate();
    ~CSessionDelegate() override;

    // Opens (truncates) `path` and sends the request; a target that cannot be opened ends the
    // delegate here, without a request.
    void get(QNetworkAccessManager *manager, const QUrl &url, const QString &path);
    // Stops the transfer; the end is reported as 607.
    void abort();

    static int fileErrorCode(QFileDevice::FileError error);
    static int networkErrorCode(QNetworkReply::NetworkError error);

signals:
    void onFinish(QString path);
    void onProgress(qint64 total, qint64 progress);
    void onError(CDownloadErrorCode::Value code);

private slots:
    void onNetworkError(QNetworkReply::NetworkError code);
    void sslErrors(QList<QSslError> sslErrors);
    void onReadyRead();
    void onFinished();
    void onTimeout();

private:
    void fail(int code);
    void closeFile();
    void cutReply();

    bool aborted = false;
    QTimer timer;
    QFile *file = nullptr;
    // Bytes of the body written to the file.
    qint64 stored = 0;
    // Guarded: the access manager deletes its replies when it goes, possibly before this delegate.
    QPointer<QNetworkReply> reply;
    // The address for the log: no user information, no query.
    QString logUrl;
};

} // namespace FileDownloader::Session
