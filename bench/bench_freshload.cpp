// Loading and measuring a layer in a fresh process, as a person opening a layer meets it: cold
// memory, every page of the layer new to the process. bench/freshload.sh loads the JPEG and PNG
// layers alone; bench/vips.sh sets every layer below beside libvips's `vips avg` of the same file.
//
//   bench_freshload make [--shrink N] DIR [NAME...]
//       writes the layers below into DIR (only those NAMEd, if any), their sides divided by N;
//   bench_freshload load FILE
//       reads FILE as the program does (ReadLayerFileOnce), measures its five channels as the
//       program does, and prints the seconds of each step, the process's user and system seconds
//       and its peak resident memory (getrusage);
//   bench_freshload run PROGRAM [ARG...]
//       runs PROGRAM and prints its wall, user and system seconds and its peak resident memory as
//       the kernel counted them for it (wait4): one measure for every contender, start-up and
//       exit included;
//   bench_freshload touch MB
//       writes MB megabytes of fresh memory, in large pages as the loader asks for them, and
//       frees them. On a virtual machine that hands freed memory back to its host, the next
//       process then finds it ready instead of paying the host's first touch.

#include "coverage.h"
#include "failure.h"
#include "layercoverage.h"
#include "picturefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <utility>
#include <vector>

extern char **environ;

