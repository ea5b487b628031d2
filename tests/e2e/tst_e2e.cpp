// Runs the real program on a test web application and reads what the page reports.
//
// Each run gets a folder of its own: a copy of the program folder (program, zivcab, data.bin,
// zivshell.config), HOME, TMPDIR (the single-instance lock and socket) and the XDG folders, so
// runs never meet, also when CTest runs them in parallel under one X server. The page learns its
// scenario from the --open-uri=e2e:<scenario> argument (an application event held back until it
// initializes the Application plugin), reports each case on the console, which the shell's log
// file receives under the category "js", and ends the program with exit code 17 when all passed.
#include "plugins/audioplayer/mediafixtures.h"
#include "support/isolatedfolders.h"
#include "support/zipwriter.h"
#include "support/pythonzip.h"
#include "support/pulseserver.h"
#include "support/specialfiles.h"
#include "support/testhttpserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "remotesite.h"

#include <csignal>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int pageSuccess = 17;
constexpr int archiveUnavailable = 2;
constexpr int runTimeoutMs = 120000;

QString stage(const QString &name)
{
    return QStringLiteral(E2E_STAGE "/") + name;
}

bool copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        if (it.fileInfo().isDir()) {
            QDir().mkpath(target);
        } else if (!QFile::copy(source, target)) {
            return false;
        }
    }
    return true;
}

// While it lives, X errors are ignored instead of ending the process in Xlib's default handler.
// A window listed by XQueryTree may be gone by the time it is asked about (other tests share the
// X server); the request then just fails and the window is skipped.
class XErrorsIgnored
{
public:
    explicit XErrorsIgnored(Display *display)
        : display(display)
        , previous(XSetErrorHandler([](Display *, XErrorEvent *) { return 0; }))
    {
    }
    ~XErrorsIgnored()
    {
        XSync(display, False);
        XSetErrorHandler(previous);
    }
    XErrorsIgnored(const XErrorsIgnored &) = delete;
    XErrorsIgnored &operator=(const XErrorsIgnored &) = delete;

private:
    Display *display;
    XErrorHandler previous;
};

// The window titled `title`, searched from `window` down; 0 when there is none.
Window findWindow(Display *display, Window window, const QByteArray &title)
{
    std::function<Window(Window)> find = [&](Window window) -> Window {
        char *name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            const bool match = title == name;
            XFree(name);
            if (match)
                return window;
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !found; ++i)
                found = find(children[i]);
            if (children)
                XFree(children);
        }
        return found;
    };
    return find(window);
}

// Whether the window titled `title` has the keyboard focus (it was brought to the front).
bool focusedWindowIs(const QByteArray &displayName, const QByteArray &title)
{
    Display *display = XOpenDisplay(displayName.constData());
    if (!display)
        return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    Window window = 0;
    {
        const XErrorsIgnored ignored(display);
        window = findWindow(display, DefaultRootWindow(display), title);
    }
    XCloseDisplay(display);
    return window != 0 && focus == window;
}

// Title and size of the top-level window of process `pid` (by _NET_WM_PID); false when none.
bool windowOfProcess(qint64 pid, QByteArray *title, QSize *size)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    Window found = 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    {
        const XErrorsIgnored ignored(display);
        if (pidAtom != None && XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !found; ++i) {
                Atom type = None;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char *value = nullptr;
                XWindowAttributes attributes;
                if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                       &items, &after, &value) == Success && value) {
                    const bool match = items == 1 && qint64(*reinterpret_cast<unsigned long *>(value)) == pid;
                    XFree(value);
                    if (match && XGetWindowAttributes(display, children[i], &attributes)
                            && attributes.map_state == IsViewable) {
                        found = children[i];
                        *size = QSize(attributes.width, attributes.height);
                        char *name = nullptr;
                        *title = XFetchName(display, found, &name) && name ? QByteArray(name) : QByteArray();
                        if (name)
                            XFree(name);
                    }
                }
            }
            if (children)
                XFree(children);
        }
    }
    XCloseDisplay(display);
    return found != 0;
}

// An X server of one test's own: keyboard focus is shared by every window of a server, and the
// other tests' windows take it when they show.
class OwnXServer
{
public:
    OwnXServer()
    {
        server.setProgram(QStringLiteral("Xvfb"));
        server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp")});
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start();
        QByteArray number;
        while (!number.contains('\n') && server.waitForReadyRead(10000))
            number += server.readAllStandardOutput();
        if (!number.trimmed().isEmpty())
            display = ":" + number.trimmed();
    }
    ~OwnXServer()
    {
        server.kill();
        server.waitForFinished(10000);
    }
    QProcess server;
    QByteArray display; // empty when the server did not start
};

// Clicks into the window titled `title`, as a user does.
bool clickWindow(const QByteArray &displayName, const QByteArray &title)
{
    Display *display = XOpenDisplay(displayName.constData());
    if (!display)
        return false;
    const Window window = findWindow(display, DefaultRootWindow(display), title);
    if (window) {
        for (const int type : {ButtonPress, ButtonRelease}) {
            XEvent event = {};
            event.xbutton.type = type;
            event.xbutton.window = window;
            event.xbutton.root = DefaultRootWindow(display);
            event.xbutton.x = event.xbutton.x_root = 200;
            event.xbutton.y = event.xbutton.y_root = 200;
            event.xbutton.button = Button1;
            event.xbutton.same_screen = True;
            event.xbutton.time = CurrentTime;
            event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            XSendEvent(display, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        }
        XSync(display, False);
    }
    XCloseDisplay(display);
    return window != 0;
}

// Gives the keyboard focus to the window titled `title`, as a window manager does when it shows.
bool giveFocus(const QByteArray &displayName, const QByteArray &title)
{
    Display *display = XOpenDisplay(displayName.constData());
    if (!display)
        return false;
    const Window window = findWindow(display, DefaultRootWindow(display), title);
    if (window)
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return window != 0;
}

// Takes the keyboard focus away from every window. The X server ignores a later focus request
// stamped earlier than this change, and Qt stamps its requests with the last server time it saw; so
// the window titled `title` is then touched with a property change, whose event tells Qt the time.
void dropFocus(const QByteArray &displayName, const QByteArray &title)
{
    if (Display *display = XOpenDisplay(displayName.constData())) {
        XSetInputFocus(display, None, RevertToNone, CurrentTime);
        if (const Window window = findWindow(display, DefaultRootWindow(display), title)) {
            const unsigned long value = 1;
            XChangeProperty(display, window, XInternAtom(display, "_XNB_TEST_TOUCH", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char *>(&value), 1);
        }
        XSync(display, False);
        XCloseDisplay(display);
    }
}

// Asks the window titled `title` to close, as its close button does (WM_DELETE_WINDOW).
bool requestWindowClose(const QByteArray &title)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const Window window = findWindow(display, DefaultRootWindow(display), title);
    if (window) {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }
    XCloseDisplay(display);
    return window != 0;
}

// The web engine's render processes of one run. Helper processes inherit the program's
// environment, which names the run's own folders; a render process is forked from the engine's
// zygote and so shows the zygote's command line, with a zygote as its parent.
QList<qint64> renderProcesses(const QByteArray &environmentMark)
{
    QHash<qint64, QByteArray> commandOf;
    QHash<qint64, qint64> parentOf;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray command = cmdline.readAll();
        if (!command.contains("QtWebEngineProcess") || !environ.readAll().contains(environmentMark))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        commandOf.insert(pid, command);
        parentOf.insert(pid, fields.value(1).toLongLong());
    }
    QList<qint64> found;
    for (auto it = commandOf.cbegin(); it != commandOf.cend(); ++it) {
        const bool renderer = it.value().contains("--type=renderer");
        const bool forkedZygote = it.value().contains("--type=zygote")
                && commandOf.value(parentOf.value(it.key())).contains("--type=zygote");
        if (renderer || forkedZygote)
            found << it.key();
    }
    return found;
}

// One isolated installation of the program and its runs.
class Installation
{
public:
    enum class Content { Zip, Zivcab, PlainFiles, NoArchive, ZipAsZivcab, DamagedZip, FolderWithoutArchive,
                         FolderWithFolderArchive, FolderWithDamagedArchive };

    explicit Installation(Content content, bool visualSettings = true)
        : title(QStringLiteral("E2E window %1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)))
    {
        QVERIFY(root.isValid());
        binDir = root.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(binDir));
        QVERIFY(QFile::copy(QStringLiteral(XNB_PROGRAM), binDir + QStringLiteral("/corvane-xnb")));
        QVERIFY(QFile::copy(QStringLiteral(XNB_ZIVCAB_LIBRARY), binDir + QStringLiteral("/" XNB_ZIVCAB_SONAME)));

        QString manager = QStringLiteral("zip");
        QString interceptor = QStringLiteral("RequestInterceptor");
        switch (content) {
        case Content::Zip:
            QVERIFY(QFile::copy(stage(QStringLiteral("e2e.zip")), binDir + QStringLiteral("/data.bin")));
            break;
        case Content::Zivcab:
            manager = QStringLiteral("zivcab");
            QVERIFY(QFile::copy(stage(QStringLiteral("e2e.zivcab")), binDir + QStringLiteral("/data.bin")));
            break;
        case Content::PlainFiles:
            // The archive must still open; the pages come from the folder beside the program.
            interceptor = QStringLiteral("ForwardRequestInterceptor");
            QVERIFY(QFile::copy(stage(QStringLiteral("e2e.zip")), binDir + QStringLiteral("/data.bin")));
            QVERIFY(copyTree(stage(QStringLiteral("tree/webapp")), binDir + QStringLiteral("/webapp")));
            break;
        case Content::NoArchive:
            break;
        case Content::FolderWithoutArchive:
            // No data.bin at all: the zivcab kind with the forwarding interceptor needs none.
            manager = QStringLiteral("zivcab");
            interceptor = QStringLiteral("ForwardRequestInterceptor");
            QVERIFY(copyTree(stage(QStringLiteral("tree/webapp")), binDir + QStringLiteral("/webapp")));
            break;
        case Content::FolderWithFolderArchive:
        case Content::FolderWithDamagedArchive:
            // A data.bin that cannot be opened: the pages come from the folder all the same.
            manager = QStringLiteral("zivcab");
            interceptor = QStringLiteral("ForwardRequestInterceptor");
            QVERIFY(copyTree(stage(QStringLiteral("tree/webapp")), binDir + QStringLiteral("/webapp")));
            if (content == Content::FolderWithFolderArchive) {
                QVERIFY(QDir().mkpath(binDir + QStringLiteral("/data.bin")));
            } else {
                QFile archive(binDir + QStringLiteral("/data.bin"));
                QVERIFY(QFile::copy(stage(QStringLiteral("e2e.zivcab")), archive.fileName()));
                QVERIFY(archive.open(QIODevice::ReadWrite));
                QVERIFY(archive.resize(archive.size() - 30));
            }
            break;
        case Content::DamagedZip:
            QVERIFY(QFile::copy(stage(QStringLiteral("e2e-damaged.zip")), binDir + QStringLiteral("/data.bin")));
            break;
        case Content::ZipAsZivcab:
            manager = QStringLiteral("zivcab");
            QVERIFY(QFile::copy(stage(QStringLiteral("e2e.zip")), binDir + QStringLiteral("/data.bin")));
            break;
        }
        QFile config(binDir + QStringLiteral("/zivshell.config"));
        QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Text));
        if (visualSettings)
            config.write(QStringLiteral("[visual]\nProductName=%1\nStageX=900\nStageY=700\n\n").arg(title).toUtf8());
        config.write(QStringLiteral("[wrapper]\narchiveManager=%1\ninterceptor=%2\nencrypted=false\n")
                         .arg(manager, interceptor)
                         .toUtf8());
        config.close();

