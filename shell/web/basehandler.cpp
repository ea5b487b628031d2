#include "web/basehandler.h"

#include "app/constants.h"
#include "web/contentorigin.h"

#include <QDataStream>
#include <QIODevice>
#include <QVariant>
#include <QWebEngineUrlRequestJob>

namespace {

QByteArray streamPropertyName()
{
    return Constants::enumToString(Constants::Other::stream).toLocal8Bit();
}

} // namespace

BaseHandler::BaseHandler(QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
{
}

QString BaseHandler::mimeTypeName(const QString &path) const
{
    return m_mimeDatabase.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
}

void BaseHandler::cleanStream(QObject *object)
{
    if (!object)
        return;
    const QByteArray name = streamPropertyName();
    const QVariant value = object->property(name.constData());
    if (!value.canConvert<void *>())
        return;
    auto *stream = static_cast<QDataStream *>(value.value<void *>());
    delete stream;
}

bool BaseHandler::admits(QWebEngineUrlRequestJob *job)
{
    if (ContentOrigin::mayRequest(job->requestUrl(), job->initiator(), QUrl()))
        return true;
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return false;
}

void BaseHandler::reply(QWebEngineUrlRequestJob *job, QIODevice *device, const QString &mimeType)
{
    auto *stream = new QDataStream(device);
    const QByteArray name = streamPropertyName();
    job->setProperty(name.constData(), QVariant::fromValue<void *>(stream));

    connect(job, SIGNAL(destroyed(QObject*)), this, SLOT(cleanStream(QObject*)));
    connect(job, &QObject::destroyed, device, &QObject::deleteLater);

    job->reply(mimeType.toLocal8Bit(), device);
}