namespace {

double Seconds(const timeval &time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

[[noreturn]] void Fail(const QString &what)
{
    std::fprintf(stderr, "bench_freshload: %s\n", qPrintable(what));
    std::exit(1);
}

// Soft shapes and flat ground, as a prepress layer: neither noise nor one colour. White is paper.
// Red, green and blue of row y into `row`, in the order blue, green, red where `bgr`.
void ColourRow(int y, int width, uchar *row, bool bgr)
{
    for (int x = 0; x < width; ++x) {
        const bool ground = ((x / 397) + (y / 389)) % 3 == 0;
        const uchar red = ground ? 255 : uchar((x / 7 + y / 11) % 256);
        const uchar green = ground ? 255 : uchar((x / 13 + y / 5) % 256);
        const uchar blue = ground ? 255 : uchar((qint64(x) * y / 4099) % 256);
        row[3 * x] = bgr ? blue : red;
        row[3 * x + 1] = green;
        row[3 * x + 2] = bgr ? red : blue;
    }
}

// The same shapes as inks: the complements of red, green and blue, half of their common part
// carried by black, as a separation replaces grey. Paper holds no ink.
void CmykRow(int y, int width, uchar *row)
{
    std::vector<uchar> colours(size_t(width) * 3);
    ColourRow(y, width, colours.data(), false);
    for (int x = 0; x < width; ++x) {
        const int c = 255 - colours[3 * size_t(x)];
        const int m = 255 - colours[3 * size_t(x) + 1];
        const int yellow = 255 - colours[3 * size_t(x) + 2];
        const int k = std::min({c, m, yellow}) / 2;
        row[4 * x] = uchar(c - k);
        row[4 * x + 1] = uchar(m - k);
        row[4 * x + 2] = uchar(yellow - k);
        row[4 * x + 3] = uchar(k);
    }
}

// A screen's threshold for each point of its cell: the points nearest the cell's centre ink
// first, so that a tone grows a round dot.
constexpr int ScreenCell = 12; // 200 lines an inch at 2400 dots an inch
constexpr int ScreenPoints = ScreenCell * ScreenCell;

std::array<uchar, ScreenPoints> ScreenThresholds()
{
    std::array<int, ScreenPoints> order {};
    for (int i = 0; i < ScreenPoints; ++i)
        order[size_t(i)] = i;
    const auto distance = [](int i) {
        const int dx = 2 * (i % ScreenCell) - ScreenCell + 1;
        const int dy = 2 * (i / ScreenCell) - ScreenCell + 1;
        return dx * dx + dy * dy;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return distance(a) < distance(b); });
    std::array<uchar, ScreenPoints> thresholds {};
    for (int rank = 0; rank < ScreenPoints; ++rank)
        thresholds[size_t(order[size_t(rank)])] = uchar(rank * 256 / ScreenPoints);
    return thresholds;
}

// A plate as a RIP gives it, one bit a point, 1 for ink: a page of zones within a blank margin,
// each zone a screened tint growing across it, a column of text, a table's rules, a solid, or
// blank. Sizes in dots of 2400 an inch.
void PlateRow(int y, int width, int height, uchar *row)
{
    static const std::array<uchar, ScreenPoints> thresholds = ScreenThresholds();
    std::memset(row, 0, size_t((width + 7) / 8));
    const int marginX = width / 25, marginY = height / 25;
    if (y < marginY || y >= height - marginY)
        return;
    const int zoneWidth = std::max(64, (width - 2 * marginX) / 12);
    const int zoneHeight = std::max(64, (height - 2 * marginY) / 9);
    const int zoneY = (y - marginY) / zoneHeight;
    const int ly = (y - marginY) % zoneHeight;
    for (int x = marginX; x < width - marginX; ++x) {
        const int zoneX = (x - marginX) / zoneWidth;
        const int lx = (x - marginX) % zoneWidth;
        const unsigned kind = (unsigned(zoneX) * 2654435761u ^ unsigned(zoneY) * 40503u) % 11u;
        bool ink = false;
        if (kind < 4) {
            // A tint screened at 45 degrees, from none to full along the zone's diagonal.
            const int tone = int((qint64(lx) * zoneHeight + qint64(ly) * zoneWidth) * 255
                                 / (2 * qint64(zoneWidth) * zoneHeight));
            const int u = (x + y) % ScreenCell;
            const int v = (x - y + ScreenCell * height) % ScreenCell;
            ink = thresholds[size_t(v * ScreenCell + u)] < tone;
        } else if (kind < 7) {
            // Lines of text: letters 32 dots high on 48, strokes 4 wide, words and ragged ends.
            const int line = ly / 48, ry = ly % 48;
            const int letter = lx / 28, rx = lx % 28;
            const unsigned shape = (unsigned(letter) * 73856093u ^ unsigned(line) * 19349663u
                                    ^ unsigned(zoneX * 31 + zoneY))
                * 2246822519u;
            const int letters = zoneWidth / 28 - int((unsigned(line) * 2654435761u >> 20) % 12u);
            if (ry < 32 && rx < 22 && letter < letters && (shape >> 28) % 6 != 0) {
                ink = ((shape & 1) && rx < 4) || ((shape & 2) && rx >= 18)
                    || ((shape & 4) && rx >= 9 && rx < 13) || ((shape & 8) && ry < 4)
                    || ((shape & 16) && ry >= 14 && ry < 18) || ((shape & 32) && ry >= 28)
                    || (!(shape & 63) && rx < 4);
            }
        } else if (kind < 9) {
            // A table: hairlines every 40 rows, rules every 300 columns, a frame 8 wide.
            ink = ly % 40 < 2 || lx % 300 < 3 || lx < 8 || ly < 8 || lx >= zoneWidth - 8
                || ly >= zoneHeight - 8;
        } else if (kind < 10) {
            ink = true;
        }
        if (ink)
            row[x >> 3] |= uchar(0x80 >> (x & 7));
    }
}

// How a TIFF layer is laid out.
struct TiffLayout
{
    int samples = 3;
    int bits = 8;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t compression = COMPRESSION_LZW;
    bool predictor = false;
    int rowsPerStrip = 64; // 0: one strip
    int tile = 0; // square tiles of this side instead of strips
    const char *pageName = nullptr;
    float dotsPerInch = 300;
};

void WriteTiff(const QString &path, int width, int height, const TiffLayout &layout,
               const std::function<void(int y, uchar *row)> &rowAt)
{
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        Fail(QStringLiteral("cannot write ") + path);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    if (layout.photometric == PHOTOMETRIC_SEPARATED)
        TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    if (layout.predictor)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, layout.dotsPerInch);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, layout.dotsPerInch);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (layout.pageName)
        TIFFSetField(tiff, TIFFTAG_PAGENAME, layout.pageName);
    const size_t rowBytes = (size_t(width) * layout.samples * layout.bits + 7) / 8;
    bool written = true;
    if (layout.tile == 0) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                     layout.rowsPerStrip > 0 ? layout.rowsPerStrip : height);
        std::vector<uchar> row(rowBytes);
        for (int y = 0; y < height && written; ++y) {
            rowAt(y, row.data());
            written = TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) >= 0;
        }
    } else {
        const int side = layout.tile;
        const size_t pointBytes = size_t(layout.samples) * size_t(layout.bits) / 8;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, side);
        std::vector<uchar> band(rowBytes * size_t(side));
        std::vector<uchar> tile(size_t(side) * size_t(side) * pointBytes);
        for (int y0 = 0; y0 < height && written; y0 += side) {
            const int rows = std::min(side, height - y0);
            for (int y = 0; y < rows; ++y)
                rowAt(y0 + y, band.data() + size_t(y) * rowBytes);
            for (int x0 = 0; x0 < width && written; x0 += side) {
                const int columns = std::min(side, width - x0);
                // Beyond the picture's edge a tile holds paper.
                std::fill(tile.begin(), tile.end(), uchar(255));
                for (int y = 0; y < rows; ++y)
                    std::memcpy(tile.data() + size_t(y) * side * pointBytes,
                                band.data() + size_t(y) * rowBytes + size_t(x0) * pointBytes,
                                size_t(columns) * pointBytes);
                written = TIFFWriteTile(tiff, tile.data(), uint32_t(x0), uint32_t(y0), 0, 0) >= 0;
            }
        }
    }
    written = written && TIFFWriteDirectory(tiff);
    TIFFClose(tiff);
    if (!written)
        Fail(QStringLiteral("cannot write ") + path);
}