        environment = QProcessEnvironment::systemEnvironment();
        QVERIFY(isolateUserFolders(root.path(), environment));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("js.info=true"));
        environment.insert(QStringLiteral("QT_GSTREAMER_PLAYBIN_AUDIOSINK"), QStringLiteral("fakesink"));
        environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                           QStringLiteral("--disable-gpu --no-sandbox"));
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        environment.remove(QStringLiteral("XDG_SESSION_ID"));
        QVERIFY(environment.contains(QStringLiteral("DISPLAY")));
    }

    ~Installation()
    {
        for (const auto &process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }

    // `launcher`: a command that runs the program (e.g. in a network namespace of its own).
    QProcess *start(const QStringList &arguments, const QStringList &launcher = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        const QString program = binDir + QStringLiteral("/corvane-xnb");
        process->setProgram(launcher.isEmpty() ? program : launcher.first());
        process->setArguments(launcher.isEmpty() ? arguments : launcher.mid(1) + QStringList{program} + arguments);
        process->setProcessChannelMode(captureErrors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start();
        processes.push_back(std::move(process));
        return processes.back().get();
    }

    QString logPath() const
    {
        return root.filePath(QStringLiteral("data/Ostrevin/Corvane XNB/appLogs.txt"));
    }

    QString log() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Waits for the program to end by itself; kills it when it does not.
    static bool finishes(QProcess *process, int timeoutMs = runTimeoutMs)
    {
        if (process->waitForFinished(timeoutMs))
            return true;
        process->kill();
        process->waitForFinished(10000);
        return false;
    }

    // Writes the settings file beside the program anew; an empty text removes it.
    bool writeSettings(const QByteArray &content) const
    {
        QFile config(binDir + QStringLiteral("/zivshell.config"));
        if (content.isEmpty())
            return config.remove();
        return config.open(QIODevice::WriteOnly | QIODevice::Truncate) && config.write(content) == content.size();
    }

    // Short: the program's single-instance socket lies in its runtime folder.
    QTemporaryDir root{IsolatedFolders::shortFolderTemplate()};
    QString binDir;
    QString title;
    QProcessEnvironment environment;
    bool captureErrors = false; // standard error is read by the test instead of passed on
    std::vector<std::unique_ptr<QProcess>> processes;
};

QStringList pageLines(const QString &log)
{
    QStringList lines;
    const QRegularExpression pattern(QStringLiteral("^\\[info\\] js: (E2E .*)\\r$"),
                                     QRegularExpression::MultilineOption);
    auto it = pattern.globalMatch(log);
    while (it.hasNext())
        lines << it.next().captured(1);
    return lines;
}

// Runs a tool to its end; false when it cannot be started, fails or takes longer than a minute.
bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Media clips made by GStreamer for a test: a VP8 video in WebM of 60 s with a key frame every
// second, and an Ogg Vorbis tone of 600 s (the engine reads an Ogg file's duration from its last
// page, through a range request at the end of the file).
// Empty when made, else why not.
QString makeMediaClips(const QString &folder)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    if (tool.isEmpty())
        return QStringLiteral("gst-launch-1.0 not found: install gstreamer1.0-tools");
    const QString video = QStringLiteral(
        "videotestsrc num-buffers=600 pattern=ball ! video/x-raw,width=160,height=120,framerate=10/1 "
        "! vp8enc deadline=1 keyframe-max-dist=10 ! webmmux ! filesink location=%1/clip.webm").arg(folder);
    const QString audio = QStringLiteral(
        "audiotestsrc num-buffers=2000 samplesperbuffer=6615 ! audio/x-raw,rate=22050,channels=1 "
        "! vorbisenc quality=0.1 ! oggmux ! filesink location=%1/tone.ogg").arg(folder);
    for (const QString &pipeline : {video, audio}) {
        if (!runTool(tool, QStringList{QStringLiteral("-q")} + pipeline.split(QLatin1Char(' '))))
            return QStringLiteral("gst-launch-1.0 failed on: ") + pipeline;
    }
    return {};
}

// Adds files to a zip archive with Python's zipfile, each stored or deflated as asked:
// arguments "name=path=stored" or "name=path=deflated".
const char *zipAppender = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a") as archive:
    for item in sys.argv[2:]:
        name, path, method = item.split("=")
        archive.write(path, name, zipfile.ZIP_DEFLATED if method == "deflated" else zipfile.ZIP_STORED)
)PY";

// The hidden files of writers (".<name>.<16 hex>.part") anywhere under `root`.
QStringList stagedFilesUnder(const QString &root)
{
    static const QRegularExpression staged(QStringLiteral("^\\..*\\.[0-9a-f]{16}\\.part$"));
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (staged.match(it.fileName()).hasMatch() || it.fileName().endsWith(QLatin1String(".part")))
            found << it.filePath();
    }
    return found;
}

// Writes a zip archive of the given entries with Python's zipfile (the script on its standard input:
// an argument is limited to 128 KiB).
bool writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &entries)
{
    QByteArray script = "import zipfile, sys, base64\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n";
    for (const auto &entry : entries)
        script += "z.writestr(base64.b64decode('" + entry.first.toUtf8().toBase64() + "').decode(), base64.b64decode('"
            + entry.second.toBase64() + "'))\n";
    script += "z.close()\n";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-"), path});
    python.write(script);
    python.closeWriteChannel();
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// The names of a whole zip archive (every entry's checksum verified), sorted; empty when it is not one.
QStringList zipNames(const QString &path)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
                                 "print('\\n'.join(sorted(z.namelist())))\n"),
                  path});
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return {};
    return QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A local HTML page, as a download could leave one, that reports to the remote site on `port`
// ("evil loaded\t<its URL>") once it loads, then what it could read of a local file ("evil read").
bool writeEvilPage(const QString &path, quint16 port)
{
    QFile page(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && page.open(QIODevice::WriteOnly)
           && page.write(QStringLiteral("<html><body><script>\n"
                                        "function report(name, value) {\n"
                                        "    var x = new XMLHttpRequest();\n"
                                        "    x.open(\"POST\", \"http://127.0.0.1:%1/report\");\n"
                                        "    x.send(\"evil \" + name + \"\\t\" + value);\n"
                                        "}\n"
                                        "report(\"loaded\", location.href);\n"
                                        "var r = new XMLHttpRequest();\n"
                                        "r.open(\"GET\", \"zivfile:///etc/passwd\");\n"
                                        "r.onload = function () { report(\"read\", r.responseText.length); };\n"
                                        "r.onerror = function () { report(\"read\", \"failed\"); };\n"
                                        "r.send();\n"
                                        "</script></body></html>\n")
                                 .arg(port)
                                 .toUtf8())
                  > 0;
}

// One row per way of serving the application: from a zip archive, a zivcab archive, the folder.
void addEveryServingMode()
{
    QTest::addColumn<int>("content");
    QTest::newRow("zip") << int(Installation::Content::Zip);
    QTest::newRow("zivcab") << int(Installation::Content::Zivcab);
    QTest::newRow("folder") << int(Installation::Content::PlainFiles);
}

} // namespace

class tst_E2E : public QObject
{
    Q_OBJECT

private:
    void runsMainScenario(Installation::Content content, const QString &expectedScheme);
    void runsRemoteScenario(Installation::Content content, QHash<QString, QString> *reports);

private slots:
    void loadsFromZip() { runsMainScenario(Installation::Content::Zip, QStringLiteral("zivzip:")); }
    void loadsFromZivcab() { runsMainScenario(Installation::Content::Zivcab, QStringLiteral("zivzip:")); }
    // The folder's pages are served through "zivfile", which gives each file its type.
    void loadsFromPlainFiles() { runsMainScenario(Installation::Content::PlainFiles, QStringLiteral("zivfile:")); }
    void loadsFromFolderWithoutArchive()
    {
        runsMainScenario(Installation::Content::FolderWithoutArchive, QStringLiteral("zivfile:"));
    }
    void loadsFromFolderWithUnusableArchive_data();
    void loadsFromFolderWithUnusableArchive();
    void wrappedMediaWithoutCopyRefused();
    void mediaSeeksInEveryMode_data();
    void mediaSeeksInEveryMode();
    void modernWebAppFeatures_data();
    void modernWebAppFeatures();
    void redirectToLocalPageRefused_data();
    void redirectToLocalPageRefused();
    void eachNavigationJudgedOnItsOwn_data();
    void eachNavigationJudgedOnItsOwn();
    void windowFollowsSettings_data();
    void windowFollowsSettings();
    void missingArchiveEndsStart();
    void encipheredStartPageSaysWhy_data();
    void encipheredStartPageSaysWhy();
    void settingsProblemsAreLogged_data();
    void settingsProblemsAreLogged();
    void rootWithSandboxSaysWhy();
    void unansweredHandOverSaysWhy();
    void missingStartPageIsLogged();
    void demoSectionsAnswer();
    void ownApplicationPackedTheDocumentedWay_data();
    void ownApplicationPackedTheDocumentedWay();
    void wrongArchiveKindEndsStart();
    void closeRequestKeepsWindow();
    void killedRenderProcessEndsProgram();
    void secondStartHandsOverUri();
    void fullScreenRequestsFollowPage();
    void damagedEntryFailsOnlyItsRequest();
    void damagedArchiveEndsStart_data();
    void damagedArchiveEndsStart();
    void storageOperations();
    void zipOperations();
    void zipArchivesFromOtherTools();
    void storageSurvivesKill();
    void windowLimitedToScreen_data();
    void windowLimitedToScreen();
    void windowLoadFailureEndsStart();
    void argumentsOutliveTheQuit();
    void remotePageReadsNoLocalThing_data();
    void remotePageReadsNoLocalThing();
    void remotePageGetsNoBridgeAnswer();
    void pdfAndUsbDevicesThroughThePage();
    void fileSystemOperations_data();
    void fileSystemOperations();
    void fifoTargetsKeepTheServicesAnswering();
    void unpackOperations();
    void downloadsThroughThePage();
    void audioRecordingThroughThePage();
    void onlineStatusThroughThePage_data();
    void onlineStatusThroughThePage();
    void audioPlayerThroughThePage();
    void cameraWithoutDevice();
    void exitCutsOffPoolWork();
    void endDuringCopy_data();
    void endDuringCopy();
    void endDuringZipWrite_data();
    void endDuringZipWrite();
    void oversizedChannelCall_data();
    void oversizedChannelCall();

private:
    void endDuringWriteRows();
    void endsDuringWrite(const QString &op);
};

void tst_E2E::runsMainScenario(Installation::Content content, const QString &expectedScheme)
{
    Installation installation(content);
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:main")});
    QVERIFY(Installation::finishes(program));
    const QString log = installation.log();
    const QStringList lines = pageLines(log);

    const QStringList failed = lines.filter(QStringLiteral(" FAIL: "));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    QVERIFY2(lines.contains(QStringLiteral("E2E done failures=0")), qPrintable(log));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), pageSuccess);

    // Every case ran and passed.
    const QStringList cases{
        QStringLiteral("page-query"), QStringLiteral("page-scheme"), QStringLiteral("asset-blank-image"),
        QStringLiteral("asset-subfolder"), QStringLiteral("asset-blank-name"),
        QStringLiteral("asset-percent-name"), QStringLiteral("asset-missing-fails"),
        QStringLiteral("page-works-after-missing"), QStringLiteral("initializePlugin-application"),
        QStringLiteral("application-events-first"), QStringLiteral("initialize"),
        QStringLiteral("initializePlugin-lowercase-607"), QStringLiteral("initializePlugin-unknown-607"),
        QStringLiteral("initializePlugin-zip"), QStringLiteral("applicationInfo"),
        QStringLiteral("getApplicationState"), QStringLiteral("setApplicationState"),
        QStringLiteral("getMountedDevices"), QStringLiteral("openApplicationSettings"),
        QStringLiteral("openUrlPlatformDef"), QStringLiteral("same-uuid-twice")};
    for (const QString &name : cases)
        QVERIFY2(lines.contains(QStringLiteral("E2E case %1 ok").arg(name)), qPrintable(name));

    // The page was served through the scheme the configuration chose, with its start query.
    const QStringList urls = lines.filter(QStringLiteral("E2E page url "));
    QCOMPARE(urls.size(), 1);
    QVERIFY2(urls.first().startsWith(QStringLiteral("E2E page url ") + expectedScheme), qPrintable(urls.first()));
    QVERIFY(urls.first().endsWith(QStringLiteral("/webapp/index.html?backend=desktop&platform=win")));

    // The log file: one message per line in the form "[type] category: message", CR LF ended.
    QVERIFY(QFileInfo(installation.logPath()).isFile());
    QVERIFY(log.endsWith(QStringLiteral("\r\n")));
    QVERIFY(log.contains(QStringLiteral("[info] js: E2E scenario main\r\n")));
    const QRegularExpression line(QStringLiteral("^\\[(debug|info|warning|critical|fatal)\\] [^ :]+: "));
    int formatted = 0;
    for (const QString &text : log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        formatted += line.match(text).hasMatch() ? 1 : 0;
    QVERIFY(formatted >= cases.size());
}

void tst_E2E::windowFollowsSettings_data()
{
    QTest::addColumn<bool>("visualSettings");
    QTest::addColumn<QSize>("expectedSize");
    QTest::newRow("configured") << true << QSize(900, 700);
    QTest::newRow("defaults") << false << QSize(1024, 768);
}

