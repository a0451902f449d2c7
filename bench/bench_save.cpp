// The price of writing a layer in place safely: a 300 MB layer (10000 × 10000, 24-bit) saved
// over a file of one link (a new file renamed over it, the usual way) and over a file of two
// links (written in place: the old content copied aside first, the first bytes written last),
// each synced to the disk. The difference is what the copy costs.
//   bench_save [rounds]      (default 3; the files go to the temporary folder or
//                             INKCALC_BENCH_DIR and are removed at the end)

#include "benchutil.h"
#include "picturefile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double TimedSave(const QString &file, const QImage &layer)
{
    QElapsedTimer timer;
    timer.start();
    WritePictureFile(file, layer);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QImage layer(10000, 10000, QImage::Format_BGR888);
    for (int y = 0; y < layer.height(); ++y) {
        uchar *row = layer.scanLine(y);
        for (int x = 0; x < 3 * layer.width(); ++x)
            row[x] = uchar((x ^ y) & 0xFF);
    }
    const QString dir = bench::Dir();
    const QString usual = QDir(dir).filePath(QStringLiteral("inkcalc-bench-save-usual.bmp"));
    const QString inPlace = QDir(dir).filePath(QStringLiteral("inkcalc-bench-save-linked.bmp"));
    const QString link = inPlace + QStringLiteral(".link");
    std::vector<double> usualTimes, inPlaceTimes;
    try {
        WritePictureFile(usual, layer);
        WritePictureFile(inPlace, layer);
        QFile::remove(link);
        if (::link(QFile::encodeName(inPlace).constData(), QFile::encodeName(link).constData())
            != 0) {
            std::fprintf(stderr, "cannot link %s\n", qPrintable(link));
            return 1;
        }
        for (int round = 0; round < rounds; ++round) {
            usualTimes.push_back(TimedSave(usual, layer));
            inPlaceTimes.push_back(TimedSave(inPlace, layer));
        }
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    for (const QString &file : {usual, inPlace, link})
        QFile::remove(file);
    const double usualMs = Median(usualTimes);
    const double inPlaceMs = Median(inPlaceTimes);
    std::printf("300 MB layer, median of %d, in %s:\n", rounds, qPrintable(dir));
    std::printf("  new file renamed over the old one   %8.0f ms\n", usualMs);
    std::printf("  written in place, old content kept  %8.0f ms  (+%.0f ms, %.2fx)\n", inPlaceMs,
                inPlaceMs - usualMs, inPlaceMs / usualMs);
    return 0;
}
