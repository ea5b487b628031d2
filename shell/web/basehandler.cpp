#include "web/basehandler.h"

#include "app/constants.h"
#include "web/contentorigin.h"

#include <QDataStream>
#include <QFileInfo>
#include <QHash>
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
    // Types the web engine insists on that the system's MIME database may not know: streaming
    // WebAssembly compilation needs application/wasm, a manifest is read by its type.
    static const QHash<QString, QString> webTypes{
        {QStringLiteral("wasm"), QStringLiteral("application/wasm")},
        {QStringLiteral("webmanifest"), QStringLiteral("application/manifest+json")},
    };
    const QString suffix = QFileInfo(path).suffix().toLower();
    const auto known = webTypes.constFind(suffix);
    if (known != webTypes.constEnd())
        return known.value();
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
    // Only an opaque initiator is judged by the page it lies in: the other requests skip reading the
    // headers.
    const QUrl initiator = job->initiator();
    const bool opaque = initiator.isEmpty() || initiator == QUrl(QStringLiteral("null"));
    const QUrl firstParty =
            opaque ? QUrl::fromEncoded(job->requestHeaders().value(ContentOrigin::firstPartyHeader())) : QUrl();
    if (ContentOrigin::mayRequest(job->requestUrl(), initiator, firstParty))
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
