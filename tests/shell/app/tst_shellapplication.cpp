/*
 * Tests ShellApplication's log handler, its argument and file-open handling and its stage size,
 * plus start-up cases that must run in a separate process through HelperProcess and
 * ProcessSandbox. The custom main gives the run its own temporary user folders and the offscreen
 * platform, and sets the application and organization names before it builds the one
 * ShellApplication. The in-process tests reach that instance through qApp and write to the real
 * log file. Each log check notes the file's size first and compares only the bytes appended after
 * it.
 */
#include "app/shellapplication.h"
#include "helperprocess.h"

#include <QFileOpenEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <climits>
#include <sys/stat.h>

namespace {

// Receives events sent to it, to show which ones notify lets through.
class EventRecorder : public QObject
{
public:
    // Records each event's type, then hands the event to QObject's own handling, so delivery is
    // unchanged.
    bool event(QEvent *event) override
    {
        types << event->type();
        return QObject::event(event);
    }
    QList<QEvent::Type> types;
};

// Returns the bytes from offset `from` to the end of the file, or an empty array if the file
// cannot be opened or the seek fails.
QByteArray logTail(const QString &path, qint64 from)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return QByteArray();
    return file.readAll();
}

} // namespace

class tst_ShellApplication : public QObject
{
    Q_OBJECT

private slots:
    void logFileInLocalDataFolder();
    void logLineFormat_data();
    void logLineFormat();
    void logLinesFromManyThreadsStayWhole();
    void noProtocolsInThisBuild();

    void handleArguments_data();
    void handleArguments();
    void fileOpenWithUrlBringsWindowToFront();
    void fileOpenWithoutUrlIsOrdinaryEvent();

    void archiveErrorEndsProcessWithLogLine();
    void startsWithoutWritableLogFolder();
    void logFileCreatedOwnerOnly();
    void logPlaceTakenByOtherThanFile_data();
    void logPlaceTakenByOtherThanFile();

    void stageSize_data();
    void stageSize();

private:
    // Depends on the organization and application names set in main and on the XDG folders set up
    // by isolateUserFolders.
    QString logPath() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/appLogs.txt";
    }
};

// The path must lie under the isolated XDG_DATA_HOME, below the organization and application
// folders. The file must already exist once the application has been constructed, before any test
// writes to it.
void tst_ShellApplication::logFileInLocalDataFolder()
{
    QCOMPARE(logPath(), qEnvironmentVariable("XDG_DATA_HOME") + "/Ostrevin/Corvane XNB/appLogs.txt");
    QVERIFY(QFile::exists(logPath()));
}

