// Every script of the bundled demo web application must at least compile: a syntax error takes a
// whole section (or the whole demo) off the page without anything but a console line to show it.
#include <QDirIterator>
#include <QFile>
#include <QJSEngine>
#include <QtTest>

class tst_DemoScripts : public QObject
{
    Q_OBJECT
private slots:
    void compiles_data();
    void compiles();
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

QTEST_GUILESS_MAIN(tst_DemoScripts)
#include "tst_demoscripts.moc"
