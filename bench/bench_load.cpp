// Loading prepress layers: the program's loader against, in the same run, a plain row-by-row
// reader with a scalar conversion loop (the reference) and the floor (allocate the result and
// write each of its bytes once, with as many threads as the loader uses). 100- and 400-megapixel
// BMPs, 8- and 24-bit, both row orders; then 400-megapixel TIFFs (LZW 24-bit, 8-bit grey, 8-bit
// grey in one strip) and a 30000 x 30000 1-bit G4 plate, each beside plain libtiff decoding its
// strips on one thread; and a 6000 x 4000 lossless WebP beside libwebp's own WebPDecode.
// The loader holds a 24-bit layer in 3 bytes a pixel (BGR888); its rows are also read row by row
// into the same format with no conversion, and the floors of both holdings are measured.
// peak_MB is the highest resident memory while the benchmark ran, over_MB what it held beyond
// the decoded picture. One file at a time lives in the temporary folder (INKCALC_BENCH_DIR to
// choose another); the last is removed at the end.

#include "benchutil.h"
#include "coverage.h"
#include "picturefile.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <sys/mman.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using bench::Dir;
using bench::PeakMegabytes;
using bench::Put16;
using bench::Put32;
using bench::ResetPeak;
using bench::StatusMegabytes;
using bench::Threads;

quint8 Value(int x, int y)
{
    const bool ground = ((x / 97) + (y / 89)) % 3 == 0;
    return ground ? 0 : quint8((x / 13 + y / 17) % 256);
}

// The one layer on disk: written when a benchmark asks for another, its row order changed in
// place (the sign of its height) when only that differs.
struct Layer
{
    QString path;
    int side = 0;
    int bitCount = 0;
    bool topDown = false;
    qint64 pixelsAt = 0;
};
Layer Current;

void RemoveLayer()
{
    if (!Current.path.isEmpty())
        QFile::remove(Current.path);
    Current = {};
}

const Layer &LayerFor(int side, int bitCount, bool topDown)
{
    if (Current.side == side && Current.bitCount == bitCount) {
        if (Current.topDown != topDown) {
            QFile file(Current.path);
            QByteArray height;
            Put32(height, quint32(topDown ? -side : side));
            if (!file.open(QIODevice::ReadWrite) || !file.seek(22) || file.write(height) != 4)
                qFatal("cannot change %s", qPrintable(Current.path));
            Current.topDown = topDown;
        }
        return Current;
    }
    RemoveLayer();
    const QString path = QDir(Dir()).filePath(QStringLiteral("inkcalc-bench-layer.bmp"));
    const qint64 rowBytes = (qint64(side) * bitCount + 31) / 32 * 4;
    const int paletteSize = bitCount == 8 ? 256 : 0;
    const quint32 pixelsAt = 14 + 40 + paletteSize * 4;
    QByteArray head("BM");
    Put32(head, quint32(pixelsAt + rowBytes * side));
    Put32(head, 0);
    Put32(head, pixelsAt);
    Put32(head, 40);
    Put32(head, quint32(side));
    Put32(head, quint32(topDown ? -side : side));
    Put16(head, 1);
    Put16(head, quint16(bitCount));
    Put32(head, 0);
    Put32(head, quint32(rowBytes * side));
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
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const quint8 value = Value(x, y);
            if (bitCount == 8) {
                row[x] = char(value);
            } else {
                row[3 * x] = char(value == 0 ? 255 : value);
                row[3 * x + 1] = char(value == 0 ? 255 : (value * 5) % 256);
                row[3 * x + 2] = char(value == 0 ? 255 : 255 - value);
            }
        }
        if (file.write(row) != row.size())
            qFatal("cannot write %s", qPrintable(path));
    }
    Current = {path, side, bitCount, topDown, pixelsAt};
    return Current;
}

