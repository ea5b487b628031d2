/*
 * Exercises DeploymentSecrets::load, which merges values from a process environment and an
 * INI-style secrets file. A non-empty environment variable wins over the file. The file is read
 * only from its [secrets] group, and only when it is a regular file that group and others cannot
 * read. Refusing a file that is present is reported through fileRefused. Every test writes its
 * files into one shared temporary folder, named by a counter so that rows never collide.
 */
#include "app/deploymentsecrets.h"

#include "support/messagecapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

class tst_DeploymentSecrets : public QObject
{
    Q_OBJECT

private slots:
    void sources_data();
    void sources();
    void looseFileIsRefused();
    void fileRefused_data();
    void fileRefused();
    void valuesAreNeverLogged();

private:
    // By default, files get owner-only read and write, the mode load accepts.
    QString writeSecrets(const QByteArray &content, QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner);
    QTemporaryDir dir;
    int files = 0;
};

QString tst_DeploymentSecrets::writeSecrets(const QByteArray &content, QFile::Permissions perms)
{
    // The counter gives each file a fresh name, for example zivshell-1.secrets and then
    // zivshell-2.secrets, so no row reads a file left by an earlier row.
    const QString path = dir.filePath(QStringLiteral("zivshell-%1.secrets").arg(++files));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    file.close();
    // Permissions are applied after writing, so read-only modes such as ReadOwner with ReadOther
    // still get their content.
    file.setPermissions(perms);
    return path;
}

void tst_DeploymentSecrets::sources_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("expected");

    // A null file column means no file is written, and load is pointed at a path that does not
    // exist.
    QTest::newRow("nothing") << QString() << QByteArray() << "zipPassword" << QByteArray();
    QTest::newRow("environment") << "XNB_ZIP_PASSWORD=s3cret-from-env" << QByteArray()
                                 << "zipPassword" << QByteArray("s3cret-from-env");
    QTest::newRow("file") << QString() << QByteArray("[secrets]\nzipPassword = fromFile#1\n")
                          << "zipPassword" << QByteArray("fromFile#1");
    // Both sources define storeKey, and the environment value is the one returned.
    QTest::newRow("environment wins") << "XNB_STORE_KEY=0x10" << QByteArray("[secrets]\nstoreKey=42\n")
                                      << "storeKey" << QByteArray("0x10");
    // The environment supplies one name and the file another; each is read independently.
    QTest::newRow("file fills the rest") << "XNB_STORE_KEY=0x10"
                                         << QByteArray("[secrets]\nstoreKeyShift=7\n") << "storeKeyShift"
                                         << QByteArray("7");
    // An empty variable counts as unset, so the file value is taken.
    QTest::newRow("empty environment falls through") << "XNB_STORE_KEY_SHIFT="
                                                     << QByteArray("[secrets]\nstoreKeyShift=9\n")
                                                     << "storeKeyShift" << QByteArray("9");
    // Lines starting with ; or # are skipped and keys in other groups are ignored. Quotes are
    // removed, but the spaces inside them are kept.
    QTest::newRow("quoted, comments, other groups")
        << QString()
        << QByteArray("; deployment\n[other]\nzipPassword=wrong\n[secrets]\n# note\nzipPassword=\" a b \"\n")
        << "zipPassword" << QByteArray(" a b ");
    // Non-ASCII bytes come back exactly as stored, with no re-encoding.
    QTest::newRow("utf-8 kept as bytes") << QString() << QByteArray("[secrets]\nzipPassword=p\xc3\xa4ss\n")
                                         << "zipPassword" << QByteArray("p\xc3\xa4ss");
    // A name outside the known set draws a warning and is not stored, so has is false and value is
    // empty.
    QTest::newRow("unknown name") << QString() << QByteArray("[secrets]\nsomething=1\n") << "something"
                                  << QByteArray();
}

void tst_DeploymentSecrets::sources()
{
    QFETCH(QString, environment);
    QFETCH(QByteArray, file);
    QFETCH(QString, name);
    QFETCH(QByteArray, expected);

    QProcessEnvironment env;
    if (!environment.isEmpty())
        env.insert(environment.section('=', 0, 0), environment.section('=', 1));
    const QString path = file.isNull() ? dir.filePath("absent.secrets") : writeSecrets(file);
    if (QTest::currentDataTag() == QLatin1String("unknown name"))
        QTest::ignoreMessage(QtWarningMsg, "Unknown name in secrets file: something");
    const DeploymentSecrets secrets = DeploymentSecrets::load(env, path);
    // has is expected to be true exactly when a non-empty value was found.
    QCOMPARE(secrets.has(name), !expected.isEmpty());
    QCOMPARE(secrets.value(name), expected);
}

