#include "app/deploymentsecrets.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QStringList captured;

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    captured.append(message);
}

} // namespace

class tst_DeploymentSecrets : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sources_data();
    void sources();
    void looseFileIsRefused();
    void storeKey_data();
    void storeKey();
    void storeKeyShift_data();
    void storeKeyShift();
    void valuesAreNeverLogged();

private:
    QString writeSecrets(const QByteArray &content, QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner);
    QTemporaryDir dir;
    int files = 0;
};

QString tst_DeploymentSecrets::writeSecrets(const QByteArray &content, QFile::Permissions perms)
{
    const QString path = dir.filePath(QStringLiteral("zivshell-%1.secrets").arg(++files));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    file.close();
    file.setPermissions(perms);
    return path;
}

void tst_DeploymentSecrets::init()
{
    captured.clear();
}

void tst_DeploymentSecrets::sources_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("nothing") << QString() << QByteArray() << "zipPassword" << QByteArray();
    QTest::newRow("environment") << "XNB_ZIP_PASSWORD=s3cret-from-env" << QByteArray()
                                 << "zipPassword" << QByteArray("s3cret-from-env");
    QTest::newRow("file") << QString() << QByteArray("[secrets]\nzipPassword = fromFile#1\n")
                          << "zipPassword" << QByteArray("fromFile#1");
    QTest::newRow("environment wins") << "XNB_STORE_KEY=0x10" << QByteArray("[secrets]\nstoreKey=42\n")
                                      << "storeKey" << QByteArray("0x10");
    QTest::newRow("file fills the rest") << "XNB_STORE_KEY=0x10"
                                         << QByteArray("[secrets]\nstoreKeyShift=7\n") << "storeKeyShift"
                                         << QByteArray("7");
    QTest::newRow("empty environment falls through") << "XNB_STORE_KEY_SHIFT="
                                                     << QByteArray("[secrets]\nstoreKeyShift=9\n")
                                                     << "storeKeyShift" << QByteArray("9");
    QTest::newRow("quoted, comments, other groups")
        << QString()
        << QByteArray("; deployment\n[other]\nzipPassword=wrong\n[secrets]\n# note\nzipPassword=\" a b \"\n")
        << "zipPassword" << QByteArray(" a b ");
    QTest::newRow("utf-8 kept as bytes") << QString() << QByteArray("[secrets]\nzipPassword=p\xc3\xa4ss\n")
                                         << "zipPassword" << QByteArray("p\xc3\xa4ss");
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
    QCOMPARE(secrets.has(name), !expected.isEmpty());
    QCOMPARE(secrets.value(name), expected);
}

void tst_DeploymentSecrets::looseFileIsRefused()
{
#ifdef Q_OS_UNIX
    const QString path = writeSecrets("[secrets]\nzipPassword=visible\n",
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Ignoring .* because group or others may read it"));
    const DeploymentSecrets secrets = DeploymentSecrets::load(QProcessEnvironment(), path);
    QVERIFY(!secrets.has(DeploymentSecrets::ZipPassword));

    // The environment still counts.
    QProcessEnvironment env;
    env.insert("XNB_ZIP_PASSWORD", "env");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Ignoring .* because group or others may read it"));
    QCOMPARE(DeploymentSecrets::load(env, path).value(DeploymentSecrets::ZipPassword), QByteArray("env"));
#else
    QSKIP("No permission bits on this platform");
#endif
}

void tst_DeploymentSecrets::storeKey_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint64>("expected");
    QTest::newRow("decimal") << "1234567890123" << true << quint64(1234567890123ULL);
    QTest::newRow("hex") << "0xFFEEDDCCBBAA9988" << true << quint64(0xFFEEDDCCBBAA9988ULL);
    QTest::newRow("max") << "18446744073709551615" << true << quint64(~0ULL);
    QTest::newRow("too big") << "18446744073709551616" << false << quint64(0);
    QTest::newRow("negative") << "-5" << false << quint64(0);
    QTest::newRow("words") << "key" << false << quint64(0);
    QTest::newRow("bad hex") << "0xZZ" << false << quint64(0);
}

void tst_DeploymentSecrets::storeKey()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(quint64, expected);
    QProcessEnvironment env;
    env.insert("XNB_STORE_KEY", text);
    if (!valid)
        QTest::ignoreMessage(QtWarningMsg, "storeKey is not a 64-bit decimal or 0x-hexadecimal number; ignored");
    const auto key = DeploymentSecrets::load(env, QString()).storeKey();
    QCOMPARE(key.has_value(), valid);
    if (valid)
        QCOMPARE(*key, expected);
    QVERIFY(!DeploymentSecrets().storeKey().has_value());
}

void tst_DeploymentSecrets::storeKeyShift_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("small") << "3" << 3;
    QTest::newRow("largest") << "65535" << 65535;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("too large") << "65536" << 0;
    QTest::newRow("negative") << "-2" << 0;
    QTest::newRow("text") << "two" << 0;
}

void tst_DeploymentSecrets::storeKeyShift()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QProcessEnvironment env;
    env.insert("XNB_STORE_KEY_SHIFT", text);
    if (!expected)
        QTest::ignoreMessage(QtWarningMsg, "storeKeyShift is not a whole number from 1 to 65535; ignored");
    const auto shift = DeploymentSecrets::load(env, QString()).storeKeyShift();
    QCOMPARE(shift.value_or(0), expected);
}

void tst_DeploymentSecrets::valuesAreNeverLogged()
{
    const QByteArray password = "DoNotPrintMe-7781";
    const QString loose = writeSecrets("[secrets]\nzipPassword=" + password + "\nstoreKey=" + password + "\n",
                                       QFile::ReadOwner | QFile::ReadOther);
    const QString tight = writeSecrets("[secrets]\nstoreKey=" + password + "\nstoreKeyShift=" + password + "\n");
    QProcessEnvironment env;
    env.insert("XNB_ZIP_PASSWORD", QString::fromLatin1(password));

    const QtMessageHandler previous = qInstallMessageHandler(capture);
    DeploymentSecrets::load(env, loose);
    const DeploymentSecrets secrets = DeploymentSecrets::load(env, tight);
    secrets.storeKey();
    secrets.storeKeyShift();
    qInstallMessageHandler(previous);

    QVERIFY(captured.size() >= 3); // refusal, bad key, bad shift
    for (const QString &line : qAsConst(captured))
        QVERIFY2(!line.contains(QString::fromLatin1(password)), qPrintable(line));
    QCOMPARE(secrets.value(DeploymentSecrets::ZipPassword), password);
}

QTEST_GUILESS_MAIN(tst_DeploymentSecrets)
#include "tst_deploymentsecrets.moc"