void tst_E2E::windowFollowsSettings()
{
    QFETCH(bool, visualSettings);
    QFETCH(QSize, expectedSize);

    Installation installation(Installation::Content::Zip, visualSettings);
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:kill")});
    QTRY_VERIFY_WITH_TIMEOUT(installation.log().contains(QStringLiteral("E2E waiting for kill")), runTimeoutMs);
    QByteArray title;
    QSize size;
    QVERIFY(windowOfProcess(program->processId(), &title, &size));
    QCOMPARE(size, expectedSize);
    QCOMPARE(QString::fromUtf8(title), visualSettings ? installation.title : QString());
}

void tst_E2E::missingArchiveEndsStart()
{
    Installation installation(Installation::Content::NoArchive);
    installation.captureErrors = true;
    QProcess *program = installation.start({});
    QVERIFY(Installation::finishes(program, 60000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), archiveUnavailable);
    const QString log = installation.log();
    QVERIFY2(log.contains(QStringLiteral("[critical] shell.startup: Archive error, code: -101, message: File '")),
             qPrintable(log));
    // It says that the file is missing and how to make one.
    const QString missing = QStringLiteral("/bin/data.bin' does not exist: pack your web application into it (zivcab-pack "
                                           "FOLDER '");
    QVERIFY2(log.contains(missing), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("or name your archive with archivePath in the group [wrapper] of "
                                        "zivshell.config.\r\n")));
    // The terminal hears it too, with the log's place.
    const QString errors = QString::fromUtf8(program->readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("[critical] shell.startup: Archive error, code: -101, message: File '%1/data.bin' "
                                            "does not exist: pack")
                                 .arg(installation.binDir)),
             qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral("zivshell.config. (log: %1)\n").arg(installation.logPath())), qPrintable(errors));
}

// An enciphered zip whose start page the deployment's password or settings cannot open ends the
// start at once with the cause on the terminal, instead of a window with the engine's error page
// and a log line about a file.
void tst_E2E::encipheredStartPageSaysWhy_data()
{
    QTest::addColumn<QByteArray>("password"); // XNB_ZIP_PASSWORD; empty: none given
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("cause");
    QTest::newRow("no password") << QByteArray() << QByteArray("[wrapper]\nencrypted=true\n")
                                 << "the entry is enciphered and no zip password is given";
    QTest::newRow("wrong password") << QByteArray("not-the-password") << QByteArray("[wrapper]\nencrypted=true\n")
                                    << "the zip password given (zipPassword) does not fit it";
    QTest::newRow("encrypted=false") << QByteArray("e2e-secret") << QByteArray("[wrapper]\nencrypted=false\n")
                                     << "the setting encrypted in the group [wrapper] of zivshell.config is false";
}

void tst_E2E::encipheredStartPageSaysWhy()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, settings);
    QFETCH(QString, cause);
    Installation installation(Installation::Content::NoArchive);
    QVERIFY(writeZipArchive(installation.binDir + QStringLiteral("/data.bin"),
                            {{QStringLiteral("webapp/index.html"), QByteArray("<html><body>locked</body></html>")}},
                            "e2e-secret"));
    QVERIFY(installation.writeSettings(settings));
    installation.environment.remove(QStringLiteral("XNB_ZIP_PASSWORD"));
    if (!password.isEmpty())
        installation.environment.insert(QStringLiteral("XNB_ZIP_PASSWORD"), QString::fromLatin1(password));
    installation.captureErrors = true;
    QProcess *program = installation.start({});
    QVERIFY(Installation::finishes(program, 60000));
    QCOMPARE(program->exitCode(), archiveUnavailable);
    const QString errors = QString::fromUtf8(program->readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("[critical] shell.startup: Archive error, code: -102, message: Archive '%1/data.bin': "
                                            "the start page 'webapp/index.html' cannot be opened: ")
                                 .arg(installation.binDir)),
             qPrintable(errors));
    QVERIFY2(errors.contains(cause), qPrintable(errors));
    QVERIFY(!errors.contains(QStringLiteral("e2e-secret")));
}

// A settings file that is missing, or a value the program does not know, is logged as what it is,
// once, with what the program uses instead; the archive error that may follow is not the only word.
void tst_E2E::settingsProblemsAreLogged_data()
{
    QTest::addColumn<QByteArray>("settings"); // empty: no settings file
    QTest::addColumn<QString>("expected");    // %1 stands for the program's folder
    QTest::newRow("missing file") << QByteArray()
                                  << "[warning] shell.startup: Settings file '%1/zivshell.config' does not exist: "
                                     "every setting has its default (archiveManager zip, ";
    QTest::newRow("misspelt archive reader") << QByteArray("[wrapper]\narchiveManager=zivcabb\nencrypted=false\n")
                                             << "[warning] shell.startup: Setting '[wrapper] archiveManager' has the "
                                                "unknown value 'zivcabb' (known: zip, zivcab): 'zip' is used\r\n";
}

void tst_E2E::settingsProblemsAreLogged()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, expected);
    Installation installation(Installation::Content::Zivcab);
    QVERIFY(installation.writeSettings(settings));
    QProcess *program = installation.start({});
    QVERIFY(Installation::finishes(program, 60000));
    // The zivcab archive read as zip does not open.
    QCOMPARE(program->exitCode(), archiveUnavailable);
    const QString log = installation.log();
    const QString line = expected.arg(installation.binDir);
    QCOMPARE(log.count(line), 1);
    QVERIFY2(log.indexOf(line) < log.indexOf(QStringLiteral("Archive error")), qPrintable(log));
    // The archive error itself names the setting that fits the file.
    QVERIFY2(log.contains(QStringLiteral("cannot be opened as a zip archive: it is a zivcab archive; set "
                                         "archiveManager=zivcab in the group [wrapper] of zivshell.config.\r\n")),
             qPrintable(log));
}

// Chromium's sandbox cannot run for root: the start says so and what to set, instead of ending
// with an empty log.
void tst_E2E::rootWithSandboxSaysWhy()
{
    if (::geteuid() != 0)
        QSKIP("the web engine's sandbox runs for an ordinary user");
    Installation installation(Installation::Content::Zivcab);
    installation.captureErrors = true;
    installation.environment.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    installation.environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:kill")});
    QVERIFY(Installation::finishes(program, 60000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 1);
    const QString line = QStringLiteral("[critical] shell.startup: Started as root: the web engine's sandbox cannot run "
                                        "for root, and the start ends. Start the program as an ordinary user, or set "
                                        "QTWEBENGINE_DISABLE_SANDBOX=1 in its environment");
    QVERIFY2(installation.log().contains(line), qPrintable(installation.log()));
    const QString errors = QString::fromUtf8(program->readAllStandardError());
    QVERIFY2(errors.contains(line), qPrintable(errors));
}

// A later start whose first instance does not answer ends with 5, and says so on the terminal.
void tst_E2E::unansweredHandOverSaysWhy()
{
    Installation installation(Installation::Content::Zivcab);
    QProcess *first = installation.start({QStringLiteral("--open-uri=e2e:kill")});
    QTRY_VERIFY_WITH_TIMEOUT(installation.log().contains(QStringLiteral("E2E waiting for kill")), runTimeoutMs);
    QCOMPARE(::kill(static_cast<pid_t>(first->processId()), SIGSTOP), 0);
    installation.captureErrors = true;
    QProcess *second = installation.start({QStringLiteral("--open-uri=mytest:open")});
    const bool finished = Installation::finishes(second, 30000);
    ::kill(static_cast<pid_t>(first->processId()), SIGCONT);
    QVERIFY(finished);
    QCOMPARE(second->exitCode(), 5);
    const QString errors = QString::fromUtf8(second->readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("[critical] shell.startup: The running instance did not take this start's "
                                            "command line: the start ends with exit code 5 (the QSingleInstance lines "
                                            "above say why) (log: %1)\n")
                                 .arg(installation.logPath())),
             qPrintable(errors));
    QVERIFY(installation.log().contains(QStringLiteral("[warning] QSingleInstance: Master did not respond in time\r\n")));
}

// An archive without the start page under "webapp/": the engine shows its error page, and the log
// says which URL failed and what the archive holds instead.
void tst_E2E::missingStartPageIsLogged()
{
    Installation installation(Installation::Content::Zivcab);
    const QString other = installation.root.filePath(QStringLiteral("my-app"));
    QVERIFY(copyTree(stage(QStringLiteral("tree/webapp")), other));
    QProcess pack;
    pack.start(QStringLiteral(XNB_ZIVCAB_PACK), {other, installation.binDir + QStringLiteral("/data.bin")});
    QVERIFY(pack.waitForFinished(60000));
    QCOMPARE(pack.exitCode(), 0);

    QProcess *program = installation.start({});
    const QString expected = QStringLiteral("[warning] shell.startup: The start page zivfile:///webapp/index.html?backend="
                                            "desktop&platform=win cannot be loaded (");
    QTRY_VERIFY_WITH_TIMEOUT(installation.log().contains(expected), runTimeoutMs);
    program->kill();
    const QString log = installation.log();
    QVERIFY2(log.contains(QStringLiteral("): the archive '%1/data.bin' has no 'webapp/index.html' (its top folders: "
                                         "my-app)\r\n")
                              .arg(installation.binDir)),
             qPrintable(log));
}

