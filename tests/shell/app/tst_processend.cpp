// The program's end with real processes (xnb_end_helper): the page's request and the signals
// SIGTERM, SIGINT and SIGHUP take one orderly path. A running writer is stopped and cleans up
// through its own error path, a job stuck in a system call is cut off without leaving its hidden
// file, and a complete file that is being committed is kept.
#include "app/processend.h"

#include "helperprocess.h"
#include "platform/wholefile.h"
#include "support/specialfiles.h"
#include "support/stagedfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>

namespace {

QString helperPath()
{
    return QStringLiteral(XNB_BIN_DIR "/xnb_end_helper");
}

} // namespace

class tst_ProcessEnd : public QObject
{
    Q_OBJECT

private slots:
    void endsInOrder_data();
    void endsInOrder();
};

void tst_ProcessEnd::endsInOrder_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<int>("signalNumber");   // 0: the end is asked for with `requested`
    QTest::addColumn<int>("requested");
    QTest::addColumn<bool>("targetExists");  // a file the job replaces, with its bytes
    QTest::addColumn<QByteArray>("jobLine"); // how the job itself ended ("" when it was cut off)
    QTest::addColumn<int>("exitCode");

    const QByteArray stopped("stopped: the program is ending");
    // A running writer fails its next write and removes its hidden file; the target is as it was.
    QTest::newRow("writer, asked") << "writer" << 0 << 7 << true << stopped << 7;
    QTest::newRow("writer, SIGTERM") << "writer" << int(SIGTERM) << 0 << true << stopped << 128 + SIGTERM;
    QTest::newRow("writer, SIGINT") << "writer" << int(SIGINT) << 0 << false << stopped << 128 + SIGINT;
    QTest::newRow("writer, SIGHUP") << "writer" << int(SIGHUP) << 0 << true << stopped << 128 + SIGHUP;
    // A job waiting in a read that never returns is cut off: its hidden file still goes.
    QTest::newRow("stuck, asked") << "stuck" << 0 << 0 << true << QByteArray() << 0;
    QTest::newRow("stuck, SIGTERM") << "stuck" << int(SIGTERM) << 0 << false << QByteArray() << 128 + SIGTERM;
    // A file written completely is committed, and the program waits for it.
    QTest::newRow("complete, asked") << "complete" << 0 << 3 << true << QByteArray("committed") << 3;
    QTest::newRow("complete, SIGTERM") << "complete" << int(SIGTERM) << 0 << false << QByteArray("committed")
                                       << 128 + SIGTERM;
}

void tst_ProcessEnd::endsInOrder()
{
    QFETCH(QString, job);
    QFETCH(int, signalNumber);
    QFETCH(int, requested);
    QFETCH(bool, targetExists);
    QFETCH(QByteArray, jobLine);
    QFETCH(int, exitCode);

    ProcessSandbox sandbox;
    const QString folder = sandbox.path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/target.bin");
    const QByteArray before("the file as it was before");
    if (targetExists) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(before), qint64(before.size()));
    }
    const QString fifo = sandbox.path(QStringLiteral("never-written"));
    QVERIFY(SpecialFiles::makeFifo(fifo));

    QProcess helper;
    helper.setProcessEnvironment(sandbox.environment);
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(helperPath(), {job, target, fifo});
    QVERIFY(helper.waitForStarted());
    QByteArray output;
    while (!output.contains("running\n") && helper.waitForReadyRead(20000))
        output += helper.readAllStandardOutput();
    QVERIFY2(output.contains("running\n"), output.constData());
    QCOMPARE(stagedFilesIn(folder).size(), 1);

    if (signalNumber)
        QCOMPARE(::kill(pid_t(helper.processId()), signalNumber), 0);
    else
        helper.write(QByteArray("end ") + QByteArray::number(requested) + '\n');
    // Not a timing target: a process that hangs fails here instead of at the test's time-out.
    QVERIFY2(helper.waitForFinished(ProcessEnd::stopGraceMs + ProcessEnd::shutdownGraceMs + 10000),
             "the program did not end");
    output += helper.readAllStandardOutput();

    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), exitCode);
    QVERIFY2(stagedFilesIn(folder).isEmpty(), qPrintable(stagedFilesIn(folder).join(QLatin1Char(' '))));
    if (jobLine.isEmpty()) {
        QVERIFY2(!output.contains("job "), output.constData());
        QFile log(sandbox.logPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY2(log.readAll().contains("job(s) of the thread pool still run"), "the cut-off is not logged");
    } else {
        QVERIFY2(output.contains("job " + jobLine + '\n'), output.constData());
    }

    QFile written(target);
    if (jobLine == "committed") {
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray(16 * 64 * 1024, 'n'));
    } else if (targetExists) {
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), before);
    } else {
        QVERIFY(!written.exists());
    }
}

QTEST_GUILESS_MAIN(tst_ProcessEnd)

#include "tst_processend.moc"
