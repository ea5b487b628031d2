#include "testhttpserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <functional>

namespace {

// The pattern repeats every block; 251 is prime, so a shifted or repeated slice shows in a compare.
constexpr qint64 patternBlock = 251 * 4096;
// A streamed body keeps at most this much queued in the socket.
constexpr qint64 streamWindow = 1024 * 1024;
// Each pump() step writes at most this much; with a 1 MiB window, at most four chunks go out
// before pump() waits for bytesWritten.
constexpr qint64 streamChunk = 256 * 1024;

// The block is built once, on first use, and shared by every slice.
const QByteArray &patternBlockBytes()
{
    static const QByteArray block = [] {
        QByteArray bytes(patternBlock, Qt::Uninitialized);
        for (qint64 i = 0; i < patternBlock; ++i)
            bytes[static_cast<int>(i)] = static_cast<char>('a' + i % 251 % 26);
        return bytes;
    }();
    return block;
}

// Bytes [offset, offset + length) of the pattern.
QByteArray patternSlice(qint64 offset, qint64 length)
{
    QByteArray out;
    out.reserve(static_cast<int>(length));
    // A slice may cross block boundaries. With offset 1,028,000 and length 200, the first pass
    // takes the block's last 96 bytes, and the second starts again at 0 and takes 104.
    while (length > 0) {
        const qint64 at = offset % patternBlock;
        const qint64 take = qMin(length, patternBlock - at);
        out.append(patternBlockBytes().constData() + at, static_cast<int>(take));
        offset += take;
        length -= take;
    }
    return out;
}

// HTTP reason phrases for the statuses the routes send; writeHead() falls back to "Status" for any
// other code.
const QHash<int, QByteArray> &reasons()
{
    static const QHash<int, QByteArray> table = {
        {200, "OK"}, {204, "No Content"}, {302, "Found"}, {304, "Not Modified"},
        {400, "Bad Request"}, {404, "Not Found"}, {500, "Internal Server Error"},
    };
    return table;
}

// A missing key or a value that is not a number gives `fallback`.
qint64 queryNumber(const QUrlQuery &query, const QString &key, qint64 fallback)
{
    bool ok = false;
    const qint64 value = query.queryItemValue(key).toLongLong(&ok);
    return ok ? value : fallback;
}

struct Request
{
    QByteArray method;
    QUrl target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

} // namespace

// One accepted connection: reads one request, answers it and closes.
class TestHttpConnection : public QObject
{
public:
    // The connection is the server's child and the socket is the connection's child, so deleting
    // the connection, which happens on disconnect, also deletes the socket.
    TestHttpConnection(TestHttpServer *server, QTcpSocket *socket)
        : QObject(server), m_server(server), m_socket(socket)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        // bytesWritten drives streamed bodies; for any other answer, pump() returns at once
        // because m_streamEnd is -1.
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { pump(); });
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

    bool isOpen() const { return m_socket->state() == QAbstractSocket::ConnectedState; }
    // abort() discards unsent data and closes at once, unlike finish(), which lets queued bytes go
    // out first.
    void drop() { m_socket->abort(); deleteLater(); }
    void releaseIfHeld(const QString &name)
    {
        if (m_holdName == name && m_onRelease) {
            // The continuation is moved out and cleared before it runs, so a second release of the
            // same name, or a release arriving while it runs, does nothing.
            auto next = std::move(m_onRelease);
            m_onRelease = nullptr;
            next();
        }
    }

private:
    void onReadyRead();
    bool parse();
    void answer();
    void send(int status, const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body,
              bool withLength = true);
    void writeHead(int status, const QList<QPair<QByteArray, QByteArray>> &headers);
    void stream(qint64 size, bool withLength);
    void pump();
    void finish();
    void slow(qint64 pieces, qint64 piece, int gap, bool withLength);
    void hold(const QString &name, qint64 size);

    TestHttpServer *m_server;
    QTcpSocket *m_socket;
    QByteArray m_buffer;
    Request m_request;
    bool m_answered = false;
    // A streamed body: bytes sent so far and the end.
    qint64 m_streamed = 0;
    qint64 m_streamEnd = -1;
    QString m_holdName;
    std::function<void()> m_onRelease;
};

