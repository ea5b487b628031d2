#include "web/basehandler.h"

#include "app/constants.h"
#include "web/contentorigin.h"

#include <QDataStream>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QMap>
#include <QVariant>
#include <QWebEngineUrlRequestJob>

namespace {

QByteArray streamPropertyName()
{
    return Constants::enumToString(Constants::Other::stream).toLocal8Bit();
}

bool hasUserAgent(const QMap<QByteArray, QByteArray> &headers)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare("User-Agent", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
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
    const QMap<QByteArray, QByteArray> headers = job->requestHeaders();
    ContentOrigin::Request request;
    request.url = job->requestUrl();
    request.initiator = job->initiator();
    request.firstParty = QUrl::fromEncoded(headers.value(ContentOrigin::firstPartyHeader()));
    // The handlers are installed only beside an interceptor that marks every request; one without
    // the mark (a handler on its own) is judged by its initiator alone, as the browser's own load.
    const QByteArray kindName = headers.value(ContentOrigin::requestKindHeader());
    const bool marked = !kindName.isEmpty();
    request.kind = marked ? ContentOrigin::requestKindFromName(kindName) : ContentOrigin::RequestKind::Navigation;
    // The engine gives a navigation the browser's User-Agent header when it goes to a web address,
    // and the header stays on that navigation through the redirects that follow; a navigation
    // straight to the application's schemes never has it (a page's own resources do, so only
    // navigations are read this way). This is the one mark of a redirect that belongs to the
    // navigation itself: the interceptor and the view see a redirect as the request before it.
    request.throughTheWeb = marked && request.kind != ContentOrigin::RequestKind::Resource && hasUserAgent(headers);
    switch (ContentOrigin::judge(request)) {
    case ContentOrigin::Verdict::Serve:
        return true;
    case ContentOrigin::Verdict::Drop:
        job->fail(QWebEngineUrlRequestJob::RequestAborted);
        return false;
    case ContentOrigin::Verdict::Refuse:
        break;
    }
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
