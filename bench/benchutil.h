#pragma once

// What the benchmarks share: where their files go, the machine's threads, resident memory, and
// little-endian fields of the files they write.

#include "bmpbytes.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstring>
#include <thread>

namespace bench {

// The temporary folder, or INKCALC_BENCH_DIR where set.
inline QString Dir()
{
    const QByteArray chosen = qgetenv("INKCALC_BENCH_DIR");
    return chosen.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(chosen);
}

// The threads the loader uses.
inline int Threads()
{
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
}

// A field of /proc/self/status ("VmRSS:", "VmHWM:"), in megabytes.
inline double StatusMegabytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toDouble()
                / 1024.0;
    }
    return 0;
}

// Resets the kernel's high-water mark of resident memory; returns the memory in use now.
inline double ResetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return StatusMegabytes("VmRSS:");
}

// The highest resident memory since the last reset.
inline double PeakMegabytes()
{
    return StatusMegabytes("VmHWM:");
}

// Little-endian fields, as the tests write their files.
using bmp::Put16;
using bmp::Put32;

} // namespace bench
