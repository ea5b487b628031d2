/*
 * Tests for SettingsManager, which reads a group/key settings file and answers `get`, `getGroup`,
 * `getArchivePath`, `problems` and `unreadLines`. Each test writes its own file into one temporary
 * folder through `writeConfig`, builds a SettingsManager on that path and checks what comes back;
 * a path with no file stands for an absent settings file. Data-driven tests pair a `_data` table
 * of file contents with the results expected. One test reads from several threads at once to show
 * that group lookups do not leak between callers, and another goes through the Singleton after
 * setting PathsManager's config path.
 */
#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/settingsmanager.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <vector>

class tst_SettingsManager : public QObject
{
    Q_OBJECT

private slots:
    void absentFileYieldsDefaults();
    void readsValues();
    void getGroup();
    void archivePath_data();
    void archivePath();
    void encryptedAsBool_data();
    void encryptedAsBool();
    void concurrentReadersDoNotMixGroups();
    void singletonReadsConfigPath();
    void problems_data();
    void problems();
    void problemOfMissingFile();
    void unreadLines_data();
    void unreadLines();

private:
    QString writeConfig(const QByteArray &content);
    // One temporary folder shared by every test of this object; QTemporaryDir removes it with its
    // contents when the test object is destroyed.
    QTemporaryDir dir;
    // Counts the files written so far, so that each data row gets a fresh file name and never
    // reads what an earlier row left behind.
    int files = 0;
};

// Writes the bytes unchanged and returns the file's path, or an empty string if the file cannot be
// opened; for example, the third call writes zivshell-3.config. `file` goes out of scope at the
// return, so the data is flushed and closed before the caller builds a SettingsManager on it.
QString tst_SettingsManager::writeConfig(const QByteArray &content)
{
    const QString path = dir.filePath(QStringLiteral("zivshell-%1.config").arg(++files));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    return path;
}

// With no file, every `get` returns the default passed in, a `get` without a default returns an
// invalid QVariant, and `getGroup` returns an empty map.
void tst_SettingsManager::absentFileYieldsDefaults()
{
    SettingsManager settings(dir.filePath(QStringLiteral("missing.config")));
    QCOMPARE(settings.get("visual", "ProductName", QString()).toString(), QString());
    QCOMPARE(settings.get("visual", "StageX", 1024).toInt(), 1024);
    QCOMPARE(settings.get("visual", "StageY", 768).toInt(), 768);
    QCOMPARE(settings.get("wrapper", "archiveManager", "zip").toString(), QStringLiteral("zip"));
    QCOMPARE(settings.get("wrapper", "interceptor", "RequestInterceptor").toString(),
             QStringLiteral("RequestInterceptor"));
    QCOMPARE(settings.get("wrapper", "encrypted", true).toBool(), true);
    QCOMPARE(settings.get("storage", "path", "storage").toString(), QStringLiteral("storage"));
    QVERIFY(!settings.get("visual", "ProductName").isValid());
    QVERIFY(settings.getGroup("wrapper").isEmpty());
}

void tst_SettingsManager::readsValues()
{
    // The value is written as raw UTF-8 bytes, so the comparison below shows that values are
    // decoded as UTF-8.
    const QString path = writeConfig("[visual]\nProductName=Caf\xc3\xa9 \xe2\x82\xac\nStageX=1280\n"
                                     "[wrapper]\narchivePath=sub/app.zip\narchiveManager=zivcab\n");
    SettingsManager settings(path);
    QCOMPARE(settings.get("visual", "ProductName").toString(), QString::fromUtf8("Caf\xc3\xa9 \xe2\x82\xac"));
    QCOMPARE(settings.get("visual", "StageX", 1024).toInt(), 1280);
    // The [visual] group exists but has no StageY, so the default is still returned.
    QCOMPARE(settings.get("visual", "StageY", 768).toInt(), 768);
    QCOMPARE(settings.get("wrapper", "archiveManager", "zip").toString(), QStringLiteral("zivcab"));
    // The group does not leak into the next read.
    QVERIFY(!settings.get("other", "StageX").isValid());
}

void tst_SettingsManager::getGroup()
{
    // The key written as extra\level is expected back as extra/level, as the check below shows.
    const QString path = writeConfig("[visual]\nStageX=1280\nProductName=Shell\n"
                                     "[wrapper]\nencrypted=false\nextra\\level=3\n");
    SettingsManager settings(path);
    const QVariantMap visual = settings.getGroup("visual");
    // Only the two keys of [visual]; the [wrapper] keys written in the same file are not part of
    // this map.
    QCOMPARE(visual.size(), 2);
    // Numbers come back as text.
    QCOMPARE(visual.value("StageX").userType(), int(QMetaType::QString));
    QCOMPARE(visual.value("StageX").toString(), QStringLiteral("1280"));
    const QVariantMap wrapper = settings.getGroup("wrapper");
    QCOMPARE(wrapper.value("encrypted").toString(), QStringLiteral("false"));
    QCOMPARE(wrapper.value("extra/level").toString(), QStringLiteral("3"));
    QVERIFY(settings.getGroup("nothing").isEmpty());
}

