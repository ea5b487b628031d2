// The file-system plugin on real files in each test's own folders, and on copies out of real zip
// archives (written by QuaZip and by the system's zip) and zivcab archives through the real managers.
#include "filesystem/cfilesystem.h"

#include "app/constants.h"
#include "app/deploymentsecrets.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/task.h"
#include "support/taskharness.h"
#include "web/ziparchiveaccessmanager.h"
#include "web/zivcabarchivemanager.h"
#include "support/zipwriter.h"
#include "platform/wholefile.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <zivcab/archive.h>
#include <zivcab/entry.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <grp.h>
#include <unistd.h>

namespace {

using Files = QMap<QString, QByteArray>;

QString key(Constants::PathManager::_PathManager name)
{
    return Constants::enumToString(name);
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Several pages of the zivcab format and several copy chunks, and not the same byte everywhere.
QByteArray bigContent()
{
    QByteArray bytes;
    bytes.reserve(3 * 1024 * 1024);
    for (int i = 0; bytes.size() < 3 * 1024 * 1024; ++i)
        bytes += QByteArray::number(i * 7919) + ',';
    return bytes;
}

// A zip written with QuaZip; `stored` entries are not compressed.
bool makeQuaZip(const QString &path, const Files &files, bool stored)
{
    QList<ZipEntry> entries;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        entries.append({it.key(), it.value(), stored});
    return writeZipArchive(path, entries);
}

// A zip written by the system's zip from the folder `root` (which holds webapp/...).
bool makeSystemZip(const QString &path, const QString &root)
{
    QProcess zip;
    zip.setWorkingDirectory(root);
    zip.start(QStringLiteral(XNB_SYSTEM_ZIP), {QStringLiteral("-q"), QStringLiteral("-r"), path, QStringLiteral("webapp")});
    return zip.waitForFinished(60000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

// Flips one byte `offset` bytes after the name in the entry's local header (the name's first
// occurrence), i.e. inside the entry's data.
bool damageZipEntry(const QString &path, const QByteArray &entryName, qint64 offset)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray all = file.readAll();
    const int name = all.indexOf(entryName);
    const qint64 at = name + entryName.size() + offset;
    if (name < 0 || at >= all.size())
        return false;
    return file.seek(at) && file.write(QByteArray(1, char(~all.at(int(at))))) == 1;
}

// A Unix socket bound at `path`, left in place until the test's folder goes.
bool makeSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    if (fd < 0 || native.size() >= int(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// What is at `path` itself (a link is not followed): "file", "fifo", "socket", "link", "other" or "".
QString kindAt(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QString();
    if (S_ISREG(info.st_mode))
        return QStringLiteral("file");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("fifo");
    if (S_ISSOCK(info.st_mode))
        return QStringLiteral("socket");
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("link");
    return QStringLiteral("other");
}

// Both ends of a pipe of this process, closed with the object.
struct Pipe
{
    int ends[2] = {-1, -1};
    Pipe()
    {
        if (::pipe(ends) != 0)
            qFatal("no pipe");
    }
    ~Pipe()
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    QString readEnd() const { return QStringLiteral("/proc/self/fd/%1").arg(ends[0]); }
    QString writeEnd() const { return QStringLiteral("/proc/self/fd/%1").arg(ends[1]); }
};

// The nine permission bits of `path`, without the ones Qt derives for the current user.
QFileDevice::Permissions modeOf(const QString &path)
{
    const QFileDevice::Permissions nine = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::WriteOther | QFileDevice::ExeOther;
    return QFile::permissions(path) & nine;
}

// The status of `path` itself (a link is not followed); st_ino 0 when there is nothing.
struct stat statusOf(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        info.st_ino = 0;
    return info;
}

// Hidden files a write left beside its target.
QStringList stagedIn(const QString &folder)
{
    return QDir(folder, QStringLiteral(".*.part"), QDir::Name, QDir::Files | QDir::Hidden).entryList();
}

// Runs one test function of this program again in a process of its own (under the "nobody" user,
// 65534, when asked and run as root), for checks that cannot be undone in this one or that root
// would pass by its privilege alone. The child knows itself by XNB_TEST_CHILD.
class TestChild : public QProcess
{
public:
    explicit TestChild(bool ordinaryUser)
        : ordinaryUser(ordinaryUser && ::geteuid() == 0)
    {
    }

    static bool isChild() { return qEnvironmentVariableIsSet("XNB_TEST_CHILD"); }

    // Empty when the function passed in the child; else why not, or "skip: ..." when it could not run.
    QString run(const QString &function)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XNB_TEST_CHILD"), QStringLiteral("1"));
        environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
        environment.remove(QStringLiteral("HOME"));
        setProcessEnvironment(environment);
        setProcessChannelMode(QProcess::MergedChannels);
        start(QCoreApplication::applicationFilePath(), {function});
        if (!waitForFinished(120000))
            return QStringLiteral("the child did not finish");
        const QString output = QString::fromLocal8Bit(readAll());
        if (exitCode() == 77)
            return QStringLiteral("skip: this system does not let the test become the user nobody (65534)");
        if (error() == QProcess::FailedToStart)
            return QStringLiteral("skip: the user nobody (65534) cannot run this test program where it lies");
        return exitStatus() == QProcess::NormalExit && exitCode() == 0 ? QString() : output;
    }

protected:
    void setupChildProcess() override
    {
        if (ordinaryUser && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(77);
    }

private:
    bool ordinaryUser;
};

// Runs `function` in a child (see TestChild) unless this is the child: true when the caller is the
// child and must do the checks itself.
#define XNB_IN_CHILD(function, ordinaryUser)                                                             \
    if (!TestChild::isChild()) {                                                                         \
        TestChild child(ordinaryUser);                                                                   \
        const QString failure = child.run(QStringLiteral(function));                                     \
        if (failure.startsWith(QLatin1String("skip: ")))                                                 \
            QSKIP(qPrintable(failure.mid(6)));                                                           \
        QVERIFY2(failure.isEmpty(), qPrintable(failure));                                                \
        return;                                                                                          \
    }

using Answer = TaskAnswer;
using Harness = TaskHarness;

QVariantMap copyItem(const QString &from, const QString &to, const QString &location = QString(),
                     const QString &type = QString())
{
    QVariantMap item{{"from", from}, {"to", to}};
    if (!location.isNull())
        item.insert("location", location);
    if (!type.isNull())
        item.insert("type", type);
    return item;
}

} // namespace

class tst_CFileSystem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pluginBasics();
    void contentsRootPath();
    void itemsInfo_data();
    void itemsInfo();
    void emptyCallsAnswerEmptyMaps();
    void itemsDelete_data();
    void itemsDelete();
    void deleteNeverRemovesTheContentsFolder_data();
    void deleteNeverRemovesTheContentsFolder();
    void deletingALinkKeepsItsTarget();
    void itemsList();
    void copyCodesPerKey();
    void copyTargets_data();
    void copyTargets();
    void secondTemporaryCopyDeletesTheFirst();
    void temporaryCopiesGoWithThePlugin();
    void copiesOutOfTheArchive_data();
    void copiesOutOfTheArchive();
    void damagedArchiveEntries_data();
    void damagedArchiveEntries();
    void endingPluginCutsOffRunningCopies();
    void unusableFilesFailAtOnce_data();
    void unusableFilesFailAtOnce();
    void fifoTargetsNeverStallThePool();
    void copyOntoItselfKeepsTheFile_data();
    void copyOntoItselfKeepsTheFile();
    void failedCopyKeepsTheExistingTarget_data();
    void failedCopyKeepsTheExistingTarget();
    void replacedTargets_data();
    void replacedTargets();
    void onlyTemporaryCopiesAreDeleted_data();
    void onlyTemporaryCopiesAreDeleted();
    void copyOntoAnExistingFileWritesThrough_data();
    void copyOntoAnExistingFileWritesThrough();
    void readOnlyTargetIsRefused();
    void newFileInAFreedInodeIsNotTheCopy_data();
    void newFileInAFreedInodeIsNotTheCopy();
    void parallelCopiesOntoOneNameLeaveNothing();
    void copiesAtTheProgramsEndLeaveNothing();

private:
    QString contents() const { return root->filePath(QStringLiteral("contents")); }
    QString temp() const { return root->filePath(QStringLiteral("tmp")); }
    QString outside() const { return root->filePath(QStringLiteral("outside")); }
    // The plugin over the archive of `kind` ("quazip", "quazip stored", "system zip", "zivcab").
    std::unique_ptr<ArchiveAccessManager> archive(const QString &kind, const Files &files, QString *path = nullptr);

    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<CFileSystem> plugin;
    Harness harness;
};

void tst_CFileSystem::initTestCase()
{
    PathsManager *paths = Singleton<PathsManager>::instance();
    paths->set(key(Constants::PathManager::homePath), QStringLiteral("/home/someone"));
    paths->set(key(Constants::PathManager::downloadPath), QStringLiteral("/home/someone/Downloads"));
    paths->set(key(Constants::PathManager::documentsPath), QStringLiteral("/home/someone/Documents"));
    paths->set(key(Constants::PathManager::wrapperAccessPath), QStringLiteral("/webapp/"));
}

void tst_CFileSystem::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    QVERIFY(QDir().mkpath(contents()));
    QVERIFY(QDir().mkpath(temp()));
    QVERIFY(QDir().mkpath(outside()));
    Singleton<PathsManager>::instance()->set(key(Constants::PathManager::contentsPath), contents());
    // QDir::tempPath() follows the variable at every call.
    qputenv("TMPDIR", temp().toLocal8Bit());
    QCOMPARE(QDir::tempPath(), temp());
    plugin = std::make_unique<CFileSystem>(nullptr);
}

void tst_CFileSystem::cleanup()
{
    plugin.reset();
    root.reset();
}

std::unique_ptr<ArchiveAccessManager> tst_CFileSystem::archive(const QString &kind, const Files &files, QString *path)
{
    const QString tree = root->filePath(QStringLiteral("tree"));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!writeFile(tree + QLatin1Char('/') + it.key(), it.value()))
            return nullptr;
    }
    const QString file = root->filePath(QStringLiteral("data.bin"));
    if (path)
        *path = file;
    if (kind == QLatin1String("zivcab")) {
        // The packed folder's name is the first part of every entry's path.
        std::unique_ptr<zivcab::Archive> made(zivcab::Archive::makeAndSave(file, QDir(tree + QStringLiteral("/webapp"))));
        if (!made)
            return nullptr;
        return std::make_unique<ZivCabArchiveManager>(file);
    }
    const bool written = kind == QLatin1String("system zip")
        ? makeSystemZip(file, tree)
        : makeQuaZip(file, files, kind == QLatin1String("quazip stored"));
    if (!written)
        return nullptr;
    return std::make_unique<ZipArchiveAccessManager>(file, DeploymentSecrets(), nullptr);
}

