/*
 * A review request is answered with a resolved response that has no data. initialize and finalize
 * return null tasks, so the plugin has nothing to set up or tear down.
 */
#include "review/creview.h"

#include "bridge/task.h"
#include "review/creviewresponses.h"

CReview::CReview() = default;

CReview::~CReview() = default;

QSharedPointer<Task::ITask> CReview::initialize()
{
    return {};
}

QSharedPointer<Task::ITask> CReview::finalize()
{
    return {};
}

QSharedPointer<Task::ITask> CReview::request()
{
    return Task::makeStartedTask(
        []() -> QSharedPointer<IResponse> { return QSharedPointer<IResponse>(new CReviewResolveResponse()); });
}
