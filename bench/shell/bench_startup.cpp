// Time from the start of the process to the page's first bridge answer: the program on a one-page
// zivcab archive against a minimal QtWebEngine program (a QML window with a web view and a
// QWebChannel echo object under the bridge's name) loading the same page from disk. The page calls
// `initialize` as soon as its channel is up and logs the time the answer arrives (and, for the
// record, the time its first script ran).
//
// Each program has HOME, TMPDIR and XDG folders of its own for the whole benchmark. Its first
// start (empty web profile and QML cache, as after installation) is reported on its own; the
// measured starts that follow are the usual ones. The two programs alternate, each round swapping
// which goes first, so both see the same machine load; medians, spreads and the load are printed.
//   bench_startup [ROUNDS]   (default 9)
#include "support/isolatedfolders.h"

#include "benchstats.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

#include <algorithm>

namespace {

const QRegularExpression firstAnswer(QStringLiteral("first-answer (\\d+)"));
const QRegularExpression firstScript(QStringLiteral("first-script (\\d+)"));

// One start: milliseconds from just before the process started to the page's first script and to
// its first bridge answer; -1 when the page did not get there.
struct Start
{
    qint64 script = -1;
    qint64 answer = -1;
};

QProcessEnvironment runEnvironment(const QTemporaryDir &dir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    isolateUserFolders(dir.path(), environment);
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("js.info=true"));
    return environment;
}

// Runs `process` until `output()` shows the page's first answer.
template<typename Output>
Start timeStart(QProcess &process, Output output)
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    process.start();
    QElapsedTimer timer;
    timer.start();
    Start result;
    while (timer.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(5);
        const QString text = output();
        const auto answer = firstAnswer.match(text);
        if (answer.hasMatch()) {
            result.answer = answer.captured(1).toLongLong() - before;
            const auto script = firstScript.match(text);
            result.script = script.hasMatch() ? script.captured(1).toLongLong() - before : -1;
            break;
        }
    }
    process.kill();
    process.waitForFinished(10000);
    return result;
}

Start runShell(const QTemporaryDir &dir, const QString &binDir)
{
    const QString bin = dir.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    QFile::remove(bin + QStringLiteral("/corvane-xnb"));
    QFile::copy(binDir + QStringLiteral("/corvane-xnb"), bin + QStringLiteral("/corvane-xnb"));
    QFile::remove(bin + QStringLiteral("/" XNB_ZIVCAB_SONAME));
    QFile::copy(QStringLiteral(XNB_ZIVCAB_LIBRARY), bin + QStringLiteral("/" XNB_ZIVCAB_SONAME));
    QFile::remove(bin + QStringLiteral("/data.bin"));
    QFile::copy(QStringLiteral(STARTUP_ARCHIVE), bin + QStringLiteral("/data.bin"));
    QFile config(bin + QStringLiteral("/zivshell.config"));
    config.open(QIODevice::WriteOnly);
    config.write("[wrapper]\narchiveManager=zivcab\nencrypted=false\n");
    config.close();

    QProcess process;
    process.setProcessEnvironment(runEnvironment(dir));
    process.setProgram(bin + QStringLiteral("/corvane-xnb"));
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The log grows across starts; only this start's lines count.
    const QString log = dir.filePath(QStringLiteral("data/Ostrevin/Corvane XNB/appLogs.txt"));
    QFile::remove(log);
    return timeStart(process, [&log] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    });
}

Start runMinimal(const QTemporaryDir &dir, const QString &binDir)
{
    QProcess process;
    process.setProcessEnvironment(runEnvironment(dir));
    process.setProgram(binDir + QStringLiteral("/bench_minimal_webengine"));
    process.setArguments({QUrl::fromLocalFile(QStringLiteral(STARTUP_PAGE)).toString()});
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    QString seen;
    return timeStart(process, [&process, &seen] {
        seen += QString::fromUtf8(process.readAllStandardError());
        return seen;
    });
}

struct Spread
{
    double median = 0;
    double min = 0;
    double max = 0;
};

Spread spreadOf(QList<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.isEmpty())
        return {};
    const int n = values.size();
    const double median = n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
    return {median, values.first(), values.last()};
}

QString describe(const Spread &spread, const char *unit, int precision)
{
    return QStringLiteral("%1%4 (%2 to %3)")
        .arg(spread.median, 0, 'f', precision)
        .arg(spread.min, 0, 'f', precision)
        .arg(spread.max, 0, 'f', precision)
        .arg(QLatin1String(unit));
}

using BenchStats::loadAverage;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int rounds = qMax(1, QCoreApplication::arguments().value(1, QStringLiteral("9")).toInt());
    const QString binDir = QCoreApplication::applicationDirPath();
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QString loadBefore = loadAverage();

    QTemporaryDir shellDir;
    QTemporaryDir minimalDir;
    const Start firstShell = runShell(shellDir, binDir);
    const Start firstMinimal = runMinimal(minimalDir, binDir);
    out << QStringLiteral("first start (empty profile and QML cache): program %1 ms, minimal %2 ms, ratio %3x\n")
               .arg(firstShell.answer)
               .arg(firstMinimal.answer)
               .arg(double(firstShell.answer) / double(firstMinimal.answer), 0, 'f', 2);
    out.flush();

    QList<double> shellAnswer, minimalAnswer, shellScript, minimalScript, ratios;
    for (int round = 0; round < rounds; ++round) {
        Start s, m;
        if (round % 2 == 0) {
            s = runShell(shellDir, binDir);
            m = runMinimal(minimalDir, binDir);
        } else {
            m = runMinimal(minimalDir, binDir);
            s = runShell(shellDir, binDir);
        }
        out << QStringLiteral("round %1: first answer: program %2 ms, minimal %3 ms (first script %4 / %5 ms)\n")
                   .arg(round + 1)
                   .arg(s.answer)
                   .arg(m.answer)
                   .arg(s.script)
                   .arg(m.script);
        out.flush();
        if (s.answer < 0 || m.answer < 0) {
            err << "bench_startup: a page did not report its first bridge answer\n";
            return 1;
        }
        shellAnswer << double(s.answer);
        minimalAnswer << double(m.answer);
        shellScript << double(s.script);
        minimalScript << double(m.script);
        ratios << double(s.answer) / double(m.answer);
    }

    const Spread program = spreadOf(shellAnswer);
    const Spread minimal = spreadOf(minimalAnswer);
    out << QStringLiteral("Start of the process to the page's first bridge answer, %1 rounds (median, min to max)\n")
               .arg(rounds);
    out << QStringLiteral("  program on its zivcab archive             %1\n").arg(describe(program, " ms", 0));
    out << QStringLiteral("  minimal QML window, web view, echo object %1\n").arg(describe(minimal, " ms", 0));
    out << QStringLiteral("  first script: program %1, minimal %2\n")
               .arg(describe(spreadOf(shellScript), " ms", 0), describe(spreadOf(minimalScript), " ms", 0));
    out << QStringLiteral("  per-round ratio program / minimal         %1\n").arg(describe(spreadOf(ratios), "x", 2));
    out << QStringLiteral("  load average before %1, after %2\n").arg(loadBefore, loadAverage());
    out << QStringLiteral("ratio of the medians, program / minimal: %1x (target <= 1.10x)\n")
               .arg(program.median / minimal.median, 0, 'f', 2);
    return 0;
}
