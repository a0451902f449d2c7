// The coverage scan on 100-megapixel layers, beside a plain per-pixel QImage::pixel() scan in
// column order (how the scan reads when written plainly) and a plain sequential read of the same
// bytes (what memory can deliver). The ink view of the same layers beside the scan, and the
// painting of a zoomed ink view as the picture dialog paints it. The RGB32 layer is also held as
// BGR888 (the same colours in 3 bytes a pixel, as a 24-bit BMP loads) and scanned, read and
// viewed beside it.
#include "coverage.h"
#include "layercoverage.h"
#include "math1.h"
#include "plates.h"

#include <QPainter>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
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
    if (format == QImage::Format_BGR888) {
        // The same colours in 3 bytes a pixel, as a 24-bit BMP loads.
        static const QImage bgr888 = rgb32.convertToFormat(format);
        return bgr888;
    }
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
    const Channel channel = Channel(state.range(0));
    state.SetLabel(NameOf(channel).toStdString());
    const double rssBefore = MaxRssMegabytes();
    int lastPosition = -1;
    const Progress progress(
        [&](qint64 done, qint64 total) { lastPosition = ProgressPosition(done, total); });
    for (auto _ : state)
        benchmark::DoNotOptimize(MeasureCoverage(channel, picture, progress));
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
void CoverageBgr888(benchmark::State &state)
{
    Coverage(state, QImage::Format_BGR888);
}

// The five channels of a layer: in one read (MeasureChannels, as the report and the picture
// dialog take them) beside five scans of one channel each.
void AllChannels(benchmark::State &state, QImage::Format format)
{
    const QImage &picture = Layer(format);
    const bool oneRead = state.range(0) == 1;
    state.SetLabel(oneRead ? "one read" : "five scans");
    const double rssBefore = MaxRssMegabytes();
    for (auto _ : state) {
        if (oneRead) {
            benchmark::DoNotOptimize(MeasureChannels(picture));
        } else {
            for (int channel = 0; channel < ChannelCount; ++channel)
                benchmark::DoNotOptimize(MeasureCoverage(Channel(channel), picture));
        }
    }
    SetCounters(state, picture, rssBefore);
}
void AllChannelsRgb32(benchmark::State &state)
{
    AllChannels(state, QImage::Format_RGB32);
}
void AllChannelsBgr888(benchmark::State &state)
{
    AllChannels(state, QImage::Format_BGR888);
}
void AllChannelsIndexed8(benchmark::State &state)
{
    AllChannels(state, QImage::Format_Indexed8);
}

// A CMYK layer's plates: the same bytes as the RGB32 layer, read as C, M, Y, K.
void CoveragePlates(benchmark::State &state)
{
    static const QImage plates = [] {
        const QImage &rgb32 = Layer(QImage::Format_RGB32);
        QImage picture(rgb32.constBits(), rgb32.width(), rgb32.height(), rgb32.bytesPerLine(),
                       QImage::Format_RGBA8888);
        MarkAsPlates(picture); // detaches: a copy of its own
        return picture;
    }();
    const Channel channel = Channel(state.range(0));
    state.SetLabel(NameOf(channel).toStdString() + " plate");
    const double rssBefore = MaxRssMegabytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(MeasureCoverage(channel, plates));
    SetCounters(state, plates, rssBefore);
}

