#include "web/basehandler.h"

#include <QBuffer>
#include <QDataStream>
#include <QPointer>
#include <QTest>

#include <memory>

namespace {

// The base answers nothing itself.
class Handler : public BaseHandler
{
public:
    void requestStarted(QWebEngineUrlRequestJob *) override {}
};

} // namespace

// The common part of the scheme handlers that needs no web engine: the MIME lookup and the
// clean-up of the data stream a finished job carries.
class tst_BaseHandler : public QObject
{
    Q_OBJECT

private slots:
    void mimeTypeName_data();
    void mimeTypeName();
    void cleanStreamDeletesTheStream();
    void cleanStreamIgnoresOthers_data();
    void cleanStreamIgnoresOthers();
};

void tst_BaseHandler::mimeTypeName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("html") << "webapp/index.html" << "text/html";
    QTest::newRow("script") << "webapp/js/app.js" << "application/javascript";
    QTest::newRow("style") << "webapp/css/site.css" << "text/css";
    QTest::newRow("image with blank") << "webapp/img/a b.png" << "image/png";
    QTest::newRow("upper-case extension") << "webapp/IMG/PHOTO.JPG" << "image/jpeg";
    QTest::newRow("unknown") << "webapp/data.unknownext" << "application/octet-stream";
    QTest::newRow("no extension") << "webapp/LICENSE-none" << "application/octet-stream";
    // Types the web engine insists on, whatever the system's MIME database knows.
    QTest::newRow("WebAssembly") << "webapp/wasm/answer.wasm" << "application/wasm";
    QTest::newRow("WebAssembly, upper case") << "webapp/ANSWER.WASM" << "application/wasm";
    QTest::newRow("web manifest") << "webapp/app.webmanifest" << "application/manifest+json";
    // Decided by the name only, never by content: the file does not exist.
    QTest::newRow("not on disk") << "/nonexistent/clip.mp4" << "video/mp4";
}

void tst_BaseHandler::mimeTypeName()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    Handler handler;
    QCOMPARE(handler.mimeTypeName(path), expected);
}

void tst_BaseHandler::cleanStreamDeletesTheStream()
{
    // A stream over a byte array owns its buffer, so the buffer shows whether the stream was deleted.
    QByteArray bytes;
    auto *stream = new QDataStream(&bytes, QIODevice::WriteOnly);
    QPointer<QIODevice> buffer = stream->device();
    QVERIFY(buffer);

    QObject job;
    job.setProperty("stream", QVariant::fromValue<void *>(stream));
    Handler handler;
    handler.cleanStream(&job);
    QVERIFY(!buffer);
}

void tst_BaseHandler::cleanStreamIgnoresOthers_data()
{
    QTest::addColumn<QString>("property"); // what the job's "stream" property holds
    QTest::newRow("no property") << "none";
    QTest::newRow("null pointer") << "null";
    QTest::newRow("text") << "text";
    QTest::newRow("number") << "number";
    QTest::newRow("an object, not a stream") << "object";
    QTest::newRow("a stream under another name") << "other name";
}

// Only the job's own "stream" is ever deleted: whatever else the job or its property holds stays,
// and the handler goes on answering jobs.
void tst_BaseHandler::cleanStreamIgnoresOthers()
{
    QFETCH(QString, property);
    Handler handler;
    handler.cleanStream(nullptr);

    QByteArray bytes;
    auto *unrelated = new QDataStream(&bytes, QIODevice::WriteOnly);
    const std::unique_ptr<QDataStream> owned(unrelated);
    QPointer<QIODevice> unrelatedBuffer = unrelated->device();
    QBuffer object;
    QObject job;
    if (property == QLatin1String("null"))
        job.setProperty("stream", QVariant::fromValue<void *>(nullptr));
    else if (property == QLatin1String("text"))
        job.setProperty("stream", QStringLiteral("not a stream"));
    else if (property == QLatin1String("number"))
        job.setProperty("stream", 12345);
    else if (property == QLatin1String("object"))
        job.setProperty("stream", QVariant::fromValue<QObject *>(&object));
    else if (property == QLatin1String("other name"))
        job.setProperty("otherStream", QVariant::fromValue<void *>(unrelated));
    const QVariant before = job.property("stream");

    handler.cleanStream(&job);
    QVERIFY(unrelatedBuffer);
    QCOMPARE(job.property("stream"), before);
    QVERIFY(object.open(QIODevice::ReadWrite)); // still a working object

    // A real stream on a later job is still cleaned up.
    auto *stream = new QDataStream(&bytes, QIODevice::ReadOnly);
    QPointer<QIODevice> buffer = stream->device();
    QObject next;
    next.setProperty("stream", QVariant::fromValue<void *>(stream));
    handler.cleanStream(&next);
    QVERIFY(!buffer);
}

QTEST_GUILESS_MAIN(tst_BaseHandler)
#include "tst_basehandler.moc"
