// The unpacking operations as the dispatcher answers them: every answer carries the call's uuid,
// and an abort is answered by the call it stops, under "archiveUnzipAbort".
#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/jsinterface.h"
#include "plugins/archive/poolgate.h"
#include "shell/bridge/answerlog.h"
#include "support/isolatedfolders.h"

#include <JlCompress.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

class tst_ArchiveDispatch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pluginNeedsNoInitialization();
    void answersCarryTheUuid();
    void abortIsAnsweredByTheStoppedCall();
    void endStopsEveryRunningUnpacking();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<JSInterface> dispatcher;
    std::unique_ptr<AnswerLog> log;
};

// Calls name their archives relative to this temporary folder, which is set as the contents path,
// so "/three.zip" is the archive written below.
void tst_ArchiveDispatch::init()
{
    dir = std::make_unique<QTemporaryDir>();
    Singleton<PathsManager>::instance()->set(Constants::enumToString(Constants::PathManager::contentsPath),
                                            dir->path());
    // A folder of three files, zipped by QuaZip's own helper.
    const QString tree = dir->filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(tree));
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
        QFile file(tree + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    QVERIFY(JlCompress::compressDir(dir->filePath(QStringLiteral("three.zip")), tree));
    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    log = std::make_unique<AnswerLog>(dispatcher.get());
}

// The pool is drained first so that no unpacking still writes into the folder or answers into the
// log while they go. The log, built on the dispatcher, is destroyed before it.
void tst_ArchiveDispatch::cleanup()
{
    QThreadPool::globalInstance()->waitForDone();
    log.reset();
    dispatcher.reset();
    dir.reset();
}

void tst_ArchiveDispatch::pluginNeedsNoInitialization()
{
    // Archive needs no initialization, so the dispatcher answers initializePluginDone at once,
    // carrying only the uuid.
    dispatcher->initializePlugin(QStringLiteral("i"), QStringLiteral("Archive"), {});
    QCOMPARE(log->names(), QStringList{"initializePluginDone"});
    QCOMPARE(log->take().data, (QVariantMap{{"uuid", "i"}}));
}

void tst_ArchiveDispatch::answersCarryTheUuid()
{
    // The unpacking runs on the global pool, so QTRY keeps the event loop turning until the finish
    // answer arrives.
    dispatcher->archiveUnzip(QStringLiteral("u"), QStringLiteral("/three.zip"), QStringLiteral("/out"));
    QTRY_VERIFY(log->names().contains(QStringLiteral("archiveUnzipFinish")));
    QCOMPARE(log->names(), (QStringList{"archiveUnzipProgress", "archiveUnzipProgress", "archiveUnzipProgress",
                                        "archiveUnzipFinish"}));
    for (const Answer &answer : log->answers)
        QCOMPARE(answer.data.value("uuid").toString(), QStringLiteral("u"));
    // The finish answer echoes both paths and reports the target as extracted_path. Afterwards the
    // call no longer counts as running.
    QCOMPARE(log->answers.last().data,
             (QVariantMap{{"uuid", "u"}, {"file_path", "/three.zip"}, {"target_path", "/out"},
                          {"extracted_path", "/out"}}));
    QCOMPARE(dispatcher->runningCount(), 0);
}

void tst_ArchiveDispatch::abortIsAnsweredByTheStoppedCall()
{
    {
        // The gate holds the pool's only thread, so the unpacking is still queued when the abort
        // comes, and nothing is answered yet.
        PoolGate gate;
        dispatcher->archiveUnzip(QStringLiteral("u"), QStringLiteral("/three.zip"), QStringLiteral("/out"));
        dispatcher->abortArchiveUnzip(QStringLiteral("u"));
        QCOMPARE(log->answers.size(), 0);
    }
    // Leaving the block releases the gate. The abort answer then arrives through the event loop
    // that QTRY turns.
    QTRY_COMPARE(log->answers.size(), 1);
    const Answer answer = log->take();
    QCOMPARE(answer.name, QStringLiteral("archiveUnzipAbort"));
    // The abort answer carries the call's paths but no extracted_path.
    QCOMPARE(answer.data, (QVariantMap{{"uuid", "u"}, {"file_path", "/three.zip"}, {"target_path", "/out"}}));
    QCOMPARE(dispatcher->runningCount(), 0);
    // The body's own outcome (code 4) is never sent after the abort answer.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(log->answers.size(), 0);
}

// The program's end stops every running unpacking through its own abort, each answered as stopped,
// also two calls under one uuid; nothing is unpacked.
void tst_ArchiveDispatch::endStopsEveryRunningUnpacking()
{
    {
        PoolGate gate;
        dispatcher->archiveUnzip(QStringLiteral("u"), QStringLiteral("/three.zip"), QStringLiteral("/out-u"));
        dispatcher->archiveUnzip(QStringLiteral("v"), QStringLiteral("/three.zip"), QStringLiteral("/out-v"));
        dispatcher->archiveUnzip(QStringLiteral("v"), QStringLiteral("/three.zip"), QStringLiteral("/out-v2"));
        // Two of the three calls share uuid v; stopWork() stops each call, not one per uuid.
        dispatcher->stopWork();
        QCOMPARE(log->answers.size(), 0);
    }
    QTRY_COMPARE(log->answers.size(), 3);
    QCOMPARE(log->names(), (QStringList{"archiveUnzipAbort", "archiveUnzipAbort", "archiveUnzipAbort"}));
    QCOMPARE(dispatcher->runningCount(), 0);
    for (const char *folder : {"out-u", "out-v", "out-v2"})
        QVERIFY(!QFileInfo::exists(dir->filePath(QString::fromLatin1(folder) + QStringLiteral("/a.txt"))));

    // A later unpacking is not stopped by the earlier end of work.
    log->answers.clear();
    // This call runs to its finish, so the earlier stopWork() does not stay in force for later
    // calls.
    dispatcher->archiveUnzip(QStringLiteral("w"), QStringLiteral("/three.zip"), QStringLiteral("/out-w"));
    QTRY_VERIFY(log->names().contains(QStringLiteral("archiveUnzipFinish")));
}

int main(int argc, char *argv[])
{
    // home is declared first, so the isolated folders outlive both the application and the whole
    // test run.
    QTemporaryDir home;
    isolateUserFolders(home.path());
    QApplication application(argc, argv);
    tst_ArchiveDispatch test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_archivedispatch.moc"