// A layer of plates: a spot plate of one byte a point (the Indexed8 layer's bytes) and a bit
// plane of the same size (its bytes' low bits), each measured as the plate a roller takes;
// beside them the same bytes scanned as a grey picture, whose scan counts bytes the same way.
void PlateScan(benchmark::State &state)
{
    static const ::Layer plates = [] {
        const QImage &bytes = Layer(QImage::Format_Indexed8);
        QImage spot(bytes.constBits(), bytes.width(), bytes.height(), bytes.bytesPerLine(),
                    QImage::Format_Grayscale8);
        QImage bits(bytes.width(), bytes.height(), QImage::Format_Mono);
        for (int y = 0; y < bits.height(); ++y)
            std::memcpy(bits.scanLine(y), bytes.constScanLine(y), size_t(bits.bytesPerLine()));
        return ::Layer::FromPlates({{u"PANTONE 286 C"_s, spot.copy()}, {u"Cyan"_s, bits}});
    }();
    const int kind = int(state.range(0));
    const QImage &plane = plates.plates().at(kind == 1 ? 1 : 0).plane;
    state.SetLabel(kind == 0 ? "8-bit plate" : kind == 1 ? "1-bit plate" : "grey picture, BLACK");
    const double rssBefore = MaxRssMegabytes();
    for (auto _ : state) {
        if (kind == 2)
            benchmark::DoNotOptimize(MeasureCoverage(Channel::Black, plane));
        else
            benchmark::DoNotOptimize(
                MeasureLayer(plates, {MeasureTarget::Kind::Plate, kind == 1 ? 1 : 0}));
    }
    SetCounters(state, plane, rssBefore);
}

// A format read through conversion a tile at a time: 25 megapixels of premultiplied RGBA64.
void CoverageConverted(benchmark::State &state)
{
    static const QImage picture = Layer(QImage::Format_RGB32)
                                      .copy(0, 0, 5000, 5000)
                                      .convertToFormat(QImage::Format_RGBA64_Premultiplied);
    const double rssBefore = MaxRssMegabytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(MeasureCoverage(Channel::Black, picture));
    SetCounters(state, picture, rssBefore);
}

// The black channel in bands of range(0) rows.
void BandRows(benchmark::State &state, QImage::Format format)
{
    const QImage &picture = Layer(format);
    const double rssBefore = MaxRssMegabytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(MeasureCoverageInBands(Channel::Black, picture, int(state.range(0))));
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
    const Channel channel = Channel(state.range(0));
    state.SetLabel(NameOf(channel).toStdString());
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

// An 8-bit layer summed by looking every byte up in the table of its values (four sums so that
// the look-ups do not wait for one another): how the scan read 8-bit layers before it counted
// the bytes.
void LookupIndexed8(benchmark::State &state)
{
    const QImage &picture = Layer(QImage::Format_Indexed8);
    std::array<std::uint8_t, 256> table;
    for (int index = 0; index < 256; ++index) {
        const QRgb color = picture.color(index);
        table[index] = std::uint8_t(255 - std::max({qRed(color), qGreen(color), qBlue(color)}));
    }
    for (auto _ : state) {
        std::uint64_t sums[4] = {};
        for (int y = 0; y < picture.height(); ++y) {
            const uchar *row = picture.constScanLine(y);
            int x = 0;
            for (; x + 4 <= picture.width(); x += 4) {
                sums[0] += table[row[x]];
                sums[1] += table[row[x + 1]];
                sums[2] += table[row[x + 2]];
                sums[3] += table[row[x + 3]];
            }
            for (; x < picture.width(); ++x)
                sums[0] += table[row[x]];
        }
        benchmark::DoNotOptimize(sums[0] + sums[1] + sums[2] + sums[3]);
    }
    SetCounters(state, picture, MaxRssMegabytes());
}

// The ink view of a layer for the channel range(0), with its progress calls. The view is
// written into fresh memory every time, as in the program.
void InkView(benchmark::State &state, QImage::Format format)
{
    const QImage &picture = Layer(format);
    const Channel channel = Channel(state.range(0));
    state.SetLabel(NameOf(channel).toStdString());
    const double rssBefore = MaxRssMegabytes();
    int lastPosition = -1;
    const Progress progress(
        [&](qint64 done, qint64 total) { lastPosition = ProgressPosition(done, total); });
    for (auto _ : state) {
        const QImage view = InkViewPicture(channel, picture, progress);
        benchmark::DoNotOptimize(view.constBits());
    }
    benchmark::DoNotOptimize(lastPosition);
    SetCounters(state, picture, rssBefore);
}

void InkViewRgb32(benchmark::State &state)
{
    InkView(state, QImage::Format_RGB32);
}
void InkViewIndexed8(benchmark::State &state)
{
    InkView(state, QImage::Format_Indexed8);
}
void InkViewBgr888(benchmark::State &state)
{
    InkView(state, QImage::Format_BGR888);
}

// Fresh memory of the ink view's size written once: what the ink view cannot go below here.
void WriteFresh(benchmark::State &state)
{
    const QImage &picture = Layer(QImage::Format_RGB32);
    for (auto _ : state) {
        QImage view(picture.size(), QImage::Format_Indexed8);
        std::memset(view.bits(), 1, size_t(view.sizeInBytes()));
        benchmark::DoNotOptimize(view.constBits());
    }
    SetCounters(state, picture, MaxRssMegabytes());
}

// One paint of a 1200 x 800 window of the ink view of the black channel, as the picture
// dialog's image control paints it: the part of the picture that maps to the window, stretched.
// range(0) is the zoom in per cent; range(1) 1 for the view as it is made (Indexed8), 0 for the
// same view in RGB32.
void PaintInkView(benchmark::State &state)
{
    static const QImage indexed = InkViewPicture(Channel::Black, Layer(QImage::Format_RGB32));
    static const QImage rgb32 = indexed.convertToFormat(QImage::Format_RGB32);
    const QImage &view = state.range(1) ? indexed : rgb32;
    state.SetLabel(state.range(1) ? "Indexed8" : "RGB32");
    const qreal zoom = qreal(state.range(0)) / 100;
    // The window shows the middle of the picture, or all of it when it is smaller.
    const qreal sourceWidth = std::min<qreal>(view.width(), 1200 / zoom);
    const qreal sourceHeight = std::min<qreal>(view.height(), 800 / zoom);
    const QRectF source((view.width() - sourceWidth) / 2, (view.height() - sourceHeight) / 2,
                        sourceWidth, sourceHeight);
    const QRectF target(0, 0, sourceWidth * zoom, sourceHeight * zoom);
    QImage window(1200, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&window);
        painter.drawImage(target, view, source);
        painter.end();
        benchmark::DoNotOptimize(window.constBits());
    }
    state.counters["paints"]
        = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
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
void PlainReadBgr888(benchmark::State &state)
{
    PlainRead(state, QImage::Format_BGR888);
}

} // namespace

