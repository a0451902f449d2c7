// Drawing a prepress-sized layer in the picture dialog at fit, the whole layer in a window of
// 1216 x 912: the image control's paint of the fitted layer (FitControl, what a person waits
// for after the fit key), the part it makes alone (FitPart), and a 1:1 window's worth of the same
// layer (OwnSizePart). The layers: a 40000 x 30000 1-bit plate (1,2 gigapixels, 150 MB) and a
// 100000 x 300 CMYK strip. References in the same run: QPainter stretching the plate's
// source rectangle into the window's image (Painter, the way the control drew before it made
// its parts itself) and filling the window's image with one colour (Fill, what any paint costs
// at least).
//
//   bench_fitdraw --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "ImageControl.h"
#include "plates.h"

#include <QApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr int WindowWidth = 1216, WindowHeight = 912;

// Fine lines and dots, as a screened plate holds them.
const QImage &BitPlate()
{
    static const QImage plate = [] {
        QImage picture(40000, 30000, QImage::Format_Mono);
        picture.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        for (int y = 0; y < picture.height(); ++y) {
            uchar *line = picture.scanLine(y);
            std::memset(line, (y % 7) < 3 ? 0x3c : 0x81, size_t(picture.bytesPerLine()));
        }
        return picture;
    }();
    return plate;
}

const QImage &Strip()
{
    static const QImage strip = [] {
        QImage picture(100000, 300, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                line[x] = quint32((x * 13 + y) & 0xff) << ((x / 1000 % 4) * 8);
        }
        MarkAsPlates(picture);
        return picture;
    }();
    return strip;
}

// The layer's size in the window at fit, its sides in proportion.
QSize Fitted(const QImage &layer)
{
    return layer.size().scaled(WindowWidth, WindowHeight, Qt::KeepAspectRatio);
}

void FitControl(benchmark::State &state, const QImage &(*layer)())
{
    ImageControl control;
    control.setPicture(layer());
    control.resize(Fitted(layer()));
    QImage window(WindowWidth, WindowHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        control.render(&window);
        benchmark::DoNotOptimize(window.bits());
    }
    state.counters["shown"] = double(control.width()) * control.height();
}

void FitPart(benchmark::State &state)
{
    const QSize shown = Fitted(BitPlate());
    for (auto _ : state) {
        QImage part = ShownPart(BitPlate(), shown, QRect(QPoint(), shown));
        benchmark::DoNotOptimize(part.bits());
    }
}

void OwnSizePart(benchmark::State &state)
{
    for (auto _ : state) {
        QImage part
            = ShownPart(BitPlate(), BitPlate().size(), QRect(12000, 9000, WindowWidth, WindowHeight));
        benchmark::DoNotOptimize(part.bits());
    }
}

void Painter(benchmark::State &state)
{
    const QSize shown = Fitted(BitPlate());
    QImage window(WindowWidth, WindowHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&window);
        painter.drawImage(QRectF(QPointF(), shown), BitPlate(), QRectF(BitPlate().rect()));
        painter.end();
        benchmark::DoNotOptimize(window.bits());
    }
}

void Fill(benchmark::State &state)
{
    QImage window(WindowWidth, WindowHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        window.fill(qRgb(240, 240, 240));
        benchmark::DoNotOptimize(window.bits());
    }
}

} // namespace

BENCHMARK_CAPTURE(FitControl, plate_1bit_40000x30000, BitPlate)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FitControl, strip_cmyk_100000x300, Strip)->Unit(benchmark::kMillisecond);
BENCHMARK(FitPart)->Unit(benchmark::kMillisecond);
BENCHMARK(OwnSizePart)->Unit(benchmark::kMillisecond);
BENCHMARK(Painter)->Unit(benchmark::kMillisecond);
BENCHMARK(Fill)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
