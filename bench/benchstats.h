#pragma once

#include <QFile>
#include <QString>

#include <algorithm>
#include <vector>

// Figures every benchmark prints: the median of its rounds and the machine's load beside them.
namespace BenchStats {

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The load averages of the last 1, 5 and 15 minutes, as the kernel writes them.
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

} // namespace BenchStats