void Count(benchmark::State &state, qint64 pixels, double pictureMegabytes)
{
    state.counters["Mpx/s"] = benchmark::Counter(double(pixels) * 1e-6 * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
    state.counters["peak_MB"] = PeakMegabytes();
    state.counters["over_MB"] = PeakMegabytes() - pictureMegabytes;
}

// Arguments: side, bits per pixel, top-down.
void BM_Loader(benchmark::State &state)
{
    const Layer &layer = LayerFor(int(state.range(0)), int(state.range(1)), state.range(2) != 0);
    ResetPeak();
    double megabytes = 0;
    for (auto _ : state) {
        QImage picture = ReadPictureFile(layer.path);
        benchmark::DoNotOptimize(picture.constBits());
        megabytes = double(picture.sizeInBytes()) / (1024 * 1024);
        state.SetLabel(picture.format() == QImage::Format_BGR888      ? "BGR888"
                           : picture.format() == QImage::Format_RGB32 ? "RGB32"
                                                                      : "Indexed8");
    }
    Count(state, qint64(layer.side) * layer.side, megabytes);
}

// The simplest decoder: one read() per row, one pixel at a time. Arguments as the loader's, and
// for 24-bit layers a fourth: 1 to keep the file's 3 bytes a pixel (a row copied as it is).
void BM_RowByRow(benchmark::State &state)
{
    const Layer &layer = LayerFor(int(state.range(0)), int(state.range(1)), state.range(2) != 0);
    const bool threeBytes = state.range(1) == 24 && state.range(3) != 0;
    state.SetLabel(layer.bitCount == 8 ? "Indexed8" : threeBytes ? "BGR888 copy" : "RGB32 scalar");
    ResetPeak();
    const int side = layer.side;
    const qint64 rowBytes = (qint64(side) * layer.bitCount + 31) / 32 * 4;
    double megabytes = 0;
    for (auto _ : state) {
        QFile file(layer.path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(layer.pixelsAt))
            qFatal("cannot read %s", qPrintable(layer.path));
        QImage picture(side, side,
                       layer.bitCount == 8 ? QImage::Format_Indexed8
                           : threeBytes    ? QImage::Format_BGR888
                                           : QImage::Format_RGB32);
        std::vector<uchar> row(static_cast<size_t>(rowBytes));
        for (int stored = 0; stored < side; ++stored) {
            if (file.read(reinterpret_cast<char *>(row.data()), rowBytes) != rowBytes)
                qFatal("short read");
            const int y = layer.topDown ? stored : side - 1 - stored;
            uchar *line = picture.scanLine(y);
            if (layer.bitCount == 8) {
                for (int x = 0; x < side; ++x)
                    line[x] = row[size_t(x)];
            } else if (threeBytes) {
                std::memcpy(line, row.data(), size_t(rowBytes));
            } else {
                auto *pixel = reinterpret_cast<QRgb *>(line);
                for (int x = 0; x < side; ++x)
                    pixel[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
            }
        }
        benchmark::DoNotOptimize(picture.constBits());
        megabytes = double(picture.sizeInBytes()) / (1024 * 1024);
    }
    Count(state, qint64(side) * side, megabytes);
}

// Arguments: side, bytes per pixel of the result, whether to ask for 2 MB pages as the loader
// does. Fresh memory written once, blocks of rows over the loader's thread count.
void BM_Floor(benchmark::State &state)
{
    const int side = int(state.range(0));
    const QImage::Format format = state.range(1) == 1 ? QImage::Format_Indexed8
        : state.range(1) == 3                         ? QImage::Format_BGR888
                                                      : QImage::Format_RGB32;
    ResetPeak();
    double megabytes = 0;
    for (auto _ : state) {
        QImage picture(side, side, format);
        uchar *bits = picture.bits();
        const qint64 total = picture.sizeInBytes();
        if (state.range(2) != 0) {
            constexpr quintptr Large = 2 * 1024 * 1024;
            const auto start = reinterpret_cast<quintptr>(bits);
            const quintptr begin = (start + Large - 1) & ~(Large - 1);
            const quintptr end = (start + quintptr(total)) & ~(Large - 1);
            if (end > begin)
                ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
        }
        const int threads = Threads();
        std::vector<std::thread> helpers;
        const qint64 share = (total + threads - 1) / threads;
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
    Count(state, qint64(side) * side, megabytes);
}

// The TIFF layers: 24-bit RGB and 8-bit grey in LZW strips of 64 rows; a 1-bit plate in one
// CCITT G4 strip (blocks of a checkerboard of 13 x 17 cells on white, like a screened plate);
// 8-bit grey in one LZW strip, where the loader's memory beyond the picture shows whether it
// holds the decoded strip a second time; 24-bit RGB in Deflate strips of 64 rows, whose streams
// the loader also inflates to their ends to check them.
enum TiffKind { LzwRgb, LzwGrey, G4Plate, LzwGreyOneStrip, LzwCmyk, DeflateRgb };

const char *TiffLabel(int kind)
{
    return kind == LzwRgb    ? "LZW RGB 24-bit"
        : kind == LzwGrey    ? "LZW grey 8-bit"
        : kind == G4Plate    ? "G4 1-bit, one strip"
        : kind == LzwCmyk    ? "LZW CMYK 8-bit"
        : kind == DeflateRgb ? "Deflate RGB 24-bit"
                             : "LZW grey 8-bit, one strip";
}

// Arguments: side, kind. Written when a benchmark asks for another layer.
const Layer &TiffLayer(int side, int kind)
{
    const int bitCount = -1 - kind; // apart from the BMP layers' depths
    if (Current.side == side && Current.bitCount == bitCount)
        return Current;
    RemoveLayer();
    const QString path = QDir(Dir()).filePath(QStringLiteral("inkcalc-bench-layer.tif"));
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w8");
    if (!tiff)
        qFatal("cannot write %s", qPrintable(path));
    const int samples = kind == LzwRgb || kind == DeflateRgb ? 3 : kind == LzwCmyk ? 4 : 1;
    const int bits = kind == G4Plate ? 1 : 8;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 kind == LzwRgb || kind == DeflateRgb ? PHOTOMETRIC_RGB
                     : kind == LzwCmyk                ? PHOTOMETRIC_SEPARATED
                     : kind == G4Plate                ? PHOTOMETRIC_MINISWHITE
                                                      : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION,
                 kind == G4Plate          ? COMPRESSION_CCITTFAX4
                     : kind == DeflateRgb ? COMPRESSION_ADOBE_DEFLATE
                                          : COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                 kind == G4Plate || kind == LzwGreyOneStrip ? side : 64);
    std::vector<uint8_t> row(size_t(side) * samples * bits / 8 + 1);
    for (int y = 0; y < side; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < side; ++x) {
            const quint8 value = Value(x, y);
            if (kind == G4Plate) {
                if (value != 0 && (x / 13 + y / 17) % 2)
                    row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
                continue;
            }
            for (int s = 0; s < samples; ++s) {
                const uint8_t paper = kind == LzwCmyk ? 0 : 255; // no ink
                row[size_t(x * samples + s)] = uint8_t(value == 0 ? paper : value * (s + 1));
            }
        }
        if (TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) < 0)
            qFatal("cannot write %s", qPrintable(path));
    }
    TIFFClose(tiff);
    Current = {path, side, bitCount, false, 0};
    return Current;
}