// Relative archive paths are resolved against the application's folder and normalized, so
// ./x/../y.bin becomes appDir/y.bin. An absolute path is kept as written, and with no setting the
// result is data.bin in the application's folder.
void tst_SettingsManager::archivePath_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("expected");
    const QString appDir = QCoreApplication::applicationDirPath();
    // An empty QByteArray still writes an empty file, so this row tests a file that exists but has
    // no archivePath.
    QTest::newRow("absent") << QByteArray() << appDir + "/data.bin";
    QTest::newRow("relative") << QByteArray("[wrapper]\narchivePath=web/app.zip\n") << appDir + "/web/app.zip";
    QTest::newRow("dot-relative") << QByteArray("[wrapper]\narchivePath=./x/../y.bin\n") << appDir + "/y.bin";
    QTest::newRow("absolute") << QByteArray("[wrapper]\narchivePath=/srv/web/app.bin\n")
                              << QStringLiteral("/srv/web/app.bin");
}

void tst_SettingsManager::archivePath()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, expected);
    SettingsManager settings(writeConfig(config));
    QCOMPARE(settings.getArchivePath(), expected);
}

// The value is read through QVariant's string-to-bool conversion: an empty string, "0" and "false"
// in any letter case give false, and other text gives true. The default of true is used only when
// the key is missing; an empty value counts as present, so it gives false.
void tst_SettingsManager::encryptedAsBool_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("expected");
    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("FALSE") << QByteArray("FALSE") << false;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("empty") << QByteArray("") << false;
}

void tst_SettingsManager::encryptedAsBool()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, expected);
    SettingsManager settings(writeConfig("[wrapper]\nencrypted=" + value + "\n"));
    QCOMPARE(settings.get("wrapper", "encrypted", true).toBool(), expected);
}

// Four threads share one manager: odd t reads [a] and even t reads [b], 2000 times each, and every
// hundredth pass also calls getGroup. Any answer that belongs to the other group increments the
// atomic counter, which must stay zero.
void tst_SettingsManager::concurrentReadersDoNotMixGroups()
{
    SettingsManager settings(writeConfig("[a]\nk=from-a\n[b]\nk=from-b\n"));
    QAtomicInt wrong;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([&, t] {
            const QString group = (t % 2) ? QStringLiteral("a") : QStringLiteral("b");
            for (int i = 0; i < 2000; ++i) {
                if (settings.get(group, "k").toString() != "from-" + group)
                    wrong.ref();
                if (i % 100 == 0 && settings.getGroup(group).value("k").toString() != "from-" + group)
                    wrong.ref();
            }
        }));
        threads.back()->start();
    }
    for (auto &t : threads)
        QVERIFY(t->wait(30000));
    QCOMPARE(wrong.loadAcquire(), 0);
}

// The config path is set in PathsManager before Singleton<SettingsManager> is first asked for a
// value. The test then expects the singleton to have read the file at that path.
void tst_SettingsManager::singletonReadsConfigPath()
{
    const QString path = writeConfig("[visual]\nProductName=From config path\n");
    Singleton<PathsManager>::instance()->set(Constants::enumToString(Constants::PathManager::configPath), path);
    QCOMPARE(Singleton<SettingsManager>::instance()->get("visual", "ProductName").toString(),
             QStringLiteral("From config path"));
}

// Generates main() with a QCoreApplication and no GUI. The moc include is needed because the test
// class with Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_SettingsManager)
#include "tst_settingsmanager.moc"