void tst_CFileSystem::pluginBasics()
{
    QVERIFY(plugin->initialize().isNull());
    QVERIFY(plugin->finalize().isNull());
    CFileSystem other(nullptr);
    QCOMPARE(plugin->id().size(), 36);
    QVERIFY(plugin->id() != other.id());
}

void tst_CFileSystem::contentsRootPath()
{
    const Answer answer = harness.call(plugin->contentsRootPath());
    QCOMPARE(answer.kind, 0);
    QCOMPARE(answer.name, QStringLiteral("fsContentsRootPathFinish"));
    QCOMPARE(answer.data, (QVariantMap{
                              {"home_path", "/home/someone"},
                              {"download_path", "/home/someone/Downloads"},
                              {"contents_root_path", contents()},
                              {"wrapper_access_path", "/webapp/"},
                              {"documents_path", "/home/someone/Documents"},
                          }));
}

void tst_CFileSystem::itemsInfo_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<qint64>("size");
    QTest::newRow("file") << "/a.txt" << true << false << qint64(5);
    QTest::newRow("folder") << "/sub" << true << true << qint64(-1);
    QTest::newRow("missing") << "/missing.txt" << false << false << qint64(0);
    // Joined without a separator: a sibling of the contents folder whose name begins with its name.
    QTest::newRow("no separator") << "-sibling.txt" << true << false << qint64(7);
    QTest::newRow("empty names the folder") << "" << true << true << qint64(-1);
}

void tst_CFileSystem::itemsInfo()
{
    QFETCH(QString, path);
    QFETCH(bool, exists);
    QFETCH(bool, isDir);
    QFETCH(qint64, size);
    QVERIFY(writeFile(contents() + "/a.txt", "hello"));
    QVERIFY(writeFile(contents() + "/sub/b.txt", "b"));
    QVERIFY(writeFile(contents() + "-sibling.txt", "sibling"));

    // The page's keys name the results; a second key shows that items do not mix.
    const Answer answer = harness.call(plugin->itemsInfo({{"item", path}, {"other", "/a.txt"}}));
    QCOMPARE(answer.kind, 0);
    QCOMPARE(answer.name, QStringLiteral("fsItemsInfoFinish"));
    QCOMPARE(answer.data.keys(), (QStringList{"item", "other"}));
    const QVariantMap item = answer.data.value("item").toMap();
    QCOMPARE(item.keys(), (QStringList{"exists", "file_path", "isDir", "isReadable", "isWritable", "size"}));
    QCOMPARE(item.value("file_path").toString(), path);
    QCOMPARE(item.value("exists").toBool(), exists);
    QCOMPARE(item.value("isDir").toBool(), isDir);
    QCOMPARE(item.value("isReadable").toBool(), exists);
    QCOMPARE(item.value("isWritable").toBool(), exists);
    QCOMPARE(item.value("size").userType(), int(QMetaType::LongLong));
    if (size >= 0)
        QCOMPARE(item.value("size").toLongLong(), size);
    QCOMPARE(answer.data.value("other").toMap().value("size").toLongLong(), qint64(5));
}

void tst_CFileSystem::emptyCallsAnswerEmptyMaps()
{
    const QList<std::function<QSharedPointer<Task::ITask>()>> operations{
        [&] { return plugin->itemsInfo({}); },
        [&] { return plugin->itemsDelete({}); },
        [&] { return plugin->itemsCopy({}); },
        [&] { return plugin->itemsList({}); },
    };
    const QStringList names{"fsItemsInfoFinish", "fsItemsDeleteFinish", "fsItemsCopyFinish", "fsItemsListDone"};
    for (int i = 0; i < operations.size(); ++i) {
        const Answer answer = harness.call(operations.at(i)());
        QCOMPARE(answer.kind, 0);
        QCOMPARE(answer.name, names.at(i));
        QVERIFY(answer.data.isEmpty());
    }
}

