// The build puts the demo's data.bin and zivshell.config beside the program, where the README also
// has users put their own: the step must bring a newer demo but never replace a user's file.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class tst_DeployDemo : public QObject
{
    Q_OBJECT
private slots:
    void keepsTheUsersFile_data();
    void keepsTheUsersFile();

private:
    // Runs the build's step with the demo file `demo` for the target `target`; its output.
    static QByteArray deploy(const QString &demo, const QString &target);
    static bool write(const QString &path, const QByteArray &bytes);
    static QByteArray read(const QString &path);
};

QByteArray tst_DeployDemo::deploy(const QString &demo, const QString &target)
{
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(XNB_CMAKE),
                {QStringLiteral("-DSOURCE=") + demo, QStringLiteral("-DTARGET=") + target, QStringLiteral("-P"),
                 QStringLiteral(XNB_DEPLOY_DEMO_SCRIPT)});
    if (!cmake.waitForFinished(60000) || cmake.exitStatus() != QProcess::NormalExit || cmake.exitCode() != 0)
        return QByteArray("FAILED: ") + cmake.readAll();
    return cmake.readAll();
}

bool tst_DeployDemo::write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray tst_DeployDemo::read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Each row: what is beside the program before (nothing, the demo of an earlier build, the user's
// own file, a file the user put there after a build), then one build with `demo` as the demo's
// current file; `kept` whether the file beside the program is then still `before`.
void tst_DeployDemo::keepsTheUsersFile_data()
{
    QTest::addColumn<QString>("history"); // "none", "built", "own", "own after built", "folder"
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("nothing there: the demo") << "none" << QByteArray() << QByteArray("demo 2");
    QTest::newRow("an earlier demo: the new one") << "built" << QByteArray("demo 1") << QByteArray("demo 2");
    QTest::newRow("the same demo: unchanged") << "built" << QByteArray("demo 2") << QByteArray("demo 2");
    QTest::newRow("the user's own file: kept") << "own" << QByteArray("mine") << QByteArray("mine");
    QTest::newRow("the user's own file after a build: kept")
        << "own after built" << QByteArray("mine") << QByteArray("mine");
    QTest::newRow("a folder there: kept") << "folder" << QByteArray() << QByteArray("<folder>");
}

void tst_DeployDemo::keepsTheUsersFile()
{
    QFETCH(QString, history);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString demo = dir.filePath(QStringLiteral("demo.bin"));
    const QString target = dir.filePath(QStringLiteral("bin/data.bin"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("bin"))));

    if (history == QLatin1String("built") || history == QLatin1String("own after built")) {
        // An earlier build put its demo there.
        QVERIFY(write(demo, history == QLatin1String("built") ? before : QByteArray("demo 1")));
        const QByteArray output = deploy(demo, target);
        QVERIFY2(!output.startsWith("FAILED"), output.constData());
    }
    if (history == QLatin1String("own") || history == QLatin1String("own after built"))
        QVERIFY(write(target, before));
    if (history == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(target));

    QVERIFY(write(demo, QByteArray("demo 2")));
    const QByteArray output = deploy(demo, target);
    QVERIFY2(!output.startsWith("FAILED"), output.constData());
    if (history == QLatin1String("folder")) {
        QVERIFY(QFileInfo(target).isDir());
        return;
    }
    QCOMPARE(read(target), expected);
    // The user is told why the demo is not there, and how to get it back.
    if (expected == "mine")
        QVERIFY2(output.contains("Keeping your own"), output.constData());
    // A second build changes nothing either way.
    QVERIFY(!deploy(demo, target).startsWith("FAILED"));
    QCOMPARE(read(target), expected);
}

QTEST_GUILESS_MAIN(tst_DeployDemo)
#include "tst_deploydemo.moc"
