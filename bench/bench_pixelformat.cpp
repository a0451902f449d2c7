// How a 24-bit layer is best held in memory: converted to RGB32 (4 bytes a pixel, what the
// loader gives) or kept as the file's 3 bytes a pixel (Format_BGR888). For each holding, on
// generated 100- and 400-megapixel BMPs: the load, the coverage scan, one paint of the picture
// dialog's window at zoom 1.7, and all three in a row (EndToEnd). References in the same run:
// fresh memory of each holding written once with the loader's thread count (Floor) and a plain
// sequential read of each holding's bytes (PlainRead).
//
// The program's loader gives BGR888 (a BMP row is laid out as a BGR888 row: blue, green, red,
// padded to 4 bytes); the 4-byte holding is its picture converted to RGB32, so its load figure
// holds one more pass than a loader converting as it reads. The scan is MeasureCoverage, with
// its own kernel for each holding; both holdings are checked to measure and paint the same.
//
// Medians of interleaved repetitions, one process a size (the layers are written first):
//   bench_pixelformat --benchmark_filter=/10000/ --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// peak_MB is the highest resident memory while the benchmark ran, over_MB what that peak held
// beyond the memory in use when it started and the picture it makes. The BMPs are written to the
// temporary folder (INKCALC_BENCH_DIR to choose another), one a size, and removed at the end.

#include "benchutil.h"
#include "coverage.h"
#include "picturefile.h"
#include "picturesource.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QtEndian>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using bench::Dir;
using bench::PeakMegabytes;
using bench::Put16;
using bench::Put32;
using bench::ResetPeak;
using bench::StatusMegabytes;
using bench::Threads;


// The zoom of the painting (as the picture dialog's first step in) and the size of the window.
constexpr double Zoom = 1.7;
constexpr int WindowWidth = 1200, WindowHeight = 800;

// ---- memory -------------------------------------------------------------------------------

// ---- the layer on disk --------------------------------------------------------------------

struct Layer
{
    QString path;
    int side = 0;
    qint64 pixelsAt = 0;
    qint64 rowBytes = 0;
};
// One file a side, so that the benchmarks of both sides may run interleaved.
std::deque<Layer> Layers;

void RemoveLayers()
{
    for (const Layer &layer : Layers)
        QFile::remove(layer.path);
    Layers.clear();
}

// A bottom-up 24-bit BMP (the usual row order): noise, with white areas and flat colours, so
// that every channel has something to count and the white test meets both answers.
const Layer &LayerFor(int side)
{
    for (const Layer &layer : Layers) {
        if (layer.side == side)
            return layer;
    }
    const QString path
        = QDir(Dir()).filePath(QStringLiteral("inkcalc-bench-24bit-%1.bmp").arg(side));
    const qint64 rowBytes = (qint64(side) * 24 + 31) / 32 * 4;
    const quint32 pixelsAt = 14 + 40;
    QByteArray head("BM");
    Put32(head, quint32(pixelsAt + rowBytes * side));
    Put32(head, 0);
    Put32(head, pixelsAt);
    Put32(head, 40);
    Put32(head, quint32(side));
    Put32(head, quint32(side));
    Put16(head, 1);
    Put16(head, 24);
    Put32(head, 0);
    Put32(head, quint32(rowBytes * side));
    Put32(head, 2835);
    Put32(head, 2835);
    Put32(head, 0);
    Put32(head, 0);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(head) != head.size())
        qFatal("cannot write %s", qPrintable(path));
    QByteArray row(rowBytes, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (int y = 0; y < side; ++y) {
        for (qint64 i = 0; i + 8 <= rowBytes; i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(row.data() + i, &state, 8);
        }
        for (int x = 0; x < side; ++x) {
            const int area = (x / 97 + y / 89) % 5;
            if (area == 0)
                std::memset(row.data() + 3 * x, 0xFF, 3);
            else if (area == 1)
                std::memcpy(row.data() + 3 * x, "\x20\xC0\xF0", 3);
        }
        if (file.write(row) != row.size())
            qFatal("cannot write %s", qPrintable(path));
    }
    Layers.push_back({path, side, pixelsAt, rowBytes});
    return Layers.back();
}