void CountTiff(benchmark::State &state, const Layer &layer, double pictureMegabytes)
{
    state.counters["file_MB"] = double(QFile(layer.path).size()) / (1024 * 1024);
    Count(state, qint64(layer.side) * layer.side, pictureMegabytes);
}

// The program's loader. Arguments: side, kind.
void BM_LoaderTiff(benchmark::State &state)
{
    const Layer &layer = TiffLayer(int(state.range(0)), int(state.range(1)));
    ResetPeak();
    double megabytes = 0;
    for (auto _ : state) {
        const Progress progress;
        QImage picture = ReadPictureFile(layer.path, progress);
        benchmark::DoNotOptimize(picture.constBits());
        megabytes = double(picture.sizeInBytes()) / (1024 * 1024);
        if (progress.Permille() != 1000)
            state.SkipWithError("the load did not finish");
    }
    state.SetLabel(TiffLabel(int(state.range(1))));
    CountTiff(state, layer, megabytes);
}

// The reference: plain libtiff on one thread, every strip decoded into one strip buffer with
// TIFFReadEncodedStrip, nothing converted or kept: beside the loader it lacks the writing of
// the whole layer to fresh memory, which BM_Floor measures. The file is read, not mapped, as the
// loader reads it (mapped, the first touch of each page of the file costs a fault). Arguments as
// the loader's.
void BM_LibtiffStrips(benchmark::State &state)
{
    const Layer &layer = TiffLayer(int(state.range(0)), int(state.range(1)));
    ResetPeak();
    double megabytes = 0;
    for (auto _ : state) {
        TIFF *tiff = TIFFOpen(QFile::encodeName(layer.path).constData(), "rm");
        if (!tiff)
            qFatal("cannot read %s", qPrintable(layer.path));
        const tmsize_t stripBytes = TIFFStripSize(tiff);
        std::vector<uint8_t> strip(static_cast<size_t>(stripBytes));
        const uint32_t strips = TIFFNumberOfStrips(tiff);
        for (uint32_t i = 0; i < strips; ++i) {
            if (TIFFReadEncodedStrip(tiff, i, strip.data(), stripBytes) < 0)
                qFatal("cannot decode %s", qPrintable(layer.path));
        }
        benchmark::DoNotOptimize(strip.data());
        TIFFClose(tiff);
        megabytes = double(stripBytes) / (1024 * 1024);
    }
    state.SetLabel(std::string(TiffLabel(int(state.range(1)))) + ", strip buffer only");
    CountTiff(state, layer, megabytes);
}

