#pragma once

// Running one arm of a zip benchmark as a process of its own: its wall time from fork to wait, its
// peak resident memory (ru_maxrss) and its exit status, with its standard output in a file.
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ChildRun {

struct Run
{
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

// Runs `arguments` (looked up in PATH) in `workingFolder` when given, its standard output into
// `output` when given (else /dev/null).
inline Run measure(const std::vector<QByteArray> &arguments, const QByteArray &output = {},
                   const QByteArray &workingFolder = {})
{
    std::vector<char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);

    QElapsedTimer timer;
    timer.start();
    const pid_t child = fork();
    if (child == 0) {
        const int fd = ::open(output.isEmpty() ? "/dev/null" : output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        ::close(fd);
        if (!workingFolder.isEmpty() && chdir(workingFolder.constData()) != 0)
            _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(child, &status, 0, &usage);
    Run run;
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.peakMiB = usage.ru_maxrss / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// "median (min to max)".
inline QString spread(std::vector<double> values, int precision)
{
    if (values.empty())
        return QStringLiteral("-");
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return QStringLiteral("%1 (%2 to %3)")
        .arg(median, 0, 'f', precision)
        .arg(values.front(), 0, 'f', precision)
        .arg(values.back(), 0, 'f', precision);
}

// A value of the child's /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
inline qint64 ownStatusKiB(const char *field)
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    qint64 value = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::atoll(line + length + 1);
            break;
        }
    }
    std::fclose(status);
    return value;
}

} // namespace ChildRun
