// Generates a 100-page PDF through the PDF plugin's task, as the dispatcher runs it (on the main
// thread, inside start), and reports the time, the pages written and the peak memory of the call.
//
//   bench_pdf [runs]     runs the measurement in `runs` fresh processes (default 7) and prints each
//                        run and the median, minimum and maximum
//   bench_pdf --one      one measurement in this process (used by the runs above)
//
// Each run is a process of its own so that its peak resident memory belongs to that run alone.
// While the call runs the event loop is blocked: the window does not repaint or take input, so the
// call's time is the time the window is blocked, reported per page.
#include "bridge/task.h"
#include "pdf/cpdf.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVector>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

namespace {

constexpr int pageCount = 100;

// Kernel's peak resident set of this process, KiB.
long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Current resident set of this process, KiB.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+)"));
    return rss.match(QString::fromLatin1(status.readAll())).captured(1).toLong();
}

// One section per page: a heading, three paragraphs and a small table, then a page break.
QString hundredPageBody()
{
    const QString paragraph = QStringLiteral(
        "<p>The shipment left the northern depot on schedule and reached the regional hub after two "
        "stops. Every parcel was scanned on arrival, weighed again and matched against the manifest; "
        "the differences are listed below with the reason given by the driver and the clerk who "
        "signed for the load. Parcels that could not be matched stay at the hub until the sender "
        "confirms their contents.</p>");
    QString body;
    for (int page = 1; page <= pageCount; ++page) {
        const QString breakStyle = page < pageCount ? QStringLiteral(" style=\"page-break-after: always\"") : QString();
        body += QStringLiteral("<div%1><h2>Delivery report %2</h2>").arg(breakStyle).arg(page);
        body += paragraph + paragraph + paragraph;
        body += QStringLiteral("<table border=\"1\" cellpadding=\"4\"><tr><th>Parcel</th><th>Weight</th><th>Status</th></tr>");
        for (int row = 1; row <= 5; ++row)
            body += QStringLiteral("<tr><td>P-%1-%2</td><td>%3 kg</td><td>delivered</td></tr>").arg(page).arg(row).arg(row * 1.5);
        body += QStringLiteral("</table></div>");
    }
    return body;
}

int pagesIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Page objects ("/Type /Page" and a line end), not the page tree ("/Type /Pages").
    const QByteArray content = file.readAll();
    const QByteArray marker("/Type /Page\n");
    int pages = 0;
    for (int at = content.indexOf(marker); at >= 0; at = content.indexOf(marker, at + marker.size()))
        ++pages;
    return pages;
}

int measureOnce()
{
    const QString body = hundredPageBody();
    CPdf pdf;
    QSharedPointer<IResponse> answer;
    const QSharedPointer<Task::ITask> task = pdf.generate(body, QStringLiteral("bench-100-pages.pdf"));
    auto *ctask = qobject_cast<Task::CTask *>(task.data());
    QObject::connect(ctask, &Task::CTask::onResolved, ctask, [&answer](QSharedPointer<IResponse> r) { answer = r; });

    const long residentBefore = residentKiB();
    QElapsedTimer timer;
    timer.start();
    task->start();
    const qint64 elapsedUs = timer.nsecsElapsed() / 1000;
    if (!answer)
        return 1;
    const QString path = CPdf::outputPath(QStringLiteral("bench-100-pages.pdf"));
    std::printf("%lld %d %ld %ld %lld\n", static_cast<long long>(elapsedUs), pagesIn(path), peakKiB(),
                residentBefore, static_cast<long long>(QFile(path).size()));
    return 0;
}

template<typename T>
T median(QVector<T> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

int measureRuns(int runs)
{
    QTemporaryDir temp;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temp.path());
    QVector<double> msPerCall, msPerPage, peakGrowthMiB, peakMiB;
    std::printf("run  call ms  pages  ms/page  peak MiB  peak - before MiB  file KiB\n");
    for (int run = 1; run <= runs; ++run) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--one"), QStringLiteral("-platform"),
                                                               QGuiApplication::platformName()});
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            std::fprintf(stderr, "run %d failed: %s\n", run, child.readAllStandardError().constData());
            return 1;
        }
        const QStringList fields = QString::fromLatin1(child.readAllStandardOutput()).split(QLatin1Char(' '));
        const double ms = fields.at(0).toDouble() / 1000;
        const int pages = fields.at(1).toInt();
        const double peak = fields.at(2).toDouble() / 1024;
        const double before = fields.at(3).toDouble() / 1024;
        msPerCall << ms;
        msPerPage << ms / pages;
        peakMiB << peak;
        peakGrowthMiB << peak - before;
        std::printf("%3d  %7.0f  %5d  %7.2f  %8.1f  %17.1f  %8.0f\n", run, ms, pages, ms / pages, peak,
                    peak - before, fields.at(4).toDouble() / 1024);
    }
    const auto summary = [](const char *name, const QVector<double> &values) {
        std::printf("%-18s median %.2f  min %.2f  max %.2f\n", name, median(values),
                    *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()));
    };
    summary("call ms", msPerCall);
    summary("blocked ms/page", msPerPage);
    summary("peak MiB", peakMiB);
    summary("peak growth MiB", peakGrowthMiB);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.contains(QStringLiteral("--one")))
        return measureOnce();
    const int runs = arguments.size() > 1 ? std::max(1, arguments.at(1).toInt()) : 7;
    return measureRuns(runs);
}
