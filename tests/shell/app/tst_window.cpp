// The window as the program builds it: setupQmlEngine on the real application object, the QML
// files from the program's resources, and the camera view made on demand.
#include "app/cameramanager.h"
#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/settingsmanager.h"
#include "app/shellapplication.h"
#include "app/startup.h"
#include "app/statemanager.h"
#include "bridge/desktopbridge.h"
#include "shell/bridge/pageanswers.h"
#include "web/urlschemes.h"
#include "support/isolatedfolders.h"

#include <JlCompress.h>

#include <QCamera>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <QtWebEngine>

using Constants::enumToString;
using PathKey = Constants::PathManager;

namespace {

// Points at the QTemporaryDir that main owns for the whole run.
QTemporaryDir *folders = nullptr;
// The ShellApplication built in main, which setupQmlEngine and the state tests use.
ShellApplication *shellApplication = nullptr;

QString folder(const QString &name)
{
    return folders->filePath(name);
}

// Recognizes camera views by their two properties, not by type; both must exist on the same item.
QList<QObject *> cameraViews(QObject *root)
{
    QList<QObject *> views;
    const QList<QQuickItem *> items = root->findChildren<QQuickItem *>();
    for (QQuickItem *item : items) {
        if (item->property("isCameraActive").isValid() && item->property("camera").isValid())
            views << item;
    }
    return views;
}

} // namespace

class tst_Window : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void setupPublishesAndLoads();
    void viewLoadsTheRoutedStartPage();
    void windowFollowsSettings();
    void cameraViewMadeOnDemand();
    void stateChangeReachesThePage();
    void webViewPlaysMediaWithoutGesture();
    void bridgeFollowsThePageShown();

private:
    QQmlApplicationEngine *engine = nullptr;
};

// Builds a zip archive holding webapp/index.html, writes a config that names it, points
// PathsManager at that config, and then runs setupQmlEngine. The later tests share the one engine
// and window this creates.
void tst_Window::initTestCase()
{
    QVERIFY(QDir().mkpath(folder(QStringLiteral("tree/webapp"))));
    QFile index(folder(QStringLiteral("tree/webapp/index.html")));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("<html><body>window test</body></html>");
    index.close();
    // The final true makes compressDir include subfolders, so the archive keeps the webapp/ path.
    QVERIFY(JlCompress::compressDir(folder(QStringLiteral("data.bin")), folder(QStringLiteral("tree")), true));

    QFile config(folder(QStringLiteral("zivshell.config")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("[visual]\nProductName=Window t\u00e9st\nStageX=640\nStageY=480\n"
                                "[wrapper]\narchivePath=%1\nencrypted=false\n[storage]\npath=own-store\n")
                     .arg(folder(QStringLiteral("data.bin")))
                     .toUtf8());
    config.close();
    // Set before setupQmlEngine, whose window then shows this config's title, size and storage
    // folder.
    Singleton<PathsManager>::instance()->set(enumToString(PathKey::configPath), folder(QStringLiteral("zivshell.config")));

    engine = new QQmlApplicationEngine();
    Startup::setupQmlEngine(shellApplication, engine);
    QCOMPARE(engine->rootObjects().size(), 1);
}

// Deletes the engine before main's ShellApplication goes out of scope.
void tst_Window::cleanupTestCase()
{
    delete engine;
}

void tst_Window::setupPublishesAndLoads()
{
    QQmlContext *context = engine->rootContext();
    QCOMPARE(context->contextProperty("shellApp").value<QObject *>(), shellApplication);
    // Each published manager is the Singleton instance itself, so QML and C++ share one object.
    QCOMPARE(context->contextProperty("pathsManager").value<QObject *>(), Singleton<PathsManager>::instance());
    QCOMPARE(context->contextProperty("stateManager").value<QObject *>(), Singleton<StateManager>::instance());
    QCOMPARE(context->contextProperty("cameraManager").value<QObject *>(), Singleton<CameraManager>::instance());
    QCOMPARE(context->contextProperty("settingsManager").value<QObject *>(), Singleton<SettingsManager>::instance());

    PathsManager *paths = Singleton<PathsManager>::instance();
    const QString storage = paths->get(enumToString(PathKey::localStoragePath));
    QCOMPARE(storage, paths->get(enumToString(PathKey::localStorageRootPath)) + QStringLiteral("/own-store"));
    QVERIFY(QFileInfo(storage).isDir());
    QVERIFY(QFileInfo(paths->get(enumToString(PathKey::contentsPath))).isDir());

    // The desktop web view was chosen and holds the bridge object.
    QObject *root = engine->rootObjects().first();
    QVERIFY(root->findChild<DesktopBridge *>());
}

void tst_Window::viewLoadsTheRoutedStartPage()
{
    // The view is given the start URL where the interceptor sends it (the archive holds the page),
    // not the "file" URL it would be redirected from: the engine then needs one render process.
    auto *bridge = engine->rootObjects().first()->findChild<DesktopBridge *>();
    QVERIFY(bridge);
    // The test takes the bridge's parent as the web view.
    QObject *view = bridge->parent();
    const QUrl routed(QStringLiteral("zivzip:/webapp/index.html?backend=desktop&platform=win"));
    // The URL is compared exactly, query included, both before and after loading.
    QCOMPARE(view->property("url").toUrl(), routed);
    QTRY_COMPARE(view->property("loadProgress").toInt(), 100);
    QTRY_COMPARE(view->property("loading").toBool(), false);
    // Still the same after loading finishes, so the load was not redirected.
    QCOMPARE(view->property("url").toUrl(), routed);
}

void tst_Window::windowFollowsSettings()
{
    auto *window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->title(), QStringLiteral("Window t\u00e9st"));
    QCOMPARE(window->size(), QSize(640, 480));
    QCOMPARE(window->color(), QColor(Qt::white));
}

