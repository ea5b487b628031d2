// The download plugin's queue as a runner drives it, against the loopback test server: a download
// whose task is cancelled gives its place up, whether it was running or waiting.
#include "bridge/task.h"
#include "filedownloader/cfiledownloader.h"
#include "support/testhttpserver.h"

#include <QTemporaryDir>
#include <QtTest>

class tst_CFileDownloader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cancelledTaskGivesItsPlaceUp_data();
    void cancelledTaskGivesItsPlaceUp();

private:
    QTemporaryDir temporary;
    TestHttpServer server;
};

void tst_CFileDownloader::initTestCase()
{
    QVERIFY(temporary.isValid());
    // Downloads are written into the temporary folder.
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    QVERIFY(server.listen());
}

void tst_CFileDownloader::cancelledTaskGivesItsPlaceUp_data()
{
    QTest::addColumn<int>("listed");    // downloads started together
    QTest::addColumn<int>("cancelled"); // the one whose task is cancelled (0-based)
    // A running one is stopped; its place goes to the next download.
    QTest::newRow("running") << CFileDownloader::maximumRunning << 0;
    // A waiting one leaves the queue and never starts.
    QTest::newRow("waiting") << CFileDownloader::maximumRunning + 1 << CFileDownloader::maximumRunning;
}

void tst_CFileDownloader::cancelledTaskGivesItsPlaceUp()
{
    QFETCH(int, listed);
    QFETCH(int, cancelled);
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    CFileDownloader downloader;
    Task::CRunner runner;
    QSignalSpy requests(&server, &TestHttpServer::requestReceived);
    // Followed, not held: as in the program, only the runner keeps a task.
    QList<QWeakPointer<Task::ITask>> tasks;
    auto start = [&](int index) {
        const QSharedPointer<Task::ITask> task = downloader.download(
            server.url(QStringLiteral("/hold/%1-%2?size=2000").arg(row).arg(index)));
        tasks << task;
        runner.run(task);
    };
    for (int i = 0; i < listed; ++i)
        start(i);
    QTRY_COMPARE(requests.size(), CFileDownloader::maximumRunning);

    // The runner drops a cancelled task at once; what it started still ends, and must end in the
    // plugin's queue too.
    QVERIFY(tasks.at(cancelled));
    tasks.at(cancelled).toStrongRef()->cancel();
    QTRY_COMPARE(downloader.listedCount(), listed - 1);

    // Every place but the cancelled one's is still taken: one more download runs at once.
    start(listed);
    QTRY_COMPARE(requests.size(), listed == CFileDownloader::maximumRunning ? listed + 1 : CFileDownloader::maximumRunning);
    QCOMPARE(downloader.listedCount(), listed);

    // Everything ends, and the cancelled one was asked for only if it had been running.
    for (int i = 0; i <= listed; ++i)
        server.release(QStringLiteral("%1-%2").arg(row).arg(i));
    QTRY_COMPARE_WITH_TIMEOUT(downloader.listedCount(), 0, 20000);
    QStringList asked;
    for (const QList<QVariant> &request : qAsConst(requests))
        asked << request.at(1).toString();
    const bool wasRunning = cancelled < CFileDownloader::maximumRunning;
    QCOMPARE(asked.contains(QStringLiteral("/hold/%1-%2").arg(row).arg(cancelled)), wasRunning);
    QCOMPARE(asked.size(), listed + (wasRunning ? 1 : 0));
}

QTEST_GUILESS_MAIN(tst_CFileDownloader)
#include "tst_cfiledownloader.moc"