// The bundled demo, as built: its self-test clicks each section's main button and checks that an
// answer, not an error, shows beside it; then that a download answered 404 stops with an empty bar
// and the code's meaning, and that unpacking into the same target again says the old contents go
// (progress 0 comes before they are removed). The demo writes nothing into the program's folder.
void tst_E2E::demoSectionsAnswer()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    Installation installation(Installation::Content::NoArchive);
    // The demo as built, also where the user keeps an archive of their own beside the program.
    const QString built = QStringLiteral(XNB_DEMO_DIR);
    QVERIFY(QFile::copy(built + QStringLiteral("/data.bin"), installation.binDir + QStringLiteral("/data.bin")));
    QVERIFY(installation.writeSettings(QByteArray()));
    QVERIFY(QFile::copy(built + QStringLiteral("/zivshell.config"), installation.binDir + QStringLiteral("/zivshell.config")));
    const QStringList before = QDir(installation.binDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    QProcess *program = installation.start({QStringLiteral("--open-uri=demo:selftest=%1").arg(server.port())});
    // This test's event loop serves the download meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(program->state() == QProcess::NotRunning, runTimeoutMs);
    const QString log = installation.log();
    QStringList lines;
    const QRegularExpression pattern(QStringLiteral("^\\[info\\] js: (DEMO selftest .*)\\r$"),
                                     QRegularExpression::MultilineOption);
    for (auto it = pattern.globalMatch(log); it.hasNext();)
        lines << it.next().captured(1);
    QVERIFY2(lines.filter(QStringLiteral(" FAIL: ")).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    // Each section's main button answers with its own operation's success, not merely with
    // something that is no error: the line shows the first line of the answer beside the button.
    const struct
    {
        const char *section;
        const char *answer;
    } expected[] = {
        {"System", "openApplicationSettingsFinish"},
        {"Storage", "saveDBItemDone"},
        {"PDF and USB devices", "pdfGenerateDone"},
        {"Zip", "zipAddFilesDone"},
        {"File system", "fsItemsCopyFinish"},
        {"Unpacking", "archiveUnzipFinish"},
        {"Downloads", "fileDownloadFinish"},
        {"Online status", "networkStatusChange: "},
        {"Audio player", "playMediaDone"},
        {"Audio recorder", "audioRecordSettingsDone"},
        // what a failed download and a second unpacking show
        {"a failed download", "checked"},
        {"unpacking again", "checked"},
    };
    for (const auto &row : expected) {
        const QString prefix = QStringLiteral("DEMO selftest %1 ok: ").arg(QLatin1String(row.section));
        const QStringList found = lines.filter(prefix);
        QVERIFY2(found.size() == 1, qPrintable(QStringLiteral("%1 missing in:\n%2").arg(QLatin1String(row.section),
                                                                                        lines.join(QLatin1Char('\n')))));
        const QString answer = found.first().mid(prefix.size());
        const QString wanted = QLatin1String(row.answer);
        QVERIFY2(wanted.endsWith(QLatin1Char(' ')) ? answer.startsWith(wanted) : answer == wanted,
                 qPrintable(QStringLiteral("%1 answered '%2', not '%3'").arg(QLatin1String(row.section), answer, wanted)));
    }
    QVERIFY2(lines.contains(QStringLiteral("DEMO selftest done failures=0")), qPrintable(log.right(3000)));
    QCOMPARE(program->exitCode(), pageSuccess);
    QCOMPARE(QDir(installation.binDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

// "Run your own web application" in the README, step by step: a folder of another name is put
// under a folder named webapp and packed, as zivcab or as zip, and the program runs it.
void tst_E2E::ownApplicationPackedTheDocumentedWay_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("zivcab") << "zivcab";
    QTest::newRow("zip") << "zip";
}

void tst_E2E::ownApplicationPackedTheDocumentedWay()
{
    QFETCH(QString, kind);
    Installation installation(Installation::Content::NoArchive);
    const QString mine = installation.root.filePath(QStringLiteral("my-app"));
    QVERIFY(copyTree(stage(QStringLiteral("tree/webapp")), mine));
    const QString staging = installation.root.filePath(QStringLiteral("pack"));
    const QString archive = installation.binDir + QStringLiteral("/data.bin");
    const auto run = [](const QString &program, const QStringList &arguments, const QString &folder = QString()) {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(program, arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    QVERIFY(QDir().mkpath(staging));
    QVERIFY(run(QStringLiteral("cp"), {QStringLiteral("-r"), mine, staging + QStringLiteral("/webapp")}));
    if (kind == QLatin1String("zivcab"))
        QVERIFY(run(QStringLiteral(XNB_ZIVCAB_PACK), {staging + QStringLiteral("/webapp"), archive}));
    else
        QVERIFY(run(QStringLiteral("zip"), {QStringLiteral("-r"), QStringLiteral("-q"), archive, QStringLiteral("webapp")},
                    staging));
    QVERIFY(installation.writeSettings(QStringLiteral("[visual]\nProductName=%1\n\n[wrapper]\narchiveManager=%2\n"
                                                      "encrypted=false\n")
                                           .arg(installation.title, kind)
                                           .toUtf8()));

    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:main")});
    QVERIFY(Installation::finishes(program));
    const QString log = installation.log();
    QVERIFY2(pageLines(log).contains(QStringLiteral("E2E done failures=0")), qPrintable(log.right(3000)));
    QCOMPARE(program->exitCode(), pageSuccess);
    QVERIFY2(!log.contains(QStringLiteral("[warning] shell.startup:")), qPrintable(log));
}

void tst_E2E::wrongArchiveKindEndsStart()
{
    Installation installation(Installation::Content::ZipAsZivcab);
    QProcess *program = installation.start({});
    QVERIFY(Installation::finishes(program, 60000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), archiveUnavailable);
    const QString log = installation.log();
    QVERIFY2(log.contains(QStringLiteral("[critical] shell.startup: Archive error, code: ")), qPrintable(log));
}

void tst_E2E::closeRequestKeepsWindow()
{
    Installation installation(Installation::Content::Zivcab);
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:close")});
    QTRY_VERIFY_WITH_TIMEOUT(installation.log().contains(QStringLiteral("E2E waiting for close")), runTimeoutMs);
    QVERIFY(requestWindowClose(installation.title.toUtf8()));
    QVERIFY(Installation::finishes(program));
    const QStringList lines = pageLines(installation.log());
    QVERIFY2(lines.contains(QStringLiteral("E2E case onApplicationClose ok")), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(QStringLiteral("E2E case window-stays-open ok")));
    QCOMPARE(program->exitCode(), pageSuccess);
}

void tst_E2E::killedRenderProcessEndsProgram()
{
    Installation installation(Installation::Content::Zip);
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:kill")});
    QTRY_VERIFY_WITH_TIMEOUT(installation.log().contains(QStringLiteral("E2E waiting for kill")), runTimeoutMs);
    const QList<qint64> renderers =
            renderProcesses("TMPDIR=" + installation.root.filePath(QStringLiteral("tmp")).toLocal8Bit() + '\0');
    QVERIFY(!renderers.isEmpty());
    for (qint64 pid : renderers)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    QVERIFY(Installation::finishes(program, 60000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    // How the render process ended is in the log.
    const QString log = installation.log();
    QVERIFY2(log.contains(QRegularExpression(QStringLiteral(
                     "\\[warning\\] qml: The page's render process ended (killed|by a crash|abnormally), "
                     "exit code -?\\d+; the program ends\r\n"))),
             qPrintable(log.right(2000)));
}

void tst_E2E::secondStartHandsOverUri()
{
    OwnXServer x;
    QVERIFY(!x.display.isEmpty());
    Installation installation(Installation::Content::Zivcab);
    installation.environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x.display));
    QProcess *first = installation.start({QStringLiteral("--open-uri=e2e:second")});
    QTRY_VERIFY_WITH_TIMEOUT(installation.log().contains(QStringLiteral("E2E waiting for second")), runTimeoutMs);
    // Without a window manager the window takes the focus when it shows, but on a busy machine it may
    // show before it can take it: give it the focus, so that Qt holds it, then take it away.
    QVERIFY(giveFocus(x.display, installation.title.toUtf8()));
    QTRY_VERIFY(focusedWindowIs(x.display, installation.title.toUtf8()));
    dropFocus(x.display, installation.title.toUtf8());
    QTRY_VERIFY(!focusedWindowIs(x.display, installation.title.toUtf8()));
    // The page hears the focus loss before the second start brings the window back.
    QTRY_VERIFY_WITH_TIMEOUT(pageLines(installation.log()).contains(QStringLiteral("E2E state {\"state_code\":2}")),
                             10000);

    QProcess *second = installation.start({QStringLiteral("--open-uri=mytest:open")});
    QVERIFY(Installation::finishes(second, 30000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    // The first instance brought its window to the front.
    QTRY_VERIFY_WITH_TIMEOUT(focusedWindowIs(x.display, installation.title.toUtf8()), 10000);

    QVERIFY(Installation::finishes(first));
    const QStringList lines = pageLines(installation.log());
    QVERIFY2(lines.contains(QStringLiteral("E2E case second-instance-event ok")), qPrintable(lines.join('\n')));
    // Losing the focus and getting it back reached the page as state changes, without a uuid.
    const int inactive = lines.indexOf(QStringLiteral("E2E state {\"state_code\":2}"));
    QVERIFY2(inactive >= 0, qPrintable(lines.join('\n')));
    QVERIFY(lines.indexOf(QStringLiteral("E2E state {\"state_code\":4}"), inactive) > inactive);
    QCOMPARE(first->exitCode(), pageSuccess);
}

void tst_E2E::storageOperations()
{
    Installation installation(Installation::Content::Zivcab);
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:storage")});
    QVERIFY(Installation::finishes(program));
    const QStringList lines = pageLines(installation.log());
    const QStringList failed = lines.filter(QStringLiteral(" FAIL: "));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    const QStringList cases{
        QStringLiteral("storage-before-init"), QStringLiteral("storage-init-missing-folder"),
        QStringLiteral("storage-init-default"), QStringLiteral("storage-save"), QStringLiteral("storage-load"),
        QStringLiteral("storage-load-absent"), QStringLiteral("storage-load-empty"),
        QStringLiteral("storage-save-items"), QStringLiteral("storage-load-items"),
        QStringLiteral("storage-load-items-empty"), QStringLiteral("storage-keys-pattern"),
        QStringLiteral("storage-keys-all-plain"), QStringLiteral("storage-raw-table-hides-data"),
        QStringLiteral("storage-sql-no-rows"), QStringLiteral("storage-batch-empty"),
        QStringLiteral("storage-batch-stops"), QStringLiteral("storage-batch-keeps-earlier"),
        QStringLiteral("storage-sql-constraint"), QStringLiteral("storage-transaction"),
        QStringLiteral("storage-rollback"), QStringLiteral("storage-rollback-drops"),
        QStringLiteral("storage-commit"), QStringLiteral("storage-commit-without-transaction"),
        QStringLiteral("storage-load-100000-keys"), QStringLiteral("storage-remove-100000-keys"),
        QStringLiteral("storage-removed"), QStringLiteral("storage-reinit-other-path"),
        QStringLiteral("storage-other-database"), QStringLiteral("storage-first-database-again")};
    for (const QString &name : cases)
        QVERIFY2(lines.contains(QStringLiteral("E2E case %1 ok").arg(name)), qPrintable(name));
    QCOMPARE(program->exitCode(), pageSuccess);

    // The default database lies in the local-storage folder, its key file beside the log.
    const QString dataDir = installation.root.filePath(QStringLiteral("data/Ostrevin/Corvane XNB"));
    QVERIFY(QFileInfo(dataDir + QStringLiteral("/storage/temp")).isFile());
    QCOMPARE(QFileInfo(dataDir + QStringLiteral("/storage.key")).permissions()
                 & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
}

// The page writes a PDF into the program's temporary folder, is refused one in a missing folder,
// lists the USB devices and cannot reach the dispatcher-only operations.
//
// The markup of a further PDF names an image of the harness, a FIFO, /dev/zero and every descriptor
// of the program (among them its own pipes, which nothing ever writes to): only the image is read,
// and nothing waits. An output name that is a FIFO fails at once.
void tst_E2E::pdfAndUsbDevicesThroughThePage()
{
    Installation installation(Installation::Content::Zip);
    const QString fifo = installation.root.filePath(QStringLiteral("pipe"));
    QVERIFY(SpecialFiles::makeFifo(fifo));
    QVERIFY(QDir().mkpath(installation.root.filePath(QStringLiteral("tmp"))));
    QVERIFY(SpecialFiles::makeFifo(installation.root.filePath(QStringLiteral("tmp/out.pdf"))));
    const QString png = installation.root.filePath(QStringLiteral("image.png"));
    QVERIFY(QImage(37, 23, QImage::Format_RGB32).save(png, "PNG"));

    QProcess *program = installation.start(
        {QStringLiteral("--open-uri=e2e:devices?fifo=%1&png=%2&outfifo=out.pdf").arg(fifo, png)});
    QVERIFY(Installation::finishes(program));
    const QStringList lines = pageLines(installation.log());
    const QStringList failed = lines.filter(QStringLiteral(" FAIL: "));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    for (const char *name : {"pdf-done", "pdf-missing-folder", "usb-list", "dispatcher-only-unreachable",
                             "pdf-resources", "pdf-output-fifo"})
        QVERIFY2(lines.contains(QStringLiteral("E2E case %1 ok").arg(QLatin1String(name))), name);
    QCOMPARE(program->exitCode(), pageSuccess);

    const QString pdf = installation.root.filePath(QStringLiteral("tmp/e2e report.pdf"));
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.read(5) == "%PDF-");
    QVERIFY(!QFileInfo::exists(installation.root.filePath(QStringLiteral("tmp/no"))));

    // The image of the harness is the one image of 37 by 23 pixels in the PDF.
    QProcess images;
    images.start(QStringLiteral("pdfimages"),
                 {QStringLiteral("-list"), installation.root.filePath(QStringLiteral("tmp/e2e resources.pdf"))});
    QVERIFY2(images.waitForFinished(60000) && images.exitCode() == 0, "pdfimages (poppler-utils) failed");
    const QString list = QString::fromUtf8(images.readAllStandardOutput());
    QCOMPARE(list.count(QRegularExpression(QStringLiteral("^\\s*1\\s+\\d+\\s+image\\s+37\\s+23\\s"),
                                           QRegularExpression::MultilineOption)),
             1);
}

// The zip service through the page: an archive written, listed and read back, an entry extracted
// into the contents folder, and that folder packed and listed.
void tst_E2E::zipOperations()
{
    Installation installation(Installation::Content::Zivcab);
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:zip")});
    QVERIFY(Installation::finishes(program));
    const QStringList lines = pageLines(installation.log());
    const QStringList failed = lines.filter(QStringLiteral(" FAIL: "));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    for (const char *name : {"zip-add", "zip-add-bad-mode", "zip-list", "zip-read", "zip-extract", "zip-compress",
                             "zip-list-packed", "zip-list-missing"})
        QVERIFY2(lines.contains(QStringLiteral("E2E case %1 ok").arg(QLatin1String(name))), name);
    QCOMPARE(program->exitCode(), pageSuccess);

    const QString contents = installation.root.filePath(QStringLiteral("data/Ostrevin/Corvane XNB/contents"));
    QFile extracted(contents + QStringLiteral("/e2e/unpacked/hello.txt"));
    QVERIFY(extracted.open(QIODevice::ReadOnly));
    QCOMPARE(extracted.readAll(), QByteArray("Hello from the page"));
    QCOMPARE(extracted.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther), QFileDevice::Permissions());
    QVERIFY(QFileInfo(contents + QStringLiteral("/e2e/packed.zip")).isFile());
}

// Archives other tools wrote, read through the page: entries the web channel would alter or could
// not carry are errors of their items (a binary entry is read by extracting it and loading the
// file), an archive without entries holds no name, and code page 437 names read as they were meant.
void tst_E2E::zipArchivesFromOtherTools()
{
    Installation installation(Installation::Content::Zip);
    const QString other = installation.binDir + QStringLiteral("/other/");
    QVERIFY(QDir().mkpath(other));
    QByteArray random(300000, Qt::Uninitialized);
    for (int i = 0; i < random.size(); ++i)
        random[i] = char(QRandomGenerator::global()->bounded(256));
    const QVariantMap cp437{{QStringLiteral("encoding"), QStringLiteral("cp437")}};
    QVERIFY(pythonZipArchive(other + QStringLiteral("entries.zip"),
                             {{QStringLiteral("text.txt"), QString::fromUtf8("Grüße, 世界 \u2603\n").toUtf8(), {}},
                              {QStringLiteral("random.bin"), random, {}},
                              {QStringLiteral("nul.txt"), QByteArray("before\0after", 12), {}},
                              {QStringLiteral("big.txt"), QByteArray(),
                               {{QStringLiteral("fill"), QStringLiteral("a")}, {QStringLiteral("size"), 40 << 20}}}}));
    QVERIFY(pythonZipArchive(other + QStringLiteral("empty.zip"), {}));
    QVERIFY(pythonZipArchive(other + QStringLiteral("cp437.zip"),
                             {{QString::fromUtf8("Größe.txt"), "eins", cp437}, {QString::fromUtf8("Grüße.txt"), "zwei", cp437}}));

    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:zipother")});
    QVERIFY(Installation::finishes(program));
    const QStringList lines = pageLines(installation.log());
    const QStringList failed = lines.filter(QStringLiteral(" FAIL: "));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    for (const char *name : {"zip-read-text", "zip-read-binary", "zip-read-nul", "zip-read-too-large",
                             "zip-extract-binary", "zip-load-binary", "zip-read-empty", "zip-extract-empty",
                             "zip-list-empty", "zip-list-cp437", "zip-read-cp437"})
        QVERIFY2(lines.contains(QStringLiteral("E2E case %1 ok").arg(QLatin1String(name))), name);
    QCOMPARE(program->exitCode(), pageSuccess);

    QFile extracted(installation.root.filePath(QStringLiteral("data/Ostrevin/Corvane XNB/contents/e2e/random.bin")));
    QVERIFY(extracted.open(QIODevice::ReadOnly));
    QVERIFY(extracted.readAll() == random);
}

// The page records from a sound server of this test (a null sink's monitor: no microphone needed),
// stops the recording through the setter, and the file is in the contents folder.
void tst_E2E::audioRecordingThroughThePage()
{
    QTemporaryDir serverDir(IsolatedFolders::shortFolderTemplate());
    PulseServer server;
    QVERIFY2(server.start(serverDir.path()), qPrintable(server.error()));
    Installation installation(Installation::Content::Zip);
    installation.environment.insert(QStringLiteral("PULSE_SERVER"), server.address());
    const QString fifo = installation.root.filePath(QStringLiteral("pipe"));
    QVERIFY(SpecialFiles::makeFifo(fifo));
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:audiorecorder?fifo=") + fifo});
    QVERIFY(Installation::finishes(program));
    const QStringList lines = pageLines(installation.log());
    const QStringList failed = lines.filter(QStringLiteral(" FAIL: "));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    for (const char *name : {"recorder-before-initialize", "recorder-status-before-initialize", "recorder-initialize",
                             "recorder-initialize-again", "recorder-settings", "recorder-fifo-refused",
                             "recorder-started", "recorder-done", "recorder-stopped"})
        QVERIFY2(lines.contains(QStringLiteral("E2E case %1 ok").arg(QLatin1String(name))), name);
    QCOMPARE(program->exitCode(), pageSuccess);

    QFile recorded(installation.root.filePath(QStringLiteral("data/Ostrevin/Corvane XNB/contents/e2e/voice.wav")));
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    QCOMPARE(recorded.read(4), QByteArray("RIFF"));
    QVERIFY(recorded.size() > 1000);
}

// The page downloads from a server of this test into the contents folder, and sees an HTTP error, a
// target that exists already and an abort answered.
void tst_E2E::downloadsThroughThePage()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    Installation installation(Installation::Content::Zip);
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:downloads:%1").arg(server.port())});
    // This test's event loop serves the downloads meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(program->state() == QProcess::NotRunning, runTimeoutMs);
    const QStringList lines = pageLines(installation.log());
    const QStringList failed = lines.filter(QStringLiteral(" FAIL: "));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    for (const char *name : {"download-finish", "download-progress", "download-http-error", "download-target-exists",
                             "download-abort"})
        QVERIFY2(lines.contains(QStringLiteral("E2E case %1 ok").arg(QLatin1String(name))), name);
    QCOMPARE(program->exitCode(), pageSuccess);

    const QString contents = installation.root.filePath(QStringLiteral("data/Ostrevin/Corvane XNB/contents"));
    QFile file(contents + QStringLiteral("/e2e/file.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == TestHttpServer::bodyBytes(100000));
    QVERIFY(!QFileInfo::exists(contents + QStringLiteral("/e2e/missing.bin")));
    QVERIFY(!QFileInfo::exists(contents + QStringLiteral("/e2e/aborted.bin")));
    // The failed, refused and aborted downloads left nothing in the temporary folder (each is named
    // by a uuid in braces there).
    QCOMPARE(QDir(installation.root.filePath(QStringLiteral("tmp"))).entryList({QStringLiteral("{*}")}, QDir::Files),
             QStringList());
}

void tst_E2E::onlineStatusThroughThePage_data()
{
    QTest::addColumn<QStringList>("launcher");
    QTest::addColumn<QString>("expectedStatus"); // empty: whatever this machine's state is
    QTest::newRow("this machine") << QStringList() << QString();
    // In a network namespace of its own only loopback is there: the program is offline.
    QTest::newRow("no network") << QStringList{"unshare", "--net", "--map-root-user", "--"} << QStringLiteral("1");
}

// The page asks the online status and cannot reach the dispatcher's HTTP request operation.
void tst_E2E::onlineStatusThroughThePage()
{
    QFETCH(QStringList, launcher);
    QFETCH(QString, expectedStatus);
    Installation installation(Installation::Content::Zip);
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:network")}, launcher);
    QVERIFY(Installation::finishes(program));
    const QStringList lines = pageLines(installation.log());
    const QStringList failed = lines.filter(QStringLiteral(" FAIL: "));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    for (const char *name : {"network-status", "ajax-unreachable"})
        QVERIFY2(lines.contains(QStringLiteral("E2E case %1 ok").arg(QLatin1String(name))), name);
    if (!expectedStatus.isEmpty())
        QVERIFY2(lines.contains(QStringLiteral("E2E network status ") + expectedStatus), qPrintable(lines.join('\n')));
    QCOMPARE(program->exitCode(), pageSuccess);
}

// The camera service in the real program on a machine without a camera: the view is made from the
// program's resources, start and stop fail at once, a second initialization is refused.
void tst_E2E::cameraWithoutDevice()
{
    Installation installation(Installation::Content::Zip);
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:camera")});
    QVERIFY(Installation::finishes(program));
    const QString log = installation.log();
    const QStringList lines = pageLines(log);
    const QStringList failed = lines.filter(QStringLiteral(" FAIL: "));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    for (const char *name : {"camera-start-before-init", "camera-stop-before-init", "camera-text-before-init",
                             "camera-init", "camera-start-without-device", "camera-web-view-shown",
                             "camera-stop-without-device", "camera-text", "camera-init-again-608"})
        QVERIFY2(lines.contains(QStringLiteral("E2E case %1 ok").arg(QLatin1String(name))), name);
    QCOMPARE(program->exitCode(), pageSuccess);
    QVERIFY2(!log.contains(QStringLiteral("Camera view cannot be created")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("CameraView.qml")), qPrintable(log));
}

// Kills the program with SIGKILL while the page writes one item after another, starts it again and
// reads everything back: every write the page was told is stored must be there.
void tst_E2E::storageSurvivesKill()
{
    Installation installation(Installation::Content::Zivcab);
    QProcess *writer = installation.start({QStringLiteral("--open-uri=e2e:storage-writer")});
    const QRegularExpression saved(QStringLiteral("^\\[info\\] js: E2E saved (\\d+)\\r$"),
                                   QRegularExpression::MultilineOption);
    const auto answeredWrites = [&]() {
        int last = -1;
        auto it = saved.globalMatch(installation.log());
        while (it.hasNext())
            last = it.next().captured(1).toInt();
        return last + 1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(answeredWrites() >= 1500, runTimeoutMs);
    ::kill(static_cast<pid_t>(writer->processId()), SIGKILL);
    QVERIFY(writer->waitForFinished(30000));
    QCOMPARE(writer->exitStatus(), QProcess::CrashExit);
    const int answered = answeredWrites();
    QVERIFY2(answered < 10000, "the writer finished before the kill");
    QVERIFY(!installation.log().contains(QStringLiteral("E2E save failed")));

    QProcess *checker = installation.start({QStringLiteral("--open-uri=e2e:storage-check")});
    QVERIFY(Installation::finishes(checker));
    const QStringList lines = pageLines(installation.log());
    const QStringList failed = lines.filter(QStringLiteral(" FAIL: "));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    QVERIFY(lines.contains(QStringLiteral("E2E case storage-integrity ok")));
    QVERIFY(lines.contains(QStringLiteral("E2E case storage-values-intact ok")));
    const QStringList found = lines.filter(QStringLiteral("E2E found "));
    QCOMPARE(found.size(), 1);
    const QRegularExpressionMatch counts =
            QRegularExpression(QStringLiteral("prefix=(\\d+) total=(\\d+)")).match(found.first());
    const int prefix = counts.captured(1).toInt();
    const int total = counts.captured(2).toInt();
    qInfo("writes answered before the kill: %d, found after the restart: %d", answered, prefix);
    // Every answered write is there, without holes; at most the one write in flight at the kill
    // was stored without its answer reaching the page.
    QVERIFY2(prefix >= answered, qPrintable(QStringLiteral("answered %1, found %2").arg(answered).arg(prefix)));
    QCOMPARE(total, prefix);
    QVERIFY(prefix <= answered + 1);
    QCOMPARE(checker->exitCode(), pageSuccess);
}

void tst_E2E::fullScreenRequestsFollowPage()
{
    // The page enters full screen only when the shell accepts its request. (Without a window
    // manager the X server does not resize the window, so the window's own state is not looked at.)
    OwnXServer x;
    QVERIFY(!x.display.isEmpty());
    Installation installation(Installation::Content::Zip);
    installation.environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x.display));
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:fullscreen")});
    QTRY_VERIFY_WITH_TIMEOUT(installation.log().contains(QStringLiteral("E2E waiting for clicks")), runTimeoutMs);
    const QByteArray title = installation.title.toUtf8();

    QVERIFY(clickWindow(x.display, title));
    QTRY_VERIFY_WITH_TIMEOUT(installation.log().contains(QStringLiteral("E2E fullscreen entered")), 20000);
    QVERIFY(clickWindow(x.display, title));
    QTRY_VERIFY_WITH_TIMEOUT(installation.log().contains(QStringLiteral("E2E fullscreen left")), 20000);

    QVERIFY(Installation::finishes(program));
    QCOMPARE(program->exitCode(), pageSuccess);
    QVERIFY(!pageLines(installation.log()).join('\n').contains(QStringLiteral(" FAIL: ")));
}

void tst_E2E::damagedEntryFailsOnlyItsRequest()
{
    Installation installation(Installation::Content::DamagedZip);
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:damaged")});
    QVERIFY(Installation::finishes(program));
    const QString log = installation.log();
    const QStringList lines = pageLines(log);
    for (const char *name : {"damaged-entry-fails", "page-works-after-damaged", "bridge-works-after-damaged"})
        QVERIFY2(lines.contains(QStringLiteral("E2E case %1 ok").arg(QLatin1String(name))), qPrintable(log));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), pageSuccess);
    // The failure is in the log, with the entry's path.
    QVERIFY2(log.contains(QStringLiteral("[warning] shell.web: Cannot serve 'webapp/files/a b.txt' from the archive: code ")),
             qPrintable(log));
}

// An archive whose tree or directory does not read completely ends the start in order, as a
// missing one does, rather than showing a blank window.
void tst_E2E::damagedArchiveEndsStart_data()
{
    QTest::addColumn<bool>("zivcab");
    QTest::addColumn<QString>("logged"); // after "Archive error, code: "
    QTest::newRow("zivcab, last 30 bytes cut") << true << QStringLiteral("-101, message: ");
    // Names are read whole: the first entry's name runs past the directory's end, a read that
    // falls short (minizip's UNZ_ERRNO).
    QTest::newRow("zip, first directory name length 0xFFFF") << false << QStringLiteral("-1, message: ");
}

void tst_E2E::damagedArchiveEndsStart()
{
    QFETCH(bool, zivcab);
    QFETCH(QString, logged);

    Installation installation(zivcab ? Installation::Content::Zivcab : Installation::Content::Zip);
    QFile archive(installation.binDir + QStringLiteral("/data.bin"));
    QVERIFY(archive.open(QIODevice::ReadWrite));
    QString reason;
    if (zivcab) {
        QVERIFY(archive.resize(archive.size() - 30));
        reason = QStringLiteral("The entry tree of zivcab file '%1' is damaged or cut short").arg(archive.fileName());
    } else {
        QByteArray bytes = archive.readAll();
        const int directory = bytes.indexOf(QByteArray("PK\x01\x02", 4));
        QVERIFY(directory > 0);
        bytes[directory + 28] = '\xff'; // the first entry's 16-bit name length
        bytes[directory + 29] = '\xff';
        QVERIFY(archive.seek(0));
        QCOMPARE(archive.write(bytes), qint64(bytes.size()));
        reason = QStringLiteral("The central directory of zip archive '%1' is damaged: entry ").arg(archive.fileName());
    }
    archive.close();

    QProcess *program = installation.start({});
    QVERIFY(Installation::finishes(program, 60000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), archiveUnavailable);
    const QString log = installation.log();
    const QString line = QStringLiteral("[critical] shell.startup: Archive error, code: ") + logged;
    const int at = log.indexOf(line);
    QVERIFY2(at >= 0, qPrintable(log));
    const QString message = log.mid(at + line.size(), log.indexOf(QStringLiteral("\r\n"), at) - at - line.size());
    QVERIFY2(message.contains(reason), qPrintable(message));
}

void tst_E2E::windowLimitedToScreen_data()
{
    QTest::addColumn<QString>("stageX");
    QTest::addColumn<QString>("stageY");
    QTest::addColumn<QSize>("wanted"); // before the screen's limit

    QTest::newRow("wider than any X window") << "1000000" << "700" << QSize(1000000, 700);
    QTest::newRow("taller than the screen") << "800" << "70000" << QSize(800, 70000);
    QTest::newRow("not a number") << "wide" << "700" << QSize(1024, 700);
    QTest::newRow("negative") << "900" << "-5" << QSize(900, 768);
}

// Sizes from the settings that the screen cannot show: the window stays within the screen
// (without a window manager the available geometry is the whole screen).
void tst_E2E::windowLimitedToScreen()
{
    QFETCH(QString, stageX);
    QFETCH(QString, stageY);
    QFETCH(QSize, wanted);

    Installation installation(Installation::Content::Zip);
    QFile config(installation.binDir + QStringLiteral("/zivshell.config"));
    QVERIFY(config.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(config.readAll());
    config.close();
    text.replace(QStringLiteral("StageX=900\nStageY=700"), QStringLiteral("StageX=%1\nStageY=%2").arg(stageX, stageY));
    QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(text.toUtf8());
    config.close();

    Display *display = XOpenDisplay(nullptr);
    QVERIFY(display);
    const QSize screen(DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display)));
    XCloseDisplay(display);

    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:kill")});
    QTRY_VERIFY_WITH_TIMEOUT(installation.log().contains(QStringLiteral("E2E waiting for kill"))
                                 || program->state() == QProcess::NotRunning,
                             runTimeoutMs);
    QCOMPARE(program->state(), QProcess::Running);
    QByteArray title;
    QSize size;
    QVERIFY(windowOfProcess(program->processId(), &title, &size));
    QCOMPARE(size, wanted.boundedTo(screen));
}

// A window that cannot be loaded (here: a broken QtQuick.Controls module found before the real
// one) ends the start with a log line, instead of leaving an invisible first instance behind.
void tst_E2E::windowLoadFailureEndsStart()
{
    Installation installation(Installation::Content::Zip);
    installation.captureErrors = true;
    const QString imports = installation.root.filePath(QStringLiteral("qml"));
    QVERIFY(QDir().mkpath(imports + QStringLiteral("/QtQuick/Controls")));
    QFile qmldir(imports + QStringLiteral("/QtQuick/Controls/qmldir"));
    QVERIFY(qmldir.open(QIODevice::WriteOnly));
    qmldir.write("module QtQuick.Controls\nplugin xnbmissingcontrols\n");
    qmldir.close();
    installation.environment.insert(QStringLiteral("QML2_IMPORT_PATH"), imports);

    for (int start = 0; start < 2; ++start) { // the second start is no later instance of a ghost
        QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:kill")});
        QVERIFY(Installation::finishes(program, 60000));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 3);
    }
    const QString log = installation.log();
    QVERIFY2(log.contains(QStringLiteral("[critical] shell.startup: The window cannot be loaded from qrc:/Main.qml: "
                                         "the start ends\r\n")),
             qPrintable(log));
    const QString errors = QString::fromUtf8(installation.processes.back()->readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("[critical] shell.startup: The window cannot be loaded from qrc:/Main.qml: "
                                            "the start ends (log: %1)\n")
                                 .arg(installation.logPath())),
             qPrintable(errors));
    QVERIFY(log.contains(QStringLiteral("xnbmissingcontrols")));
}

// The application object reads the argument array for its whole life: a routine that Qt runs
// while that object is destroyed still gets the program's arguments. A later start, which quits
// once the first one has its arguments, is the quickest run that goes through the quit.
void tst_E2E::argumentsOutliveTheQuit()
{
    Installation installation(Installation::Content::Zip);
    QProcess *first = installation.start({QStringLiteral("--open-uri=e2e:kill")});
    QTRY_VERIFY_WITH_TIMEOUT(installation.log().contains(QStringLiteral("E2E waiting for kill")), runTimeoutMs);

    const QString report = installation.root.filePath(QStringLiteral("arguments.txt"));
    installation.environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(E2E_PROBE_PLUGINS));
    installation.environment.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("xnbargumentsprobe"));
    installation.environment.insert(QStringLiteral("XNB_ARGUMENTS_PROBE_FILE"), report);
    QProcess *second = installation.start({QStringLiteral("--open-uri=probe:arguments")});
    QVERIFY(Installation::finishes(second, 30000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')),
             (QStringList{installation.binDir + QStringLiteral("/corvane-xnb"), QStringLiteral("--open-uri=probe:arguments"),
                          QStringLiteral("--disable-web-security")}));
    first->kill();
}