// Each row gives the message type, the category, the message text and the exact bytes the handler
// must append. A line is written as "[type] category: text" followed by CR LF, and a line feed
// inside the message is kept as it is.
void tst_ShellApplication::logLineFormat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("warning, default category") << int(QtWarningMsg) << QByteArray("default") << "Plain text"
                                               << QByteArray("[warning] default: Plain text\r\n");
    QTest::newRow("info, own category") << int(QtInfoMsg) << QByteArray("QSingleInstance") << "Trying"
                                        << QByteArray("[info] QSingleInstance: Trying\r\n");
    QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("js") << "console"
                           << QByteArray("[debug] js: console\r\n");
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("shell.web") << "Bad"
                              << QByteArray("[critical] shell.web: Bad\r\n");
    QTest::newRow("UTF-8") << int(QtWarningMsg) << QByteArray("default") << QString::fromUtf8("\xc3\xa4\xe2\x82\xac")
                           << QByteArray("[warning] default: \xc3\xa4\xe2\x82\xac\r\n");
    QTest::newRow("line feed kept") << int(QtWarningMsg) << QByteArray("default") << "a\nb"
                                    << QByteArray("[warning] default: a\nb\r\n");

    // Long lines are cut, between two characters, and say how long they were.
    const QByteArray prefix("[warning] default: ");
    // The prefix is 19 bytes, so this string is maxLogLineBytes - 21 characters, and the whole
    // line, CR LF included, is exactly maxLogLineBytes long.
    const QString longest(ShellApplication::maxLogLineBytes - prefix.size() - 2, QLatin1Char('x'));
    QTest::newRow("longest line kept whole") << int(QtWarningMsg) << QByteArray("default") << longest
                                             << prefix + longest.toLatin1() + "\r\n";
    // One more byte makes 4097 in total. The expected line keeps its first 4032 bytes and adds a
    // note giving the full length.
    const QByteArray tooLong = prefix + longest.toLatin1() + "y\r\n";
    QTest::newRow("one byte more is cut") << int(QtWarningMsg) << QByteArray("default") << longest + "y"
                                          << tooLong.left(4032) + " [line cut, 4097 bytes in all]\r\n";
    const QString umlauts(3000, QChar(0xE4)); // two bytes each in UTF-8; byte 4032 is a second one
    // The line has 19 + 3000 × 2 + 2 = 6021 bytes in total. Keeping 4032 bytes would split a
    // character, so only 4031 are kept: the 19-byte prefix plus 2006 whole characters.
    QTest::newRow("cut between characters") << int(QtWarningMsg) << QByteArray("default") << umlauts
                                            << (prefix + umlauts.toUtf8()).left(4031)
                                                   + " [line cut, 6021 bytes in all]\r\n";

    // Qt's web channel quotes what the page sent; the value stays out of the log.
    QTest::newRow("web channel argument")
        << int(QtWarningMsg) << QByteArray("default")
        << "Could not convert argument QJsonValue(string, \"hunter2\") to target type QStringList ."
        << QByteArray("[warning] default: Could not convert argument [page value not logged] to target type QStringList .\r\n");
    // The quoted value itself contains the words " to target type". The whole quote is still
    // replaced, so the cut cannot stop at the first match of those words.
    QTest::newRow("web channel argument quoting the tail")
        << int(QtWarningMsg) << QByteArray("default")
        << "Could not convert argument QJsonValue(string, \"a to target type b\") to target type int ."
        << QByteArray("[warning] default: Could not convert argument [page value not logged] to target type int .\r\n");
    // Besides the quoted value, the double space before it is removed in the expected line.
    QTest::newRow("web channel property")
        << int(QtWarningMsg) << QByteArray("default")
        << "Could not write value  QJsonValue(string, \"secret\") to property \"title\" of object DesktopBridge(0x1)"
        << QByteArray("[warning] default: Could not write value [page value not logged] to property \"title\" of object DesktopBridge(0x1)\r\n");
    QTest::newRow("web channel object id")
        << int(QtWarningMsg) << QByteArray("default") << "Unknown object encountered \"secret\""
        << QByteArray("[warning] default: Unknown object encountered [page value not logged]\r\n");
    // The same wording under the js category passes through unchanged; only the default category's
    // messages are rewritten here.
    QTest::newRow("same words in a category of the shell kept")
        << int(QtWarningMsg) << QByteArray("js") << "Could not convert argument 5 to target type x"
        << QByteArray("[warning] js: Could not convert argument 5 to target type x\r\n");
}

// The handler itself; while a test runs, Qt Test keeps the messages of this process for its report.
void tst_ShellApplication::logLineFormat()
{
    QFETCH(int, type);
    QFETCH(QByteArray, category);
    QFETCH(QString, message);
    QFETCH(QByteArray, expected);

    // Only the bytes this call appends are compared, because earlier rows and tests have written
    // to the same file.
    const qint64 before = QFileInfo(logPath()).size();
    // The file, line and function given here do not appear in the expected output; only the
    // category is written.
    const QMessageLogContext context(__FILE__, __LINE__, Q_FUNC_INFO, category.constData());
    ShellApplication::logMessageHandler(static_cast<QtMsgType>(type), context, message);
    QCOMPARE(logTail(logPath(), before), expected);
}

