// Time from process start to the first script of the page running: the program on its zivcab
// archive against a minimal QtWebEngine program loading the same page from disk. Each program has
// HOME, TMPDIR and XDG folders of its own for the whole benchmark. Its first start (empty web
// profile and QML cache, as after installation) is reported on its own; the measured starts that
// follow are the usual ones, with the folders the earlier starts left. The two programs alternate,
// and the medians are compared.
//   bench_startup [ROUNDS]   (default 7)
#include "support/isolatedfolders.h"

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

const QRegularExpression firstScript(QStringLiteral("first-script (\\d+)"));

QProcessEnvironment runEnvironment(const QTemporaryDir &dir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    isolateUserFolders(dir.path(), environment);
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("js.info=true"));
    return environment;
}

// Runs `program` until `output()` shows the page's first script; returns the milliseconds from
// just before the start to the time the script read, or -1.
template<typename Output>
qint64 timeToFirstScript(QProcess &process, Output output)
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    process.start();
    QElapsedTimer timer;
    timer.start();
    qint64 result = -1;
    while (timer.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(10);
        const auto match = firstScript.match(output());
        if (match.hasMatch()) {
            result = match.captured(1).toLongLong() - before;
            break;
        }
    }
    process.kill();
    process.waitForFinished(10000);
    return result;
}

qint64 runShell(const QTemporaryDir &dir, const QString &binDir)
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
    return timeToFirstScript(process, [&log] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    });
}

qint64 runMinimal(const QTemporaryDir &dir, const QString &binDir)
{
    QProcess process;
    process.setProcessEnvironment(runEnvironment(dir));
    process.setProgram(binDir + QStringLiteral("/bench_minimal_webengine"));
    process.setArguments({QUrl::fromLocalFile(QStringLiteral(STARTUP_PAGE)).toString()});
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    QString seen;
    return timeToFirstScript(process, [&process, &seen] {
        seen += QString::fromUtf8(process.readAllStandardError());
        return seen;
    });
}

double median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : double(values.at(values.size() / 2));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int rounds = qMax(1, QCoreApplication::arguments().value(1, QStringLiteral("7")).toInt());
    const QString binDir = QCoreApplication::applicationDirPath();
    QTextStream out(stdout);

    QTemporaryDir shellDir;
    QTemporaryDir minimalDir;
    const qint64 firstShell = runShell(shellDir, binDir);
    const qint64 firstMinimal = runMinimal(minimalDir, binDir);
    out << QStringLiteral("first start: program %1 ms, minimal %2 ms\n").arg(firstShell).arg(firstMinimal);

    QList<qint64> shell;
    QList<qint64> minimal;
    for (int round = 0; round < rounds; ++round) {
        const qint64 s = runShell(shellDir, binDir);
        const qint64 m = runMinimal(minimalDir, binDir);
        out << QStringLiteral("round %1: program %2 ms, minimal %3 ms\n").arg(round + 1).arg(s).arg(m);
        out.flush();
        if (s < 0 || m < 0) {
            QTextStream(stderr) << "bench_startup: a page did not report its first script\n";
            return 1;
        }
        shell << s;
        minimal << m;
    }
    const double s = median(shell);
    const double m = median(minimal);
    out << QStringLiteral("Start to first script, median of %1 runs\n").arg(rounds);
    out << QStringLiteral("  program on its zivcab archive   %1 ms\n").arg(s, 7, 'f', 0);
    out << QStringLiteral("  minimal QtWebEngine, from disk  %1 ms\n").arg(m, 7, 'f', 0);
    out << QStringLiteral("ratio program / minimal  %1x (target at most 1.2x)\n").arg(s / m, 0, 'f', 2);
    out << QStringLiteral("first start ratio        %1x (empty profile and QML cache)\n")
               .arg(double(firstShell) / double(firstMinimal), 0, 'f', 2);
    return 0;
}
