// The largest zipReadFiles answer the plugin gives reaches a page through the real web channel.
// Qt 5.15's channel carries a message only up to a size well below what Qt's own JSON accepts, and
// drops a larger one without a word: the page then waits for ever. So the answer is the plugin's
// own (a real archive, an entry of the whole read limit) and it travels as the bridge's answers do,
// as the `invokeJSCall(name, data)` signal of an object on a QWebChannel, to a real page.
#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/iresponse.h"
#include "bridge/task.h"
#include "support/isolatedfolders.h"
#include "support/zipwriter.h"
#include "zip/czip.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QtTest>

class tst_ZipChannel : public QObject
{
    Q_OBJECT

private slots:
    void largestAnswerReachesThePage();
};

namespace {

// Stands in for the bridge object: the same signal, the same channel, nothing else.
class Relay : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void ready() { emit pageReady(); }
    Q_INVOKABLE void received(const QString &name, int code, int length, bool intact)
    {
        emit pageReceived(name, code, length, intact);
    }

signals:
    void invokeJSCall(const QString &name, const QVariantMap &data);
    void pageReady();
    void pageReceived(const QString &name, int code, int length, bool intact);
};

const char page[] = R"(<!DOCTYPE html><html><head>
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<script>
new QWebChannel(qt.webChannelTransport, function (channel) {
    var relay = channel.objects.relay;
    relay.invokeJSCall.connect(function (name, data) {
        var item = data.entry || {};
        var text = String(item.data || "");
        // The entry is "abc…" over and over: every character in its place, or not.
        var intact = true;
        for (var i = 0; i < text.length; i += 4093) {
            if (text.charCodeAt(i) !== 97 + (i % 26)) { intact = false; break; }
        }
        relay.received(name, item.code === undefined ? -1 : item.code, text.length, intact);
    });
    relay.ready();
});
</script></head><body></body></html>)";

QByteArray letters(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

} // namespace

void tst_ZipChannel::largestAnswerReachesThePage()
{
    IResponse::registerMetaType();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString archive = dir.filePath(QStringLiteral("large.zip"));
    QVERIFY(writeZipArchive(archive, {{QStringLiteral("large.txt"), letters(CZip::readLimit)}}));

    // The plugin's own answer for an entry of the whole limit.
    CZip zip;
    const QSharedPointer<Task::ITask> task = zip.readFiles(archive, {{QStringLiteral("entry"), "large.txt"}});
    auto *ctask = qobject_cast<Task::CTask *>(task.data());
    QVERIFY(ctask);
    QSignalSpy resolved(ctask, &Task::CTask::onResolved);
    task->start();
    QVERIFY(resolved.wait(60000) || !resolved.isEmpty());
    const auto response = resolved.first().first().value<QSharedPointer<IResponse>>();
    QCOMPARE(response->functionName, QStringLiteral("zipReadFilesDone"));
    QVariantMap answer = response->toVariantMap();
    QCOMPARE(answer.value(QStringLiteral("entry")).toMap().value(QStringLiteral("code")).toInt(), 0);
    answer.insert(QStringLiteral("uuid"), QStringLiteral("4f0c7d0e-7d8e-4b8f-9a3e-0c1d2e3f4a5b"));

    QWebEnginePage web;
    QWebChannel channel;
    Relay relay;
    channel.registerObject(QStringLiteral("relay"), &relay);
    web.setWebChannel(&channel);
    QSignalSpy ready(&relay, &Relay::pageReady);
    QSignalSpy received(&relay, &Relay::pageReceived);
    web.setHtml(QString::fromLatin1(page), QUrl(QStringLiteral("qrc:/")));
    QVERIFY(ready.wait(60000) || !ready.isEmpty());

    emit relay.invokeJSCall(response->functionName, answer);
    // A message past the channel's limit is dropped without a word: no answer comes at all.
    QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), 240000);
    QCOMPARE(received.first().at(0).toString(), QStringLiteral("zipReadFilesDone"));
    QCOMPARE(received.first().at(1).toInt(), 0);
    QCOMPARE(received.first().at(2).toLongLong(), CZip::readLimit);
    QVERIFY(received.first().at(3).toBool());
}

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    if (!home.isValid() || !isolateUserFolders(home.path()))
        return 1;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_ZipChannel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_zipchannel.moc"