// Eight threads write 2000 lines each at the same time. Splitting on LF must give exactly 16001
// pieces, the last one empty, and every line must match whole with its CR. Per-thread counters
// check that each thread's lines keep their order.
void tst_ShellApplication::logLinesFromManyThreadsStayWhole()
{
    const qint64 before = QFileInfo(logPath()).size();
    const int threadCount = 8;
    const int linesPerThread = 2000;
    QList<QThread *> threads;
    for (int t = 0; t < threadCount; ++t) {
        // The threads are only created in this loop and all started afterwards, so their writes
        // overlap as much as possible.
        threads << QThread::create([t] {
            const QMessageLogContext context(__FILE__, __LINE__, Q_FUNC_INFO, "load");
            for (int i = 0; i < linesPerThread; ++i)
                ShellApplication::logMessageHandler(QtInfoMsg, context, QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    }
    for (QThread *thread : threads)
        thread->start();
    for (QThread *thread : threads) {
        QVERIFY(thread->wait(60000));
        delete thread;
    }

    const QList<QByteArray> lines = logTail(logPath(), before).split('\n');
    QCOMPARE(lines.size(), threadCount * linesPerThread + 1);
    QVERIFY(lines.last().isEmpty());
    const QRegularExpression pattern("^\\[info\\] load: thread (\\d) line (\\d+)\r$");
    QVector<int> next(threadCount, 0);
    for (int i = 0; i < lines.size() - 1; ++i) {
        const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(lines.at(i)));
        QVERIFY2(match.hasMatch(), lines.at(i).constData());
        const int thread = match.captured(1).toInt();
        QCOMPARE(match.captured(2).toInt(), next[thread]++); // each thread's lines in order
    }
}

// In this build, no URL protocols are declared, and no desktop entry or mimeapps.list is written
// to the isolated XDG folders.
void tst_ShellApplication::noProtocolsInThisBuild()
{
    QVERIFY(ShellApplication::urlProtocols().trimmed().isEmpty());
    QVERIFY(!QFile::exists(qEnvironmentVariable("XDG_DATA_HOME") + "/applications"));
    QVERIFY(!QFile::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + "/mimeapps.list"));
}

void tst_ShellApplication::handleArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("files"); // the file names of the events sent to the web application

    // Only arguments that start with "--open-uri", in exactly that letter case, produce an event.
    // The "--open-uri=" prefix is stripped, and any other such argument is sent whole. An empty
    // rest after the prefix produces nothing, and only the first equals sign is removed.
    QTest::newRow("uri") << QStringList{"--open-uri=mytest:open"} << QStringList{"mytest:open"};
    QTest::newRow("without equals sign") << QStringList{"--open-uri"} << QStringList{"--open-uri"};
    QTest::newRow("other suffix") << QStringList{"--open-uri-x=1"} << QStringList{"--open-uri-x=1"};
    QTest::newRow("capital prefix ignored") << QStringList{"--OPEN-URI=mytest:open", "--Open-uri=a"} << QStringList{};
    QTest::newRow("empty uri sends nothing") << QStringList{"--open-uri="} << QStringList{};
    QTest::newRow("prefix not at start") << QStringList{"x--open-uri=a"} << QStringList{};
    QTest::newRow("one event per argument, in order")
        << QStringList{"/opt/xnb", "--open-uri=/data/a.txt", "--disable-web-security", "--open-uri=b b"}
        << QStringList{"/data/a.txt", "b b"};
    QTest::newRow("only the first equals sign goes") << QStringList{"--open-uri==x"} << QStringList{"=x"};
}

void tst_ShellApplication::handleArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, files);

    // qApp is the ShellApplication built in main.
    auto *app = qobject_cast<ShellApplication *>(qApp);
    QSignalSpy events(app, &ShellApplication::applicationEvent);
    app->handleArguments(arguments);
    QCOMPARE(events.count(), 0); // posted, delivered by the event loop
    QCoreApplication::processEvents();

    QCOMPARE(events.count(), files.size());
    for (int i = 0; i < files.size(); ++i) {
        // The signal's first argument is a QMLEvent. Its map names the event class and holds the
        // file name as a local-file URL.
        const QVariantMap map = events.at(i).at(0).value<QMLEvent>().toVariantMap();
        QCOMPARE(map.value("className").toString(), QString("QMLFileOpenEvent"));
        QCOMPARE(map.value("url").toUrl(), QUrl::fromLocalFile(files.at(i)));
    }
}

// Sending a file-open event with a path to the application makes the hidden window created here
// visible.
void tst_ShellApplication::fileOpenWithUrlBringsWindowToFront()
{
    QWindow window;
    window.resize(100, 100);
    QVERIFY(!window.isVisible());

    QFileOpenEvent event(QStringLiteral("/data/file.txt"));
    QCoreApplication::sendEvent(qApp, &event);
    QVERIFY(window.isVisible());
}

