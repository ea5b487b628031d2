#include "webtestsupport.h"

#include "app/settingsmanager.h"
#include "bridge/exceptions.h"
#include "web/archiveaccessmanager.h"
#include "web/createarchivemanager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <memory>

// The archive reader the settings choose, and the failures that must stop the start in order.
class tst_CreateArchiveManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void chooses_data();
    void chooses();
    void failures_data();
    void failures();
    void folderServingNeedsNoArchive_data();
    void folderServingNeedsNoArchive();
    void otherKindIsNamed_data();
    void otherKindIsNamed();

private:
    QString path(const QString &archive) const;

    QTemporaryDir m_dir;
};

QString tst_CreateArchiveManager::path(const QString &archive) const
{
    return m_dir.filePath(archive);
}

void tst_CreateArchiveManager::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const WebTest::Files files = WebTest::sampleWebApp();
    QVERIFY(WebTest::writeFiles(m_dir.path(), files));
    QVERIFY(WebTest::makeZip(path(QStringLiteral("data.zip")), files));
    QVERIFY(WebTest::makeZivCab(path(QStringLiteral("data.zivcab")), m_dir.path()));
    QVERIFY(WebTest::writeFiles(m_dir.path(), {{QStringLiteral("empty.bin"), QByteArray()},
                                               {QStringLiteral("garbage.bin"), QByteArray(300, 'g')}}));
    QVERIFY(QDir().mkpath(path(QStringLiteral("folder.bin"))));

    // The settings single instance reads this process's file.
    WebTest::setSetting(QStringLiteral("wrapper"), QStringLiteral("archiveManager"), QStringLiteral("probe"));
    QCOMPARE(Singleton<SettingsManager>::instance()->get(QStringLiteral("wrapper"), QStringLiteral("archiveManager")),
             QVariant(QStringLiteral("probe")));
}

void tst_CreateArchiveManager::chooses_data()
{
    QTest::addColumn<QVariant>("setting"); // invalid: not in the file
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("className");

    QTest::newRow("default is zip") << QVariant() << "data.zip" << "ZipArchiveAccessManager";
    QTest::newRow("zip") << QVariant(QStringLiteral("zip")) << "data.zip" << "ZipArchiveAccessManager";
    QTest::newRow("zivcab") << QVariant(QStringLiteral("zivcab")) << "data.zivcab" << "ZivCabArchiveManager";
    QTest::newRow("compared exactly") << QVariant(QStringLiteral("ZivCab")) << "data.zip" << "ZipArchiveAccessManager";
    QTest::newRow("unknown value") << QVariant(QStringLiteral("rar")) << "data.zip" << "ZipArchiveAccessManager";
}

void tst_CreateArchiveManager::chooses()
{
    QFETCH(QVariant, setting);
    QFETCH(QString, archive);
    QFETCH(QString, className);

    WebTest::setSetting(QStringLiteral("wrapper"), QStringLiteral("archiveManager"), setting);
    const std::unique_ptr<ArchiveAccessManager> manager(createArchiveManager(path(archive)));
    QVERIFY(manager);
    QCOMPARE(manager->metaObject()->className(), className.toLatin1().constData());
    QCOMPARE(manager->parent(), nullptr);
    QVERIFY(manager->exists(QStringLiteral("webapp/index.html")));
}