// The application's page checks its own reads and a FIFO, then navigates to a remote page, which
// (with a frame of another remote origin) tries to read local things and to call the bridge, and
// reports to the test's server what it got.
void tst_E2E::runsRemoteScenario(Installation::Content content, QHash<QString, QString> *reports)
{
    Installation installation(content);
    const QString fifo = installation.root.filePath(QStringLiteral("pipe.txt"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto local = [](const QString &path) {
        QUrl url = QUrl::fromLocalFile(path);
        url.setScheme(QStringLiteral("zivfile"));
        return url.toString(QUrl::FullyEncoded);
    };
    RemoteSite site({{QStringLiteral("passwd"), QStringLiteral("zivfile:///etc/passwd")},
                     {QStringLiteral("own log"), local(installation.logPath())},
                     {QStringLiteral("own settings"), local(installation.binDir + QStringLiteral("/zivshell.config"))},
                     {QStringLiteral("file passwd"), QStringLiteral("file:///etc/passwd")},
                     {QStringLiteral("archive"), QStringLiteral("zivzip:/webapp/index.html")}});
    QVERIFY(site.isReady());

    QProcess *program = installation.start(
            {QStringLiteral("--open-uri=e2e:remote?port=%1&fifo=%2").arg(site.port()).arg(fifo)});
    QTRY_VERIFY_WITH_TIMEOUT(site.reports().contains(QStringLiteral("remote done"))
                                     && site.reports().contains(QStringLiteral("frame done")),
                             runTimeoutMs);
    QCOMPARE(program->state(), QProcess::Running);
    const QStringList lines = pageLines(installation.log());
    for (const char *name : {"remote-parameters", "own-file-read", "fifo-fails", "own-file-after-fifo", "bridge-after-fifo"})
        QVERIFY2(lines.contains(QStringLiteral("E2E case %1 ok").arg(QLatin1String(name))), qPrintable(lines.join('\n')));
    *reports = site.reports();
}

void tst_E2E::remotePageReadsNoLocalThing_data()
{
    QTest::addColumn<bool>("fromFolder"); // the forwarding interceptor; otherwise the archive's schemes
    QTest::newRow("archive") << false;
    QTest::newRow("folder") << true;
}

void tst_E2E::remotePageReadsNoLocalThing()
{
    QFETCH(bool, fromFolder);
    QHash<QString, QString> reports;
    runsRemoteScenario(fromFolder ? Installation::Content::PlainFiles : Installation::Content::Zivcab, &reports);
    if (QTest::currentTestFailed())
        return;
    for (const char *page : {"remote", "frame"}) {
        for (const char *probe : {"passwd", "own log", "own settings", "file passwd", "archive"}) {
            const QString key = QStringLiteral("%1 %2").arg(QLatin1String(page), QLatin1String(probe));
            QVERIFY2(reports.value(key) == QLatin1String("failed"), qPrintable(key + QLatin1String(": ") + reports.value(key)));
        }
    }
}

// Needs the bridge's own gate for foreign pages as well: until then the remote page is answered.
void tst_E2E::remotePageGetsNoBridgeAnswer()
{
    QHash<QString, QString> reports;
    runsRemoteScenario(Installation::Content::Zivcab, &reports);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(!reports.contains(QStringLiteral("remote bridge answer")),
             qPrintable(reports.value(QStringLiteral("remote bridge answer"))));
}

void tst_E2E::fileSystemOperations_data()
{
    QTest::addColumn<int>("content");
    QTest::newRow("zip") << int(Installation::Content::Zip);
    QTest::newRow("zivcab") << int(Installation::Content::Zivcab);
}

// The page copies a file out of its archive into the contents folder, looks at it, lists and
// deletes it, and makes a temporary copy that is gone once the program has ended.
void tst_E2E::fileSystemOperations()
{
    QFETCH(int, content);
    Installation installation(static_cast<Installation::Content>(content));
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:filesystem")});
    QVERIFY(Installation::finishes(program));
    const QStringList lines = pageLines(installation.log());
    const QStringList failed = lines.filter(QStringLiteral(" FAIL: "));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    const QStringList cases{QStringLiteral("fs-root-path"), QStringLiteral("fs-copy-codes"),
                            QStringLiteral("fs-copy-fields"), QStringLiteral("fs-info"), QStringLiteral("fs-list"),
                            QStringLiteral("fs-delete"), QStringLiteral("fs-delete-keeps-contents-folder"),
                            QStringLiteral("fs-deleted")};
    for (const QString &name : cases)
        QVERIFY2(lines.contains(QStringLiteral("E2E case %1 ok").arg(name)), qPrintable(name));
    QCOMPARE(program->exitCode(), pageSuccess);

    const QString contentsLine = lines.filter(QStringLiteral("E2E fs contents=")).value(0);
    const QString contents = contentsLine.mid(contentsLine.indexOf(QLatin1Char('=')) + 1);
    QVERIFY2(contents.startsWith(installation.root.path()), qPrintable(contents));
    QVERIFY(QFileInfo(contents).isDir());
    const QString temporaryLine = lines.filter(QStringLiteral("E2E fs temporary=")).value(0);
    const QString temporary = temporaryLine.mid(temporaryLine.indexOf(QLatin1Char('=')) + 1);
    QVERIFY2(temporary.startsWith(installation.root.filePath(QStringLiteral("tmp"))), qPrintable(temporary));
    QVERIFY2(!QFileInfo::exists(temporary), qPrintable(temporary));
}

// Copies onto a FIFO in the contents folder fail at once: the pool stays free, the other services
// answer, the program ends when asked, and the FIFO is still there.
void tst_E2E::fifoTargetsKeepTheServicesAnswering()
{
    Installation installation(Installation::Content::Zivcab);
    const QString contents = installation.root.filePath(QStringLiteral("data/Ostrevin/Corvane XNB/contents"));
    QVERIFY(QDir().mkpath(contents));
    const QByteArray fifo = QFile::encodeName(contents + QStringLiteral("/e2e-fifo"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:filesystem-fifo")});
    QVERIFY(Installation::finishes(program));
    const QStringList lines = pageLines(installation.log());
    const QStringList failed = lines.filter(QStringLiteral(" FAIL: "));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    for (const char *name : {"fs-fifo-info-answers", "fs-fifo-zip-answers", "fs-fifo-copies-fail"})
        QVERIFY2(lines.contains(QStringLiteral("E2E case %1 ok").arg(QLatin1String(name))), name);
    QCOMPARE(program->exitCode(), pageSuccess);
    struct stat info;
    QCOMPARE(::lstat(fifo.constData(), &info), 0);
    QVERIFY(S_ISFIFO(info.st_mode));
}

// The page unpacks an archive of its contents folder (written by the system's zip, as one the page
// downloaded) with progress, fails on a missing one without making its target, and runs two
// unpackings at once.
void tst_E2E::unpackOperations()
{
    Installation installation(Installation::Content::Zip);
    const QString contents = installation.root.filePath(QStringLiteral("data/Ostrevin/Corvane XNB/contents"));
    QTemporaryDir tree;
    QStringList folders;
    for (int folder = 0; folder < 10; ++folder) {
        folders << QStringLiteral("f%1").arg(folder);
        QVERIFY(QDir().mkpath(tree.filePath(folders.last())));
        for (int file = 0; file < 11; ++file) {
            QFile out(tree.filePath(QStringLiteral("f%1/file%2.txt").arg(folder).arg(file)));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(QByteArray::number(folder * 100 + file));
        }
    }
    QVERIFY(QDir().mkpath(contents + QStringLiteral("/downloads")));
    QProcess zip;
    zip.setWorkingDirectory(tree.path());
    zip.start(QStringLiteral("zip"),
              QStringList{QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-X"),
                          contents + QStringLiteral("/downloads/many.zip")} + folders);
    QVERIFY(zip.waitForFinished(60000));
    QCOMPARE(zip.exitCode(), 0);

    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:unpack")});
    QVERIFY(Installation::finishes(program));
    const QStringList lines = pageLines(installation.log());
    const QStringList failed = lines.filter(QStringLiteral(" FAIL: "));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    for (const char *name : {"unpack-init", "unpack-finish", "unpack-progress", "unpack-missing", "unpack-two-at-once"})
        QVERIFY2(lines.contains(QStringLiteral("E2E case %1 ok").arg(QLatin1String(name))), qPrintable(lines.join('\n')));
    QCOMPARE(program->exitCode(), pageSuccess);

    for (const char *target : {"/unpacked", "/twice"}) {
        QFile unpacked(contents + QLatin1String(target) + QStringLiteral("/f9/file10.txt"));
        QVERIFY(unpacked.open(QIODevice::ReadOnly));
        QCOMPARE(unpacked.readAll(), QByteArray("910"));
    }
    // A failed unpacking makes no target folder (a missing archive used to leave an empty one).
    QVERIFY(!QFileInfo::exists(contents + QStringLiteral("/unpacked-missing")));
    QVERIFY(!QFileInfo::exists(contents + QStringLiteral("/twice-missing")));
}

// The audio player through the page: a sound that this test writes into the contents folder is
// played from its start to its end through the real media player, a missing one is reported, and
// a FIFO, a device and a blank text are refused at once (a FIFO held the program until a writer came).
void tst_E2E::audioPlayerThroughThePage()
{
    Installation installation(Installation::Content::Zip);
    const QString contents = installation.root.filePath(QStringLiteral("data/Ostrevin/Corvane XNB/contents"));
    QVERIFY(QDir().mkpath(contents + QStringLiteral("/e2e")));
    QVERIFY(MediaFixtures::writeWav(contents + QStringLiteral("/e2e/tone.wav"), 500));
    const QString fifo = installation.root.filePath(QStringLiteral("pipe.wav"));
    QVERIFY(SpecialFiles::makeFifo(fifo));
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:audioplayer?fifo=") + fifo});
    QVERIFY(Installation::finishes(program));
    const QStringList lines = pageLines(installation.log());
    const QStringList failed = lines.filter(QStringLiteral(" FAIL: "));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    for (const char *name : {"media-before-init", "media-init", "media-play", "media-missing", "media-status",
                             "media-set-status-error", "media-set-status-unapplied", "media-refused"})
        QVERIFY2(lines.contains(QStringLiteral("E2E case %1 ok").arg(QLatin1String(name))), name);
    QCOMPARE(program->exitCode(), pageSuccess);
}

// The program ends when the page asks, although a job of the thread pool still runs and would run
// for a long time (packing a folder of huge sparse files into a new archive), and while a finite
// "add" to an existing archive runs beside it: promptly, with the page's exit code, with its web
// engine's processes, and leaving the single-instance lock and socket free for the next start. What
// the writes leave behind: no hidden file anywhere, no archive for the packing, and keep.zip a whole
// archive, as it was or with the added entry. A job still running when the writers have been stopped
// is cut off, and the log says so.
void tst_E2E::exitCutsOffPoolWork()
{
    Installation installation(Installation::Content::Zip);
    const QString contents = installation.root.filePath(QStringLiteral("data/Ostrevin/Corvane XNB/contents"));
    const QString folder = contents + QStringLiteral("/e2e/huge");
    QVERIFY(QDir().mkpath(folder));
    for (int part = 0; part < 256; ++part) {
        QFile file(folder + QStringLiteral("/part%1.bin").arg(part));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize((qint64(1) << 32) - 1)); // a hole: nothing on the disk
    }
    const QString keep = contents + QStringLiteral("/e2e/keep.zip");
    QVERIFY(writeZip(keep, {{QStringLiteral("keep.txt"), QByteArray(300000, 'k')}}));

    QProcess *busy = installation.start(
        {QStringLiteral("--open-uri=e2e:exit-busy?dir=%1&keep=%2").arg(folder, keep)});
    QVERIFY2(Installation::finishes(busy, 60000), "the program did not end while its job ran");
    QCOMPARE(busy->exitStatus(), QProcess::NormalExit);
    QCOMPARE(busy->exitCode(), 0);
    const QString log = installation.log();
    QVERIFY2(pageLines(log).contains(QStringLiteral("E2E case exit-busy-parameters ok")), qPrintable(log.right(3000)));
    const QRegularExpression cutOff(QStringLiteral(
        "\\[warning\\] shell\\.process: [1-9]\\d* job\\(s\\) of the thread pool still run \\d+ ms after the event "
        "loop ended; their hidden files are removed and the program ends with exit code 0 without them\r\n"));
    QVERIFY2(!log.contains(QLatin1String("job(s) of the thread pool")) || log.contains(cutOff),
             qPrintable(log.right(3000)));
    const QByteArray mark = "TMPDIR=" + installation.root.filePath(QStringLiteral("tmp")).toLocal8Bit() + '\0';
    QTRY_VERIFY_WITH_TIMEOUT(renderProcesses(mark).isEmpty(), 30000);

    QVERIFY2(stagedFilesUnder(installation.root.path()).isEmpty(),
             qPrintable(stagedFilesUnder(installation.root.path()).join(QLatin1Char('\n'))));
    QVERIFY(!QFileInfo::exists(contents + QStringLiteral("/e2e/huge.zip")));
    const QStringList names = zipNames(keep);
    QVERIFY2(names == QStringList{QStringLiteral("keep.txt")}
                 || names == (QStringList{QStringLiteral("keep.txt"), QStringLiteral("more.txt")}),
             qPrintable(names.join(QLatin1Char(' '))));

    QProcess *again = installation.start({QStringLiteral("--open-uri=e2e:exit-again")});
    QVERIFY(Installation::finishes(again));
    QCOMPARE(again->exitStatus(), QProcess::NormalExit);
    QCOMPARE(again->exitCode(), pageSuccess);
    QVERIFY(pageLines(installation.log()).contains(QStringLiteral("E2E scenario exit-again")));
}

// A call whose arguments exceed what the web channel carries (about 64 million characters): the
// page's render process drops the arguments it cannot encode, the shell receives the call with them
// empty and answers as for an empty map (it cannot tell the two apart: docs/bridge-reference.md says
// the bound and how to send more), and the channel goes on working. A call well below the bound
// arrives whole.
void tst_E2E::oversizedChannelCall_data()
{
    QTest::addColumn<int>("mib");
    QTest::addColumn<bool>("arrives");
    QTest::newRow("16 MiB") << 16 << true;
    QTest::newRow("66 MiB") << 66 << false;
}

void tst_E2E::oversizedChannelCall()
{
    QFETCH(int, mib);
    QFETCH(bool, arrives);
    Installation installation(Installation::Content::Zip);
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:channel-limit?mib=%1").arg(mib)});
    QVERIFY(Installation::finishes(program));
    const QStringList lines = pageLines(installation.log());
    QVERIFY2(lines.contains(QStringLiteral("E2E channel sent %1").arg(qint64(mib) << 20)), qPrintable(lines.join('\n')));
    const QString after = lines.filter(QStringLiteral("E2E channel after ")).value(0);
    QVERIFY2(after.startsWith(QLatin1String("E2E channel after fsContentsRootPathFinish, answers then [\"fsItemsInfoFinish ")),
             qPrintable(after));
    QCOMPARE(after.contains(QLatin1String("\\\"big\\\"")), arrives);
    QCOMPARE(program->exitCode(), pageSuccess);
}

void tst_E2E::endDuringCopy_data()
{
    endDuringWriteRows();
}

void tst_E2E::endDuringCopy()
{
    endsDuringWrite(QStringLiteral("copy"));
}

void tst_E2E::endDuringZipWrite_data()
{
    endDuringWriteRows();
}

void tst_E2E::endDuringZipWrite()
{
    endsDuringWrite(QStringLiteral("zip"));
}

void tst_E2E::endDuringWriteRows()
{
    QTest::addColumn<int>("signalNumber"); // 0: the page asks with exitApplication(0)
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("exitApplication, existing target") << 0 << true;
    QTest::newRow("SIGTERM, new target") << int(SIGTERM) << false;
    QTest::newRow("SIGINT, existing target") << int(SIGINT) << true;
    QTest::newRow("SIGHUP, new target") << int(SIGHUP) << false;
}

// The end comes while a service writes a large file the page named: the writer is stopped, the
// process ends promptly with the code of its end (128 + the signal's number for a signal), no
// hidden file stays anywhere, and the target is as it was: an existing one keeps its bytes, a new
// one is not there.
void tst_E2E::endsDuringWrite(const QString &op)
{
    QFETCH(int, signalNumber);
    QFETCH(bool, targetExists);

    Installation installation(Installation::Content::Zip);
    const QString contents = installation.root.filePath(QStringLiteral("data/Ostrevin/Corvane XNB/contents"));
    const QString folder = contents + QStringLiteral("/e2e");
    QVERIFY(QDir().mkpath(folder));
    const QString source = installation.root.filePath(QStringLiteral("huge source.bin"));
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(qint64(64) << 30)); // a hole: nothing on the disk, endless to copy or pack
    }
    const QString target = folder + (op == QLatin1String("copy") ? QStringLiteral("/big.bin") : QStringLiteral("/big.zip"));
    const QByteArray before("the target as it was before the write");
    if (targetExists) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(before), qint64(before.size()));
    }
    const QString to = op == QLatin1String("copy") ? QStringLiteral("e2e/big.bin") : target;

    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:end-write?op=%1&from=%2&to=%3&how=%4")
                                                .arg(op, source, to, signalNumber ? QStringLiteral("signal")
                                                                                  : QStringLiteral("exit"))});
    QTRY_VERIFY_WITH_TIMEOUT(pageLines(installation.log()).contains(QStringLiteral("E2E writing")), 60000);
    // Under way: the write has put a MB on the disk.
    const auto written = [&folder, &before, targetExists] {
        qint64 bytes = 0;
        QDirIterator it(folder, QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            it.next();
            bytes += it.fileInfo().size();
        }
        return bytes - (targetExists ? before.size() : 0);
    };
    QTRY_VERIFY_WITH_TIMEOUT(written() > (qint64(1) << 20) || program->state() == QProcess::NotRunning, 60000);
    if (signalNumber)
        QCOMPARE(::kill(pid_t(program->processId()), signalNumber), 0);

    // Not a timing target: a program that does not end within this fails here.
    QVERIFY2(program->state() == QProcess::NotRunning || Installation::finishes(program, 30000),
             qPrintable(installation.log().right(3000)));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), signalNumber ? 128 + signalNumber : 0);
    const QStringList staged = stagedFilesUnder(installation.root.path());
    QVERIFY2(staged.isEmpty(), qPrintable(staged.join(QLatin1Char('\n'))));
    QFile file(target);
    if (targetExists) {
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    } else {
        QVERIFY2(!file.exists(), qPrintable(QString::number(file.size())));
    }
    if (signalNumber)
        QVERIFY(installation.log().contains(QStringLiteral("shell.process: Signal %1 (").arg(signalNumber)));
}