// An event with an empty file name is delivered to the receiver as usual and emits nothing. One
// with a path is handled by the application: sendEvent still returns true and the signal fires
// once.
void tst_ShellApplication::fileOpenWithoutUrlIsOrdinaryEvent()
{
    auto *app = qobject_cast<ShellApplication *>(qApp);
    QSignalSpy events(app, &ShellApplication::applicationEvent);
    EventRecorder receiver;

    QFileOpenEvent empty{QString()};
    QCoreApplication::sendEvent(&receiver, &empty);
    QCOMPARE(receiver.types, QList<QEvent::Type>{QEvent::FileOpen});
    QCOMPARE(events.count(), 0);

    QFileOpenEvent withUrl(QStringLiteral("/data/file.txt"));
    QVERIFY(QCoreApplication::sendEvent(&receiver, &withUrl));
    QCOMPARE(receiver.types.size(), 1); // taken by the application, not delivered
    QCOMPARE(events.count(), 1);
}

// The helper throws an archive error at start and must end in a crash exit. The fatal line must be
// the last line of the log, ending in CR LF. The same text, followed by the log's path and a plain
// LF, must appear on standard error.
void tst_ShellApplication::archiveErrorEndsProcessWithLogLine()
{
    ProcessSandbox sandbox;
    QProcessEnvironment environment = sandbox.environment;
    environment.insert("XNB_HELPER_THROW", "1");
    HelperProcess helper(environment, sandbox.root.path());
    helper.start({});
    QVERIFY(helper.process.waitForFinished(15000));
    QCOMPARE(helper.process.exitStatus(), QProcess::CrashExit);

    QFile log(sandbox.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().endsWith(
        "[fatal] default: Archive error, code: -101, message: File 'missing.mp4' cannot be read.\r\n"));
    // Also where a person who started the program from a terminal looks, with the log's place.
    const QByteArray errors = helper.process.readAllStandardError();
    QVERIFY2(errors.contains("[fatal] default: Archive error, code: -101, message: File 'missing.mp4' cannot be "
                             "read. (log: " + QFile::encodeName(sandbox.logPath()) + ")\n"),
             errors.constData());
}

// A plain file named blocker makes the data folder below it impossible to create. The helper must
// still start, handle --open-uri, quit with code 0, and report on standard error that the log
// folder and the log file could not be made.
void tst_ShellApplication::startsWithoutWritableLogFolder()
{
    ProcessSandbox sandbox;
    QFile blocker(sandbox.path("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QProcessEnvironment environment = sandbox.environment;
    environment.insert("XDG_DATA_HOME", sandbox.path("blocker/data"));

    HelperProcess helper(environment, sandbox.root.path());
    helper.start({"--open-uri=still works"});
    QVERIFY(!helper.takeLine("master ").isNull());
    QCOMPARE(helper.takeLine("event "), QUrl::fromLocalFile("still works").toString());
    QVERIFY(helper.quit());
    QCOMPARE(helper.process.exitCode(), 0);
    const QByteArray errors = helper.process.readAllStandardError();
    QVERIFY(errors.contains("Application logs path can not be created"));
    QVERIFY(errors.contains("Log file cannot be opened at '" + sandbox.path("blocker/data").toUtf8()));
}

// The helper writes one ordinary line and quits. The log holds only that line.
void tst_ShellApplication::logFileCreatedOwnerOnly()
{
    ProcessSandbox sandbox;
    QProcessEnvironment environment = sandbox.environment;
    environment.insert("XNB_HELPER_LOG", "first line");
    HelperProcess helper(environment, sandbox.root.path());
    helper.start({});
    QVERIFY(!helper.takeLine("master ").isNull());
    QVERIFY(helper.quit());

    QFile log(sandbox.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), QByteArray("[info] default: first line\r\n"));
    QCOMPARE(helper.process.readAllStandardError(), QByteArray()); // an ordinary line stays in the log
    // The user bits are masked out because QFile reports them for the current user. What remains
    // must be read and write for the owner only, with no group or other bits.
    QCOMPARE(log.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Each row names what is placed at the log's path and the reason expected on standard error.
void tst_ShellApplication::logPlaceTakenByOtherThanFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("symbolic link") << "link" << QByteArray("is a symbolic link");
    QTest::newRow("dangling symbolic link") << "dangling" << QByteArray("is a symbolic link");
    QTest::newRow("FIFO") << "fifo" << QByteArray("is not a regular file");
}

// Something else than a regular file where the log belongs: nothing is written through a link, a
// FIFO does not hold up the start, and the messages go to standard error.
void tst_ShellApplication::logPlaceTakenByOtherThanFile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, reason);

    ProcessSandbox sandbox;
    // The log's folder is created first, so that the link or FIFO can be placed at the log's own
    // path.
    QVERIFY(QDir().mkpath(QFileInfo(sandbox.logPath()).absolutePath()));
    const QString target = sandbox.path("target.txt");
    if (kind == "link") {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept\n");
        file.close();
        // The target gets these bits so that the check after the run shows they were not changed
        // through the link.
        QVERIFY(QFile::setPermissions(target, QFileDevice::Permissions(0x6644)));
    }
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(sandbox.logPath()).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(target, sandbox.logPath()));

    QProcessEnvironment environment = sandbox.environment;
    environment.insert("XNB_HELPER_LOG", "to standard error");
    HelperProcess helper(environment, sandbox.root.path());
    helper.start({});
    QVERIFY(!helper.takeLine("master ").isNull());
    QVERIFY(helper.quit());
    QCOMPARE(helper.process.exitCode(), 0);

    const QByteArray errors = helper.process.readAllStandardError();
    QVERIFY2(errors.contains("Log file cannot be opened at '" + sandbox.logPath().toUtf8() + "'"), errors.constData());
    QVERIFY(errors.contains("Reason: " + reason + "; the log goes to standard error"));
    QVERIFY(errors.contains("[info] default: to standard error\r\n"));
    // The target of the link keeps its content and its permission bits, apart from the user bits
    // QFile adds to its report.
    if (kind == "link") {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("kept\n"));
        QCOMPARE(file.permissions(), QFileDevice::Permissions(0x6644) | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }
    // A dangling link must not cause the file it points to to be created.
    if (kind == "dangling")
        QVERIFY(!QFileInfo::exists(target));
}