BENCHMARK(CoverageRgb32)->DenseRange(0, ChannelCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(AllChannelsRgb32)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(AllChannelsBgr888)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(AllChannelsIndexed8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainReadRgb32)->Unit(benchmark::kMillisecond);
BENCHMARK(NaiveRgb32)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BandRowsRgb32)->Arg(1)->Arg(26)->Arg(256)->Arg(Side)->Unit(benchmark::kMillisecond);
BENCHMARK(InCacheRgb32)->DenseRange(0, ChannelCount - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(CoverageConverted)->Unit(benchmark::kMillisecond);
BENCHMARK(CoveragePlates)->DenseRange(0, ChannelCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(PlateScan)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(CoverageIndexed8)->DenseRange(0, ChannelCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainReadIndexed8)->Unit(benchmark::kMillisecond);
BENCHMARK(NaiveIndexed8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BandRowsIndexed8)->Arg(1)->Arg(104)->Arg(Side)->Unit(benchmark::kMillisecond);
BENCHMARK(LookupIndexed8)->Unit(benchmark::kMillisecond);
BENCHMARK(InkViewRgb32)->DenseRange(0, ChannelCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(InkViewIndexed8)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(CoverageBgr888)->DenseRange(0, ChannelCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainReadBgr888)->Unit(benchmark::kMillisecond);
BENCHMARK(InkViewBgr888)->DenseRange(0, ChannelCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteFresh)->Unit(benchmark::kMillisecond);
// Real time: the painter may spread a large drawing over threads.
BENCHMARK(PaintInkView)
    ->ArgsProduct({{10, 100, 400}, {1, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