void WritePlate(const QString &path, int shrink, const char *pageName)
{
    TiffLayout layout;
    layout.samples = 1;
    layout.bits = 1;
    layout.photometric = PHOTOMETRIC_MINISWHITE;
    layout.compression = COMPRESSION_CCITTFAX4;
    layout.rowsPerStrip = 0;
    layout.pageName = pageName;
    layout.dotsPerInch = 2400;
    const int width = 40000 / shrink, height = 30000 / shrink;
    WriteTiff(path, width, height, layout,
              [&](int y, uchar *row) { PlateRow(y, width, height, row); });
}

QImage ColourPicture(int width, int height, QImage::Format format)
{
    QImage picture(width, height, format);
    if (picture.isNull())
        Fail(QStringLiteral("no memory for a picture of %1 x %2").arg(width).arg(height));
    for (int y = 0; y < height; ++y)
        ColourRow(y, width, picture.scanLine(y), format == QImage::Format_BGR888);
    return picture;
}

void WriteWithQt(const QString &path, int width, int height, int quality)
{
    QImageWriter writer(path);
    writer.setQuality(quality);
    if (!writer.write(ColourPicture(width, height, QImage::Format_RGB888)))
        Fail(path + QStringLiteral(": ") + writer.errorString());
}

// The layers of the comparison: each writes its file, its sides divided by `shrink`.
struct LayerFile
{
    const char *name;
    std::function<void(const QString &path, int shrink)> write;
};

TiffLayout RgbTiff(uint16_t compression, bool predictor)
{
    TiffLayout layout;
    layout.compression = compression;
    layout.predictor = predictor;
    return layout;
}

