// The program's end on its own, for tst_processend: the application object with the end installed
// as the program installs it, and one job on the thread pool that writes a file through WholeFile.
// Arguments: <job> <target> [<fifo>]. Jobs:
//   writer    writes the target without end (64 KiB at a time) until its writes fail
//   stuck     writes a little, then waits in a read of the FIFO that nobody ever writes
//   complete  writes 1 MiB, waits for the end to begin, then commits it
// Reports on standard output, one line each: "running" once the job has written, "job <outcome>"
// when it returns (from its own error path). A line "end <code>" on standard input asks for the end.
#include "app/processend.h"
#include "app/shellapplication.h"
#include "platform/wholefile.h"

#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QThreadPool>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

void report(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray runJob(const QString &job, const QString &target, const QString &fifo)
{
    WholeFile file(target);
    QString error;
    if (!file.open(QIODevice::WriteOnly, &error))
        return "not opened: " + error.toUtf8();
    const QByteArray chunk(64 * 1024, 'n');
    // A complete file is all written before the end is asked for.
    for (int i = job == QLatin1String("complete") ? 16 : 1; i > 0; --i) {
        if (file.write(chunk) != chunk.size())
            return "first writes failed";
    }
    report("running");
    if (job == QLatin1String("writer")) {
        for (;;) {
            if (file.write(chunk) != chunk.size())
                return "stopped: " + file.errorString().toUtf8();
        }
    }
    if (job == QLatin1String("stuck")) {
        // Outside the program's control: nobody ever opens the FIFO for writing.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_CLOEXEC);
        char byte;
        while (fd >= 0 && ::read(fd, &byte, 1) != 0) {
        }
        return "unstuck";
    }
    while (!ProcessEnd::hasBegun())
        QThread::msleep(5);
    return file.commit(&error) ? "committed" : "not committed: " + error.toUtf8();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("Corvane XNB"));
    QCoreApplication::setOrganizationName(QStringLiteral("Ostrevin"));
    ShellApplication app(argc, argv);
    ProcessEnd::install();
    if (argc < 3)
        return 2;
    const QString job = QString::fromLocal8Bit(argv[1]);
    const QString target = QString::fromLocal8Bit(argv[2]);
    const QString fifo = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();

    QThreadPool::globalInstance()->start([job, target, fifo] { report("job " + runJob(job, target, fifo)); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char line[64] = {};
        const ssize_t size = ::read(STDIN_FILENO, line, sizeof(line) - 1);
        if (size <= 0) {
            input.setEnabled(false);
            return;
        }
        const QByteArray text(line);
        if (text.startsWith("end "))
            ProcessEnd::request(text.mid(4).trimmed().toInt());
    });

    const int code = app.exec();
    ProcessEnd::settle(code);
    return code;
}
