#include "web/basehandler.h"

#include <QBuffer>
#include <QDataStream>
#include <QPointer>
#include <QTest>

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
    QTest::addColumn<QVariant>("property");
    QTest::newRow("no property") << QVariant();
    QTest::newRow("null pointer") << QVariant::fromValue<void *>(nullptr);
    QTest::newRow("text") << QVariant(QStringLiteral("not a stream"));
}

void tst_BaseHandler::cleanStreamIgnoresOthers()
{
    QFETCH(QVariant, property);
    Handler handler;
    handler.cleanStream(nullptr);
    QObject job;
    if (property.isValid())
        job.setProperty("stream", property);
    handler.cleanStream(&job);
}

QTEST_GUILESS_MAIN(tst_BaseHandler)
#include "tst_basehandler.moc"
