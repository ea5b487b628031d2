// The argument set the program hands to its application object.
#include "app/startup.h"

#include <QtTest>

#include <vector>

class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void buildArguments_data();
    void buildArguments();
    void everySwitchOnce();
};

void tst_Startup::buildArguments_data()
{
    QTest::addColumn<QList<QByteArray>>("given");
    QTest::addColumn<QList<QByteArray>>("expected");

    // Each row expects extraSwitches() to add only --disable-web-security.
    const QByteArray program("/opt/corvane/corvane-xnb");
    const QByteArray web("--disable-web-security");
    QTest::newRow("program only") << QList<QByteArray>{program} << QList<QByteArray>{program, web};
    QTest::newRow("switch appended last")
        << QList<QByteArray>{program, "--open-uri=mytest:open"}
        << QList<QByteArray>{program, "--open-uri=mytest:open", web};
    // An exact match already in argv is not added a second time, and the argument order stays as
    // given.
    QTest::newRow("switch already given")
        << QList<QByteArray>{program, web, "x"} << QList<QByteArray>{program, web, "x"};
    // The match ignores case: the capitalized switch counts as present, so nothing is appended.
    QTest::newRow("switch in capitals")
        << QList<QByteArray>{program, "--DISABLE-WEB-SECURITY"} << QList<QByteArray>{program, "--DISABLE-WEB-SECURITY"};
    // The whole argument must match; a switch carrying "=1" does not count, so the bare switch is
    // still appended.
    QTest::newRow("switch with a value is another argument")
        << QList<QByteArray>{program, "--disable-web-security=1"}
        << QList<QByteArray>{program, "--disable-web-security=1", web};
    // An argc of 0 still yields the switch alone as the only value.
    QTest::newRow("no arguments at all") << QList<QByteArray>{} << QList<QByteArray>{web};
}

void tst_Startup::buildArguments()
{
    QFETCH(QList<QByteArray>, given);
    QFETCH(QList<QByteArray>, expected);

    std::vector<char *> argv;
    for (QByteArray &argument : given)
        argv.push_back(argument.data());

    Startup::Arguments arguments =
        Startup::buildArguments(int(argv.size()), argv.data(), Startup::extraSwitches());
    QCOMPARE(arguments.count, expected.size());
    for (int i = 0; i < arguments.count; ++i) {
        QCOMPARE(QByteArray(arguments.values[i]), expected.at(i));
        // The program's own strings are passed on, not copied.
        if (i < int(argv.size()))
            QCOMPARE(arguments.values[i], argv[size_t(i)]);
    }
    Startup::releaseArguments(arguments);
    // releaseArguments nulls the values pointer in the struct it is given.
    QVERIFY(!arguments.values);
}

void tst_Startup::everySwitchOnce()
{
    const QList<QByteArray> switches{"--one", "--Two", "--one"};
    QByteArray program("p");
    QByteArray two("--two");
    char *argv[] = {program.data(), two.data()};
    // "--Two" is skipped because "--two" is present, ignoring case. The repeated "--one" is added
    // once, so the result is p, --two, --one: 3 values.
    Startup::Arguments arguments = Startup::buildArguments(2, argv, switches);
    QCOMPARE(arguments.count, 3);
    QCOMPARE(QByteArray(arguments.values[2]), QByteArray("--one"));
    Startup::releaseArguments(arguments);
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