void tst_CFileSystem::itemsDelete_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("existed");
    QTest::addColumn<bool>("isDir");
    QTest::newRow("file") << "/a.txt" << true << false;
    QTest::newRow("folder with everything in it") << "/sub" << true << true;
    QTest::newRow("missing") << "/missing" << false << false;
}

void tst_CFileSystem::itemsDelete()
{
    QFETCH(QString, path);
    QFETCH(bool, existed);
    QFETCH(bool, isDir);
    QVERIFY(writeFile(contents() + "/a.txt", "hello"));
    QVERIFY(writeFile(contents() + "/sub/deeper/b.txt", "b"));
    QVERIFY(writeFile(contents() + "/keep.txt", "keep"));
    // A link back up into the folder: removing the folder must not walk into it.
    QVERIFY(QFile::link(contents() + "/sub", contents() + "/sub/deeper/loop"));

    const Answer answer = harness.call(plugin->itemsDelete({{"x", path}}));
    QCOMPARE(answer.kind, 0);
    QCOMPARE(answer.name, QStringLiteral("fsItemsDeleteFinish"));
    const QVariantMap item = answer.data.value("x").toMap();
    QCOMPARE(item.value("file_path").toString(), path);
    QCOMPARE(item.value("existed").toBool(), existed);
    if (existed) {
        QCOMPARE(item.keys(), (QStringList{"existed", "file_path", "isDeleted", "isDir"}));
        QCOMPARE(item.value("isDir").toBool(), isDir);
        QCOMPARE(item.value("isDeleted").toBool(), true);
        QVERIFY(!QFileInfo::exists(contents() + path));
    } else {
        QCOMPARE(item.keys(), (QStringList{"existed", "file_path"}));
    }
    QVERIFY(QFileInfo::exists(contents() + "/keep.txt"));
}

void tst_CFileSystem::deleteNeverRemovesTheContentsFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("empty path") << "";
    QTest::newRow("slash") << "/";
    QTest::newRow("dot") << "/.";
    QTest::newRow("back up into it") << "/sub/..";
    QTest::newRow("its parent") << "/..";
}