// ---- the two loads ------------------------------------------------------------------------

QImage LoadProgram(const Layer &layer)
{
    QImage picture = ReadPictureFile(layer.path);
    if (picture.format() != QImage::Format_BGR888 || picture.width() != layer.side)
        qFatal("the loader gave format %d", int(picture.format()));
    return picture;
}

QImage LoadRgb32(const Layer &layer)
{
    return LoadProgram(layer).convertToFormat(QImage::Format_RGB32);
}

// Both holdings measure the same, through the program's scan; stops the run on a difference.
void CheckSameCoverage(const QImage &bgr888, const QImage &rgb32)
{
    for (const QString &channel : ChannelNames) {
        const double expected = MeasureCoverage(ChannelOfName(channel), rgb32);
        const double got = MeasureCoverage(ChannelOfName(channel), bgr888);
        if (got != expected) {
            qFatal("%s of %dx%d: BGR888 gives %.17g, RGB32 %.17g", qPrintable(channel),
                   bgr888.width(), bgr888.height(), got, expected);
        }
    }
}

// ---- the pictures held between the benchmarks of one layer --------------------------------

// range(1) of the benchmarks: bytes a pixel.
QImage HeldRgb32, HeldBgr888;

QImage &Held(int bytes)
{
    return bytes == 4 ? HeldRgb32 : HeldBgr888;
}

QImage Load(int bytes, const Layer &layer)
{
    return bytes == 4 ? LoadRgb32(layer) : LoadProgram(layer);
}

std::string LoadName(int bytes)
{
    return bytes == 4 ? "RGB32 ReadPictureFile + convert" : "BGR888 ReadPictureFile";
}

// Both loads give the same pixels; stops the run on the first difference.
void CheckSamePixels(const QImage &bgr888, const QImage &rgb32)
{
    for (int y = 0; y < rgb32.height(); ++y) {
        const uchar *from = bgr888.constScanLine(y);
        const auto *to = reinterpret_cast<const QRgb *>(rgb32.constScanLine(y));
        for (int x = 0; x < rgb32.width(); ++x, from += 3) {
            if (to[x] != qRgb(from[2], from[1], from[0]))
                qFatal("the two loads differ at (%d, %d)", x, y);
        }
    }
}

// The picture of the layer in the holding, loaded when it is not held yet; when both are, their
// pixels and their coverage are compared.
const QImage &Picture(int side, int bytes)
{
    QImage &held = Held(bytes);
    if (held.width() != side) {
        held = QImage();
        held = Load(bytes, LayerFor(side));
    }
    if (HeldRgb32.width() == side && HeldBgr888.width() == side) {
        static int checked = 0;
        if (checked != side) {
            CheckSamePixels(HeldBgr888, HeldRgb32);
            CheckSameCoverage(HeldBgr888, HeldRgb32);
            checked = side;
        }
    }
    return held;
}

const char *FormatName(int bytes)
{
    return bytes == 4 ? "RGB32" : "BGR888";
}

