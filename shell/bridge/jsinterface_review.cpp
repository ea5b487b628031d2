// The review plugin's operation in the dispatcher (not published by the bridge), and its seam.
#include "bridge/jsinterface.h"

#include "review/creview.h"

void JSInterface::createReview(ArchiveAccessManager *)
{
    review = QSharedPointer<CReview>::create();
}

void JSInterface::releaseReview()
{
    review.reset();
}

void JSInterface::requestReview(QString uuid)
{
    runAnswered(review->request(), uuid, AnswerResolved);
}
