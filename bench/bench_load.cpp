// Loading and measuring a 400-megapixel layer: the time QImageReader takes to read the BMP, the
// time of the coverage scan on the picture as loaded, and the peak memory of the process.
// The BMP files are written once into the temporary folder (INKCALC_BENCH_DIR to choose another)
// and removed at the end. 20000 x 20000 pixels: 400 MB at 8 bits, 1.2 GB at 24 bits.

#include "coverage.h"
#include "picturefile.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <sys/resource.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int Side = 20000;

double PeakMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

void Put16(QByteArray &bytes, quint16 value)
{
    char raw[2];
    qToLittleEndian(value, raw);
    bytes.append(raw, 2);
}

void Put32(QByteArray &bytes, quint32 value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

QString BenchDir()
{
    const QByteArray chosen = qgetenv("INKCALC_BENCH_DIR");
    return chosen.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(chosen);
}

QString LayerPath(int bitCount)
{
    return QDir(BenchDir()).filePath(QStringLiteral("inkcalc-bench-%1bit.bmp").arg(bitCount));
}

// A layer with shapes of every channel: bands of colour over a white ground.
QString WriteLayer(int bitCount)
{
    const QString path = LayerPath(bitCount);
    const qint64 rowBytes = (qint64(Side) * bitCount + 31) / 32 * 4;
    const int paletteSize = bitCount == 8 ? 256 : 0;
    const quint32 pixelsAt = 14 + 40 + paletteSize * 4;
    if (QFile(path).size() == pixelsAt + rowBytes * Side)
        return path;

    QByteArray head("BM");
    Put32(head, quint32(pixelsAt + rowBytes * Side));
    Put32(head, 0);
    Put32(head, pixelsAt);
    Put32(head, 40);
    Put32(head, Side);
    Put32(head, Side);
    Put16(head, 1);
    Put16(head, quint16(bitCount));
    Put32(head, 0);
    Put32(head, quint32(rowBytes * Side));
    Put32(head, 2835);
    Put32(head, 2835);
    Put32(head, quint32(paletteSize));
    Put32(head, 0);
    for (int i = 0; i < paletteSize; ++i) { // blue, green, red, unused; entry 0 is white
        head.append(char(i == 0 ? 255 : 255 - i));
        head.append(char(i == 0 ? 255 : (i * 7) % 256));
        head.append(char(i == 0 ? 255 : i));
        head.append(char(0));
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(head) != head.size())
        qFatal("cannot write %s", qPrintable(path));
    QByteArray row(rowBytes, '\0');
    for (int y = 0; y < Side; ++y) {
        for (int x = 0; x < Side; ++x) {
            const bool ground = ((x / 97) + (y / 89)) % 3 == 0;
            const int value = ground ? 0 : (x / 13 + y / 17) % 256;
            if (bitCount == 8) {
                row[x] = char(value);
            } else {
                row[3 * x] = char(ground ? 255 : value);
                row[3 * x + 1] = char(ground ? 255 : (value * 5) % 256);
                row[3 * x + 2] = char(ground ? 255 : 255 - value);
            }
        }
        if (file.write(row) != row.size())
            qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

void BM_Load(benchmark::State &state)
{
    const QString path = WriteLayer(int(state.range(0)));
    const double fileMegabytes = double(QFile(path).size()) / (1024 * 1024);
    for (auto _ : state) {
        QImage picture = ReadPictureFile(path);
        benchmark::DoNotOptimize(picture.constBits());
    }
    state.counters["file_MB"] = fileMegabytes;
    state.counters["peak_MB"] = PeakMegabytes();
    state.counters["Mpx/s"] = benchmark::Counter(double(Side) * Side * 1e-6 * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

void BM_Scan(benchmark::State &state)
{
    const QImage picture = ReadPictureFile(WriteLayer(int(state.range(0))));
    const QString channel
        = state.range(1) == 0 ? QStringLiteral("BACKGROUND") : QStringLiteral("CYAN");
    double coverage = 0;
    for (auto _ : state) {
        coverage = MeasureCoverage(channel, picture,
                                   [](int position) { benchmark::DoNotOptimize(position); });
    }
    state.SetLabel(QStringLiteral("%1 coverage %2").arg(channel).arg(coverage).toStdString());
    state.counters["peak_MB"] = PeakMegabytes();
    state.counters["Mpx/s"] = benchmark::Counter(double(Side) * Side * 1e-6 * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_Load)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scan)
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({24, 0})
    ->Args({24, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("peak resident memory: %.0f MB\n", PeakMegabytes());
    if (qEnvironmentVariableIsEmpty("INKCALC_BENCH_KEEP")) {
        QFile::remove(LayerPath(8));
        QFile::remove(LayerPath(24));
    }
    return 0;
}