void TestHttpConnection::onReadyRead()
{
    // Everything read is kept, so a request split over several reads is parsed whole once its last
    // part arrives.
    m_buffer.append(m_socket->readAll());
    // Not a request line (a TLS hello, for one): refused as any plain HTTP server would.
    if (!m_answered && !m_buffer.isEmpty() && !(m_buffer.at(0) >= 'A' && m_buffer.at(0) <= 'Z')) {
        // Setting m_answered here stops any later data on this connection from producing a second
        // answer.
        m_answered = true;
        send(400, {}, QByteArrayLiteral("bad request"));
        return;
    }
    // parse() returns false until the request is complete; each readyRead tries again on the grown
    // buffer.
    if (!m_answered && parse()) {
        m_answered = true;
        m_server->noteRequest(QString::fromLatin1(m_request.method), m_request.target.path());
        answer();
    }
}

// True once the head and the body (by Content-Length) are complete.
bool TestHttpConnection::parse()
{
    // Until the blank line arrives, nothing is parsed.
    const int headEnd = m_buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
    // The request line is split on single spaces; its second field is the target, parsed as a URL
    // so that answer() can read the path and query.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    m_request.method = requestLine.value(0);
    m_request.target = QUrl(QString::fromLatin1(requestLine.value(1)));
    // The head is parsed again on every call, so headers are cleared first to avoid collecting
    // duplicates.
    m_request.headers.clear();
    qint64 length = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // Lines without a colon, or starting with one, are skipped; trimming removes the '\r' left
        // by splitting on '\n'.
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        m_request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    // Without a Content-Length header, the length stays 0 and the request is complete as soon as
    // its head is.
    if (m_buffer.size() - headEnd - 4 < length)
        return false;
    m_request.body = m_buffer.mid(headEnd + 4, static_cast<int>(length));
    return true;
}

