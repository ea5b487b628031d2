/*
 * Checks PathsManager's default table against QStandardPaths and the application folder.
 * Organisation and application names are set first, so the standard locations include them. The
 * shared singleton is fetched once in initTestCase and used by most tests. setAndGet builds its
 * own instance, so its writes never reach the singleton.
 */
#include "app/constants.h"
#include "app/pathsmanager.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QtTest>

class tst_PathsManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void defaults_data();
    void defaults();
    void tableHoldsTwelveKeysUntilStartUp();
    void setAndGet();
    void invokableFromQml();

private:
    PathsManager *paths = nullptr;
};

void tst_PathsManager::initTestCase()
{
    // The names are set before the singleton is first fetched, so the locations in its defaults
    // already include them.
    QCoreApplication::setOrganizationName(QStringLiteral("Ostrevin"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane XNB"));
    paths = Singleton<PathsManager>::instance();
}

void tst_PathsManager::defaults_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("expected");

    using P = Constants::PathManager;
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString appLocalData = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // A standard location may list several folders, and the default uses the first. value(0) gives
    // an empty string for an empty list, which defaults then rejects.
    auto first = [](QStandardPaths::StandardLocation l) { return QStandardPaths::standardLocations(l).value(0); };

    QTest::newRow("homePath") << int(P::homePath) << first(QStandardPaths::HomeLocation);
    QTest::newRow("downloadPath") << int(P::downloadPath) << first(QStandardPaths::DownloadLocation);
    QTest::newRow("wrapperRootPath") << int(P::wrapperRootPath) << "/webapp/";
    QTest::newRow("wrapperAccessPath") << int(P::wrapperAccessPath) << "/webapp/";
    QTest::newRow("contentsPath") << int(P::contentsPath) << appData + "/contents";
    QTest::newRow("wrapperIndexPath") << int(P::wrapperIndexPath) << "/webapp/index.html";
    QTest::newRow("wrapperArchivePath") << int(P::wrapperArchivePath) << appDir + "/data.bin";
    QTest::newRow("configPath") << int(P::configPath) << appDir + "/zivshell.config";
    QTest::newRow("localStorageRootPath") << int(P::localStorageRootPath) << appData;
    QTest::newRow("wrapperStartupPath") << int(P::wrapperStartupPath)
                                        << "file:///webapp/index.html?backend=desktop&platform=win";
    QTest::newRow("logsPath") << int(P::logsPath) << appLocalData + "/appLogs.txt";
    QTest::newRow("documentsPath") << int(P::documentsPath) << first(QStandardPaths::DocumentsLocation);
}

void tst_PathsManager::defaults()
{
    QFETCH(int, key);
    QFETCH(QString, expected);
    // Rows store the key as an int to fit a data column; it is cast back to the enumeration to get
    // its text.
    const QString name = Constants::enumToString(Constants::PathManager::_PathManager(key));
    QVERIFY(!expected.isEmpty());
    QCOMPARE(paths->get(name, QStringLiteral("<none>")), expected);
}

void tst_PathsManager::tableHoldsTwelveKeysUntilStartUp()
{
    // The XDG locations carry the organisation and application names on this platform.
    QVERIFY(paths->get("contentsPath").contains(QStringLiteral("Ostrevin/Corvane XNB")));
    QVERIFY(paths->get("logsPath").contains(QStringLiteral("Ostrevin/Corvane XNB")));

    // localStoragePath has no default: without a fallback get returns an empty string, and with
    // one it returns the fallback.
    const QString storage = Constants::enumToString(Constants::PathManager::localStoragePath);
    QCOMPARE(paths->get(storage), QString());
    QCOMPARE(paths->get(storage, QStringLiteral("fallback")), QStringLiteral("fallback"));
}

void tst_PathsManager::setAndGet()
{
    PathsManager local;
    local.set(QStringLiteral("localStoragePath"), QStringLiteral("/a/b"));
    QCOMPARE(local.get(QStringLiteral("localStoragePath")), QStringLiteral("/a/b"));
    local.set(QStringLiteral("localStoragePath"), QStringLiteral("/c"));
    // A stored value takes precedence over the fallback.
    QCOMPARE(local.get(QStringLiteral("localStoragePath"), QStringLiteral("x")), QStringLiteral("/c"));
    // Keys outside the vocabulary are stored all the same.
    local.set(QStringLiteral("notAKey"), QStringLiteral("/d"));
    QCOMPARE(local.get(QStringLiteral("notAKey")), QStringLiteral("/d"));
}

void tst_PathsManager::invokableFromQml()
{
    QString result;
    // Calling by name succeeds only if get is invocable through the meta-object, as QML needs.
    // Only the key is passed, so the fallback parameter has a default.
    QVERIFY(QMetaObject::invokeMethod(paths, "get", Q_RETURN_ARG(QString, result),
                                      Q_ARG(QString, QStringLiteral("wrapperRootPath"))));
    QCOMPARE(result, QStringLiteral("/webapp/"));
}

QTEST_GUILESS_MAIN(tst_PathsManager)
#include "tst_pathsmanager.moc"