void tst_Window::cameraViewMadeOnDemand()
{
    QObject *root = engine->rootObjects().first();
    CameraManager *cameras = Singleton<CameraManager>::instance();
    QVERIFY(cameraViews(root).isEmpty());
    QVERIFY(!cameras->camera());

    QSignalSpy done(cameras, &CameraManager::initializationDone);
    // Emitted directly, with no event-loop wait; initializationDone has already fired once at the
    // next line.
    emit cameras->startInitialization();
    // Made within the emission, filling the window; hidden while the camera is not active.
    QCOMPARE(done.size(), 1);
    QList<QObject *> views = cameraViews(root);
    QCOMPARE(views.size(), 1);
    auto *view = qobject_cast<QQuickItem *>(views.first());
    QVERIFY(cameras->camera());
    QCOMPARE(view->property("isCameraActive").toBool(), false);
    QVERIFY(!view->isVisible());
    QCOMPARE(view->size(), view->parentItem()->size());
    auto *pageStack = root->findChild<QQuickItem *>(QStringLiteral("pageStack"));
    QVERIFY(pageStack);
    QVERIFY(pageStack->isVisible());

    // The tool bar text follows the manager.
    cameras->setText(QStringLiteral("Scan the parcel"));
    bool shown = false;
    for (QQuickItem *item : view->findChildren<QQuickItem *>()) {
        if (item->property("text").toString() == QLatin1String("Scan the parcel"))
            shown = true;
    }
    QVERIFY(shown);

    // Every request makes one more view; none is destroyed.
    emit cameras->startInitialization();
    QCOMPARE(cameraViews(root).size(), 2);
    QCOMPARE(done.size(), 2);
}

void tst_Window::stateChangeReachesThePage()
{
    // The window's QML hands the application's current state to the bridge object, which answers
    // the page without a uuid.
    auto *bridge = engine->rootObjects().first()->findChild<DesktopBridge *>();
    QVERIFY(bridge);
    PageAnswers answers(bridge, &DesktopBridge::invokeJSCall);
    // Re-emits the current state so the QML passes it to the bridge.
    emit shellApplication->applicationStateChanged(QGuiApplication::applicationState());
    QTRY_VERIFY(!answers.isEmpty());
    QCOMPARE(answers.at(0).at(0).toString(), QStringLiteral("applicationStateChanged"));
    const QVariantMap data = answers.at(0).at(1).toMap();
    // The map carries only state_code; a uuid would show as a second key.
    QCOMPARE(data.keys(), QStringList{QStringLiteral("state_code")});
    const int code = data.value(QStringLiteral("state_code")).toInt();
    // Whatever the current state, its code must be one of the four Qt::ApplicationState values.
    QVERIFY2(QList<int>({Qt::ApplicationSuspended, Qt::ApplicationHidden, Qt::ApplicationInactive,
                         Qt::ApplicationActive}).contains(code), qPrintable(QString::number(code)));
}

void tst_Window::webViewPlaysMediaWithoutGesture()
{
    QObject *view = nullptr;
    // Keeps the last matching child if there is more than one.
    for (QObject *child : engine->rootObjects().first()->findChildren<QObject *>()) {
        if (child->inherits("QQuickWebEngineView"))
            view = child;
    }
    QVERIFY(view);
    auto *settings = view->property("settings").value<QObject *>();
    QVERIFY(settings);
    QCOMPARE(settings->property("autoLoadImages").toBool(), true);
    QCOMPARE(settings->property("playbackRequiresUserGesture").toBool(), false);
}

void tst_Window::bridgeFollowsThePageShown()
{
    // The bridge serves the page the view shows only while it is the application's own; the QML
    // hands it every committed navigation.
    auto *bridge = engine->rootObjects().first()->findChild<DesktopBridge *>();
    QVERIFY(bridge);
    QObject *view = bridge->parent();
    QVERIFY(view && view->inherits("QQuickWebEngineView"));
    const QUrl own = view->property("url").toUrl();
    QTRY_VERIFY(bridge->servesPage());
    QCOMPARE(bridge->pageUrl(), own);

    PageAnswers answers(bridge, &DesktopBridge::invokeJSCall);
    // A data: URL is not the application's own page, so the bridge stops serving it.
    view->setProperty("url", QUrl(QStringLiteral("data:text/html,<p>elsewhere</p>")));
    QTRY_VERIFY(!bridge->servesPage());
    // The state change sent while the foreign page is shown must be refused with this warning and
    // give no answer.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused stateChanged from the foreign page data:: ")));
    emit shellApplication->applicationStateChanged(QGuiApplication::applicationState());
    QTRY_COMPARE(view->property("loading").toBool(), false);

    view->setProperty("url", own);
    QTRY_VERIFY(bridge->servesPage());
    QCOMPARE(answers.size(), 0);
}

int main(int argc, char *argv[])
{
    // The temporary folder lives through the whole run, and user folders are isolated into it
    // before anything else starts.
    QTemporaryDir dir;
    folders = &dir;
    isolateUserFolders(dir.path());
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    QCoreApplication::setApplicationName(QStringLiteral("Corvane XNB"));
    QCoreApplication::setOrganizationName(QStringLiteral("Ostrevin"));
    // QtWebEngine::initialize and registerUrlSchemes run before ShellApplication is constructed,
    // as QtWebEngine::initialize requires.
    QtWebEngine::initialize();
    registerUrlSchemes();
    ShellApplication application(argc, argv);
    shellApplication = &application;
    tst_Window test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window.moc"