void TestHttpConnection::answer()
{
    const QString path = m_request.target.path();
    const QUrlQuery query(m_request.target);
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString head = parts.value(0);
    using Handler = std::function<void()>;
    // The routes are built for each request and capture its locals by reference, which holds
    // because the chosen route runs before answer() returns.
    const QHash<QString, Handler> routes = {
        {QStringLiteral("body"), [&] { stream(queryNumber(query, QStringLiteral("size"), 1024), true); }},
        {QStringLiteral("nolength"), [&] { stream(queryNumber(query, QStringLiteral("size"), 1024), false); }},
        {QStringLiteral("large"), [&] { stream(queryNumber(query, QStringLiteral("size"), 1024), true); }},
        {QStringLiteral("slow"), [&] {
             // Defaults give 5 pieces of 100 bytes at 100 ms intervals; nolength=1 leaves out
             // Content-Length, so the body ends with the connection.
             slow(queryNumber(query, QStringLiteral("pieces"), 5), queryNumber(query, QStringLiteral("piece"), 100),
                  static_cast<int>(queryNumber(query, QStringLiteral("gap"), 100)),
                  query.queryItemValue(QStringLiteral("nolength")) != QLatin1String("1"));
         }},
        {QStringLiteral("silent"), [] {}},
        {QStringLiteral("hold"), [&] { hold(parts.value(1), queryNumber(query, QStringLiteral("size"), 1024)); }},
        {QStringLiteral("redirect"), [&] {
             // A missing or non-numeric count gives 0. Any count up to 1 sends the client straight
             // to `to`; a larger count sends it through one fewer redirect.
             const int left = parts.value(1).toInt();
             const QString to = query.hasQueryItem(QStringLiteral("to")) ? query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded)
                                                                        : QStringLiteral("/body");
             // For example, /redirect/3?to=/x leads to /redirect/2?to=%2Fx, then
             // /redirect/1?to=%2Fx, and finally /x. The target is percent-encoded so it survives
             // as a single query value.
             const QString next = left > 1 ? QStringLiteral("/redirect/%1?to=%2")
                                                 .arg(left - 1)
                                                 .arg(QString::fromLatin1(QUrl::toPercentEncoding(to)))
                                           : to;
             send(302, {{"Location", next.toLatin1()}}, QByteArray());
         }},
        {QStringLiteral("status"), [&] {
             // A segment that is not a number gives status 0, which is written with the reason
             // "Status".
             const int code = parts.value(1).toInt();
             QList<QPair<QByteArray, QByteArray>> headers;
             if (code == 302) {
                 const QString location = query.hasQueryItem(QStringLiteral("location"))
                                              ? query.queryItemValue(QStringLiteral("location"), QUrl::FullyDecoded)
                                              : QStringLiteral("/body");
                 headers.append({"Location", location.toLatin1()});
             }
             // 204 and 304 carry no body and no length; the others say they are empty.
             send(code, headers, QByteArray(), code != 204 && code != 304);
         }},
        {QStringLiteral("raw"), [&] {
             const auto raw = m_server->m_raw.value(parts.value(1));
             m_socket->write(raw.bytes);
             // With a delay, the bytes are flushed first and the connection stays open for
             // closeAfterMs before it closes.
             if (raw.closeAfterMs > 0) {
                 m_socket->flush();
                 QTimer::singleShot(raw.closeAfterMs, this, [this] { finish(); });
             } else {
                 finish();
             }
         }},
        {QStringLiteral("json"), [&] {
             const QJsonDocument document = parts.value(1) == QLatin1String("array")
                                                ? QJsonDocument(QJsonArray{1, QStringLiteral("two"), true})
                                                : QJsonDocument(QJsonObject{{QStringLiteral("name"), QStringLiteral("xnb")},
                                                                            {QStringLiteral("count"), 3}});
             send(200, {{"Content-Type", "application/json"}}, document.toJson(QJsonDocument::Compact));
         }},
        {QStringLiteral("echo"), [&] {
             QJsonObject headers;
             for (const auto &header : qAsConst(m_request.headers))
                 headers.insert(QString::fromLatin1(header.first), QString::fromLatin1(header.second));
             const QJsonObject echo{
                 {QStringLiteral("method"), QString::fromLatin1(m_request.method)},
                 {QStringLiteral("path"), path},
                 {QStringLiteral("query"), m_request.target.query()},
                 {QStringLiteral("headers"), headers},
                 {QStringLiteral("body"), QString::fromUtf8(m_request.body)},
             };
             send(200, {{"Content-Type", "application/json"}}, QJsonDocument(echo).toJson(QJsonDocument::Compact));
         }},
    };
    // An empty path gives an empty head, and like any unknown segment it is answered with 404.
    const auto route = routes.constFind(head);
    if (route == routes.constEnd())
        send(404, {{"Content-Type", "text/plain"}}, QByteArrayLiteral("not found"));
    else
        route.value()();
}

void TestHttpConnection::writeHead(int status, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasons().value(status, "Status") + "\r\n";
    for (const auto &header : headers)
        head += header.first + ": " + header.second + "\r\n";
    // Every answer closes its connection, so a client cannot reuse it for a second request.
    head += "Connection: close\r\n\r\n";
    m_socket->write(head);
}

void TestHttpConnection::send(int status, const QList<QPair<QByteArray, QByteArray>> &headers,
                              const QByteArray &body, bool withLength)
{
    auto all = headers;
    if (withLength)
        all.append({"Content-Length", QByteArray::number(body.size())});
    writeHead(status, all);
    m_socket->write(body);
    // finish() runs right after the writes; disconnectFromHost() still sends the queued bytes
    // before closing.
    finish();
}

void TestHttpConnection::stream(qint64 size, bool withLength)
{
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/octet-stream"}};
    if (withLength)
        headers.append({"Content-Length", QByteArray::number(size)});
    writeHead(200, headers);
    // Setting m_streamEnd switches pump() on for this connection; it stays on until the last chunk
    // is queued.
    m_streamed = 0;
    m_streamEnd = size;
    pump();
}