void Count(benchmark::State &state, qint64 pixels, double startMegabytes, double pictureMegabytes)
{
    state.counters["Mpx/s"] = benchmark::Counter(double(pixels) * 1e-6 * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
    const double peak = StatusMegabytes("VmHWM:");
    state.counters["peak_MB"] = peak;
    state.counters["over_MB"] = peak - startMegabytes - pictureMegabytes;
}

// ---- the benchmarks; arguments: side, bytes a pixel (4 RGB32, 3 BGR888) -------------------

// Fresh memory of the holding written once, blocks over the loader's thread count.
void BM_Floor(benchmark::State &state)
{
    const int side = int(state.range(0));
    const int bytes = int(state.range(1));
    state.SetLabel(FormatName(bytes));
    const double start = ResetPeak();
    double megabytes = 0;
    for (auto _ : state) {
        QImage picture(side, side, bytes == 4 ? QImage::Format_RGB32 : QImage::Format_BGR888);
        picture::PreferLargePages(picture);
        uchar *bits = picture.bits();
        const qint64 total = picture.sizeInBytes();
        const int threads = Threads();
        const qint64 share = (total + threads - 1) / threads;
        std::vector<std::thread> helpers;
        for (int t = 1; t < threads; ++t) {
            helpers.emplace_back([=] {
                const qint64 from = std::min(total, share * t);
                std::memset(bits + from, 0x5A, size_t(std::min(total, from + share) - from));
            });
        }
        std::memset(bits, 0x5A, size_t(std::min(total, share)));
        for (std::thread &helper : helpers)
            helper.join();
        benchmark::DoNotOptimize(picture.constBits());
        megabytes = double(total) / (1024 * 1024);
    }
    Count(state, qint64(side) * side, start, megabytes);
}

void BM_Load(benchmark::State &state)
{
    const int side = int(state.range(0));
    const int bytes = int(state.range(1));
    const Layer &layer = LayerFor(side);
    state.SetLabel(LoadName(bytes));
    Held(bytes) = QImage();
    const double start = ResetPeak();
    double megabytes = 0;
    for (auto _ : state) {
        Held(bytes) = QImage();
        Held(bytes) = Load(bytes, layer);
        benchmark::DoNotOptimize(Held(bytes).constBits());
        megabytes = double(Held(bytes).sizeInBytes()) / (1024 * 1024);
    }
    Count(state, qint64(side) * side, start, megabytes);
}

// Every byte of the held picture read once, in order, as 64-bit words.
void BM_PlainRead(benchmark::State &state)
{
    const int bytes = int(state.range(1));
    const QImage &picture = Picture(int(state.range(0)), bytes);
    state.SetLabel(FormatName(bytes));
    const auto *words = reinterpret_cast<const std::uint64_t *>(picture.constBits());
    const qsizetype count = picture.sizeInBytes() / 8;
    const double start = ResetPeak();
    for (auto _ : state) {
        std::uint64_t sums[4] = {};
        for (qsizetype i = 0; i + 4 <= count; i += 4) {
            sums[0] += words[i];
            sums[1] += words[i + 1];
            sums[2] += words[i + 2];
            sums[3] += words[i + 3];
        }
        benchmark::DoNotOptimize(sums[0] + sums[1] + sums[2] + sums[3]);
    }
    Count(state, qint64(picture.width()) * picture.height(), start, 0);
}

// range(2): the channel. The program's scan, with its kernel for each holding.
void BM_Scan(benchmark::State &state)
{
    const int bytes = int(state.range(1));
    const int channel = int(state.range(2));
    const QImage &picture = Picture(int(state.range(0)), bytes);
    state.SetLabel(std::string(FormatName(bytes)) + " " + NameOf(Channel(channel)).toStdString());
    const double start = ResetPeak();
    for (auto _ : state)
        benchmark::DoNotOptimize(MeasureCoverage(Channel(channel), picture));
    Count(state, qint64(picture.width()) * picture.height(), start, 0);
}

// One paint of the picture dialog's window showing the middle of the picture at the zoom, as
// the image control paints it: the widget has the zoomed size, the exposed rectangle is the
// part of it in the window, and the part of the picture that maps to it is drawn stretched.
void Paint(const QImage &shown, QImage &window, double zoom = Zoom)
{
    const int widgetWidth = qRound(shown.width() * zoom);
    const int widgetHeight = qRound(shown.height() * zoom);
    const int exposedWidth = std::min(WindowWidth, widgetWidth);
    const int exposedHeight = std::min(WindowHeight, widgetHeight);
    const QRectF exposed((widgetWidth - exposedWidth) / 2, (widgetHeight - exposedHeight) / 2,
                         exposedWidth, exposedHeight);
    const qreal sx = qreal(shown.width()) / widgetWidth;
    const qreal sy = qreal(shown.height()) / widgetHeight;
    const QRectF source(exposed.x() * sx, exposed.y() * sy, exposed.width() * sx,
                        exposed.height() * sy);
    QPainter painter(&window);
    painter.translate(-exposed.topLeft());
    painter.drawImage(exposed, shown, source);
}

// range(2): the zoom in thousandths; 99 is the dialog's 13th step out, the whole picture in view.
void BM_Paint(benchmark::State &state)
{
    const int bytes = int(state.range(1));
    const double zoom = double(state.range(2)) / 1000;
    const QImage &picture = Picture(int(state.range(0)), bytes);
    state.SetLabel(FormatName(bytes));
    QImage window(WindowWidth, WindowHeight, QImage::Format_ARGB32_Premultiplied);
    const double start = ResetPeak();
    for (auto _ : state) {
        Paint(picture, window, zoom);
        benchmark::DoNotOptimize(window.constBits());
    }
    state.counters["paints/s"]
        = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    Count(state, qint64(WindowWidth) * WindowHeight, start, 0);
    if (bytes == 3) { // both holdings paint the same window
        window.fill(Qt::white);
        Paint(picture, window, zoom);
        QImage other(WindowWidth, WindowHeight, QImage::Format_ARGB32_Premultiplied);
        other.fill(Qt::white);
        Paint(Picture(int(state.range(0)), 4), other, zoom);
        if (other != window)
            qFatal("the two holdings paint different windows");
    }
}

// What the person waits for: the load, the scan of one channel and the first paint, from a
// picture not held to the window shown.
void BM_EndToEnd(benchmark::State &state)
{
    const int side = int(state.range(0));
    const int bytes = int(state.range(1));
    const Layer &layer = LayerFor(side);
    HeldRgb32 = QImage();
    HeldBgr888 = QImage();
    state.SetLabel(LoadName(bytes));
    QImage window(WindowWidth, WindowHeight, QImage::Format_ARGB32_Premultiplied);
    const double start = ResetPeak();
    double megabytes = 0;
    for (auto _ : state) {
        const QImage picture = Load(bytes, layer);
        benchmark::DoNotOptimize(MeasureCoverage(Channel::Cyan, picture));
        Paint(picture, window);
        benchmark::DoNotOptimize(window.constBits());
        megabytes = double(picture.sizeInBytes()) / (1024 * 1024);
    }
    Count(state, qint64(side) * side, start, megabytes);
}

} // namespace