void tst_DeploymentSecrets::looseFileIsRefused()
{
#ifdef Q_OS_UNIX
    const QString path = writeSecrets("[secrets]\nzipPassword=visible\n",
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // The expected warning must be registered before the call that emits it; a missing or extra
    // warning fails the test.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Ignoring .* because group or others may read it"));
    const DeploymentSecrets secrets = DeploymentSecrets::load(QProcessEnvironment(), path);
    QVERIFY(!secrets.has(DeploymentSecrets::ZipPassword));

    // The environment still counts.
    QProcessEnvironment env;
    env.insert("XNB_ZIP_PASSWORD", "env");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Ignoring .* because group or others may read it"));
    // Refusing the file does not stop environment values from loading.
    QCOMPARE(DeploymentSecrets::load(env, path).value(DeploymentSecrets::ZipPassword), QByteArray("env"));
#else
    QSKIP("No permission bits on this platform");
#endif
}

void tst_DeploymentSecrets::fileRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("warning");
    QTest::newRow("absent") << "absent" << false << QString();
    QTest::newRow("owner-only") << "tight" << false << QString();
#ifdef Q_OS_UNIX
    QTest::newRow("readable by others") << "loose" << true << "Ignoring .* because group or others may read it";
    QTest::newRow("FIFO") << "fifo" << true << "Cannot read .* is not a regular file";
    // A symbolic link to an owner-only file is accepted, so the checks apply to the file it leads
    // to.
    QTest::newRow("link to an owner-only file") << "link" << false << QString();
#endif
}

// A secrets file that is there but not read is told apart from no file: its values may be ones
// the deployment relies on. A FIFO in its place does not hold up loading.
void tst_DeploymentSecrets::fileRefused()
{
    QFETCH(QString, kind);
    QFETCH(bool, refused);
    QFETCH(QString, warning);
    QString path = dir.filePath(QStringLiteral("refused-%1.secrets").arg(++files));
    const QByteArray content = "[secrets]\nstoreKey=0x10\n";
    if (kind == QLatin1String("tight"))
        path = writeSecrets(content);
    else if (kind == QLatin1String("loose"))
        path = writeSecrets(content, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
#ifdef Q_OS_UNIX
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(writeSecrets(content), path));
#endif
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    const DeploymentSecrets secrets = DeploymentSecrets::load(QProcessEnvironment(), path);
    QCOMPARE(secrets.fileRefused(), refused);
    // StoreKey is present only when the file was actually read; both the absent and the refused
    // rows yield none.
    QCOMPARE(secrets.has(DeploymentSecrets::StoreKey), !refused && kind != QLatin1String("absent"));
    // A default-constructed object never reports a refused file.
    QVERIFY(!DeploymentSecrets().fileRefused());
}

void tst_DeploymentSecrets::valuesAreNeverLogged()
{
    const QByteArray password = "DoNotPrintMe-7781";
    const QString loose = writeSecrets("[secrets]\nzipPassword=" + password + "\nstoreKey=" + password + "\n",
                                       QFile::ReadOwner | QFile::ReadOther);
    const QString tight = writeSecrets("[secrets]\nstoreKey=" + password + "\nstoreKeyShift=" + password + "\n");
    QProcessEnvironment env;
    env.insert("XNB_ZIP_PASSWORD", QString::fromLatin1(password));

    QStringList captured;
    DeploymentSecrets secrets;
    {
        MessageCapture capture;
        DeploymentSecrets::load(env, loose);
        secrets = DeploymentSecrets::load(env, tight);
        captured = capture.lines();
    }

    QVERIFY(!captured.isEmpty()); // the refusal
    for (const QString &line : qAsConst(captured))
        QVERIFY2(!line.contains(QString::fromLatin1(password)), qPrintable(line));
    // The owner-only file has no zipPassword, so this value comes from the environment.
    QCOMPARE(secrets.value(DeploymentSecrets::ZipPassword), password);
}

QTEST_GUILESS_MAIN(tst_DeploymentSecrets)
#include "tst_deploymentsecrets.moc"
