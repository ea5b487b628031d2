#include "filedownloader/csessiondelegate.h"

#include "filedownloader/downloadlog.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace FileDownloader::Session {

namespace {

using Code = CDownloadErrorCode;

const QHash<int, int> &fileErrorCodes()
{
    static const QHash<int, int> table{
        {QFileDevice::ResourceError, Code::ErrorResource},
    };
    return table;
}

const QHash<int, int> &networkErrorCodes()
{
    static const QHash<int, int> table{
        {QNetworkReply::HostNotFoundError, Code::ErrorHostNotFound},
        {QNetworkReply::UnknownServerError, Code::ErrorUnknownServer},
        {QNetworkReply::TimeoutError, Code::ErrorTimeout},
        {QNetworkReply::OperationCanceledError, Code::ErrorOperationCancelled},
    };
    return table;
}

Code::Value toValue(int code)
{
    return static_cast<Code::Value>(code);
}

} // namespace

CSessionDelegate::CSessionDelegate()
{
    connect(&timer, &QTimer::timeout, this, &CSessionDelegate::onTimeout);
}

CSessionDelegate::~CSessionDelegate()
{
    if (reply)
        reply->deleteLater();
    delete file;
}

int CSessionDelegate::fileErrorCode(QFileDevice::FileError error)
{
    return fileErrorCodes().value(error, Code::ErrorUnknown);
}

int CSessionDelegate::networkErrorCode(QNetworkReply::NetworkError error)
{
    return networkErrorCodes().value(error, Code::ErrorUnknown);
}

void CSessionDelegate::get(QNetworkAccessManager *manager, const QUrl &url, const QString &path)
{
    delete file;
    file = new QFile(path);
    if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        const int code = fileErrorCode(file->error());
        qCWarning(lcDownload) << "Cannot open download target" << path << file->errorString();
        timer.stop();
        closeFile();
        emit onError(toValue(code));
        return;
    }

    // Logs name the address without what may be secret in it.
    logUrl = url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    QNetworkRequest request(url);
    // The file is stored as the server sends it. Without this Qt asks for gzip and inflates the
    // body itself: it then holds the whole body in memory, and it cannot tell a cut stream from a
    // complete one (the length it would check is that of the compressed bytes).
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    // What following redirects means in Qt: never from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maximumRedirects);
    if (reply)
        reply->deleteLater();
    reply = manager->get(request);
    // Bounded: the network thread then waits for the file instead of holding the body in memory,
    // and the bytes pass through the same few cache-warm buffers.
    reply->setReadBufferSize(readBufferBytes);
    connect(reply, &QNetworkReply::errorOccurred, this, &CSessionDelegate::onNetworkError);
    connect(reply, &QNetworkReply::readyRead, this, &CSessionDelegate::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &CSessionDelegate::onFinished);
    connect(reply, &QNetworkReply::sslErrors, this, &CSessionDelegate::sslErrors);
    timer.start(inactivityMs);
}

void CSessionDelegate::onReadyRead()
{
    if (aborted)
        return;
    timer.start(inactivityMs);
    const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (!file) {
        fail(Code::ErrorUnknown);
        return;
    }
    const QByteArray bytes = reply->readAll();
    const qint64 written = file->write(bytes);
    // A short write loses bytes as surely as a failed one (a full disk gives either): the file
    // would be incomplete, so it must never be reported as finished.
    if (written != bytes.size()) {
        qCWarning(lcDownload) << "Cannot write download target" << file->fileName() << file->errorString();
        fail(fileErrorCode(file->error()));
        return;
    }
    stored += bytes.size();
    // The bytes in the file so far: it is written from its start, so its position is its size,
    // read without the flush that size() would force on every arrival.
    emit onProgress(total, file->pos());
}

void CSessionDelegate::onFinished()
{
    timer.stop();
    cutReply();
    if (file) {
        const QString path = QFileInfo(*file).absoluteFilePath();
        // What is still buffered must reach the disk before the file counts as complete.
        if (!file->flush()) {
            qCWarning(lcDownload) << "Cannot complete download target" << path << file->errorString();
            fail(fileErrorCode(file->error()));
            return;
        }
        // Qt 5 can end a reply whose connection closed early as if it were complete; the length
        // the server announced says whether it is.
        const QVariant announced = reply ? reply->header(QNetworkRequest::ContentLengthHeader) : QVariant();
        if (announced.isValid() && stored < announced.toLongLong()) {
            qCInfo(lcDownload).noquote() << "Download of" << logUrl << "ended after" << stored << "of"
                                         << announced.toLongLong() << "bytes";
            fail(Code::ErrorUnknown);
            return;
        }
        closeFile();
        if (reply)
            reply->deleteLater();
        reply = nullptr;
        emit onFinish(path);
        return;
    }
    if (reply)
        reply->deleteLater();
    reply = nullptr;
}

void CSessionDelegate::onNetworkError(QNetworkReply::NetworkError code)
{
    const int mapped = networkErrorCode(code);
    if (code != QNetworkReply::OperationCanceledError)
        qCInfo(lcDownload).noquote() << "Download of" << logUrl << "failed:" << code;
    timer.stop();
    closeFile();
    cutReply();
    emit onError(toValue(mapped));
}

void CSessionDelegate::sslErrors(QList<QSslError> sslErrors)
{
    for (const QSslError &error : sslErrors)
        qDebug() << error.errorString();
}

void CSessionDelegate::onTimeout()
{
    if (reply) {
        cutReply();
        reply->abort();
        reply->deleteLater();
        reply = nullptr;
    }
    onNetworkError(QNetworkReply::TimeoutError);
}

void CSessionDelegate::abort()
{
    timer.stop();
    if (reply) {
        reply->abort();
        return;
    }
    closeFile();
    aborted = true;
    onNetworkError(QNetworkReply::OperationCanceledError);
}

void CSessionDelegate::fail(int code)
{
    timer.stop();
    closeFile();
    cutReply();
    emit onError(toValue(code));
}

void CSessionDelegate::closeFile()
{
    delete file;
    file = nullptr;
}

void CSessionDelegate::cutReply()
{
    if (reply)
        disconnect(reply, nullptr, this, nullptr);
}

} // namespace FileDownloader::Session