const std::vector<LayerFile> &LayerFiles()
{
    static const std::vector<LayerFile> files = {
        {"rgb-lzw.tif",
         [](const QString &path, int shrink) {
             WriteTiff(path, 20000 / shrink, 20000 / shrink, RgbTiff(COMPRESSION_LZW, true),
                       [&](int y, uchar *row) { ColourRow(y, 20000 / shrink, row, false); });
         }},
        {"rgb-lzw-tiled.tif",
         [](const QString &path, int shrink) {
             TiffLayout layout = RgbTiff(COMPRESSION_LZW, true);
             layout.tile = 256;
             WriteTiff(path, 20000 / shrink, 20000 / shrink, layout,
                       [&](int y, uchar *row) { ColourRow(y, 20000 / shrink, row, false); });
         }},
        {"rgb-uncompressed.tif",
         [](const QString &path, int shrink) {
             WriteTiff(path, 20000 / shrink, 20000 / shrink, RgbTiff(COMPRESSION_NONE, false),
                       [&](int y, uchar *row) { ColourRow(y, 20000 / shrink, row, false); });
         }},
        {"rgb-deflate.tif",
         [](const QString &path, int shrink) {
             WriteTiff(path, 20000 / shrink, 20000 / shrink,
                       RgbTiff(COMPRESSION_ADOBE_DEFLATE, true),
                       [&](int y, uchar *row) { ColourRow(y, 20000 / shrink, row, false); });
         }},
        {"cmyk-lzw.tif",
         [](const QString &path, int shrink) {
             TiffLayout layout = RgbTiff(COMPRESSION_LZW, false);
             layout.samples = 4;
             layout.photometric = PHOTOMETRIC_SEPARATED;
             WriteTiff(path, 20000 / shrink, 20000 / shrink, layout,
                       [&](int y, uchar *row) { CmykRow(y, 20000 / shrink, row); });
         }},
        // A RIP's separation: named, so that it loads as the plate of its ink.
        {"plate-g4.tif",
         [](const QString &path, int shrink) { WritePlate(path, shrink, "Black"); }},
        // The same without a name: a 1-bit picture.
        {"plate-g4-unnamed.tif",
         [](const QString &path, int shrink) { WritePlate(path, shrink, nullptr); }},
        {"rgb.bmp",
         [](const QString &path, int shrink) {
             WritePictureFile(path,
                              ColourPicture(20000 / shrink, 20000 / shrink, QImage::Format_BGR888));
         }},
        // Qt's PNG writer takes quality as its compression, 90 as none at all (rows stored as
        // they are); -1 leaves zlib's usual level, as image programs save a PNG.
        {"layer.png",
         [](const QString &path, int shrink) {
             WriteWithQt(path, 12000 / shrink, 9000 / shrink, -1);
         }},
        {"layer.jpg",
         [](const QString &path, int shrink) {
             WriteWithQt(path, 12000 / shrink, 9000 / shrink, 90);
         }},
    };
    return files;
}

int Make(QStringList args)
{
    int shrink = 1;
    if (args.size() >= 2 && args[0] == QLatin1String("--shrink")) {
        shrink = args[1].toInt();
        args.remove(0, 2);
    }
    if (args.isEmpty() || shrink < 1 || shrink > 100)
        Fail(QStringLiteral("usage: bench_freshload make [--shrink 1..100] DIR [NAME...]"));
    const QDir dir(args.takeFirst());
    for (const QString &name : std::as_const(args)) {
        const auto &files = LayerFiles();
        if (std::none_of(files.begin(), files.end(),
                         [&](const LayerFile &file) { return name == QLatin1String(file.name); }))
            Fail(QStringLiteral("no layer named ") + name);
    }
    for (const LayerFile &file : LayerFiles()) {
        const QString name = QLatin1String(file.name);
        if (!args.isEmpty() && !args.contains(name))
            continue;
        QElapsedTimer wall;
        wall.start();
        file.write(dir.filePath(name), shrink);
        std::printf("%s written in %.1f s\n", qPrintable(dir.filePath(name)),
                    double(wall.elapsed()) / 1000);
        std::fflush(stdout);
    }
    return 0;
}