void tst_CreateArchiveManager::failures_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<int>("code"); // 0: any code but 0
    QTest::addColumn<QString>("message"); // the message or its beginning; %1 is the archive path
    QTest::addColumn<QString>("interceptor"); // empty: the default

    const QString notZip = QStringLiteral("Archive '%1' cannot be opened as a zip archive");
    const QString unreadable = QStringLiteral("File '%1' cannot be read");
    const QString notZivCab = QStringLiteral("Archive '%1' cannot be loaded: it is not a zivcab file");
    QTest::newRow("zip missing") << "zip" << "missing.bin" << 0 << notZip << QString();
    QTest::newRow("zip of zivcab") << "zip" << "data.zivcab" << 0 << notZip << QString();
    QTest::newRow("zip empty file") << "zip" << "empty.bin" << 0 << notZip << QString();
    QTest::newRow("zip folder") << "zip" << "folder.bin" << 0 << notZip << QString();
    QTest::newRow("zivcab missing") << "zivcab" << "missing.bin" << -101 << unreadable << QString();
    QTest::newRow("zivcab folder") << "zivcab" << "folder.bin" << -101 << unreadable << QString();
    QTest::newRow("zivcab of zip") << "zivcab" << "data.zip" << -101 << notZivCab << QString();
    // The library's own reason follows; for a file of junk it may name what it stumbled on.
    QTest::newRow("zivcab garbage") << "zivcab" << "garbage.bin" << -101 << QStringLiteral("Archive '%1' cannot be loaded: ") << QString();
    // Serving from the folder beside the program excuses only a zivcab archive (see below).
    const QString forward = QStringLiteral("ForwardRequestInterceptor");
    QTest::newRow("forwarding, zip missing") << "zip" << "missing.bin" << 0 << notZip << forward;
    QTest::newRow("forwarding, zip folder") << "zip" << "folder.bin" << 0 << notZip << forward;
}

void tst_CreateArchiveManager::failures()
{
    QFETCH(QString, setting);
    QFETCH(QString, archive);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, interceptor);

    WebTest::setSetting(QStringLiteral("wrapper"), QStringLiteral("archiveManager"), setting);
    WebTest::setSetting(QStringLiteral("wrapper"), QStringLiteral("interceptor"),
                        interceptor.isEmpty() ? QVariant() : QVariant(interceptor));
    try {
        delete createArchiveManager(path(archive));
        QFAIL("no exception");
    } catch (const ArchiveException &e) {
        if (code)
            QCOMPARE(e.code, code);
        else
            QVERIFY(e.code != 0);
        QVERIFY2(e.message.startsWith(message.arg(path(archive))), qPrintable(e.message));
    }
}

// An archive of the other kind than the settings choose (a missing settings file reads as zip)
// fails with a message that names the setting that fits it.
void tst_CreateArchiveManager::otherKindIsNamed_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("message"); // %1 is the archive path
    QTest::newRow("zivcab read as zip")
        << "zip" << "data.zivcab"
        << "Archive '%1' cannot be opened as a zip archive: it is a zivcab archive; set archiveManager=zivcab in the "
           "group [wrapper] of zivshell.config";
    QTest::newRow("zip read as zivcab")
        << "zivcab" << "data.zip"
        << "Archive '%1' cannot be loaded: it is not a zivcab file: it is a zip archive; set archiveManager=zip in "
           "the group [wrapper] of zivshell.config";
    QTest::newRow("garbage read as zip") << "zip" << "garbage.bin" << "Archive '%1' cannot be opened as a zip archive";
    // The user believes archiveManager is set: the error names the line that was not read.
    QTest::newRow("zivcab set in a misspelt group")
        << "wraper:zivcab" << "data.zivcab"
        << "Archive '%1' cannot be opened as a zip archive: it is a zivcab archive; set archiveManager=zivcab in the "
           "group [wrapper] of zivshell.config (the line archiveManager=zivcab in the group [wraper] is not read: the "
           "program reads archiveManager in the group [wrapper], letter case counts)";
}

