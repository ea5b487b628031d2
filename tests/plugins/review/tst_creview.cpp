// The review plugin on its own: a request resolves when its task starts, with an empty answer.
#include "bridge/task.h"
#include "review/creview.h"
#include "review/creviewresponses.h"

#include <QSignalSpy>
#include <QtTest>

class tst_CReview : public QObject
{
    Q_OBJECT

private slots:
    void identityAndNoStartUpWork();
    void requestResolvesWhenStarted();
};

void tst_CReview::identityAndNoStartUpWork()
{
    CReview one;
    CReview two;
    QVERIFY(one.id() != two.id());
    QVERIFY(one.initialize().isNull());
    QVERIFY(one.finalize().isNull());
}

void tst_CReview::requestResolvesWhenStarted()
{
    // The resolved signal carries a QSharedPointer<IResponse>; registering that meta type is what
    // lets QSignalSpy store the argument and lets the later value() call pull it back out.
    IResponse::registerMetaType();
    CReview review;
    const QSharedPointer<Task::ITask> task = review.request();
    auto *ctask = qobject_cast<Task::CTask *>(task.data());
    QVERIFY(ctask);
    QSignalSpy resolved(ctask, &Task::CTask::onResolved);
    QSignalSpy rejected(ctask, &Task::CTask::onRejected);
    // Events are pumped before start() so that any queued work the request might schedule would
    // already have fired; the spy must still be empty.
    QCoreApplication::processEvents();
    QCOMPARE(resolved.size(), 0); // nothing before the start
    task->start();
    // No events run between start() and this check, so the answer is delivered synchronously from
    // inside start().
    QCOMPARE(resolved.size(), 1);
    QCOMPARE(rejected.size(), 0);
    const auto response = resolved.first().first().value<QSharedPointer<IResponse>>();
    QVERIFY(dynamic_cast<CReviewResolveResponse *>(response.data()));
    QCOMPARE(response->functionName, QStringLiteral("requestReviewDone"));
    QCOMPARE(response->responseKind, int(IResponse::Resolved));
    QCOMPARE(response->toVariantMap(), QVariantMap());
}

QTEST_GUILESS_MAIN(tst_CReview)
#include "tst_creview.moc"
