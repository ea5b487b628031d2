// The file-system operations as the dispatcher answers them, and the end of the dispatcher while a
// copy still runs on the pool.
#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/jsinterface.h"
#include "shell/bridge/answerlog.h"
#include "support/isolatedfolders.h"
#include "web/zivcabarchivemanager.h"

#include <zivcab/archive.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Each test gets a new temporary folder, archive, dispatcher and answer log from init(); the user
// folders are isolated once for the whole run.
class tst_FileSystemDispatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answersCarryTheUuidAndThePageKeys();
    void endingDispatcherCutsOffRunningCopies();

private:
    // The folder registered as the contents path, so local copies made through the dispatcher land
    // here.
    QString contents() const { return dir->filePath(QStringLiteral("contents")); }

    QTemporaryDir home;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ZivCabArchiveManager> manager;
    std::unique_ptr<JSInterface> dispatcher;
    std::unique_ptr<AnswerLog> log;
};

void tst_FileSystemDispatch::initTestCase()
{
    QVERIFY(isolateUserFolders(home.path()));
}

void tst_FileSystemDispatch::init()
{
    // A new temporary folder per test, so a file left by one test cannot reach the next.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(contents()));
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("tree/webapp"))));
    QFile page(dir->filePath(QStringLiteral("tree/webapp/index.html")));
    QVERIFY(page.open(QIODevice::WriteOnly));
    // These 13 bytes are the size the copy answer reports in answersCarryTheUuidAndThePageKeys.
    page.write("<html></html>");
    page.close();
    const QString archive = dir->filePath(QStringLiteral("data.bin"));
    // Packs tree/webapp into data.bin, so the archive holds webapp/index.html and the dispatcher
    // can copy it from "/webapp/index.html".
    std::unique_ptr<zivcab::Archive> packed(
        zivcab::Archive::makeAndSave(archive, QDir(dir->filePath(QStringLiteral("tree/webapp")))));
    QVERIFY(packed);
    // Registered before the manager and dispatcher are made, so that they see this folder as the
    // contents path.
    Singleton<PathsManager>::instance()->set(Constants::enumToString(Constants::PathManager::contentsPath), contents());
    manager = std::make_unique<ZivCabArchiveManager>(archive);
    // The dispatcher keeps a raw pointer to the manager, so the manager must outlive it.
    dispatcher = std::make_unique<JSInterface>(manager.get(), nullptr);
    log = std::make_unique<AnswerLog>(dispatcher.get());
}

void tst_FileSystemDispatch::cleanup()
{
    // Torn down in reverse order of construction: the log before the dispatcher it listens to, the
    // dispatcher before the manager it points at, and the folder holding the archive last.
    log.reset();
    dispatcher.reset();
    manager.reset();
    dir.reset();
}

void tst_FileSystemDispatch::answersCarryTheUuidAndThePageKeys()
{
    // The page's own keys name the results; a page key "uuid" gives way to the call's uuid.
    dispatcher->fsItemsInfo(QStringLiteral("u-1"), {{"uuid", "/x"}, {"page", "/x"}});
    // Answers arrive from a later turn of the event loop, so the count is polled until it reaches
    // one.
    QTRY_COMPARE(log->answers.size(), 1);
    Answer answer = log->take();
    QCOMPARE(answer.name, QStringLiteral("fsItemsInfoFinish"));
    // The keys come back sorted because the data is a QVariantMap, and only one "uuid" remains,
    // holding the call's value.
    QCOMPARE(answer.data.keys(), (QStringList{"page", "uuid"}));
    QCOMPARE(answer.data.value("uuid").toString(), QStringLiteral("u-1"));
    QCOMPARE(answer.data.value("page").toMap().value("exists").toBool(), false);

    dispatcher->fsItemsCopy(QStringLiteral("u-2"),
                            {{"k", QVariantMap{{"from", "/webapp/index.html"}, {"to", "i.html"}, {"location", "local"}}}});
    QTRY_COMPARE(log->answers.size(), 1);
    answer = log->take();
    QCOMPARE(answer.name, QStringLiteral("fsItemsCopyFinish"));
    QCOMPARE(answer.data.value("uuid").toString(), QStringLiteral("u-2"));
    QCOMPARE(answer.data.value("k").toMap().value("code").toInt(), 0);
    QCOMPARE(answer.data.value("k").toMap().value("size").toLongLong(), qint64(13));
}

// The dispatcher goes while a temporary copy runs: the copy is cut off and waited for, its file is
// gone, and no answer follows.
void tst_FileSystemDispatch::endingDispatcherCutsOffRunningCopies()
{
    const QString source = dir->filePath(QStringLiteral("huge.bin"));
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 16 * 1024 * 1024 * 1024 = 17179869184 bytes; the qint64 keeps the product from
        // overflowing int. A sparse file this large keeps the copy running long enough to be
        // interrupted.
        QVERIFY(file.resize(qint64(16) * 1024 * 1024 * 1024)); // sparse
    }
    const QString target = contents() + QStringLiteral("/huge.bin");
    dispatcher->fsItemsCopy(QStringLiteral("u"), {{"k", QVariantMap{{"from", source}, {"to", "huge.bin"},
                                                                     {"location", "local"}, {"type", "temporary"}}}});
    // The copy grows beside its name until it is complete: wait until it has begun.
    const auto copies = [this] {
        // Hidden entries are listed too, so a partial file whose name only contains huge.bin is
        // still found.
        return QDir(contents(), QStringLiteral("*huge.bin*"), QDir::Name, QDir::Files | QDir::Hidden).entryInfoList();
    };
    // Waits up to 60 s until some partial file holds data, which shows the copy is really running.
    QTRY_VERIFY_WITH_TIMEOUT(!copies().isEmpty() && copies().first().size() > 0, 60000);
    // Destroying the dispatcher while the copy runs is the event under test; the log goes first so
    // it stops recording.
    log.reset();
    dispatcher.reset();
    manager.reset();
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(copies(), QFileInfoList());
    QVERIFY(QFile::remove(source));
}

QTEST_MAIN(tst_FileSystemDispatch)
#include "tst_filesystemdispatch.moc"