void tst_CFileSystem::deleteNeverRemovesTheContentsFolder()
{
    QFETCH(QString, path);
    QVERIFY(writeFile(contents() + "/sub/b.txt", "b"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Refused to delete .*whole contents folder$"));
    const Answer answer = harness.call(plugin->itemsDelete({{"x", path}, {"y", "/sub/b.txt"}}));
    QCOMPARE(answer.kind, 0);
    QCOMPARE(answer.data.value("x").toMap(),
             (QVariantMap{{"file_path", path}, {"existed", true}, {"isDir", true}, {"isDeleted", false}}));
    // The other item of the call is still deleted.
    QCOMPARE(answer.data.value("y").toMap().value("isDeleted").toBool(), true);
    QVERIFY(QFileInfo(contents() + "/sub").isDir());
}

void tst_CFileSystem::deletingALinkKeepsItsTarget()
{
    QVERIFY(writeFile(outside() + "/precious.txt", "precious"));
    QVERIFY(QFile::link(outside(), contents() + "/link"));
    const Answer answer = harness.call(plugin->itemsDelete({{"x", "/link"}}));
    QCOMPARE(answer.data.value("x").toMap(),
             (QVariantMap{{"file_path", "/link"}, {"existed", true}, {"isDir", true}, {"isDeleted", true}}));
    QVERIFY(!QFileInfo(contents() + "/link").isSymLink());
    QCOMPARE(readFile(outside() + "/precious.txt"), QByteArray("precious"));
}

void tst_CFileSystem::itemsList()
{
    QVERIFY(writeFile(contents() + "/sub/a.txt", "aaa"));
    QVERIFY(writeFile(contents() + "/sub/.hidden", "h"));
    QVERIFY(writeFile(contents() + "/sub/inner/deep.txt", "deep"));
    const QString contentsAtStart = contents();
    const auto task = plugin->itemsList({{"one", QVariantMap{{"path", "/sub"}}},
                                         {"none", QVariantMap{{"path", "/nothing"}}},
                                         {"bare", QVariantMap{{"other", "/sub"}}},
                                         {"text", "/sub"}});
    // The contents folder was read when the task was made.
    Singleton<PathsManager>::instance()->set(key(Constants::PathManager::contentsPath), outside());
    const Answer answer = harness.call(task);
    Singleton<PathsManager>::instance()->set(key(Constants::PathManager::contentsPath), contentsAtStart);
    QCOMPARE(answer.kind, 0);
    QCOMPARE(answer.name, QStringLiteral("fsItemsListDone"));

    const QVariantMap one = answer.data.value("one").toMap();
    QCOMPARE(one.value("file_path").toString(), QStringLiteral("/sub"));
    QMap<QString, QVariantMap> entries;
    for (const QVariant &entry : one.value("entries").toList())
        entries.insert(entry.toMap().value("file_path").toString(), entry.toMap());
    // One level, hidden entries left out.
    QCOMPARE(entries.keys(), (QStringList{"/a.txt", "/inner"}));
    QCOMPARE(entries.value("/a.txt"), (QVariantMap{{"size", qint64(3)}, {"isDir", false}, {"file_path", "/a.txt"}}));
    QCOMPARE(entries.value("/inner").value("isDir").toBool(), true);

    QCOMPARE(answer.data.value("none").toMap(), (QVariantMap{{"file_path", "/nothing"}, {"entries", QVariantList()}}));
    QCOMPARE(answer.data.value("bare").toMap(), QVariantMap());
    QCOMPARE(answer.data.value("text").toMap(), QVariantMap());
}

// Good and bad items in one call: every key gets its own code, and the good ones are copied.
void tst_CFileSystem::copyCodesPerKey()
{
    const QString source = outside() + "/source.txt";
    QVERIFY(writeFile(source, "source bytes"));
    QVERIFY(writeFile(contents() + "/blocker", "a file where a folder would be"));
    const QVariantMap paths{
        {"good", copyItem(source, "copied/good.txt", "local")},
        {"no from", copyItem(QString(), "x.txt", "local")},
        {"no to", copyItem(source, QString(), "local")},
        {"bad location", copyItem(source, "x.txt", "remote")},
        {"bad type", copyItem(source, "x.txt", "local", "permanent")},
        {"empty location", copyItem(source, "x.txt", "")},
        {"missing source", copyItem(outside() + "/missing.txt", "missing.txt", "local")},
        {"source is a folder", copyItem(outside(), "folder.txt", "local")},
        {"target cannot be written", copyItem(source, "blocker/x.txt", "local")},
        {"not a map", "just a text"},
    };
    const Answer answer = harness.call(plugin->itemsCopy(paths));
    QCOMPARE(answer.kind, 0);
    QCOMPARE(answer.name, QStringLiteral("fsItemsCopyFinish"));
    QCOMPARE(answer.data.keys(), paths.keys());
    const QMap<QString, int> codes{
        {"good", 0}, {"no from", 606}, {"no to", 606}, {"bad location", 606}, {"bad type", 606},
        {"empty location", 606}, {"missing source", 605}, {"source is a folder", 605},
        {"target cannot be written", 605}, {"not a map", 606},
    };
    for (auto it = codes.cbegin(); it != codes.cend(); ++it) {
        const QVariantMap entry = answer.data.value(it.key()).toMap();
        QCOMPARE(entry.value("code").toInt(), it.value());
        if (it.value() != 0)
            QCOMPARE(entry.keys(), QStringList{"code"});
    }
    const QVariantMap good = answer.data.value("good").toMap();
    const QString target = contents() + "/copied/good.txt";
    QCOMPARE(good, (QVariantMap{{"code", 0}, {"filepath", target}, {"filename", "good.txt"},
                                {"filedir", contents() + "/copied"}, {"size", qint64(12)}}));
    QCOMPARE(readFile(target), QByteArray("source bytes"));
    // A source that cannot be found leaves a plain target as an empty file.
    QCOMPARE(readFile(contents() + "/missing.txt"), QByteArray());
}

void tst_CFileSystem::copyTargets_data()
{
    QTest::addColumn<QString>("location"); // null: not given
    QTest::addColumn<QString>("type");     // null: not given
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("expectedFolder"); // "contents", "temp", "outside"
    QTest::addColumn<bool>("temporary");
    QTest::newRow("defaults: temporary folder, normal copy") << QString() << QString() << "d/x.txt" << "temp" << false;
    QTest::newRow("local") << "local" << "normal" << "d/x.txt" << "contents" << false;
    QTest::newRow("LOCAL in capitals") << "LOCAL" << "Normal" << "x.txt" << "contents" << false;
    QTest::newRow("Temporary location") << "Temporary" << QString() << "x.txt" << "temp" << false;
    QTest::newRow("TEMPORARY type") << "local" << "TEMPORARY" << "x.txt" << "contents" << true;
    QTest::newRow("absolute to, local") << "local" << "normal" << "@outside/x.txt" << "outside" << false;
    QTest::newRow("absolute to, temporary") << "temporary" << "temporary" << "@outside/x.txt" << "outside" << true;
}

void tst_CFileSystem::copyTargets()
{
    QFETCH(QString, location);
    QFETCH(QString, type);
    QFETCH(QString, to);
    QFETCH(QString, expectedFolder);
    QFETCH(bool, temporary);
    const QString source = root->filePath("source.txt");
    QVERIFY(writeFile(source, "abc"));
    to.replace("@outside", outside());
    const QMap<QString, QString> folders{{"contents", contents()}, {"temp", temp()}, {"outside", outside()}};
    const QString target = to.startsWith('/') ? to : folders.value(expectedFolder) + '/' + to;

    const Answer answer = harness.call(plugin->itemsCopy({{"k", copyItem(source, to, location, type)}}));
    const QVariantMap entry = answer.data.value("k").toMap();
    QCOMPARE(entry.value("code").toInt(), 0);
    QCOMPARE(entry.value("filepath").toString(), target);
    QCOMPARE(readFile(target), QByteArray("abc"));
    QCOMPARE(plugin->temporaryCopyCount(), temporary ? 1 : 0);
    plugin.reset();
    // Temporary copies go with the plugin; the others stay.
    QCOMPARE(QFileInfo::exists(target), !temporary);
}

// The second temporary copy of a source deletes the first one's file before it writes, also when
// the targets differ and when the second copy then fails.
void tst_CFileSystem::secondTemporaryCopyDeletesTheFirst()
{
    const QString source = root->filePath("source.txt");
    QVERIFY(writeFile(source, "first"));
    Answer answer = harness.call(plugin->itemsCopy({{"k", copyItem(source, "one.txt", "local", "temporary")}}));
    QCOMPARE(answer.data.value("k").toMap().value("code").toInt(), 0);
    QVERIFY(QFileInfo::exists(contents() + "/one.txt"));

    QVERIFY(writeFile(source, "second"));
    answer = harness.call(plugin->itemsCopy({{"k", copyItem(source, "two.txt", "local", "temporary")}}));
    QCOMPARE(answer.data.value("k").toMap().value("code").toInt(), 0);
    QVERIFY(!QFileInfo::exists(contents() + "/one.txt"));
    QCOMPARE(readFile(contents() + "/two.txt"), QByteArray("second"));
    QCOMPARE(plugin->temporaryCopyCount(), 1);

    QVERIFY(QFile::remove(source));
    answer = harness.call(plugin->itemsCopy({{"k", copyItem(source, "three.txt", "local", "temporary")}}));
    QCOMPARE(answer.data.value("k").toMap().value("code").toInt(), 605);
    QVERIFY(!QFileInfo::exists(contents() + "/two.txt"));
    QVERIFY(!QFileInfo::exists(contents() + "/three.txt"));
    QCOMPARE(plugin->temporaryCopyCount(), 0);
}

void tst_CFileSystem::temporaryCopiesGoWithThePlugin()
{
    QStringList targets;
    QVariantMap paths;
    for (int i = 0; i < 3; ++i) {
        const QString source = root->filePath(QStringLiteral("source%1.txt").arg(i));
        QVERIFY(writeFile(source, "x"));
        paths.insert(QString::number(i), copyItem(source, QStringLiteral("t%1.txt").arg(i), "temporary", "temporary"));
        targets << temp() + QStringLiteral("/t%1.txt").arg(i);
    }
    harness.call(plugin->itemsCopy(paths));
    QCOMPARE(plugin->temporaryCopyCount(), 3);
    for (const QString &target : targets)
        QVERIFY(QFileInfo::exists(target));
    plugin.reset();
    for (const QString &target : targets)
        QVERIFY(!QFileInfo::exists(target));
}

void tst_CFileSystem::copiesOutOfTheArchive_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"quazip", "quazip stored", "system zip", "zivcab"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void tst_CFileSystem::copiesOutOfTheArchive()
{
    QFETCH(QString, kind);
    const QByteArray big = bigContent();
    // A media name is stored plainly in a zivcab archive, a script compressed.
    const Files files{{"webapp/js/big.js", big}, {"webapp/media/clip.mp4", big.left(1500000)},
                      {"webapp/empty.txt", QByteArray()}};
    const std::unique_ptr<ArchiveAccessManager> manager = archive(kind, files);
    QVERIFY(manager);
    plugin = std::make_unique<CFileSystem>(manager.get());
    const QVariantMap paths{
        {"compressed", copyItem("/webapp/js/big.js", "big.js", "local")},
        {"stored", copyItem("/webapp/media/clip.mp4", "clip.mp4", "local", "temporary")},
        {"empty", copyItem("/webapp/empty.txt", "empty.txt", "local")},
        {"missing", copyItem("/webapp/missing.txt", "missing.txt", "local")},
        // Outside the access path the source is a plain file.
        {"plain file", copyItem(root->filePath("tree/webapp/js/big.js"), "plain.js", "local")},
    };
    const Answer answer = harness.call(plugin->itemsCopy(paths));
    QCOMPARE(answer.kind, 0);
    QCOMPARE(answer.data.value("compressed").toMap().value("code").toInt(), 0);
    QCOMPARE(answer.data.value("compressed").toMap().value("size").toLongLong(), qint64(big.size()));
    QCOMPARE(readFile(contents() + "/big.js"), big);
    QCOMPARE(answer.data.value("stored").toMap().value("code").toInt(), 0);
    QCOMPARE(readFile(contents() + "/clip.mp4"), big.left(1500000));
    QCOMPARE(answer.data.value("empty").toMap().value("code").toInt(), 0);
    QCOMPARE(answer.data.value("empty").toMap().value("size").toLongLong(), qint64(0));
    QCOMPARE(answer.data.value("missing").toMap(), (QVariantMap{{"code", 605}}));
    QCOMPARE(readFile(contents() + "/missing.txt"), QByteArray());
    QCOMPARE(answer.data.value("plain file").toMap().value("code").toInt(), 0);
    QCOMPARE(readFile(contents() + "/plain.js"), big);
}

// A damaged entry ends its item with 605 and never leaves the bytes before the damage behind: a
// plain target is left empty, a temporary one is gone. The other items are still copied.
void tst_CFileSystem::damagedArchiveEntries_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("damage"); // "flip": bytes inside the entry's data; "cut": the archive file cut short
    QTest::addColumn<QString>("entry");
    QTest::newRow("zip stored entry fails its CRC") << "quazip stored" << "flip" << "webapp/js/big.js";
    QTest::newRow("zip deflated entry damaged") << "quazip" << "flip" << "webapp/js/big.js";
    QTest::newRow("system zip entry damaged") << "system zip" << "flip" << "webapp/js/big.js";
    QTest::newRow("zivcab compressed page damaged") << "zivcab" << "flip" << "webapp/js/big.js";
    QTest::newRow("zivcab stored file cut short") << "zivcab" << "cut" << "webapp/media/clip.mp4";
    QTest::newRow("zivcab compressed file cut short") << "zivcab" << "cut" << "webapp/js/big.js";
}

void tst_CFileSystem::damagedArchiveEntries()
{
    QFETCH(QString, kind);
    QFETCH(QString, damage);
    QFETCH(QString, entry);
    const QByteArray big = bigContent();
    const Files files{{"webapp/js/big.js", big}, {"webapp/media/clip.mp4", big.left(1500000)},
                      {"webapp/a.txt", "good"}};
    QString path;
    const std::unique_ptr<ArchiveAccessManager> manager = archive(kind, files, &path);
    QVERIFY(manager);

    if (kind == QLatin1String("zivcab")) {
        std::unique_ptr<zivcab::Archive> loaded(zivcab::Archive::makeAndLoad(path));
        const zivcab::Entry stored = loaded->find(entry);
        QVERIFY(stored.isValid());
        const qint64 start = loaded->dataOffset() + stored.offset();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (damage == QLatin1String("cut")) {
            QVERIFY(file.resize(start + stored.size() / 2));
        } else {
            // Into the zlib stream of the second page.
            QVERIFY(file.seek(start));
            const QByteArray length = file.read(4);
            const qint64 second = start + 4 + qFromBigEndian<quint32>(length.constData());
            QVERIFY(file.seek(second + 20));
            QCOMPARE(file.write(QByteArray(16, '\x55')), qint64(16));
        }
    } else {
        // Past the first chunk of a stored entry, so that a good part would already be written.
        QVERIFY(damageZipEntry(path, entry.toUtf8(), kind == QLatin1String("quazip stored") ? 2000000 : 200000));
    }

    plugin = std::make_unique<CFileSystem>(manager.get());
    const QString from = '/' + entry;
    const Answer answer = harness.call(plugin->itemsCopy({{"plain", copyItem(from, "plain.bin", "local")},
                                                          {"temporary", copyItem(from, "temp.bin", "local", "temporary")},
                                                          {"good", copyItem("/webapp/a.txt", "a.txt", "local")}}));
    QCOMPARE(answer.kind, 0);
    QCOMPARE(answer.data.value("plain").toMap(), (QVariantMap{{"code", 605}}));
    QCOMPARE(answer.data.value("temporary").toMap(), (QVariantMap{{"code", 605}}));
    QCOMPARE(readFile(contents() + "/plain.bin"), QByteArray());
    QVERIFY(!QFileInfo::exists(contents() + "/temp.bin"));
    QCOMPARE(plugin->temporaryCopyCount(), 0);
    QCOMPARE(answer.data.value("good").toMap().value("code").toInt(), 0);
    QCOMPARE(readFile(contents() + "/a.txt"), QByteArray("good"));
}

// A plugin that goes while a copy runs cuts the copy off between two chunks and waits for it: no
// crash, nothing running on a plugin that is gone, no temporary copy left.
void tst_CFileSystem::endingPluginCutsOffRunningCopies()
{
    const QString source = root->filePath("huge.bin");
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(qint64(16) * 1024 * 1024 * 1024)); // sparse: nothing is written
    }
    auto task = plugin->itemsCopy({{"k", copyItem(source, "huge.bin", "local", "temporary")}});
    QSignalSpy resolved(qobject_cast<Task::CTask *>(task.data()), &Task::CTask::onResolved);
    harness.run(task);
    // The copy grows beside its name until it is complete.
    const auto files = [this] {
        return QDir(contents(), QString(), QDir::Name, QDir::Files | QDir::Hidden).entryInfoList();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!files().isEmpty() && files().first().size() > 0, 60000);
    plugin.reset();
    QCOMPARE(files(), QFileInfoList());
    // A queued body of a plugin that is gone answers nothing that would claim a copy.
    QCoreApplication::processEvents();
    if (!resolved.isEmpty()) {
        const auto response = resolved.first().first().value<QSharedPointer<IResponse>>();
        QCOMPARE(response->data.value("k").toMap(), (QVariantMap{{"code", 605}}));
    }
    QVERIFY(QFile::remove(source));
}