// Tops the socket's queue up to the window; the last chunk ends the answer.
void TestHttpConnection::pump()
{
    if (m_streamEnd < 0)
        return;
    // The loop stops when the queue reaches the window, and the next bytesWritten resumes it. A 3
    // MiB body therefore goes out in about twelve 256 KiB chunks, never more than four of them
    // queued at once.
    while (m_streamed < m_streamEnd && m_socket->bytesToWrite() < streamWindow) {
        const qint64 take = qMin(streamChunk, m_streamEnd - m_streamed);
        m_socket->write(patternSlice(m_streamed, take));
        m_streamed += take;
    }
    if (m_streamed >= m_streamEnd) {
        // Resetting to -1 makes later bytesWritten signals return early, so finish() runs only
        // once.
        m_streamEnd = -1;
        finish();
    }
}

void TestHttpConnection::finish()
{
    m_socket->disconnectFromHost();
}

void TestHttpConnection::slow(qint64 pieces, qint64 piece, int gap, bool withLength)
{
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/octet-stream"}};
    if (withLength)
        headers.append({"Content-Length", QByteArray::number(pieces * piece)});
    writeHead(200, headers);
    // The timer and the shared counter live as long as the connection; the counter is the number
    // of pieces already sent.
    auto *timer = new QTimer(this);
    auto sent = QSharedPointer<qint64>::create(0);
    connect(timer, &QTimer::timeout, this, [this, timer, sent, pieces, piece] {
        // Piece n carries pattern bytes [n*piece, (n+1)*piece), so the whole body equals
        // bodyBytes(pieces * piece).
        m_socket->write(patternSlice(*sent * piece, piece));
        if (++*sent >= pieces) {
            timer->stop();
            finish();
        }
    });
    timer->start(gap);
}

void TestHttpConnection::hold(const QString &name, qint64 size)
{
    writeHead(200, {{"Content-Type", "application/octet-stream"}, {"Content-Length", QByteArray::number(size)}});
    // The first half is sent at once. For size 1025, 512 bytes go out now and 513 on release.
    const qint64 first = size / 2;
    m_socket->write(patternSlice(0, first));
    m_holdName = name;
    m_onRelease = [this, first, size] {
        m_socket->write(patternSlice(first, size - first));
        finish();
    };
    // A name released before this request arrived releases the answer immediately.
    if (m_server->isReleased(name))
        releaseIfHeld(name);
}

TestHttpServer::TestHttpServer(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
}

TestHttpServer::~TestHttpServer() = default;

bool TestHttpServer::listen()
{
    // Port 0 lets the system pick a free port; port() reports it once listening succeeds.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 TestHttpServer::port() const
{
    return m_server->serverPort();
}

QUrl TestHttpServer::url(const QString &pathAndQuery) const
{
    // `pathAndQuery` is appended as given, so it should start with '/'.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery));
}

QByteArray TestHttpServer::bodyBytes(qint64 size)
{
    return patternSlice(0, size);
}

void TestHttpServer::setRawAnswer(const QString &name, const QByteArray &bytes, int closeAfterMs)
{
    m_raw.insert(name, {bytes, closeAfterMs});
}

void TestHttpServer::release(const QString &name)
{
    // The name is remembered so that a hold request arriving later is released at once.
    m_released.insert(name);
    for (const auto &connection : liveConnections())
        connection->releaseIfHeld(name);
}

int TestHttpServer::openConnections()
{
    int open = 0;
    for (const auto &connection : liveConnections())
        open += connection->isOpen() ? 1 : 0;
    return open;
}

void TestHttpServer::dropConnections()
{
    for (const auto &connection : liveConnections())
        connection->drop();
}

void TestHttpServer::onNewConnection()
{
    // Every pending connection is taken, because one signal can stand for several.
    while (QTcpSocket *socket = m_server->nextPendingConnection())
        m_connections.append(new TestHttpConnection(this, socket));
}

QList<QPointer<TestHttpConnection>> TestHttpServer::liveConnections()
{
    // Connections delete themselves on disconnect, which nulls their QPointer; those entries are
    // dropped before each walk over the list.
    m_connections.removeAll(nullptr);
    return m_connections;
}

void TestHttpServer::noteRequest(const QString &method, const QString &path)
{
    ++m_requests;
    emit requestReceived(method, path);
}