void tst_CreateArchiveManager::otherKindIsNamed()
{
    QFETCH(QString, setting);
    QFETCH(QString, archive);
    QFETCH(QString, message);
    // "group:value" writes the value into another group than [wrapper].
    const QString group = setting.contains(QLatin1Char(':')) ? setting.section(QLatin1Char(':'), 0, 0)
                                                              : QStringLiteral("wrapper");
    const QString value = setting.section(QLatin1Char(':'), -1);
    WebTest::setSetting(QStringLiteral("wrapper"), QStringLiteral("archiveManager"),
                        group == QLatin1String("wrapper") ? QVariant(value) : QVariant());
    WebTest::setSetting(group, QStringLiteral("archiveManager"), value);
    const auto cleanUp = qScopeGuard([group] {
        if (group != QLatin1String("wrapper"))
            WebTest::setSetting(group, QStringLiteral("archiveManager"), QVariant());
    });
    WebTest::setSetting(QStringLiteral("wrapper"), QStringLiteral("interceptor"), QVariant());
    try {
        delete createArchiveManager(path(archive));
        QFAIL("no exception");
    } catch (const ArchiveException &e) {
        QCOMPARE(e.message, message.arg(path(archive)));
    }
}

void tst_CreateArchiveManager::folderServingNeedsNoArchive_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("warning"); // the beginning of the logged reason; empty: nothing logged

    QTest::newRow("missing") << "missing.bin" << QString();
    QTest::newRow("a folder") << "folder.bin" << QStringLiteral("File '%1' cannot be read");
    QTest::newRow("empty file") << "empty.bin" << QStringLiteral("Archive '%1' cannot be loaded: ");
    QTest::newRow("a zip archive") << "data.zip" << QStringLiteral("Archive '%1' cannot be loaded: it is not a zivcab file");
    QTest::newRow("garbage") << "garbage.bin" << QStringLiteral("Archive '%1' cannot be loaded: ");
    QTest::newRow("tree cut short") << "cut.zivcab" << QStringLiteral("Archive '%1' cannot be loaded: ");
}

// With the zivcab kind and the forwarding interceptor the pages come from the folder beside the
// program: an archive that is missing, cannot be opened or is damaged gives a manager that holds
// nothing instead of ending the start; one that is there but cannot be used is logged.
void tst_CreateArchiveManager::folderServingNeedsNoArchive()
{
    QFETCH(QString, archive);
    QFETCH(QString, warning);

    QFile whole(path(QStringLiteral("data.zivcab")));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QVERIFY(WebTest::writeFiles(m_dir.path(), {{QStringLiteral("cut.zivcab"), whole.readAll().chopped(30)}}));

    WebTest::setSetting(QStringLiteral("wrapper"), QStringLiteral("archiveManager"), QStringLiteral("zivcab"));
    WebTest::setSetting(QStringLiteral("wrapper"), QStringLiteral("interceptor"), QStringLiteral("ForwardRequestInterceptor"));
    QVERIFY(archiveIsOptional());
    if (!warning.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(warning.arg(path(archive)))
                                                + QStringLiteral(".*; the web application is served from the folder "
                                                                 "beside the program, without its archive$")));
    }
    std::unique_ptr<ArchiveAccessManager> manager;
    try {
        manager.reset(createArchiveManager(path(archive)));
    } catch (const CustomBaseException &e) {
        QFAIL(qPrintable(QStringLiteral("code %1: %2").arg(e.code).arg(e.message)));
    }
    QVERIFY(manager);
    QCOMPARE(manager->metaObject()->className(), "ZivCabArchiveManager");
    QVERIFY(!manager->exists(QStringLiteral("webapp/index.html")));
    QCOMPARE(manager->device(QStringLiteral("webapp/index.html")), nullptr);
    QVERIFY(manager->readAll(QStringLiteral("webapp/index.html")).isEmpty());

    // An archive that is there is still loaded.
    std::unique_ptr<ArchiveAccessManager> present(createArchiveManager(path(QStringLiteral("data.zivcab"))));
    QVERIFY(present->exists(QStringLiteral("webapp/index.html")));

    // Without the forwarding interceptor the archive is the application: it must be there.
    WebTest::setSetting(QStringLiteral("wrapper"), QStringLiteral("interceptor"), QVariant());
    QVERIFY(!archiveIsOptional());
}

XNB_WEB_TEST_MAIN(tst_CreateArchiveManager)
#include "tst_createarchivemanager.moc"
