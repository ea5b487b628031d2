#pragma once

#include <QMimeDatabase>
#include <QWebEngineUrlSchemeHandler>

class QIODevice;
class QWebEngineUrlRequestJob;

// Common base of the shell's URL scheme handlers: the MIME lookup by file name and the reply step
// that ties the reply device (and the data stream kept on the job) to the job's life.
class BaseHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT

public:
    explicit BaseHandler(QObject *parent = nullptr);

    // The MIME type name for a path, decided by its file name only (unknown names give
    // application/octet-stream); ".wasm" is application/wasm, ".webmanifest"
    // application/manifest+json, whatever the system's MIME database says.
    QString mimeTypeName(const QString &path) const;

public slots:
    // Deletes the QDataStream whose address the finished job holds as its property "stream".
    void cleanStream(QObject *object);

protected:
    // Judges the job by ContentOrigin::judge: fails it with RequestDenied when foreign content (a
    // remote page, its frames and workers, an opaque origin) made the request, and with
    // RequestAborted (the navigation ends without an error page) when a navigation reached the
    // application's schemes through a web address. The first party and the kind of request come
    // from the interceptor.
    bool admits(QWebEngineUrlRequestJob *job);

    // Answers the job with the device, which must be open for reading and have no parent.
    // The device and a data stream over it are deleted when the job is destroyed.
    void reply(QWebEngineUrlRequestJob *job, QIODevice *device, const QString &mimeType);

private:
    QMimeDatabase m_mimeDatabase;
};