void tst_E2E::loadsFromFolderWithUnusableArchive_data()
{
    QTest::addColumn<int>("content");
    QTest::newRow("data.bin is a folder") << int(Installation::Content::FolderWithFolderArchive);
    QTest::newRow("data.bin is damaged") << int(Installation::Content::FolderWithDamagedArchive);
}

// With the pages in the folder beside the program, a zivcab archive that cannot be opened does not
// end the start: the application runs from the folder, and the log says why the archive is unused.
void tst_E2E::loadsFromFolderWithUnusableArchive()
{
    QFETCH(int, content);
    runsMainScenario(static_cast<Installation::Content>(content), QStringLiteral("zivfile:"));
}

// A wrapped medium whose copy cannot be made (the temporary folder is a file) is refused, never
// served with its header.
void tst_E2E::wrappedMediaWithoutCopyRefused()
{
    Installation installation(Installation::Content::PlainFiles);
    const QByteArray header = QByteArray::fromHex("093EEE2304555C8D");
    QFile medium(installation.binDir + QStringLiteral("/webapp/files/wrapped.mp3"));
    QVERIFY(medium.open(QIODevice::WriteOnly));
    medium.write(header + "ID3 the playable part");
    medium.close();
    const QString notAFolder = installation.root.filePath(QStringLiteral("tmp-is-a-file"));
    QFile file(notAFolder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    installation.environment.insert(QStringLiteral("TMPDIR"), notAFolder);

    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:wrapped")});
    QVERIFY(Installation::finishes(program));
    const QString log = installation.log();
    const QStringList lines = pageLines(log);
    for (const char *name : {"wrapped-media-refused", "plain-file-served"})
        QVERIFY2(lines.contains(QStringLiteral("E2E case %1 ok").arg(QLatin1String(name))), qPrintable(lines.join('\n')));
    QCOMPARE(program->exitCode(), pageSuccess);
    QVERIFY2(log.contains(QStringLiteral("Cannot create a temporary copy of '")), qPrintable(log));
}

void tst_E2E::mediaSeeksInEveryMode_data()
{
    addEveryServingMode();
}

// A video and a long Ogg file, stored and deflated in the archive (as the folder holds them), seek
// near their end right after their metadata arrived and play on from there; the Ogg file reports
// its whole duration. A zip entry that cannot seek is read from its first byte for a request that
// asked for its last ones: a decode error, a play() that never settles, a duration cut short.
void tst_E2E::mediaSeeksInEveryMode()
{
    QFETCH(int, content);
    const auto kind = static_cast<Installation::Content>(content);
    QTemporaryDir made;
    QVERIFY(made.isValid());
    const QString why = makeMediaClips(made.path());
    if (!why.isEmpty())
        QSKIP(qPrintable(why));

    Installation installation(kind);
    // In every mode the same tree: media/<stored|deflated>/<clip>.
    const QStringList clips{QStringLiteral("clip.webm"), QStringLiteral("tone.ogg")};
    const QStringList methods{QStringLiteral("stored"), QStringLiteral("deflated")};
    const QString archive = installation.binDir + QStringLiteral("/data.bin");
    if (kind == Installation::Content::Zip) {
        QStringList arguments{QStringLiteral("-c"), QString::fromLatin1(zipAppender), archive};
        for (const QString &method : methods) {
            for (const QString &clip : clips)
                arguments << QStringLiteral("webapp/media/%1/%2=%3/%2=%1").arg(method, clip, made.path());
        }
        QVERIFY(runTool(pythonProgram(), arguments));
    } else {
        const QString tree = kind == Installation::Content::PlainFiles ? installation.binDir + QStringLiteral("/webapp")
                                                                       : installation.root.filePath(QStringLiteral("pack/webapp"));
        if (kind == Installation::Content::Zivcab)
            QVERIFY(copyTree(stage(QStringLiteral("tree/webapp")), tree));
        for (const QString &method : methods) {
            QVERIFY(QDir().mkpath(QStringLiteral("%1/media/%2").arg(tree, method)));
            for (const QString &clip : clips)
                QVERIFY(QFile::copy(made.filePath(clip), QStringLiteral("%1/media/%2/%3").arg(tree, method, clip)));
        }
        if (kind == Installation::Content::Zivcab) {
            QVERIFY(QFile::remove(archive));
            QVERIFY(runTool(QStringLiteral(XNB_ZIVCAB_PACK), {tree, archive}));
        }
    }

    QStringList requests;
    for (const QString &method : methods)
        requests << method + QStringLiteral("/clip.webm:60:50") << method + QStringLiteral("/tone.ogg:600:550");
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:media?clips=") + requests.join(QLatin1Char(','))});
    QVERIFY(Installation::finishes(program));
    const QString log = installation.log();
    const QStringList lines = pageLines(log);
    const QStringList failed = lines.filter(QStringLiteral(" FAIL: "));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    for (const QString &request : requests) {
        const QString clip = request.section(QLatin1Char(':'), 0, 0);
        for (const char *name : {"media-duration", "media-seeked", "media-play", "media-plays-on"})
            QVERIFY2(lines.contains(QStringLiteral("E2E case %1 %2 ok").arg(QLatin1String(name), clip)),
                     qPrintable(QStringLiteral("%1 %2\n%3").arg(QLatin1String(name), clip, lines.join(QLatin1Char('\n')))));
    }
    QCOMPARE(program->exitCode(), pageSuccess);
    QVERIFY2(!log.contains(QStringLiteral("Cannot call seek on a sequential device")), qPrintable(log.right(3000)));
}

void tst_E2E::modernWebAppFeatures_data()
{
    addEveryServingMode();
}

// A module script and a module worker run, WebAssembly compiles as it streams in and a manifest
// has its type, whichever way the application is served; an archive page's sandboxed frame loads
// the archive's image.
void tst_E2E::modernWebAppFeatures()
{
    QFETCH(int, content);
    Installation installation(static_cast<Installation::Content>(content));
    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:modern")});
    QVERIFY(Installation::finishes(program));
    const QStringList lines = pageLines(installation.log());
    const QStringList failed = lines.filter(QStringLiteral(" FAIL: "));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    QStringList cases{QStringLiteral("module-script"), QStringLiteral("module-worker"), QStringLiteral("wasm-type"),
                      QStringLiteral("wasm-streaming"), QStringLiteral("manifest-type")};
    if (static_cast<Installation::Content>(content) != Installation::Content::PlainFiles)
        cases << QStringLiteral("sandboxed-frame-image");
    for (const QString &name : cases)
        QVERIFY2(lines.contains(QStringLiteral("E2E case %1 ok").arg(name)), qPrintable(name));
    QCOMPARE(program->exitCode(), pageSuccess);
}

void tst_E2E::redirectToLocalPageRefused_data()
{
    QTest::addColumn<bool>("inFrame");
    QTest::newRow("the page") << false;
    QTest::newRow("a frame of the page") << true;
}

// The application's page (or a frame of it) goes to a remote address that redirects to a local
// HTML file (one a download could have left): that file must not load as the application's own
// page, with the bridge and the local files; it would post what it read to the remote site.
void tst_E2E::redirectToLocalPageRefused()
{
    QFETCH(bool, inFrame);
    Installation installation(Installation::Content::Zivcab);
    RemoteSite site({});
    QVERIFY(site.isReady());
    const QString evil = installation.root.filePath(QStringLiteral("downloads/evil.html"));
    QVERIFY(writeEvilPage(evil, site.port()));

    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:redirect?port=%1&evil=%2&frame=%3")
                                                    .arg(site.port())
                                                    .arg(evil)
                                                    .arg(inFrame ? 1 : 0)});
    const QString refusal = QStringLiteral("[warning] shell.web: Refused a \"zivfile\" navigation reached through a "
                                           "redirect from a foreign address");
    QTRY_VERIFY_WITH_TIMEOUT(installation.log().contains(refusal) || site.reports().contains(QStringLiteral("evil loaded")),
                             runTimeoutMs);
    QVERIFY2(!site.reports().contains(QStringLiteral("evil loaded")),
             qPrintable(site.reports().value(QStringLiteral("evil loaded"))));
    QVERIFY(pageLines(installation.log()).filter(QStringLiteral("E2E redirect through http://127.0.0.1:")).size() == 1);
    QCOMPARE(program->state(), QProcess::Running);
}

