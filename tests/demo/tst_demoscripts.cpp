// Every script of the bundled demo web application must at least compile: a syntax error takes a
// whole section (or the whole demo) off the page without anything but a console line to show it.
#include "app/constants.h"
#include "bridge/desktopbridge.h"

#include <QDirIterator>
#include <QFile>
#include <QJSEngine>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QtTest>

class tst_DemoScripts : public QObject
{
    Q_OBJECT
private slots:
    void compiles_data();
    void compiles();
    void pluginListsMatchTheBridge();
};

void tst_DemoScripts::compiles_data()
{
    QTest::addColumn<QString>("path");
    const QString root = QStringLiteral(XNB_DEMO_WEBAPP);
    QDirIterator it(root, {QStringLiteral("*.js")}, QDir::Files, QDirIterator::Subdirectories);
    int count = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        QTest::newRow(qPrintable(path.mid(root.size() + 1))) << path;
        ++count;
    }
    QVERIFY2(count > 0, "no demo scripts found");
}

void tst_DemoScripts::compiles()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJSEngine engine;
    // The Function constructor compiles the text without running it, so the page's globals need
    // not exist here.
    engine.globalObject().setProperty(QStringLiteral("source"), QString::fromUtf8(file.readAll()));
    const QJSValue result = engine.evaluate(QStringLiteral("new Function(source)"));
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
}

// The Plugins card's lists are written by hand in demo.js: a plugin or an operation that joins the
// bridge and not the lists would be missing from the demo without a word.
void tst_DemoScripts::pluginListsMatchTheBridge()
{
    QFile file(QStringLiteral(XNB_DEMO_WEBAPP "/js/demo.js"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString source = QString::fromUtf8(file.readAll());
    QJSEngine engine;
    const auto listed = [&](const QString &name, const QString &end) {
        const QRegularExpression pattern(QStringLiteral("var %1 = ([\\s\\S]*?%2);").arg(name, end));
        const QRegularExpressionMatch match = pattern.match(source);
        return match.hasMatch() ? engine.evaluate(QStringLiteral("(") + match.captured(1) + QStringLiteral(")"))
                                : QJSValue();
    };
    const QStringList names = listed(QStringLiteral("pluginNames"), QStringLiteral("\\]")).toVariant().toStringList();
    const QVariantMap operations = listed(QStringLiteral("pluginOperations"), QStringLiteral("\\}")).toVariant().toMap();
    QVERIFY2(!names.isEmpty() && !operations.isEmpty(), "demo.js: pluginNames or pluginOperations not found");

    QStringList plugins;
    const QMetaEnum vocabulary = QMetaEnum::fromType<Constants::Plugins::_Plugins>();
    for (int i = 0; i < vocabulary.keyCount(); ++i)
        plugins << QString::fromLatin1(vocabulary.key(i));
    QStringList sortedNames = names;
    sortedNames.sort();
    plugins.sort();
    QCOMPARE(sortedNames, plugins);
    QStringList operationKeys = operations.keys();
    operationKeys.sort();
    QCOMPARE(operationKeys, plugins);

    // Every published operation is a plugin's, but those the dispatcher answers itself.
    const QStringList dispatcherOwn{"initialize", "finalize", "initializePlugin", "getMountedDevices",
                                    "openApplicationSettings", "openUrlPlatformDef", "exitApplication",
                                    "stateChanged", "onWindowClose", "getOpenFileName", "getSaveFileName"};
    QStringList inLists;
    for (const QVariant &list : operations)
        inLists << list.toStringList();
    QStringList published;
    const QMetaObject &bridge = DesktopBridge::staticMetaObject;
    for (int i = bridge.methodOffset(); i < bridge.methodCount(); ++i) {
        const QMetaMethod method = bridge.method(i);
        const QString name = QString::fromLatin1(method.name());
        if (method.methodType() == QMetaMethod::Method && method.access() == QMetaMethod::Public
            && !dispatcherOwn.contains(name))
            published << name;
    }
    inLists.sort();
    published.sort();
    QCOMPARE(inLists, published);
}

QTEST_GUILESS_MAIN(tst_DemoScripts)
#include "tst_demoscripts.moc"