// What a report does with a layer: load it, then measure the four inks. A CMYK TIFF against a
// 24-bit BMP of the same size. Arguments: side, kind (-1: the BMP).
void BM_LoadAndScan(benchmark::State &state)
{
    const int side = int(state.range(0));
    const int kind = int(state.range(1));
    const Layer &layer = kind < 0 ? LayerFor(side, 24, false) : TiffLayer(side, kind);
    ResetPeak();
    double megabytes = 0;
    for (auto _ : state) {
        const QImage picture = ReadPictureFile(layer.path);
        double sum = 0;
        for (const Channel channel : {Channel::Cyan, Channel::Magenta, Channel::Yellow, Channel::Black})
            sum += MeasureCoverage(channel, picture);
        benchmark::DoNotOptimize(sum);
        megabytes = double(picture.sizeInBytes()) / (1024 * 1024);
    }
    state.SetLabel(kind < 0 ? "BMP 24-bit, load and four scans"
                            : std::string(TiffLabel(kind)) + ", load and four scans");
    CountTiff(state, layer, megabytes);
}

// A lossless WebP of width x height written by libwebp: smooth shades with a grain of up to 31
// levels, as a photograph has, so that its data is not trivial. Written when a benchmark asks
// for another layer.
const Layer &WebpLayer(int width, int height)
{
    constexpr int Marker = -100; // apart from the BMP and TIFF layers' depths
    if (Current.side == width && Current.bitCount == Marker)
        return Current;
    RemoveLayer();
    const QString path = QDir(Dir()).filePath(QStringLiteral("inkcalc-bench-layer.webp"));
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto grain = [x, y](quint32 channel) { // 0 to 31
                quint32 h = quint32(x) * 0x9E3779B1u ^ quint32(y) * 0x85EBCA77u ^ channel;
                h ^= h >> 15;
                h *= 0x2C1B3C6Du;
                return int(h >> 27);
            };
            uint8_t *point = &rgb[(size_t(y) * width + x) * 3];
            point[0] = uint8_t(112 + 90 * std::sin(x / 310.0) * std::cos(y / 190.0) + grain(1));
            point[1] = uint8_t(112 + 90 * std::sin((x + y) / 420.0) + grain(2));
            point[2] = uint8_t(112 + 90 * std::cos((x - 2 * y) / 530.0) + grain(3));
        }
    }
    WebPConfig config;
    WebPPicture picture;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 1)
        || !WebPPictureInit(&picture))
        qFatal("libwebp's version differs");
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool encoded
        = WebPPictureImportRGB(&picture, rgb.data(), width * 3) && WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    QFile file(path);
    if (!encoded || !file.open(QIODevice::WriteOnly)
        || file.write(reinterpret_cast<const char *>(writer.mem), qint64(writer.size))
            != qint64(writer.size))
        qFatal("cannot write %s", qPrintable(path));
    WebPMemoryWriterClear(&writer);
    Current = {path, width, Marker, false, 0};
    return Current;
}

