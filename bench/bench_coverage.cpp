// The coverage scan on 100-megapixel layers, beside a plain per-pixel QImage::pixel() scan in
// column order (how the scan reads when written plainly) and a plain sequential read of the same
// bytes (what memory can deliver).
#include "coverage.h"
#include "math1.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr int Side = 10000;

// Noise with white patches, generated once per format.
QImage MakeLayer(QImage::Format format)
{
    QImage picture(Side, Side, format);
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (int y = 0; y < Side; ++y) {
        uchar *row = picture.scanLine(y);
        for (qsizetype i = 0; i + 8 <= picture.bytesPerLine(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(row + i, &state, 8);
        }
        if ((y / 700) % 3 == 0)
            std::memset(row, 0xFF, picture.bytesPerLine() / 3);
    }
    if (format == QImage::Format_Indexed8) {
        QList<QRgb> palette;
        for (int i = 0; i < 256; ++i)
            palette.append(i == 255 ? 0xFFFFFFFFu : qRgb(i * 7 % 256, i * 13 % 256, i * 29 % 256));
        picture.setColorTable(palette);
    }
    return picture;
}

const QImage &Layer(QImage::Format format)
{
    if (format == QImage::Format_Indexed8) {
        static const QImage indexed = MakeLayer(format);
        return indexed;
    }
    static const QImage rgb32 = MakeLayer(QImage::Format_RGB32);
    return rgb32;
}

double MaxRssMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void SetCounters(benchmark::State &state, const QImage &picture, double rssBefore)
{
    const double pixels = double(picture.width()) * picture.height();
    state.counters["px"]
        = benchmark::Counter(pixels * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes"] = benchmark::Counter(
        double(picture.sizeInBytes()) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["pictureMB"] = double(picture.sizeInBytes()) / (1024 * 1024);
    state.counters["rssGrowthMB"] = MaxRssMegabytes() - rssBefore;
}

void Coverage(benchmark::State &state, QImage::Format format)
{
    const QImage &picture = Layer(format);
    const QString channel = ChannelNames[state.range(0)];
    state.SetLabel(channel.toStdString());
    const double rssBefore = MaxRssMegabytes();
    int lastPosition = -1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            MeasureCoverage(channel, picture, [&](int position) { lastPosition = position; }));
    }
    benchmark::DoNotOptimize(lastPosition);
    SetCounters(state, picture, rssBefore);
}

void CoverageRgb32(benchmark::State &state)
{
    Coverage(state, QImage::Format_RGB32);
}
void CoverageIndexed8(benchmark::State &state)
{
    Coverage(state, QImage::Format_Indexed8);
}

// A format read through conversion a tile at a time: 25 megapixels of premultiplied RGBA64.
void CoverageConverted(benchmark::State &state)
{
    static const QImage picture = Layer(QImage::Format_RGB32)
                                      .copy(0, 0, 5000, 5000)
                                      .convertToFormat(QImage::Format_RGBA64_Premultiplied);
    const double rssBefore = MaxRssMegabytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(MeasureCoverage(u"BLACK"_s, picture));
    SetCounters(state, picture, rssBefore);
}

// The black channel in bands of range(0) rows.
void BandRows(benchmark::State &state, QImage::Format format)
{
    const QImage &picture = Layer(format);
    const double rssBefore = MaxRssMegabytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(MeasureCoverageInBands(u"BLACK"_s, picture, int(state.range(0))));
    }
    SetCounters(state, picture, rssBefore);
}

void BandRowsRgb32(benchmark::State &state)
{
    BandRows(state, QImage::Format_RGB32);
}
void BandRowsIndexed8(benchmark::State &state)
{
    BandRows(state, QImage::Format_Indexed8);
}

// The scan's arithmetic alone: a 512 x 512 RGB32 picture stays in the cache.
void InCacheRgb32(benchmark::State &state)
{
    QImage picture = Layer(QImage::Format_RGB32).copy(0, 0, 512, 512);
    const QString channel = ChannelNames[state.range(0)];
    state.SetLabel(channel.toStdString());
    for (auto _ : state)
        benchmark::DoNotOptimize(MeasureCoverage(channel, picture));
    SetCounters(state, picture, MaxRssMegabytes());
}

// The scan written plainly: columns outer, QImage::pixel(), the channel chosen by its name for
// every pixel, a running float sum.
void Naive(benchmark::State &state, QImage::Format format)
{
    const QImage &picture = Layer(format);
    const QString channel = u"BLACK"_s;
    for (auto _ : state) {
        long double sum = 0;
        long double count = 0;
        int position = 0;
        for (int x = 0; x < picture.width(); ++x) {
            position = int(std::nearbyint(x * 100.0 / picture.width()));
            benchmark::DoNotOptimize(position);
            for (int y = 0; y < picture.height(); ++y) {
                count += 1;
                const QRgb color = picture.pixel(x, y);
                if ((color & 0xFFFFFF) == 0xFFFFFF)
                    continue;
                std::uint8_t c, m, ye, k;
                RGBToCMYK(qRed(color), qGreen(color), qBlue(color), c, m, ye, k);
                if (channel == u"CYAN")
                    sum += c / 255.0L;
                else if (channel == u"MAGENTA")
                    sum += m / 255.0L;
                else if (channel == u"YELLOW")
                    sum += ye / 255.0L;
                else if (channel == u"BLACK")
                    sum += k / 255.0L;
                else if (channel == u"BACKGROUND")
                    sum += 1;
            }
        }
        benchmark::DoNotOptimize(double(sum / count));
    }
    SetCounters(state, picture, MaxRssMegabytes());
}

void NaiveRgb32(benchmark::State &state)
{
    Naive(state, QImage::Format_RGB32);
}
void NaiveIndexed8(benchmark::State &state)
{
    Naive(state, QImage::Format_Indexed8);
}

// Every byte of the picture read once, in order, as 64-bit words.
void PlainRead(benchmark::State &state, QImage::Format format)
{
    const QImage &picture = Layer(format);
    const auto *words = reinterpret_cast<const std::uint64_t *>(picture.constBits());
    const qsizetype count = picture.sizeInBytes() / 8;
    for (auto _ : state) {
        // Four sums, so that the adds keep up with memory.
        std::uint64_t sums[4] = {};
        for (qsizetype i = 0; i + 4 <= count; i += 4) {
            sums[0] += words[i];
            sums[1] += words[i + 1];
            sums[2] += words[i + 2];
            sums[3] += words[i + 3];
        }
        benchmark::DoNotOptimize(sums[0] + sums[1] + sums[2] + sums[3]);
    }
    SetCounters(state, picture, MaxRssMegabytes());
}

void PlainReadRgb32(benchmark::State &state)
{
    PlainRead(state, QImage::Format_RGB32);
}
void PlainReadIndexed8(benchmark::State &state)
{
    PlainRead(state, QImage::Format_Indexed8);
}

} // namespace

BENCHMARK(CoverageRgb32)->DenseRange(0, ChannelCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainReadRgb32)->Unit(benchmark::kMillisecond);
BENCHMARK(NaiveRgb32)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BandRowsRgb32)->Arg(1)->Arg(26)->Arg(256)->Arg(Side)->Unit(benchmark::kMillisecond);
BENCHMARK(InCacheRgb32)->DenseRange(0, ChannelCount - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(CoverageConverted)->Unit(benchmark::kMillisecond);
BENCHMARK(CoverageIndexed8)->DenseRange(0, ChannelCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainReadIndexed8)->Unit(benchmark::kMillisecond);
BENCHMARK(NaiveIndexed8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BandRowsIndexed8)->Arg(1)->Arg(104)->Arg(Side)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
