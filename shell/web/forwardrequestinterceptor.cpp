#include "web/forwardrequestinterceptor.h"

#include "app/constants.h"
#include "bridge/exceptions.h"
#include "platform/regularfile.h"
#include "web/contentorigin.h"
#include "web/qfs.h"
#include "web/weblogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWebEngineUrlRequestInfo>

namespace {

constexpr qint64 copyChunkSize = 0x100000;

} // namespace

ForwardRequestInterceptor::ForwardRequestInterceptor(const QString &root, QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
    , m_root(root)
{
}

// The table owns the copies; each copy removes its file when it is released.
ForwardRequestInterceptor::~ForwardRequestInterceptor() = default;

QString ForwardRequestInterceptor::root() const
{
    return m_root;
}

QByteArray ForwardRequestInterceptor::mediaHeader()
{
    return QByteArray::fromHex("093EEE2304555C8D");
}

bool ForwardRequestInterceptor::isUnderRoot(const QString &path) const
{
    return path.startsWith(m_root);
}

bool ForwardRequestInterceptor::isMedia(const QString &path) const
{
    const QString type = m_mimeDatabase.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    return type.startsWith(QLatin1String("audio"), Qt::CaseInsensitive)
            || type.startsWith(QLatin1String("video"), Qt::CaseInsensitive);
}

QUrl ForwardRequestInterceptor::localRedirect(const QUrl &request, const QString &path)
{
    QUrl target = QUrl::fromLocalFile(path);
    target.setFragment(request.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    target.setQuery(request.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return target;
}

QSharedPointer<QTemporaryFile> ForwardRequestInterceptor::temporaryCopy(const QString &path, bool *wrapped)
{
    if (wrapped)
        *wrapped = false;
    const auto known = m_copies.constFind(path);
    if (known != m_copies.constEnd())
        return known.value();

    // A FIFO, device or socket named like a media file must not block the request in open() or
    // read(); only a regular file is read.
    QFile source;
    if (!RegularFile::open(source, path, QIODevice::ReadOnly, RegularFile::Links::Follow))
        throw ArchiveException(-101, QStringLiteral("File '%1' cannot be read").arg(path));
    return temporaryCopy(path, source, wrapped);
}

QSharedPointer<QTemporaryFile> ForwardRequestInterceptor::temporaryCopy(const QString &path, QIODevice &source,
                                                                         bool *wrapped)
{
    if (wrapped)
        *wrapped = false;
    const auto known = m_copies.constFind(path);
    if (known != m_copies.constEnd())
        return known.value();

    QSharedPointer<QTemporaryFile> copy;
    const QByteArray header = mediaHeader();
    if (source.read(header.size()) == header) {
        if (wrapped)
            *wrapped = true;
        // Qt gives an empty temporary folder when the configured one does not exist; the copy
        // must not land in the file system's root then.
        const QString tempPath = QDir::tempPath();
        if (tempPath.isEmpty()) {
            qCWarning(lcShellWeb).noquote()
                    << QStringLiteral("Cannot create a temporary copy of '%1': no temporary folder").arg(path);
            return {};
        }
        const QString templateName = QStringLiteral("%1/XXXXXX-%2").arg(tempPath, QFileInfo(path).fileName());
        auto candidate = QSharedPointer<QTemporaryFile>::create(templateName);
        candidate->setAutoRemove(true);
        if (!candidate->open()) {
            // Not kept in the table, so a later request tries again.
            qCWarning(lcShellWeb).noquote() << QStringLiteral("Cannot create a temporary copy of '%1': %2")
                                                       .arg(path, candidate->errorString());
            return {};
        }
        // A read that fails part-way ends the copy early; a cut copy must never stand for the file.
        const qint64 expected = source.size() - header.size();
        if (QFS::copy(&source, candidate.data(), copyChunkSize) < expected)
            throw ArchiveException(-101, QStringLiteral("File '%1' cannot be read").arg(path));
        // The web engine reads the copy by its name, so nothing may stay in our write buffer.
        if (!candidate->flush())
            throw ArchiveException(-100, QStringLiteral("QFS cannot write into target device"));
        copy = candidate;
    }
    source.close();

    m_copies.insert(path, copy);
    if (copy)
        m_copies.insert(copy->fileName(), {});
    return copy;
}

ForwardRequestInterceptor::Route ForwardRequestInterceptor::routeMedia(const QUrl &url, const QString &path)
{
    bool wrapped = false;
    try {
        const QSharedPointer<QTemporaryFile> copy = temporaryCopy(path, &wrapped);
        if (copy)
            return {false, localRedirect(url, copy->fileName())};
    } catch (const CustomBaseException &e) {
        qCWarning(lcShellWeb).noquote() << QStringLiteral("Cannot unwrap media file '%1': code %2, %3")
                                                   .arg(path)
                                                   .arg(e.code)
                                                   .arg(e.message);
    }
    // Once the file is known to be wrapped, neither it nor a cut copy may be served, also when no
    // copy could be made at all (no temporary folder).
    return {wrapped, {}};
}

ForwardRequestInterceptor::Route ForwardRequestInterceptor::routeLocal(const QUrl &url, const QString &path)
{
    const QFileInfo info(path);
    // Folders are listed by the engine; anything else that is not a regular file would block
    // whoever reads it.
    if (info.exists() && !info.isDir() && !RegularFile::isRegular(path, RegularFile::Links::Follow))
        return {true, {}};

    if (isUnderRoot(path))
        return isMedia(path) ? routeMedia(url, path) : Route{};

    if (info.exists())
        return {};

    QString rest = path;
    const int drive = rest.indexOf(QLatin1String(":/"));
    if (drive > 0)
        rest.remove(0, drive + 1);
    if (m_root.endsWith(QLatin1Char('/')))
        return {false, localRedirect(url, m_root + rest.mid(rest.startsWith(QLatin1Char('/')) ? 1 : 0))};
    if (!rest.startsWith(QLatin1Char('/')))
        rest.prepend(QLatin1Char('/'));
    return {false, localRedirect(url, m_root + rest)};
}

ForwardRequestInterceptor::Route ForwardRequestInterceptor::route(const QUrl &url, const QUrl &initiator,
                                                                  const QUrl &firstParty, ContentOrigin::RequestKind kind)
{
    if (!ContentOrigin::mayRequest(url, initiator, firstParty, kind))
        return {true, {}};
    // Web addresses, data URLs and the like are not files: they pass.
    if (!url.isLocalFile())
        return {};
    return routeLocal(url, url.toLocalFile());
}

QUrl ForwardRequestInterceptor::redirectFor(const QUrl &url)
{
    return route(url).target;
}

QUrl ForwardRequestInterceptor::typedTarget(const QUrl &url) const
{
    if (!url.isLocalFile())
        return {};
    const QString path = url.toLocalFile();
    // The copies without media header go the same way as the files they stand for.
    const bool ownCopy = m_copies.contains(path) && !m_copies.value(path);
    if ((!isUnderRoot(path) && !ownCopy) || !RegularFile::isRegular(path, RegularFile::Links::Follow))
        return {};
    QUrl target(url);
    target.setScheme(Constants::enumToString(Constants::UrlSchema::zivfile));
    return target;
}

QUrl ForwardRequestInterceptor::servedTarget(const QUrl &url, const QUrl &initiator, const QUrl &firstParty,
                                             ContentOrigin::RequestKind kind, bool *refused)
{
    // A "zivfile" URL names the same local file as its "file" twin and is routed as that.
    QUrl local(url);
    if (url.scheme() == Constants::enumToString(Constants::UrlSchema::zivfile))
        local.setScheme(Constants::enumToString(Constants::UrlSchema::file));
    const Route decided = route(local, initiator, firstParty, kind);
    *refused = decided.refused;
    if (decided.refused)
        return {};
    QUrl target = decided.target;
    const QUrl typed = typedTarget(target.isEmpty() ? local : target);
    if (!typed.isEmpty())
        target = typed;
    return target == url ? QUrl() : target;
}

QUrl ForwardRequestInterceptor::pageUrl(const QUrl &url)
{
    bool refused = false;
    const QUrl target = servedTarget(url, QUrl(), QUrl(), ContentOrigin::RequestKind::Navigation, &refused);
    return target.isEmpty() ? url : target;
}

void ForwardRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    bool refused = false;
    const ContentOrigin::RequestKind kind = ContentOrigin::requestKind(info.resourceType(), info.navigationType());
    const QUrl target = servedTarget(info.requestUrl(), info.initiator(), info.firstPartyUrl(), kind, &refused);
    if (refused) {
        info.block(true);
        return;
    }
    if (ContentOrigin::isApplicationContent(info.requestUrl())) {
        info.setHttpHeader(ContentOrigin::firstPartyHeader(), info.firstPartyUrl().toEncoded());
        info.setHttpHeader(ContentOrigin::requestKindHeader(), ContentOrigin::requestKindName(kind));
    }
    if (!target.isEmpty())
        info.redirect(target);
}