// Nothing but a regular file is ever opened, as source or as target, and such an item fails at once:
// open() of a FIFO without a reader never returns, a device or a pipe takes the bytes without
// keeping them. What is there stays as it was.
void tst_CFileSystem::unusableFilesFailAtOnce_data()
{
    QTest::addColumn<QString>("from"); // "@source": a regular file; "@pipe": the read end of a pipe
    QTest::addColumn<QString>("to");   // "@pipe": the write end of a pipe
    QTest::addColumn<QString>("atTarget"); // what the target is afterwards (see kindAt); "" for none to check

    QTest::newRow("target is a FIFO") << "@source" << "fifo" << "fifo";
    QTest::newRow("target is a link to a FIFO") << "@source" << "fifo-link" << "link";
    QTest::newRow("target is a socket") << "@source" << "socket" << "socket";
    QTest::newRow("target is a device") << "@source" << "/dev/null" << "";
    QTest::newRow("target is a pipe under /proc") << "@source" << "@pipe" << "";
    // A regular file to stat(), but no file beside it can be made: the copy never reaches it.
    QTest::newRow("target is a /proc entry") << "@source" << "/proc/self/comm" << "";
    QTest::newRow("target is a folder") << "@source" << "folder" << "other";
    QTest::newRow("source is a FIFO") << "@fifo" << "copy.txt" << "";
    QTest::newRow("source is a pipe under /proc") << "@pipe" << "copy.txt" << "";
    QTest::newRow("source is a device") << "/dev/zero" << "copy.txt" << "";
}

