// Cost of one log line through the application object's message handler, alone and with 8
// threads logging at once (they queue on one lock and one unbuffered file).
#include "app/shellapplication.h"
#include "support/isolatedfolders.h"

#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

Q_LOGGING_CATEGORY(logBench, "bench.logging")

static void BM_LogLine(benchmark::State &state)
{
    const QString text = QStringLiteral("Download of https://example.org/archive.zip finished after 1234 ms");
    for (auto _ : state)
        qCWarning(logBench) << text;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLine)->Threads(1)->Threads(8)->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    QTemporaryDir sandbox;
    isolateUserFolders(sandbox.path());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_MESSAGE_PATTERN");
    QCoreApplication::setApplicationName(QStringLiteral("Corvane XNB"));
    QCoreApplication::setOrganizationName(QStringLiteral("Ostrevin"));
    ShellApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
