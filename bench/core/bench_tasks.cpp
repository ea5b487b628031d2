// The cost that the task framework adds to every bridge call: make a plain task, let the plugin
// and the dispatcher connect their handlers, and run it; the plugin resolves it inside `started`,
// so the answer and the runner's clean-up happen inside `run`.
#include "bridge/task.h"

#include <QCoreApplication>
#include <QVector>

#include <chrono>

#include <benchmark/benchmark.h>

namespace {

QSharedPointer<IResponse> sharedResponse()
{
    static const auto response = [] {
        auto r = QSharedPointer<IResponse>::create();
        r->functionName = QStringLiteral("fsItemsInfoFinish");
        return r;
    }();
    return response;
}

// run() alone, on tasks made and connected beforehand in batches of 1000 (outside the timing).
// One iteration is one batch; the counter "ns_per_run" gives the time of one run().
void BM_RunResolvedInStarted(benchmark::State &state)
{
    constexpr int batch = 1000;
    Task::CRunner runner;
    const auto response = sharedResponse();
    int answers = 0;
    double timed = 0;
    QVector<QSharedPointer<Task::ITask>> tasks;
    tasks.reserve(batch);
    for (auto _ : state) {
        tasks.clear();
        for (int i = 0; i < batch; ++i) {
            auto task = QSharedPointer<Task::CTask>::create();
            Task::CTask *raw = task.data();
            QObject::connect(raw, &Task::CTask::started, raw, [raw, &response] { raw->resolve(response); },
                             Qt::DirectConnection);
            QObject::connect(raw, &Task::CTask::onResolved, raw, [&answers] { ++answers; }, Qt::DirectConnection);
            tasks.append(task);
        }
        const auto begin = std::chrono::steady_clock::now();
        for (const auto &task : qAsConst(tasks))
            runner.run(task);
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(end - begin).count();
        timed += seconds;
        state.SetIterationTime(seconds);
        tasks.clear(); // the dispatching calls end: the tasks are deleted here
    }
    state.counters["ns_per_run"] = timed * 1e9 / (double(state.iterations()) * batch);
    if (answers != int(state.iterations()) * batch)
        state.SkipWithError("a task was not answered");
    if (runner.runningCount() != 0)
        state.SkipWithError("the runner kept a task");
}
BENCHMARK(BM_RunResolvedInStarted)->UseManualTime();

// The whole bridge-side path of one call, task creation and both handlers included.
void BM_WholeCall(benchmark::State &state)
{
    Task::CRunner runner;
    const auto response = sharedResponse();
    int answers = 0;
    for (auto _ : state) {
        auto task = QSharedPointer<Task::CTask>::create();
        Task::CTask *raw = task.data();
        QObject::connect(raw, &Task::CTask::started, raw, [raw, &response] { raw->resolve(response); },
                         Qt::DirectConnection);
        QObject::connect(raw, &Task::CTask::onResolved, raw, [&answers](QSharedPointer<IResponse> r) {
            QVariantMap map = r->toVariantMap();
            map.insert(QStringLiteral("uuid"), QStringLiteral("call"));
            benchmark::DoNotOptimize(map);
            ++answers;
        }, Qt::DirectConnection);
        runner.run(task);
    }
    if (answers != int(state.iterations()))
        state.SkipWithError("a task was not answered");
}
BENCHMARK(BM_WholeCall);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
