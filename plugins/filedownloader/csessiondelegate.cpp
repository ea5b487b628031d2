#include "filedownloader/csessiondelegate.h"

#include "filedownloader/contentdecoder.h"
#include "filedownloader/downloadlog.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <cerrno>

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

int CSessionDelegate::writeErrorCode(QFileDevice::FileError error, int systemError)
{
    // No room for the file, however the system puts it (a full disk, a quota, a size limit): Qt
    // names only the first a resource error.
    if (systemError == ENOSPC || systemError == EFBIG)
        return Code::ErrorResource;
#ifdef EDQUOT
    if (systemError == EDQUOT)
        return Code::ErrorResource;
#endif
    return fileErrorCode(error);
}

int CSessionDelegate::networkErrorCode(QNetworkReply::NetworkError error)
{
    return networkErrorCodes().value(error, Code::ErrorUnknown);
}

void CSessionDelegate::get(QNetworkAccessManager *manager, const QUrl &url, const QString &path)
{
    closeFile();
    scratch.remove();
    // The program is ending: nothing new is written any more.
    if (WholeFile::writersStopped()) {
        emit onError(Code::ErrorOperationCancelled);
        return;
    }
    file = new QFile(path);
    // Only a file made here is this delegate's to remove. Unbuffered: a full disk then shows in the
    // write that meets it, with its cause.
    if (!file->open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        const int code = fileErrorCode(file->error());
        qCWarning(lcDownload) << "Cannot open download target" << path << file->errorString();
        timer.stop();
        closeFile();
        emit onError(toValue(code));
        return;
    }
    scratch.reset(path);

    // Logs name the address without what may be secret in it.
    logUrl = url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    QNetworkRequest request(url);
    // Qt would otherwise ask for gzip and inflate the body itself: it then holds the whole body in
    // memory, and cannot tell a cut stream from a complete one. A server that encodes anyway is
    // decoded here, as the body streams.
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

bool CSessionDelegate::store(const char *data, qint64 length, int *code)
{
    while (length > 0) {
        errno = 0;
        const qint64 written = file->write(data, length);
        // A short write is followed by one that fails with the cause (a full disk gives either).
        if (written <= 0) {
            *code = writeErrorCode(file->error(), errno);
            qCWarning(lcDownload) << "Cannot write download target" << file->fileName() << file->errorString();
            return false;
        }
        data += written;
        length -= written;
    }
    return true;
}

void CSessionDelegate::onReadyRead()
{
    if (aborted)
        return;
    timer.start(inactivityMs);
    if (!file) {
        fail(Code::ErrorUnknown);
        return;
    }
    // The program is ending: the download stops through its own end, its file removed.
    if (WholeFile::writersStopped()) {
        fail(Code::ErrorOperationCancelled);
        return;
    }
    if (!encodingKnown) {
        encodingKnown = true;
        const QByteArray encoding = reply->rawHeader(QByteArrayLiteral("Content-Encoding"));
        decoder = ContentDecoder::forEncoding(encoding);
        if (!decoder && !encoding.isEmpty() && encoding.trimmed().toLower() != "identity")
            qCInfo(lcDownload).noquote() << "Download of" << logUrl << "is stored as sent, encoded as" << encoding;
    }
    const QByteArray bytes = reply->readAll();
    received += bytes.size();
    int code = Code::ErrorUnknown;
    if (decoder) {
        const auto decoded = decoder->decode(bytes, [this, &code](const char *data, qint64 length) {
            return store(data, length, &code);
        });
        if (decoded == ContentDecoder::Result::Damaged)
            qCInfo(lcDownload).noquote() << "Download of" << logUrl << "is no valid encoded body";
        if (decoded != ContentDecoder::Result::Done) {
            fail(code);
            return;
        }
    } else if (!store(bytes.constData(), bytes.size(), &code)) {
        fail(code);
        return;
    }
    // The file is written from its start, so its position is its size. The announced length counts
    // the encoded bytes: of a decoded file it is no total.
    const qint64 total = decoder ? 0 : reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    emit onProgress(total, file->pos());
}

void CSessionDelegate::onFinished()
{
    timer.stop();
    cutReply();
    if (file) {
        const QString path = QFileInfo(*file).absoluteFilePath();
        // Qt 5 ends a reply as complete once its chunks end, also short of the Content-Length the
        // server announced (and a close ends a body without either as complete): the announced
        // length, or the encoded stream's own end, says whether the file is whole.
        const QVariant announced = reply ? reply->header(QNetworkRequest::ContentLengthHeader) : QVariant();
        if (announced.isValid() && received < announced.toLongLong()) {
            qCInfo(lcDownload).noquote() << "Download of" << logUrl << "ended after" << received << "of"
                                         << announced.toLongLong() << "bytes";
            fail(Code::ErrorUnknown);
            return;
        }
        if (decoder && !decoder->isComplete()) {
            qCInfo(lcDownload).noquote() << "Download of" << logUrl << "ended inside its encoded stream after"
                                         << received << "bytes";
            fail(Code::ErrorUnknown);
            return;
        }
        closeFile();
        if (reply)
            reply->deleteLater();
        reply = nullptr;
        emit onFinish(path);
        // The receivers have moved the file away, or never will.
        scratch.remove();
        return;
    }
    if (reply)
        reply->deleteLater();
    reply = nullptr;
}

void CSessionDelegate::onNetworkError(QNetworkReply::NetworkError code)
{
    if (code != QNetworkReply::OperationCanceledError)
        qCInfo(lcDownload).noquote() << "Download of" << logUrl << "failed:" << code;
    fail(networkErrorCode(code));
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

void CSessionDelegate::discard()
{
    timer.stop();
    cutReply();
    if (reply)
        reply->abort();
    closeFile();
    scratch.remove();
}

void CSessionDelegate::fail(int code)
{
    timer.stop();
    closeFile();
    scratch.remove();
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