void tst_CFileSystem::unusableFilesFailAtOnce()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, atTarget);
    const QString source = outside() + "/source.txt";
    QVERIFY(writeFile(source, "source bytes"));
    QCOMPARE(::mkfifo(QFile::encodeName(contents() + "/fifo").constData(), 0600), 0);
    QVERIFY(QFile::link(contents() + "/fifo", contents() + "/fifo-link"));
    QVERIFY(makeSocket(contents() + "/socket"));
    QVERIFY(QDir().mkpath(contents() + "/folder"));
    const Pipe pipe;
    from.replace("@source", source).replace("@fifo", contents() + "/fifo").replace("@pipe", pipe.readEnd());
    to.replace("@pipe", pipe.writeEnd());

    const Answer answer = harness.call(plugin->itemsCopy({{"k", copyItem(from, to, "local")}}), 10000);
    QCOMPARE(answer.kind, 0);
    QCOMPARE(answer.data.value("k").toMap(), (QVariantMap{{"code", 605}}));
    if (!atTarget.isEmpty())
        QCOMPARE(kindAt(contents() + '/' + to), atTarget);
    // Nothing went into the pipe.
    char byte;
    QCOMPARE(::fcntl(pipe.ends[0], F_SETFL, O_NONBLOCK), 0);
    QCOMPARE(::read(pipe.ends[0], &byte, 1), ssize_t(-1));
    // No partial file is left beside the target.
    const QStringList left = QDir(contents(), QString(), QDir::Name, QDir::Files | QDir::Hidden | QDir::System)
                                 .entryList();
    QCOMPARE(left.filter(".part"), QStringList());
}

// Copies onto a FIFO used to wait in open() for a reader, each holding a pool thread for good: ten
// of them held the whole pool, and every later call of any service waited behind them.
void tst_CFileSystem::fifoTargetsNeverStallThePool()
{
    const QString source = outside() + "/source.txt";
    QVERIFY(writeFile(source, "source bytes"));
    QCOMPARE(::mkfifo(QFile::encodeName(contents() + "/fifo").constData(), 0600), 0);
    // A runner of their own: the one of the information call counts only that call.
    Harness copiesRunner;
    QList<QSharedPointer<Task::ITask>> copies;
    QList<std::shared_ptr<QSignalSpy>> answers;
    for (int i = 0; i < 10; ++i) {
        copies << plugin->itemsCopy({{"k", copyItem(source, "fifo", "local")}});
        answers << std::make_shared<QSignalSpy>(qobject_cast<Task::CTask *>(copies.last().data()),
                                                &Task::CTask::onResolved);
        copiesRunner.run(copies.last());
    }
    const Answer info = harness.call(plugin->itemsInfo({{"k", "/fifo"}}), 10000);
    QCOMPARE(info.kind, 0);
    QCOMPARE(info.data.value("k").toMap().value("exists").toBool(), true);
    for (const auto &spy : answers) {
        QTRY_COMPARE_WITH_TIMEOUT(spy->count(), 1, 10000);
        const auto response = spy->first().first().value<QSharedPointer<IResponse>>();
        QCOMPARE(response->data.value("k").toMap(), (QVariantMap{{"code", 605}}));
    }
}

// A copy of a file onto itself, under any of its names, used to truncate the file before reading it
// and answer 0 with size 0. It is refused with 605 before anything is written, and the file stays.
void tst_CFileSystem::copyOntoItselfKeepsTheFile_data()
{
    QTest::addColumn<QString>("from"); // under the contents folder
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("type");
    QTest::newRow("same name") << "/doc.txt" << "doc.txt" << "normal";
    QTest::newRow("same name, temporary") << "/doc.txt" << "doc.txt" << "temporary";
    QTest::newRow("other spelling") << "/doc.txt" << "sub/../doc.txt" << "normal";
    QTest::newRow("onto a link to itself") << "/doc.txt" << "link.txt" << "normal";
    QTest::newRow("from a link onto its target") << "/link.txt" << "doc.txt" << "normal";
    QTest::newRow("onto a link to itself, temporary") << "/doc.txt" << "link.txt" << "temporary";
    QTest::newRow("onto a hard link of itself") << "/doc.txt" << "hard.txt" << "normal";
}

void tst_CFileSystem::copyOntoItselfKeepsTheFile()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, type);
    const QByteArray content("the only copy of this text");
    QVERIFY(writeFile(contents() + "/doc.txt", content));
    QVERIFY(QDir().mkpath(contents() + "/sub"));
    QVERIFY(QFile::link(contents() + "/doc.txt", contents() + "/link.txt"));
    QCOMPARE(::link(QFile::encodeName(contents() + "/doc.txt").constData(),
                    QFile::encodeName(contents() + "/hard.txt").constData()), 0);

    const Answer answer = harness.call(plugin->itemsCopy({{"k", copyItem(contents() + from, to, "local", type)}}));
    QCOMPARE(answer.data.value("k").toMap(), (QVariantMap{{"code", 605}}));
    QCOMPARE(readFile(contents() + "/doc.txt"), content);
    QCOMPARE(plugin->temporaryCopyCount(), 0);
    plugin.reset();
    QCOMPARE(readFile(contents() + "/doc.txt"), content);
    QCOMPARE(kindAt(contents() + "/link.txt"), QStringLiteral("link"));
}

// A copy that fails, whenever it fails, leaves a file that was at the target as it was: the copy is
// written beside it and takes its name only when complete.
void tst_CFileSystem::failedCopyKeepsTheExistingTarget_data()
{
    QTest::addColumn<QString>("from"); // "@fifo": a FIFO in the outside folder
    QTest::addColumn<QString>("type");
    QTest::newRow("missing source") << "@outside/missing.txt" << "normal";
    QTest::newRow("missing source, temporary") << "@outside/missing.txt" << "temporary";
    QTest::newRow("source is a folder") << "@outside" << "normal";
    QTest::newRow("source is a FIFO") << "@fifo" << "normal";
    // Opens as a regular file; its first read fails.
    QTest::newRow("source fails to read") << "/proc/self/mem" << "normal";
    QTest::newRow("source fails to read, temporary") << "/proc/self/mem" << "temporary";
}

void tst_CFileSystem::failedCopyKeepsTheExistingTarget()
{
    QFETCH(QString, from);
    QFETCH(QString, type);
    QCOMPARE(::mkfifo(QFile::encodeName(outside() + "/fifo").constData(), 0600), 0);
    from.replace("@outside", outside()).replace("@fifo", outside() + "/fifo");
    const QString target = contents() + "/doc.txt";
    const QByteArray content("what the target held");
    QVERIFY(writeFile(target, content));
    QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));

    const Answer answer = harness.call(plugin->itemsCopy({{"k", copyItem(from, "doc.txt", "local", type)}}));
    QCOMPARE(answer.data.value("k").toMap(), (QVariantMap{{"code", 605}}));
    QCOMPARE(readFile(target), content);
    QCOMPARE(modeOf(target), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    QCOMPARE(QDir(contents(), QString(), QDir::Name, QDir::Files | QDir::Hidden).entryList(), QStringList{"doc.txt"});
    plugin.reset();
    QCOMPARE(readFile(target), content);
}

// A copy that replaces a file keeps what the file was to others: its permissions, and a link at the
// target's name, which is written through as before.
void tst_CFileSystem::replacedTargets_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("written"); // where the bytes land
    QTest::newRow("file of the owner only") << "doc.txt" << "doc.txt";
    QTest::newRow("link to a file") << "link.txt" << "doc.txt";
    QTest::newRow("file in a linked folder") << "linked/doc.txt" << "doc.txt";
}