void tst_ShellApplication::stageSize_data()
{
    // Width and height come as QVariant, either as settings text or as the int defaults. `wanted`
    // is the size before it is limited to the screen.
    QTest::addColumn<QVariant>("width");
    QTest::addColumn<QVariant>("height");
    QTest::addColumn<QSize>("wanted"); // before the screen's limit

    QTest::newRow("texts from the settings") << QVariant("900") << QVariant("700") << QSize(900, 700);
    QTest::newRow("numbers (the defaults)") << QVariant(1024) << QVariant(768) << QSize(1024, 768);
    QTest::newRow("fraction dropped") << QVariant("640.7") << QVariant("480") << QSize(640, 480);
    QTest::newRow("huge") << QVariant("1000000") << QVariant("70000") << QSize(1000000, 70000);
    // 1e30 does not fit an int and is capped at INT_MAX rather than falling back to the default.
    QTest::newRow("beyond int") << QVariant("1e30") << QVariant("5") << QSize(INT_MAX, 5);
    // Text that is not a number, an empty value, zero, negative values, infinity and NaN all fall
    // back to 1024 × 768, as this and the next two rows show.
    QTest::newRow("not a number") << QVariant("wide") << QVariant("") << QSize(1024, 768);
    QTest::newRow("zero and negative") << QVariant("0") << QVariant("-20") << QSize(1024, 768);
    QTest::newRow("infinite") << QVariant("inf") << QVariant("nan") << QSize(1024, 768);
}

void tst_ShellApplication::stageSize()
{
    QFETCH(QVariant, width);
    QFETCH(QVariant, height);
    QFETCH(QSize, wanted);

    // The offscreen platform must report a non-empty screen. The expected size is `wanted` with
    // each side limited to the screen's available size.
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    QVERIFY(!screen.isEmpty());
    QCOMPARE(ShellApplication::stageSize(width, height), wanted.boundedTo(screen));
}

// The temporary folders and environment variables must be in place before ShellApplication is
// constructed, since the log path and the platform plugin are fixed then. If the sandbox or the
// folder isolation fails, main returns 1 before any test runs. QTest::qExec then runs the tests
// with the application built here.
int main(int argc, char **argv)
{
    QTemporaryDir sandbox(IsolatedFolders::shortFolderTemplate());
    if (!sandbox.isValid() || !isolateUserFolders(sandbox.path()))
        return 1;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Unsetting the message pattern keeps a pattern set outside the test from changing the format
    // that is checked.
    qunsetenv("QT_MESSAGE_PATTERN");

    // These names determine the log path that logPath and logFileInLocalDataFolder expect.
    QCoreApplication::setApplicationName(QStringLiteral("Corvane XNB"));
    QCoreApplication::setOrganizationName(QStringLiteral("Ostrevin"));
    ShellApplication app(argc, argv);
    tst_ShellApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shellapplication.moc"
