#pragma once

#include "bridge/iresponse.h"
#include "bridge/task.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>
#include <QtTest>

// The one answer of a plugin operation's task.
struct TaskAnswer
{
    QString name;      // the response's callback name
    QVariantMap data;  // its map
    int kind = -1;     // 0 resolved, 1 rejected; -1: no single answer, or the task still ran afterwards
    bool withinRun = false; // answered before run() returned (a plain task that ends at its start)
};

// Runs a plugin's task as the dispatcher does (the handlers first, then the runner) and waits on
// the event loop for its ending answer.
class TaskHarness : public Task::CRunner
{
public:
    TaskAnswer call(const QSharedPointer<Task::ITask> &task, int timeoutMs = 60000)
    {
        TaskAnswer answer;
        int answers = 0;
        auto *plain = qobject_cast<Task::CTask *>(task.data());
        const auto handler = [&](int kind) {
            return [&, kind](QSharedPointer<IResponse> response) {
                ++answers;
                answer.name = response->functionName;
                answer.data = response->toVariantMap();
                answer.kind = kind;
            };
        };
        QObject::connect(plain, &Task::CTask::onResolved, plain, handler(0), Qt::DirectConnection);
        QObject::connect(plain, &Task::CTask::onRejected, plain, handler(1), Qt::DirectConnection);
        run(task);
        answer.withinRun = answers > 0;
        if (!QTest::qWaitFor([&] { return answers > 0; }, timeoutMs) || answers != 1 || runningCount() != 0)
            answer.kind = -1;
        return answer;
    }
};