// Registered so that each layer is written once and each holding loaded once for the scans and
// paints: for each layer, the floors, the loads, then scans, reads and paints, then end to end.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const auto add = [](const char *name, void (*function)(benchmark::State &),
                        const std::vector<int64_t> &args, int iterations) {
        auto *benchmark = benchmark::RegisterBenchmark(name, function)
                              ->Args(args)
                              ->Unit(benchmark::kMillisecond)
                              ->UseRealTime();
        if (iterations > 0)
            benchmark->Iterations(iterations);
    };
    for (const int side : {10000, 20000}) {
        const int loads = side == 10000 ? 3 : 1;
        for (const int bytes : {4, 3})
            add("BM_Floor", BM_Floor, {side, bytes}, loads);
        for (const int bytes : {4, 3})
            add("BM_Load", BM_Load, {side, bytes}, loads);
        for (const int bytes : {4, 3}) {
            add("BM_PlainRead", BM_PlainRead, {side, bytes}, 0);
            for (const int channel : {0, 4})
                add("BM_Scan", BM_Scan, {side, bytes, channel}, 0);
        }
        for (const int zoom : {1700, 99}) {
            for (const int bytes : {4, 3})
                add("BM_Paint", BM_Paint, {side, bytes, zoom}, 0);
        }
        for (const int bytes : {4, 3})
            add("BM_EndToEnd", BM_EndToEnd, {side, bytes}, loads);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    HeldRgb32 = QImage();
    HeldBgr888 = QImage();
    RemoveLayers();
    return 0;
}
