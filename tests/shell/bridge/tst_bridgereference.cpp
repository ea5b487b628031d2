// The reference of the page's calls (docs/bridge-reference.md) against the bridge's meta-object:
// every method the page can call has its heading there, written `name(arguments)` with the
// parameter names of the declaration, no heading names a method the bridge does not publish, and
// every callback name a page can receive is explained.
#include "app/constants.h"
#include "bridge/desktopbridge.h"

#include <QFile>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Reads the whole reference as UTF-8. A file that cannot be opened yields an empty string, which
// initTestCase reports.
QString reference()
{
    // The path comes from the XNB_BRIDGE_REFERENCE macro, which is defined outside this file.
    QFile file(QStringLiteral(XNB_BRIDGE_REFERENCE));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// "name" -> "name(argument, argument)" for every heading "### `name(…)`".
QMap<QString, QString> headings()
{
    // Key: the method name. Value: the full heading text between the backticks.
    QMap<QString, QString> found;
    // The multiline option lets ^ and $ match at each line's start and end. A heading must
    // therefore be alone on its line, and its arguments cannot contain ')'. Capture 1 is the whole
    // call and capture 2 the name.
    const QRegularExpression heading(QStringLiteral("^### `((\\w+)\\([^)]*\\))`$"), QRegularExpression::MultilineOption);
    auto it = heading.globalMatch(reference());
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // QMap::insert replaces an existing key, so when two headings share a name, the later one
        // in the file wins.
        found.insert(match.captured(2), match.captured(1));
    }
    return found;
}

// Uses the same filter as the contract test: public invokable methods and public slots declared by
// the bridge itself.
QList<QMetaMethod> publishedMethods()
{
    QList<QMetaMethod> methods;
    const QMetaObject &meta = DesktopBridge::staticMetaObject;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.access() == QMetaMethod::Public
            && (method.methodType() == QMetaMethod::Method || method.methodType() == QMetaMethod::Slot))
            methods << method;
    }
    return methods;
}

// Callback names the page never receives: answers of the dispatcher's unpublished operations and
// names the vocabulary holds without a sender.
const QStringList notForThePage{
    QStringLiteral("initializeError"), QStringLiteral("finalizeError"), QStringLiteral("onKeyReleased"),
    QStringLiteral("fileDownloadStart"), QStringLiteral("ajaxResponse"), QStringLiteral("ajaxError"),
    QStringLiteral("openVideoFinish"), QStringLiteral("audioRecordSettingsChanged"),
    QStringLiteral("permissionCheckStatusDone"), QStringLiteral("permissionCheckStatusFail"),
    QStringLiteral("permissionRequestAccessDone"), QStringLiteral("permissionRequestAccessFail"),
    QStringLiteral("requestReviewDone")};

} // namespace

// Compares the bridge's meta-object with the written reference in both directions, and checks that
// each callback name is explained.
class tst_BridgeReference : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyPublishedMethodIsDescribed_data();
    void everyPublishedMethodIsDescribed();
    void everyDescribedMethodIsPublished();
    void everyCallbackNameIsExplained_data();
    void everyCallbackNameIsExplained();
};

// Stops everything early if the reference is missing or empty. The message names the path.
void tst_BridgeReference::initTestCase()
{
    QVERIFY2(!reference().isEmpty(), XNB_BRIDGE_REFERENCE);
}

// Builds each expected heading from the declaration. For example, a method f declared with
// parameters a and b gives "f(a, b)": names only, separated by a comma and a space.
void tst_BridgeReference::everyPublishedMethodIsDescribed_data()
{
    QTest::addColumn<QString>("expected");
    for (const QMetaMethod &method : publishedMethods()) {
        QStringList names;
        for (const QByteArray &name : method.parameterNames())
            names << QString::fromLatin1(name);
        const QString signature = QStringLiteral("%1(%2)").arg(QString::fromLatin1(method.name()),
                                                               names.join(QStringLiteral(", ")));
        // Tagged by the full signature, so two overloads make two separate rows.
        QTest::newRow(method.methodSignature().constData()) << signature;
    }
}

// The headings are parsed again for every row.
void tst_BridgeReference::everyPublishedMethodIsDescribed()
{
    QFETCH(QString, expected);
    // The text before the first '(' is the method name used as the map key.
    const QString name = expected.section(QLatin1Char('('), 0, 0);
    const QMap<QString, QString> described = headings();
    QVERIFY2(described.contains(name), qPrintable(QStringLiteral("no heading ### `%1`").arg(expected)));
    // Compares the whole heading, so renaming a parameter in the declaration requires the same
    // rename in the reference.
    QCOMPARE(described.value(name), expected);
}

// Only names are compared here; the arguments are checked by everyPublishedMethodIsDescribed.
void tst_BridgeReference::everyDescribedMethodIsPublished()
{
    QStringList published;
    for (const QMetaMethod &method : publishedMethods())
        published << QString::fromLatin1(method.name());
    const QStringList described = headings().keys();
    for (const QString &name : described)
        QVERIFY2(published.contains(name), qPrintable(QStringLiteral("%1 is described but not published").arg(name)));
}

// Lists the callback names the page can receive.
void tst_BridgeReference::everyCallbackNameIsExplained_data()
{
    QTest::addColumn<QString>("name");
    // Reads the keys of the Q_ENUM callback vocabulary, one key per name, and skips those in
    // notForThePage.
    const QMetaEnum names = QMetaEnum::fromType<Constants::JSInvoke::_JSInvoke>();
    for (int i = 0; i < names.keyCount(); ++i) {
        if (!notForThePage.contains(QLatin1String(names.key(i))))
            QTest::newRow(names.key(i)) << QString::fromLatin1(names.key(i));
    }
    // applicationEvent is not in the enumeration and is added by hand.
    for (const QString &other : {QStringLiteral("applicationEvent")})
        QTest::newRow(qPrintable(other)) << other;
}

// The reference must contain the name inside double quotes somewhere; where it appears does not
// matter.
void tst_BridgeReference::everyCallbackNameIsExplained()
{
    QFETCH(QString, name);
    QVERIFY2(reference().contains(QLatin1Char('"') + name + QLatin1Char('"')), qPrintable(name));
}

// A console test application; it only reads a file and meta-objects.
QTEST_GUILESS_MAIN(tst_BridgeReference)
#include "tst_bridgereference.moc"