void tst_SettingsManager::problems_data()
{
    // Each row gives a file's contents and the exact list of problem texts expected from it. The
    // first row uses the known keys with valid values, so it must produce no problem at all.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("the demo's settings") << QByteArray("[visual]\nProductName=Demo\nStageX=1180\nStageY=860\n[wrapper]\n"
                                                     "archiveManager=zivcab\ninterceptor=RequestInterceptor\n"
                                                     "encrypted=false\narchivePath=app.zip\n[storage]\npath=db\n")
                                         << QStringList();
    // Letter case of a boolean value is not a problem, and neither is an empty value.
    QTest::newRow("encrypted in any case, or empty") << QByteArray("[wrapper]\nencrypted=FALSE\n") << QStringList();
    QTest::newRow("empty encrypted") << QByteArray("[wrapper]\nencrypted=\n") << QStringList();
    QTest::newRow("archive reader misspelt")
        << QByteArray("[wrapper]\narchiveManager=zivcabb\n")
        << QStringList{"Setting '[wrapper] archiveManager' has the unknown value 'zivcabb' (known: zip, zivcab): 'zip' is used"};
    QTest::newRow("interceptor in other case")
        << QByteArray("[wrapper]\ninterceptor=forwardRequestInterceptor\n")
        << QStringList{"Setting '[wrapper] interceptor' has the unknown value 'forwardRequestInterceptor' (known: "
                       "RequestInterceptor, ForwardRequestInterceptor): 'RequestInterceptor' is used"};
    QTest::newRow("encrypted as a word")
        << QByteArray("[wrapper]\nencrypted=no\n")
        << QStringList{"Setting '[wrapper] encrypted' has the unknown value 'no' (known: true, false, 1, 0): 'true' is used"};
    // StageY=0 is rejected because it is not positive. The two messages come in the order the keys
    // are written, and each names the default that is used instead.
    QTest::newRow("window width no number")
        << QByteArray("[visual]\nStageX=wide\nStageY=0\n")
        << QStringList{"Setting '[visual] StageX' has the unknown value 'wide' (known: a positive number): '1024' is used",
                       "Setting '[visual] StageY' has the unknown value '0' (known: a positive number): '768' is used"};
    QTest::newRow("key misspelt")
        << QByteArray("[wrapper]\narchivemanager=zivcab\n")
        << QStringList{"Setting '[wrapper] archivemanager' is not one the program reads (letter case counts): it has no effect"};
    QTest::newRow("group misspelt")
        << QByteArray("[wraper]\narchiveManager=zivcab\n")
        << QStringList{"Setting '[wraper] archiveManager' is not one the program reads: the group [wraper] is unknown "
                       "(known: visual, wrapper, storage; letter case counts): it has no effect"};
    // A key written before any group header is reported as being in the group [General].
    QTest::newRow("key outside any group")
        << QByteArray("archiveManager=zivcab\n[wrapper]\nencrypted=false\n")
        << QStringList{"Setting '[General] archiveManager' is not one the program reads: the group [General] is unknown "
                       "(known: visual, wrapper, storage; letter case counts): it has no effect"};
}

// The lines an error that says "set archiveManager=…" names as not read: the key in a misspelt
// group, outside any group, in another case or misspelt by a letter or two; never a key that is read.
void tst_SettingsManager::unreadLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("read as written") << QByteArray("[wrapper]\narchiveManager=zivcab\n") << QStringList();
    QTest::newRow("group misspelt") << QByteArray("[wraper]\narchiveManager=zivcab\n")
                                    << QStringList{"archiveManager=zivcab in the group [wraper]"};
    QTest::newRow("outside any group") << QByteArray("archiveManager=zivcab\n")
                                       << QStringList{"archiveManager=zivcab in the group [General]"};
    QTest::newRow("letter case") << QByteArray("[wrapper]\narchivemanager=zivcab\n")
                                 << QStringList{"archivemanager=zivcab in the group [wrapper]"};
    QTest::newRow("a letter left out") << QByteArray("[wrapper]\narchiveManger=zivcab\n")
                                       << QStringList{"archiveManger=zivcab in the group [wrapper]"};
    // The misspelt group holds archivePath, not the key being asked about, so nothing is listed.
    QTest::newRow("another key") << QByteArray("[wraper]\narchivePath=app.bin\n") << QStringList();
}

void tst_SettingsManager::unreadLines()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    // `unreadLines` and `problems` can be called on a const manager.
    const SettingsManager settings(writeConfig(content));
    QCOMPARE(settings.unreadLines(QStringLiteral("archiveManager")), expected);
}

void tst_SettingsManager::problems()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    const SettingsManager settings(writeConfig(content));
    QCOMPARE(settings.problems(), expected);
}

// A missing file gives exactly one problem. Only its beginning is compared, so the list of
// defaults can grow; QVERIFY2 prints the actual text if the check fails.
void tst_SettingsManager::problemOfMissingFile()
{
    const QString path = dir.filePath(QStringLiteral("missing.config"));
    const SettingsManager settings(path);
    const QStringList problems = settings.problems();
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems.first().startsWith(QStringLiteral("Settings file '%1' does not exist: every setting has its "
                                                        "default (archiveManager zip, ").arg(path)),
             qPrintable(problems.first()));
}