void tst_CFileSystem::replacedTargets()
{
    QFETCH(QString, to);
    QFETCH(QString, written);
    const QString source = outside() + "/source.txt";
    QVERIFY(writeFile(source, "new bytes"));
    QVERIFY(writeFile(contents() + "/doc.txt", "old bytes, longer than the new ones"));
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QVERIFY(QFile::setPermissions(contents() + "/doc.txt", ownerOnly));
    QVERIFY(QFile::link(contents() + "/doc.txt", contents() + "/link.txt"));
    QVERIFY(QFile::link(contents(), contents() + "/linked"));

    const Answer answer = harness.call(plugin->itemsCopy({{"k", copyItem(source, to, "local")}}));
    QCOMPARE(answer.data.value("k").toMap().value("code").toInt(), 0);
    QCOMPARE(answer.data.value("k").toMap().value("size").toLongLong(), qint64(9));
    QCOMPARE(readFile(contents() + '/' + written), QByteArray("new bytes"));
    QCOMPARE(modeOf(contents() + '/' + written), ownerOnly);
    QCOMPARE(kindAt(contents() + "/link.txt"), QStringLiteral("link"));
}

// The plugin deletes only files that are still its temporary copies. A copy that takes the name of
// a kept temporary copy (a normal copy, or a temporary copy of another source) makes that name
// its own; a file another writer put there is not the copy either.
void tst_CFileSystem::onlyTemporaryCopiesAreDeleted_data()
{
    QTest::addColumn<QStringList>("steps"); // "<type> <source> <to>" copies of source x, y or z; "replace <to>"
    QTest::addColumn<QString>("afterSteps"); // doc.txt's content after the steps; "" for none
    QTest::addColumn<QString>("afterEnd");   // and after the plugin has gone

    QTest::newRow("normal copy takes the name")
        << QStringList{"temporary x doc.txt", "normal y doc.txt"} << "y" << "y";
    QTest::newRow("normal copy takes the name, then x is copied again")
        << QStringList{"temporary x doc.txt", "normal y doc.txt", "temporary x other.txt"} << "y" << "y";
    QTest::newRow("normal copy takes the name under another spelling")
        << QStringList{"temporary x doc.txt", "normal y sub/../doc.txt", "temporary x other.txt"} << "y" << "y";
    QTest::newRow("temporary copy of another source takes the name")
        << QStringList{"temporary x doc.txt", "temporary z doc.txt", "temporary x other.txt"} << "z" << "";
    QTest::newRow("another writer replaced it")
        << QStringList{"temporary x doc.txt", "replace doc.txt", "temporary x other.txt"} << "replaced" << "replaced";
    QTest::newRow("still the copy") << QStringList{"temporary x doc.txt", "normal y other.txt"} << "x" << "";
    QTest::newRow("x copied again") << QStringList{"temporary x doc.txt", "temporary x other.txt"} << "" << "";
}

void tst_CFileSystem::onlyTemporaryCopiesAreDeleted()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, afterSteps);
    QFETCH(QString, afterEnd);
    QVERIFY(QDir().mkpath(contents() + "/sub"));
    for (const char *name : {"x", "y", "z"})
        QVERIFY(writeFile(outside() + '/' + name, name));
    const QString doc = contents() + "/doc.txt";
    for (const QString &step : steps) {
        const QStringList parts = step.split(' ');
        if (parts.first() == QLatin1String("replace")) {
            // As an unpacker or an editor saves: a new file renamed over the name.
            QVERIFY(writeFile(contents() + "/new.tmp", "replaced"));
            QCOMPARE(::rename(QFile::encodeName(contents() + "/new.tmp").constData(),
                              QFile::encodeName(contents() + '/' + parts.at(1)).constData()), 0);
            continue;
        }
        const Answer answer =
            harness.call(plugin->itemsCopy({{"k", copyItem(outside() + '/' + parts.at(1), parts.at(2), "local", parts.at(0))}}));
        QCOMPARE(answer.data.value("k").toMap().value("code").toInt(), 0);
    }
    QCOMPARE(QFileInfo::exists(doc) ? QString::fromLatin1(readFile(doc)) : QString(), afterSteps);
    plugin.reset();
    QCOMPARE(QFileInfo::exists(doc) ? QString::fromLatin1(readFile(doc)) : QString(), afterEnd);
}

// A copy onto a file that exists writes the new content into that very file: every hard link of it
// reads the new content, and what the file is to others (owner, permissions, extended attributes)
// stays. A copy used to rename a new file over the name, which left the other names with the old
// content and dropped the attributes.
void tst_CFileSystem::copyOntoAnExistingFileWritesThrough_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("shorter content") << "doc.txt" << QByteArray("new");
    QTest::newRow("longer content") << "doc.txt" << QByteArray(3 * 1024 * 1024 + 5, 'n');
    QTest::newRow("through a link to it") << "link.txt" << QByteArray("new through the link");
    QTest::newRow("empty content") << "doc.txt" << QByteArray();
}

void tst_CFileSystem::copyOntoAnExistingFileWritesThrough()
{
    QFETCH(QString, to);
    QFETCH(QByteArray, content);
    const QString source = outside() + "/source.bin";
    QVERIFY(writeFile(source, content));
    const QString doc = contents() + "/doc.txt";
    const QString other = contents() + "/other-name.txt";
    QVERIFY(writeFile(doc, "the old content of the shared file"));
    QCOMPARE(::link(QFile::encodeName(doc).constData(), QFile::encodeName(other).constData()), 0);
    QVERIFY(QFile::link(doc, contents() + "/link.txt"));
    QCOMPARE(::chmod(QFile::encodeName(doc).constData(), 0640), 0);
    const bool attributes =
        ::setxattr(QFile::encodeName(doc).constData(), "user.origin", "kept", 4, 0) == 0;
    const struct stat before = statusOf(doc);

    const Answer answer = harness.call(plugin->itemsCopy({{"k", copyItem(source, to, "local")}}));
    QCOMPARE(answer.data.value("k").toMap().value("code").toInt(), 0);
    QCOMPARE(answer.data.value("k").toMap().value("size").toLongLong(), qint64(content.size()));
    QCOMPARE(readFile(doc), content);
    QCOMPARE(readFile(other), content);
    const struct stat after = statusOf(doc);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode & 07777, mode_t(0640));
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(kindAt(contents() + "/link.txt"), QStringLiteral("link"));
    if (attributes) {
        char value[16] = {};
        QCOMPARE(::getxattr(QFile::encodeName(doc).constData(), "user.origin", value, sizeof value), ssize_t(4));
        QCOMPARE(QByteArray(value), QByteArray("kept"));
    }
    QCOMPARE(stagedIn(contents()), QStringList());
}

// A target the user may not write is opened for writing first and refused: 605, and the file keeps
// its content. Root may write any file, so as root the check runs in this program started again
// as an ordinary user. A copy used to rename a new file over it and answer 0.
void tst_CFileSystem::readOnlyTargetIsRefused()
{
    if (::geteuid() == 0)
        XNB_IN_CHILD("readOnlyTargetIsRefused", true)
    const QString source = outside() + "/source.txt";
    QVERIFY(writeFile(source, "new bytes"));
    const QString target = contents() + "/readonly.txt";
    QVERIFY(writeFile(target, "the user's own content"));
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0444), 0);
    for (const char *type : {"normal", "temporary"}) {
        const Answer answer = harness.call(plugin->itemsCopy({{"k", copyItem(source, "readonly.txt", "local", type)}}));
        QCOMPARE(answer.data.value("k").toMap(), (QVariantMap{{"code", 605}}));
        QCOMPARE(readFile(target), QByteArray("the user's own content"));
        QCOMPARE(statusOf(target).st_mode & 07777, mode_t(0444));
        QCOMPARE(stagedIn(contents()), QStringList());
    }
    plugin.reset();
    QCOMPARE(readFile(target), QByteArray("the user's own content"));
}

