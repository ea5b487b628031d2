/*
 * Checks that ArchiveException keeps its numeric code and message when it is thrown, caught
 * through std::exception and copied. It also checks that raise() and clone() both hand out the
 * CustomBaseException type rather than the derived one. The last test throws from a QtConcurrent
 * task and expects the future to rethrow the exception on the waiting thread with the same fields.
 */
#include "bridge/exceptions.h"

#include <QtConcurrent>
#include <QtTest>

#include <memory>

class tst_Exceptions : public QObject
{
    Q_OBJECT

private slots:
    void carriesCodeAndMessage();
    void raisedAndClonedAreTheBaseType();
    void crossesTheThreadPool();
};

void tst_Exceptions::carriesCodeAndMessage()
{
    try {
        throw ArchiveException(-101, QStringLiteral("cannot read"));
    } catch (const std::exception &e) {
        // The handler sees only std::exception, so this cast proves the thrown object kept its
        // dynamic type; a null result stops the test at QVERIFY before any field is read.
        const auto *archive = dynamic_cast<const ArchiveException *>(&e);
        QVERIFY(archive);
        QCOMPARE(archive->code, -101);
        QCOMPARE(archive->message, QStringLiteral("cannot read"));
    }
    const ArchiveException original(3, QStringLiteral("x"));
    const ArchiveException copy(original);
    QCOMPARE(copy.code, 3);
    QCOMPARE(copy.message, QStringLiteral("x"));
}

void tst_Exceptions::raisedAndClonedAreTheBaseType()
{
    const ArchiveException original(-100, QStringLiteral("refused"));
    bool caughtAsArchive = false;
    bool caughtAsBase = false;
    try {
        // The derived clause is tried first, so landing in the base clause shows that raise()
        // threw an object whose dynamic type is the base.
        original.raise();
    } catch (const ArchiveException &) {
        caughtAsArchive = true;
    } catch (const CustomBaseException &e) {
        caughtAsBase = true;
        QCOMPARE(e.code, -100);
        QCOMPARE(e.message, QStringLiteral("refused"));
    }
    QVERIFY(!caughtAsArchive);
    QVERIFY(caughtAsBase);

    std::unique_ptr<CustomBaseException> cloned(original.clone());
    QVERIFY(!dynamic_cast<ArchiveException *>(cloned.get()));
    QCOMPARE(cloned->code, -100);
    QCOMPARE(cloned->message, QStringLiteral("refused"));
}

void tst_Exceptions::crossesTheThreadPool()
{
    // waitForFinished rethrows on this thread; QFAIL is reached only if no exception arrives.
    QFuture<int> future = QtConcurrent::run([]() -> int { throw ArchiveException(7, QStringLiteral("pool")); });
    try {
        future.waitForFinished();
        QFAIL("no exception");
    } catch (const CustomBaseException &e) {
        QCOMPARE(e.code, 7);
        QCOMPARE(e.message, QStringLiteral("pool"));
    }
}

QTEST_GUILESS_MAIN(tst_Exceptions)
#include "tst_exceptions.moc"
