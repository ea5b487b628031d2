// A future task's round trip inside the process, without the web engine: the task made, run by a
// runner, its work (returning a ready response) on Qt's global thread pool, and the time until its
// `onResolved` reaches the main thread, waited for in the main thread's event loop as the bridge
// does. Two arms take turns in blocks:
//  - "posted": the task of makeFutureTask, whose work posts one call back to the main thread;
//  - "watched": a future started with QtConcurrent::run and followed by the task's QFutureWatcher.
// A third arm, "plain", is the same made and answered as a plain task inside `run`, for scale.
//
//     bench_bridge_tasks [rounds] [calls per arm and round]      (defaults 7 and 20000)
#include "bridge/iresponse.h"
#include "bridge/task.h"

#include "benchstats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTextStream>
#include <QtConcurrent>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace {

using Response = QSharedPointer<IResponse>;

Response ready()
{
    auto response = Response::create();
    response->functionName = QStringLiteral("applicationInfoDone");
    return response;
}

class Runner : public Task::CRunner
{
};

// Runs one task through the runner and waits in the event loop until it resolves.
void roundTrip(Runner &runner, QEventLoop &loop, const QSharedPointer<Task::CTask> &task)
{
    bool answered = false;
    QObject::connect(task.data(), &Task::CTask::onResolved, task.data(),
                     [&](const Response &) {
                         answered = true;
                         loop.quit();
                     },
                     Qt::DirectConnection);
    runner.run(task);
    if (!answered)
        loop.exec();
}

using Arm = std::function<QSharedPointer<Task::CTask>()>;

const std::vector<std::pair<const char *, Arm>> &arms()
{
    static const std::vector<std::pair<const char *, Arm>> list{
        {"posted", [] { return QSharedPointer<Task::CTask>(Task::makeFutureTask(QStringLiteral("fail"), ready)); }},
        {"watched",
         [] {
             return QSharedPointer<Task::CTask>(
                 QSharedPointer<Task::CFutureTask>::create(QtConcurrent::run(ready), QStringLiteral("fail")));
         }},
        {"plain", [] { return Task::makeStartedTask(ready); }},
    };
    return list;
}

using BenchStats::median;

using BenchStats::loadAverage;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int rounds = arguments.size() > 1 ? arguments.at(1).toInt() : 7;
    const int calls = arguments.size() > 2 ? arguments.at(2).toInt() : 20000;
    constexpr int block = 100;
    Runner runner;
    QEventLoop loop;

    std::map<std::string, std::vector<double>> perCall;
    for (int warm = 0; warm < 1000; ++warm) {
        for (const auto &arm : arms())
            roundTrip(runner, loop, arm.second());
    }
    const QString loadBefore = loadAverage();
    for (int round = 0; round < rounds; ++round) {
        std::map<std::string, qint64> nanoseconds;
        for (int done = 0; done < calls; done += block) {
            for (const auto &arm : arms()) {
                QElapsedTimer timer;
                timer.start();
                for (int i = 0; i < block; ++i)
                    roundTrip(runner, loop, arm.second());
                nanoseconds[arm.first] += timer.nsecsElapsed();
            }
        }
        for (const auto &[name, ns] : nanoseconds)
            perCall[name].push_back(ns / 1000.0 / calls);
    }

    QTextStream out(stdout);
    out << "Future task round trip in the process (" << rounds << " rounds of " << calls
        << " calls per arm, in turns of " << block << "), load average before " << loadBefore << ", after "
        << loadAverage() << "\n";
    for (const auto &arm : arms()) {
        const std::vector<double> &values = perCall[arm.first];
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        out << QStringLiteral("  %1 %2 us per call (%3 to %4)\n")
                   .arg(QLatin1String(arm.first), -8)
                   .arg(median(values), 7, 'f', 2)
                   .arg(*low, 0, 'f', 2)
                   .arg(*high, 0, 'f', 2);
    }
    return 0;
}