// A temporary copy that the page deletes leaves its inode free, and ext4 gives it to the next new
// file: a file the page then puts at the same name (an extraction) is another file in the same
// inode. A later temporary copy of the same source (and the end of the plugin) must leave it alone.
void tst_CFileSystem::newFileInAFreedInodeIsNotTheCopy_data()
{
    QTest::addColumn<QByteArray>("newContent");
    QTest::newRow("other size") << QByteArray("the page's extracted file");
    QTest::newRow("same size") << QByteArray("copy bytes, 24 of them..");
}

void tst_CFileSystem::newFileInAFreedInodeIsNotTheCopy()
{
    QFETCH(QByteArray, newContent);
    const QByteArray copyContent("copy bytes, 24 of them!!");
    const QString source = outside() + "/source.bin";
    QVERIFY(writeFile(source, copyContent));
    const QString reused = contents() + "/reuse/T.bin";
    Answer answer = harness.call(plugin->itemsCopy({{"k", copyItem(source, "reuse/T.bin", "local", "temporary")}}));
    QCOMPARE(answer.data.value("k").toMap().value("code").toInt(), 0);
    const struct stat copy = statusOf(reused);
    answer = harness.call(plugin->itemsDelete({{"k", "/reuse/T.bin"}}));
    QCOMPARE(answer.data.value("k").toMap().value("isDeleted").toBool(), true);

    // A clock tick later (change times are kept in ticks of the system clock), as a page's next
    // call comes, a new file of the page takes the freed inode, written beside its name and
    // renamed, as the shell writes files.
    const auto changeTimeOf = [](const struct stat &info) {
        return qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    };
    const QString probe = contents() + "/probe";
    QTRY_VERIFY(writeFile(probe, "p") && QFile::remove(probe)
                && changeTimeOf(statusOf(contents())) > changeTimeOf(copy));
    bool sameInode = false;
    for (int attempt = 0; attempt < 50 && !sameInode; ++attempt) {
        const QString made = contents() + "/reuse/.new.part";
        QVERIFY(writeFile(made, newContent));
        QCOMPARE(::rename(QFile::encodeName(made).constData(), QFile::encodeName(reused).constData()), 0);
        sameInode = statusOf(reused).st_ino == copy.st_ino;
        if (!sameInode)
            QVERIFY(writeFile(contents() + QStringLiteral("/filler%1").arg(attempt), "f"));
    }
    if (!sameInode)
        QSKIP("this file system gave the freed inode to no new file");

    answer = harness.call(plugin->itemsCopy({{"k", copyItem(source, "elsewhere.bin", "local", "temporary")}}));
    QCOMPARE(answer.data.value("k").toMap().value("code").toInt(), 0);
    QCOMPARE(readFile(reused), newContent);
    plugin.reset();
    QCOMPARE(readFile(reused), newContent);
    QVERIFY(!QFileInfo::exists(contents() + "/elsewhere.bin"));
}

// Pairs of temporary copies of different sources onto one name, all at once: whichever copy takes
// the name last is the one the plugin keeps, so every name goes with the plugin. Renames and
// records in two steps used to leave some of the names behind for good.
void tst_CFileSystem::parallelCopiesOntoOneNameLeaveNothing()
{
    const int pairs = 600;
    QList<QSharedPointer<Task::ITask>> tasks;
    int answered = 0;
    QStringList failures;
    for (int i = 0; i < pairs; ++i) {
        for (const char *side : {"a", "b"}) {
            const QString source = outside() + QStringLiteral("/%1%2").arg(QLatin1String(side)).arg(i);
            QVERIFY(writeFile(source, QByteArray(side) + QByteArray::number(i)));
            tasks << plugin->itemsCopy({{"k", copyItem(source, QStringLiteral("t%1.bin").arg(i), "temporary",
                                                       "temporary")}});
            QObject::connect(qobject_cast<Task::CTask *>(tasks.last().data()), &Task::CTask::onResolved,
                             [&answered, &failures, i](QSharedPointer<IResponse> response) {
                                 ++answered;
                                 const int code = response->data.value("k").toMap().value("code").toInt();
                                 if (code != 0)
                                     failures << QStringLiteral("t%1: %2").arg(i).arg(code);
                             });
        }
    }
    for (const auto &task : qAsConst(tasks))
        harness.run(task);
    QTRY_COMPARE_WITH_TIMEOUT(answered, 2 * pairs, 240000);
    QCOMPARE(failures, QStringList());
    QCOMPARE(QDir(temp(), QString(), QDir::Name, QDir::Files | QDir::Hidden).entryList().size(), pairs);
    plugin.reset();
    QCOMPARE(QDir(temp(), QString(), QDir::Name, QDir::Files | QDir::Hidden).entryList(), QStringList());
}

// Once the program has begun to end, every write fails: copies still running answer 605 and leave
// their targets as they were, a new target without even the empty file a failed copy leaves
// otherwise, and no new copy starts. The end cannot be undone, so this runs in a child process.
void tst_CFileSystem::copiesAtTheProgramsEndLeaveNothing()
{
    XNB_IN_CHILD("copiesAtTheProgramsEndLeaveNothing", false)
    const QString source = root->filePath("huge.bin");
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(qint64(16) * 1024 * 1024 * 1024)); // sparse: nothing is written
    }
    QVERIFY(writeFile(contents() + "/doc.txt", "what the target held"));
    QMap<QString, QVariantMap> answers;
    for (const char *to : {"new.bin", "doc.txt"}) {
        const auto task = plugin->itemsCopy({{"k", copyItem(source, QLatin1String(to), "local")}});
        QObject::connect(qobject_cast<Task::CTask *>(task.data()), &Task::CTask::onResolved,
                         [&answers, to](QSharedPointer<IResponse> response) {
                             answers.insert(QLatin1String(to), response->data.value("k").toMap());
                         });
        harness.run(task);
    }
    // Both copies are under way: their hidden files grow.
    const auto staged = [this] {
        int growing = 0;
        for (const QFileInfo &info : QDir(contents(), QStringLiteral(".*.part"), QDir::Name, QDir::Files | QDir::Hidden)
                                         .entryInfoList())
            growing += info.size() > 0 ? 1 : 0;
        return growing;
    };
    QTRY_COMPARE_WITH_TIMEOUT(staged(), 2, 60000);
    WholeFile::stopWriters();
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 60000);
    QCOMPARE(answers.value("new.bin"), (QVariantMap{{"code", 605}}));
    QCOMPARE(answers.value("doc.txt"), (QVariantMap{{"code", 605}}));
    const Answer late = harness.call(plugin->itemsCopy({{"k", copyItem(source, "late.bin", "local", "temporary")}}));
    QCOMPARE(late.data.value("k").toMap(), (QVariantMap{{"code", 605}}));
    QCOMPARE(QDir(contents(), QString(), QDir::Name, QDir::Files | QDir::Hidden).entryList(), QStringList{"doc.txt"});
    QCOMPARE(readFile(contents() + "/doc.txt"), QByteArray("what the target held"));
    QVERIFY(QFile::remove(source));
}

QTEST_GUILESS_MAIN(tst_CFileSystem)
#include "tst_cfilesystem.moc"
