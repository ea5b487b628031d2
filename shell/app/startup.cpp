/*
 * Holds the start-up steps that main runs: building the argument vector with the web engine's
 * extra switches, publishing the managers to QML and loading Main.qml, warming up the web engine
 * and the network check, and three checks. Each check returns 0 when the start may go on, or logs
 * one critical line and returns an exit code: the sandbox check for root, the archive check before
 * any window exists, and the window check after the load. buildArguments hands out an array that
 * releaseArguments must free; the strings in it are borrowed, not copied.
 */
#include "app/startup.h"

#include "app/cameramanager.h"
#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/settingsmanager.h"
#include "app/shellapplication.h"
#include "app/startpage.h"
#include "app/statemanager.h"
#include "bridge/desktopbridge.h"
#include "bridge/exceptions.h"
#include "network/cstatuscheck.h"
#include "web/archiveaccessmanager.h"
#include "web/archivefailure.h"
#include "web/createarchivemanager.h"
#include "web/createrequestinterceptor.h"
#include "web/urlschemes.h"
#include "web/ziparchiveaccessmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWindow>
#include <QZXing.h>
#include <QZXingFilter.h>

#include <exception>
#include <memory>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcShellStartup, "shell.startup")

using Constants::enumToString;

namespace Startup {

// Held in a static, so the byte arrays, whose data buildArguments stores by pointer, live until
// the process ends.
const QList<QByteArray> &extraSwitches()
{
    // The packaged web application is loaded from local files and the shell's own schemes and
    // reaches across them; the engine's same-origin rules would stop it.
    static const QList<QByteArray> switches{QByteArrayLiteral("--disable-web-security")};
    return switches;
}

// The result lists argv's entries in order, followed by each switch that is not already present;
// argv itself is left unchanged.
Arguments buildArguments(int argc, char **argv, const QList<QByteArray> &switches)
{
    QList<char *> list;
    for (int i = 0; i < argc; ++i)
        list << argv[i];

    for (const QByteArray &switchText : switches) {
        const QString wanted = QString::fromLatin1(switchText);
        bool present = false;
        // Searches the program's own arguments and the switches appended so far, so a switch
        // listed twice in `switches` is added once.
        for (const char *argument : qAsConst(list)) {
            // Whole-argument comparison ignoring case: "--DISABLE-WEB-SECURITY" counts as present,
            // but the switch with anything appended to it does not.
            if (QString::fromLatin1(argument).compare(wanted, Qt::CaseInsensitive) == 0) {
                present = true;
                break;
            }
        }
        // Stores a pointer into the switch's own data, so the list passed in must outlive the
        // arguments; the cast only satisfies char**.
        if (!present)
            list << const_cast<char *>(switchText.constData());
    }

    Arguments arguments;
    // For example, argc 2 with one switch missing gives a count of 3.
    arguments.count = list.size();
    // Exactly count pointers, with no null entry after them.
    arguments.values = new char *[static_cast<size_t>(list.size())];
    for (int i = 0; i < list.size(); ++i)
        arguments.values[i] = list.at(i);
    return arguments;
}

void releaseArguments(Arguments &arguments)
{
    // Frees only the pointer array, never the strings; after the reset a second call deletes a
    // null pointer and does nothing.
    delete[] arguments.values;
    arguments.values = nullptr;
}

void setupQmlEngine(ShellApplication *application, QQmlApplicationEngine *engine)
{
    // These calls create the managers on first use, before the QML engine can ask for them.
    StateManager *stateManager = Singleton<StateManager>::instance();
    PathsManager *pathsManager = Singleton<PathsManager>::instance();
    CameraManager *cameraManager = Singleton<CameraManager>::instance();
    SettingsManager *settingsManager = Singleton<SettingsManager>::instance();

    QQmlContext *context = engine->rootContext();
    context->setContextProperty(QStringLiteral("shellApp"), application);
    context->setContextProperty(QStringLiteral("pathsManager"), pathsManager);
    context->setContextProperty(QStringLiteral("stateManager"), stateManager);
    context->setContextProperty(QStringLiteral("cameraManager"), cameraManager);
    context->setContextProperty(QStringLiteral("settingsManager"), settingsManager);
    // Parented to the engine, so it is deleted with the engine.
    context->setContextProperty(QStringLiteral("startPage"), new StartPage(engine));

    using Other = Constants::Other;
    using PathKey = Constants::PathManager;
    // The storage folder's name comes from the settings, "storage" when unset.
    const QString storageFolder =
        settingsManager->get(enumToString(Other::storage), enumToString(Other::path), QStringLiteral("storage"))
            .toString();
    // For example, a root "R" and the default name give "R/storage"; this must be set before the
    // load, because the bridge object created by Main.qml reads localStoragePath.
    pathsManager->set(enumToString(PathKey::localStoragePath),
                      pathsManager->get(enumToString(PathKey::localStorageRootPath)) + QLatin1Char('/')
                          + storageFolder);

    // A folder that cannot be made is not fatal here; its users fail in their own ways.
    QDir(pathsManager->get(enumToString(PathKey::localStoragePath))).mkpath(QStringLiteral("."));
    // The contents folder is made the same way, and its failure is just as ignored.
    QDir(pathsManager->get(enumToString(PathKey::contentsPath))).mkpath(QStringLiteral("."));

    // The registrations come before engine->load, which is the step that resolves Main.qml's
    // imports.
    qmlRegisterType<QZXing>("QZXing", 2, 3, "QZXing");
    qmlRegisterType<QZXingFilter>("QZXing", 2, 3, "QZXingFilter");
    // The distribution's QZXing module file names a plugin that cannot be loaded; the program's own
    // module file for these registered types is found first.
    engine->addImportPath(QStringLiteral("qrc:/imports"));

    // Registered before the load, so the first page's URL can already use the shell's schemes.
    registerUrlSchemes();

    qmlRegisterType<DesktopBridge>("DesktopBridge", 1, 0, "DesktopBridge");

    // Network requests then follow the system's proxy settings.
    QNetworkProxyFactory::setUseSystemConfiguration(true);

    // Loaded last, after every context property and registration is in place.
    engine->load(QUrl(QStringLiteral("qrc:/Main.qml")));
}

void startWebEngine()
{
    // Only the call's side effect is wanted: the default profile is created here, and the returned
    // pointer is not kept.
    QWebEngineProfile::defaultProfile();
}

void prepareNetworkState()
{
    CStatusCheck::prepareInBackground();
}

int checkWindow(const QQmlApplicationEngine *engine)
{
    const QList<QObject *> roots = engine->rootObjects();
    // Only the first root object is checked: the start goes on only when it is a QWindow.
    if (!roots.isEmpty() && qobject_cast<QWindow *>(roots.first()))
        return 0;
    qCCritical(lcShellStartup, "The window cannot be loaded from qrc:/Main.qml: the start ends");
    return windowUnavailableExitCode;
}

void reportSettingsProblems()
{
    const QStringList problems = Singleton<SettingsManager>::instance()->problems();
    // One warning per problem, each with the text exactly as the settings manager gives it.
    for (const QString &problem : problems)
        qCWarning(lcShellStartup, "%s", qUtf8Printable(problem));
}

int checkSandbox()
{
    // Passes when the effective user is not root, or when QTWEBENGINE_DISABLE_SANDBOX is set to
    // any value at all, even an empty one.
    if (::geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return 0;
    // The switches looked at are the application's arguments plus QTWEBENGINE_CHROMIUM_FLAGS split
    // on single spaces, with empty pieces dropped.
    const QStringList switches = QCoreApplication::arguments()
        + qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Only an exact "--no-sandbox" counts.
    if (switches.contains(QStringLiteral("--no-sandbox")))
        return 0;
    qCCritical(lcShellStartup,
               "Started as root: the web engine's sandbox cannot run for root, and the start ends. Start the "
               "program as an ordinary user, or set QTWEBENGINE_DISABLE_SANDBOX=1 in its environment (the web "
               "pages then run without the sandbox)");
    return sandboxUnavailableExitCode;
}

void reportHandOverFailure(int exitCode)
{
    qCCritical(lcShellStartup,
               "The running instance did not take this start's command line: the start ends with exit code %d "
               "(the QSingleInstance lines above say why)",
               exitCode);
}

int checkArchive()
{
    const QString path = Singleton<SettingsManager>::instance()->getArchivePath();
    int code = 0;
    QString message;
    // A zivcab archive that cannot be opened would give a manager without content and a blank
    // window; the file is therefore checked here for both kinds, unless the pages come from the
    // folder beside the program.
    const QFileInfo info(path);
    // When the archive is optional (the pages come from the folder), nothing is checked and the
    // start goes on.
    if (archiveIsOptional())
        return 0;
    if (!info.exists()) {
        // -101 covers both a missing file and one that exists but is no readable regular file.
        code = -101;
        message = QStringLiteral("File '%1' does not exist: pack your web application into it (zivcab-pack "
                                 "FOLDER '%1' with archiveManager=zivcab, or a zip archive of a folder named webapp; "
                                 "see \"Run your own web application\" in the README), or name your archive with "
                                 "archivePath in the group [wrapper] of zivshell.config")
                      .arg(path);
    } else if (!info.isFile() || !info.isReadable()) {
        code = -101;
        message = QStringLiteral("File '%1' cannot be read").arg(path);
    } else {
        try {
            // The manager is made only to see that it can be made, and it is deleted at the end of
            // this block; construction failures arrive as exceptions.
            std::unique_ptr<ArchiveAccessManager> manager(createArchiveManager(path));
            // An enciphered start page that the password or the settings cannot open would leave a
            // window with the engine's error page and a log line about a file: say the cause here.
            auto *zip = qobject_cast<ZipArchiveAccessManager *>(manager.get());
            const QString startPage =
                Singleton<PathsManager>::instance()->get(enumToString(Constants::PathManager::wrapperIndexPath)).mid(1);
            // An empty reason means the start page can be opened, so the check passes.
            const QString why = zip ? zip->cipherProblem(startPage) : QString();
            if (why.isEmpty())
                return 0;
            // -102 marks a start page that exists but cannot be deciphered.
            code = -102;
            message = QStringLiteral("Archive '%1': the start page '%2' cannot be opened: %3").arg(path, startPage, why);
        } catch (const CustomBaseException &error) {
            // The exception's own code and message are passed on unchanged.
            code = error.code;
            message = error.message;
        } catch (const std::exception &error) {
            // Any other exception becomes code -1 with its what() text.
            code = -1;
            message = QString::fromUtf8(error.what());
        }
    }
    // An exception that carries no message still gets a line that names the path.
    if (message.isEmpty())
        message = QStringLiteral("cannot open archive '%1'").arg(path);
    qCCritical(lcShellStartup, "%s", qUtf8Printable(ArchiveFailure::report(code, message)));
    // Every failure ends with the same exit code; only the logged code and message tell the causes
    // apart.
    return ArchiveFailure::exitCode;
}

} // namespace Startup
