#pragma once

#include "filedownloader/cdownloaderrorcode.h"
#include "platform/wholefile.h"

#include <QFileDevice>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

class QFile;
class QNetworkAccessManager;

namespace FileDownloader::Session {

class ContentDecoder;

// One transfer: a single GET whose body is written to the target file as it arrives. Ends with
// exactly one report, onFinish or onError; gives up after 12 s without data. Main thread only.
//
// The target file is the delegate's own scratch file: it makes it (never opening a file that is
// already there) and removes it on every error, time-out and abort, when the session goes, and at
// a cut-off end of the program. A finished file is the receivers' during onFinish, to be moved away
// there; whatever is still at its path when onFinish returns is removed too.
class CSessionDelegate : public QObject
{
    Q_OBJECT
public:
    static constexpr int inactivityMs = 12000;
    static constexpr int maximumRedirects = 2;
    static constexpr qint64 readBufferBytes = 256 * 1024;

    CSessionDelegate();
    ~CSessionDelegate() override;

    // Creates the file `path` and sends the request; a file that cannot be made (also one that
    // exists) ends the delegate here, without a request.
    void get(QNetworkAccessManager *manager, const QUrl &url, const QString &path);
    // Stops the transfer; the end is reported as 607.
    void abort();
    // Stops the transfer without any report and removes the file: the session is going.
    void discard();

    static int fileErrorCode(QFileDevice::FileError error);
    // The code of a write that failed with the system's error number `systemError` (0: not known).
    static int writeErrorCode(QFileDevice::FileError error, int systemError);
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
    // Writes all of `length` bytes; false, with the code to end with, when they cannot be stored.
    bool store(const char *data, qint64 length, int *code);

    bool aborted = false;
    QTimer timer;
    QFile *file = nullptr;
    ScratchFileGuard scratch;
    // Bytes of the body received as sent (before any decoding): what Content-Length counts.
    qint64 received = 0;
    // Set at the first data: whether and how the body's Content-Encoding is undone.
    bool encodingKnown = false;
    std::unique_ptr<ContentDecoder> decoder;
    // Guarded: the access manager deletes its replies when it goes, possibly before this delegate.
    QPointer<QNetworkReply> reply;
    // The address for the log: no user information, no query.
    QString logUrl;
};

} // namespace FileDownloader::Session
