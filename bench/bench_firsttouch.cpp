// Fresh processes, one after another, as a person meets them: a picture's first write to fresh
// memory with 4 KB pages and with 2 MB pages asked for (MADV_HUGEPAGE), and the loader reading a
// 400-megapixel 24-bit BMP, beside the fresh-process floor of writing that much fresh memory
// once. The loader writes its pictures on 4 KB pages: this measures why.
//   bench_firsttouch [rounds]      (default 5; the BMP, 1.2 GB, is written to the temporary
//                                   folder or INKCALC_BENCH_DIR and removed at the end)

#include "benchutil.h"
#include "picturefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int Side = 20000; // 400 megapixels
// 20000 x 20000 x 3 = 1,200,000,000 bytes; the cast makes the product 64-bit, so a larger Side
// does not overflow int.
constexpr qint64 PictureBytes = qint64(Side) * Side * 3;

#ifndef MADV_POPULATE_WRITE
// The Linux value, for system headers that do not define the name yet.
#define MADV_POPULATE_WRITE 23
#endif

// Small gives the kernel no advice, so it gets the system's default page policy; Populated has the
// pages made before the write.
enum class Pages { Small, Huge, Populated };

// Returns milliseconds from before the mapping to the end of the write, or -1 when the mapping
// fails.
double WriteFresh(Pages pages)
{
    QElapsedTimer timer;
    timer.start();
    void *memory = ::mmap(nullptr, size_t(PictureBytes), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return -1;
    // This is only a request and its result is not looked at: if the kernel declines, the write
    // below still runs on ordinary pages.
    if (pages == Pages::Huge)
        ::madvise(memory, size_t(PictureBytes), MADV_HUGEPAGE);
    if (pages == Pages::Populated)
        ::madvise(memory, size_t(PictureBytes), MADV_POPULATE_WRITE);
    // Anonymous pages get their memory at the first write, so this pays for the page faults not
    // already paid above.
    std::memset(memory, 0x5A, size_t(PictureBytes));
    // Taken before munmap, so giving the memory back is not counted.
    const double ms = timer.nsecsElapsed() / 1e6;
    ::munmap(memory, size_t(PictureBytes));
    return ms;
}

double Load(const QString &file)
{
    QElapsedTimer timer;
    timer.start();
    const QImage picture = ReadPictureFile(file);
    // The clock is read while the picture still exists, so freeing it is not counted; a null
    // picture gives -1.
    return picture.isNull() ? -1 : timer.nsecsElapsed() / 1e6;
}

// Writes an uncompressed BMP row by row, holding one row in memory. Rows carry no padding: BMP
// wants a multiple of 4 bytes, and 3 x 20000 = 60000 is one. A new Side must keep that.
bool WriteBmp(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // 14 bytes of file header and 40 of picture header; fields not set below stay zero, which for
    // the compression field means none.
    QByteArray head(54, '\0');
    head[0] = 'B';
    head[1] = 'M';
    qToLittleEndian<quint32>(quint32(54 + PictureBytes), head.data() + 2);
    qToLittleEndian<quint32>(54, head.data() + 10);
    qToLittleEndian<quint32>(40, head.data() + 14);
    qToLittleEndian<qint32>(Side, head.data() + 18);
    qToLittleEndian<qint32>(Side, head.data() + 22);
    qToLittleEndian<quint16>(1, head.data() + 26);
    qToLittleEndian<quint16>(24, head.data() + 28);
    file.write(head);
    QByteArray row(3 * Side, '\0');
    for (int y = 0; y < Side; ++y) {
        for (int x = 0; x < 3 * Side; ++x)
            row[x] = char((x * 7 + y * 3) & 0xFF);
        if (file.write(row) != row.size())
            return false;
    }
    return true;
}

// Takes its own copy to sort, so the figures print from fastest to slowest. The list must not be
// empty; for an even count the median is the upper middle one, the third of four.
void Summary(const char *what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-36s", what);
    for (const double m : ms)
        std::printf(" %7.0f", m);
    std::printf("   median %.0f ms\n", ms[ms.size() / 2]);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // The program starts itself again with "child" for each figure; such a run does one
    // measurement, prints it and exits.
    if (arguments.value(1) == QLatin1String("child")) {
        const QString what = arguments.value(2);
        const double ms = what == QLatin1String("small") ? WriteFresh(Pages::Small)
            : what == QLatin1String("huge")              ? WriteFresh(Pages::Huge)
            : what == QLatin1String("populated")         ? WriteFresh(Pages::Populated)
                                                         : Load(arguments.value(3));
        std::printf("%.1f\n", ms);
        return ms < 0 ? 1 : 0;
    }
    // Zero, a negative number or text that is not a number gives one round, which keeps the lists
    // for Summary filled.
    const int rounds = std::max(1, arguments.value(1, QStringLiteral("5")).toInt());
    const QString bmp = bench::Dir() + QStringLiteral("/inkcalc-firsttouch.bmp");
    if (!WriteBmp(bmp)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(bmp));
        return 1;
    }
    std::vector<double> small, huge, populated, load;
    const auto child = [&](const QStringList &args) {
        QProcess process;
        process.start(QCoreApplication::applicationFilePath(),
                      QStringList {QStringLiteral("child")} + args);
        // -1 waits without a limit; the default of 30 seconds could cut off a slow load.
        process.waitForFinished(-1);
        return process.readAllStandardOutput().trimmed().toDouble();
    };
    // The four kinds take turns within a round, so a slow spell of the machine does not fall on
    // one kind alone.
    for (int round = 0; round < rounds; ++round) {
        small.push_back(child({QStringLiteral("small")}));
        huge.push_back(child({QStringLiteral("huge")}));
        populated.push_back(child({QStringLiteral("populated")}));
        load.push_back(child({QStringLiteral("load"), bmp}));
    }
    QFile::remove(bmp);
    std::printf("fresh processes, %d rounds, each figure one process (ms):\n", rounds);
    Summary("write 1.2 GB once, 4 KB pages", small);
    Summary("write 1.2 GB once, 2 MB pages asked", huge);
    Summary("write 1.2 GB once, pages made first", populated);
    Summary("load a 400-megapixel 24-bit BMP", load);
    return 0;
}