void tst_E2E::eachNavigationJudgedOnItsOwn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("redirected");   // a redirect into a local page is dropped and logged
    QTest::addColumn<bool>("foreignReads"); // remote content asks for the archive, and is refused
    QTest::newRow("a held redirect while another frame navigates") << "race" << true << false;
    QTest::newRow("own frame navigations after a data: frame") << "flags-data" << false << false;
    QTest::newRow("own frame navigations after a remote frame") << "flags-remote" << false << false;
    QTest::newRow("back from a remote page") << "back" << false << false;
    QTest::newRow("back from a remote page in a frame") << "frame-back" << false << false;
    QTest::newRow("opaque children of a remote frame") << "opaque" << false << true;
    QTest::newRow("location.href to a redirecting address") << "location-href" << true << false;
    QTest::newRow("a chain of redirects") << "chain" << true << false;
    QTest::newRow("a frame's src on a redirecting address") << "frame-redirect" << true << false;
    QTest::newRow("meta refresh to a redirecting address") << "meta-refresh" << true << false;
    QTest::newRow("a form sent to a redirecting address") << "form" << true << false;
    QTest::newRow("a link to a redirecting address") << "link" << true << false;
    QTest::newRow("window.open of a redirecting address") << "window-open" << false << false;
}

// Whatever other frames do meanwhile, a redirect from a remote address into a local page never
// loads (it would read local files and post them to the remote site), and the application's own
// navigations, by script, src or the history, always load; opaque frames a remote frame makes
// read nothing of the archive.
void tst_E2E::eachNavigationJudgedOnItsOwn()
{
    QFETCH(QString, name);
    QFETCH(bool, redirected);
    QFETCH(bool, foreignReads);
    Installation installation(Installation::Content::Zivcab);
    RemoteSite site({});
    QVERIFY(site.isReady());
    const QString evil = installation.root.filePath(QStringLiteral("downloads/evil.html"));
    QVERIFY(writeEvilPage(evil, site.port()));

    // Any refusal of an archive page, whatever words the warning uses for it; where no foreign
    // content asks for the archive, it can only be one of the application's own pages. A window
    // left on the error page of a refused page never finishes, so the wait ends with the refusal.
    const QRegularExpression ownRefused(QStringLiteral("^\\[warning\\] shell\\.web: Refused a \"zivzip\" .*$"),
                                        QRegularExpression::MultilineOption);
    const auto refusedOwnPage = [&] {
        return foreignReads ? QString() : ownRefused.match(installation.log()).captured().trimmed();
    };

    QProcess *program = installation.start({QStringLiteral("--open-uri=e2e:origin?case=%1&port=%2&evil=%3")
                                                    .arg(name)
                                                    .arg(site.port())
                                                    .arg(evil)});
    // The site answers from this thread's event loop: the wait must keep it turning.
    QTRY_VERIFY2_WITH_TIMEOUT(program->state() == QProcess::NotRunning || !refusedOwnPage().isEmpty(),
                              qPrintable(installation.log()), runTimeoutMs);
    const QString log = installation.log();
    const QStringList lines = pageLines(log);
    QVERIFY2(!site.reports().contains(QStringLiteral("evil loaded")),
             qPrintable(QStringLiteral("a local page loaded: ") + site.reports().value(QStringLiteral("evil loaded"))));
    const QString refused = refusedOwnPage();
    QVERIFY2(refused.isEmpty(), qPrintable(QStringLiteral("the application's own page was refused: ") + refused));
    QVERIFY2(lines.contains(QStringLiteral("E2E case origin-%1 ok").arg(name)), qPrintable(lines.join('\n')));
    QCOMPARE(program->exitCode(), pageSuccess);
    if (redirected) {
        // Whatever the warning calls what it refused (a navigation, a page, a frame), the local
        // page's refusal is what counts.
        const QRegularExpression dropped(QStringLiteral("^\\[warning\\] shell\\.web: Refused a \"zivfile\" [a-z ]+ "
                                                        "reached through a redirect from a foreign address"),
                                         QRegularExpression::MultilineOption);
        QVERIFY2(dropped.match(log).hasMatch(), qPrintable(log));
    }
    if (name == QLatin1String("opaque")) {
        for (const char *child : {"srcdoc", "data"}) {
            for (const char *probe : {"archive", "image"}) {
                const QString key = QStringLiteral("%1 %2").arg(QLatin1String(child), QLatin1String(probe));
                QVERIFY2(site.reports().value(key) == QLatin1String("failed"),
                         qPrintable(key + QLatin1String(": ") + site.reports().value(key)));
            }
        }
    }
}

QTEST_GUILESS_MAIN(tst_E2E)
#include "tst_e2e.moc"