// The program's loader. Arguments: width, height.
void BM_LoaderWebp(benchmark::State &state)
{
    const Layer &layer = WebpLayer(int(state.range(0)), int(state.range(1)));
    ResetPeak();
    double megabytes = 0;
    for (auto _ : state) {
        const Progress progress;
        QImage picture = ReadPictureFile(layer.path, progress);
        benchmark::DoNotOptimize(picture.constBits());
        megabytes = double(picture.sizeInBytes()) / (1024 * 1024);
        if (progress.Permille() != 1000)
            state.SkipWithError("the load did not finish");
    }
    state.SetLabel("lossless WebP");
    state.counters["file_MB"] = double(QFile(layer.path).size()) / (1024 * 1024);
    Count(state, state.range(0) * state.range(1), megabytes);
}

// The reference: the file read whole, then libwebp's own WebPDecode of it into RGB in memory
// of its own. Arguments as the loader's.
void BM_LibwebpWebPDecode(benchmark::State &state)
{
    const Layer &layer = WebpLayer(int(state.range(0)), int(state.range(1)));
    ResetPeak();
    double megabytes = 0;
    for (auto _ : state) {
        QFile file(layer.path);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(layer.path));
        const QByteArray bytes = file.readAll();
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config))
            qFatal("libwebp's version differs");
        config.output.colorspace = MODE_RGB;
        if (WebPDecode(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()),
                       &config)
            != VP8_STATUS_OK)
            qFatal("cannot decode %s", qPrintable(layer.path));
        benchmark::DoNotOptimize(config.output.u.RGBA.rgba);
        megabytes = double(config.output.u.RGBA.size) / (1024 * 1024);
        WebPFreeDecBuffer(&config.output);
    }
    state.SetLabel("lossless WebP, WebPDecode");
    state.counters["file_MB"] = double(QFile(layer.path).size()) / (1024 * 1024);
    Count(state, state.range(0) * state.range(1), megabytes);
}

} // namespace

// Registered so that each layer is written once: for each layer, the loader, the reference
// and the floor one after the other.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (const int side : {10000, 20000}) {
        const int iterations = side == 10000 ? 3 : 2;
        for (const int bits : {8, 24}) {
            for (const int topDown : {0, 1}) {
                benchmark::RegisterBenchmark("BM_Loader", BM_Loader)
                    ->Args({side, bits, topDown})
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(iterations);
                benchmark::RegisterBenchmark("BM_RowByRow", BM_RowByRow)
                    ->Args({side, bits, topDown, 0})
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(iterations);
                if (bits == 24) {
                    benchmark::RegisterBenchmark("BM_RowByRow", BM_RowByRow)
                        ->Args({side, bits, topDown, 1})
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime()
                        ->Iterations(iterations);
                }
            }
            for (const int largePages : {0, 1}) {
                benchmark::RegisterBenchmark("BM_Floor", BM_Floor)
                    ->Args({side, bits == 8 ? 1 : 4, largePages})
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(iterations);
            }
            if (bits == 24) { // the floor of the 3-byte holding the loader gives
                benchmark::RegisterBenchmark("BM_Floor", BM_Floor)
                    ->Args({side, 3, 1})
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(iterations);
            }
        }
    }
    // 400-megapixel LZW layers and 30000 x 30000 G4 plate, then a 400-megapixel layer in one
    // strip, and a 100-megapixel Deflate layer: the loader, then plain libtiff.
    for (const auto &[side, kind] :
         {std::pair {20000, int(LzwRgb)}, std::pair {20000, int(LzwGrey)},
          std::pair {30000, int(G4Plate)}, std::pair {20000, int(LzwGreyOneStrip)},
          std::pair {10000, int(DeflateRgb)}}) {
        for (const auto run : {BM_LoaderTiff, BM_LibtiffStrips}) {
            benchmark::RegisterBenchmark(
                run == BM_LoaderTiff ? "BM_LoaderTiff" : "BM_LibtiffStrips", run)
                ->Args({side, kind})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(2);
        }
    }
    for (const int kind : {-1, int(LzwCmyk)}) {
        benchmark::RegisterBenchmark("BM_LoadAndScan", BM_LoadAndScan)
            ->Args({20000, kind})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(2);
    }
    for (const auto run : {BM_LoaderWebp, BM_LibwebpWebPDecode}) {
        benchmark::RegisterBenchmark(
            run == BM_LoaderWebp ? "BM_LoaderWebp" : "BM_LibwebpWebPDecode", run)
            ->Args({6000, 4000})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveLayer();
    return 0;
}