// The five channels as the program measures them: a picture, and a layer of exactly the four
// process plates, in one read (MeasureChannels); any other plates through what each channel takes
// of them by default (its plate of the same name, or for BACKGROUND a white plate or the points
// any plate inks), each thing measured once.
std::array<double, ChannelCount> MeasureFiveChannels(const Layer &layer)
{
    if (!layer.hasPlates())
        return MeasureChannels(layer.picture());
    const QImage cmyk = layer.cmykPicture();
    if (!cmyk.isNull())
        return MeasureChannels(cmyk);
    std::array<double, ChannelCount> shares {};
    std::vector<std::pair<MeasureTarget, double>> measured;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        const MeasureTarget target = TargetOf(Channel(channel), layer, {});
        auto found = std::find_if(measured.begin(), measured.end(),
                                  [&](const auto &done) { return done.first == target; });
        if (found == measured.end())
            found = measured.insert(measured.end(), {target, MeasureLayer(layer, target)});
        shares[size_t(channel)] = found->second;
    }
    return shares;
}

int Load(const QString &file)
{
    QElapsedTimer wall;
    wall.start();
    try {
        const Layer layer = ReadLayerFileOnce(file);
        const double loaded = double(wall.nsecsElapsed()) / 1e9;
        const std::array<double, ChannelCount> shares = MeasureFiveChannels(layer);
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%s %dx%d %s load %.3f measure %.3f wall %.3f user %.3f sys %.3f peak_MB %.0f "
                    "shares",
                    qPrintable(file), layer.width(), layer.height(),
                    layer.hasPlates() ? "plates" : "picture", loaded, seconds - loaded, seconds,
                    Seconds(usage.ru_utime), Seconds(usage.ru_stime),
                    double(usage.ru_maxrss) / 1024);
        for (const double share : shares)
            std::printf(" %.5f", share);
        std::printf("\n");
    } catch (const Failure &failure) {
        Fail(failure.message());
    }
    return 0;
}

int Run(char **argv)
{
    timespec start {}, end {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = 0;
    const int error = posix_spawnp(&child, argv[0], nullptr, nullptr, argv, environ);
    if (error != 0) {
        std::fprintf(stderr, "bench_freshload: cannot run %s: %s\n", argv[0], std::strerror(error));
        return 127;
    }
    int status = 0;
    rusage usage {};
    if (wait4(child, &status, 0, &usage) < 0) {
        std::perror("bench_freshload: wait4");
        return 127;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double wall
        = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("run wall %.3f user %.3f sys %.3f peak_MB %.0f exit %d\n", wall,
                Seconds(usage.ru_utime), Seconds(usage.ru_stime), double(usage.ru_maxrss) / 1024,
                code);
    return code;
}

int Touch(const char *megabytesText)
{
    const long megabytes = std::strtol(megabytesText, nullptr, 10);
    if (megabytes <= 0)
        return 2;
    const size_t bytes = size_t(megabytes) * 1024 * 1024;
    void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        std::perror("bench_freshload: mmap");
        return 1;
    }
    madvise(memory, bytes, MADV_HUGEPAGE);
    std::memset(memory, 1, bytes);
    munmap(memory, bytes);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A contender is timed from outside, with nothing of Qt started in this process.
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0)
        return Run(argv + 2);
    if (argc == 3 && std::strcmp(argv[1], "touch") == 0)
        return Touch(argv[2]);
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("make"))
        return Make(args.mid(2));
    if (args.size() == 3 && args[1] == QLatin1String("load"))
        return Load(args[2]);
    std::fprintf(stderr,
                 "usage: bench_freshload make [--shrink N] DIR [NAME...] | load FILE | "
                 "run PROGRAM [ARG...] | touch MB\n");
    return 2;
}
