// How a 24-bit layer is best held in memory: converted to RGB32 (4 bytes a pixel, what the
// loader gives) or kept as the file's 3 bytes a pixel (Format_BGR888). For each holding, on
// generated 100- and 400-megapixel BMPs: the load, the coverage scan, one paint of the picture
// dialog's window at zoom 1.7, and all three in a row (EndToEnd). References in the same run:
// fresh memory of each holding written once with the loader's thread count (Floor) and a plain
// sequential read of each holding's bytes (PlainRead).
//
// The program's loader now gives BGR888 (a BMP row is laid out as a BGR888 row: blue, green,
// red, padded to 4 bytes); the 4-byte holding is its picture converted to RGB32, so its load
// figure holds one more pass than a loader converting as it reads. Beside the loader, two plain
// 3-byte loads: blocks of rows with one preadv() each straight to their places, or small blocks
// into a buffer in the cache and then copied. The 3-byte scan written here (AVX2) is checked to
// give exactly what MeasureCoverage gives; both holdings paint the same.
//
// Medians of interleaved repetitions, one process a size (the layers are written first):
//   bench_pixelformat --benchmark_filter=/10000/ --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// peak_MB is the highest resident memory while the benchmark ran, over_MB what that peak held
// beyond the memory in use when it started and the picture it makes. The BMPs are written to the
// temporary folder (INKCALC_BENCH_DIR to choose another), one a size, and removed at the end.

#include "coverage.h"
#include "picturefile.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QtEndian>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#define INKCALC_AVX2 1
#include <immintrin.h>
#endif

using namespace Qt::StringLiterals;

namespace {

const std::array<QString, 5> Channels {u"CYAN"_s, u"MAGENTA"_s, u"YELLOW"_s, u"BLACK"_s,
                                       u"BACKGROUND"_s};

// The zoom of the painting (as the picture dialog's first step in) and the size of the window.
constexpr double Zoom = 1.7;
constexpr int WindowWidth = 1200, WindowHeight = 800;

QString BenchDir()
{
    const QByteArray chosen = qgetenv("INKCALC_BENCH_DIR");
    return chosen.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(chosen);
}

int Threads()
{
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
}

// ---- memory -------------------------------------------------------------------------------

double StatusMegabytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toDouble()
                / 1024.0;
    }
    return 0;
}

// Resets the kernel's high-water mark of resident memory; returns the memory in use now.
double ResetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return StatusMegabytes("VmRSS:");
}

void PreferLargePages(QImage &picture)
{
    constexpr quintptr Large = 2 * 1024 * 1024;
    const auto start = reinterpret_cast<quintptr>(picture.bits());
    const quintptr begin = (start + Large - 1) & ~(Large - 1);
    const quintptr end = (start + quintptr(picture.sizeInBytes())) & ~(Large - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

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

// A bottom-up 24-bit BMP (the usual row order): noise, with white areas and flat colours, so
// that every channel has something to count and the white test meets both answers.
const Layer &LayerFor(int side)
{
    for (const Layer &layer : Layers) {
        if (layer.side == side)
            return layer;
    }
    const QString path
        = QDir(BenchDir()).filePath(QStringLiteral("inkcalc-bench-24bit-%1.bmp").arg(side));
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

// The file's rows into a BGR888 picture, blocks of rows over the loader's thread count, in one
// of two ways: `direct`, 4 MB blocks, one preadv() a block that puts each row in its place; or
// as the loader reads, 256 KB blocks with one pread() into a buffer that stays in the cache,
// each row then copied to its place.
QImage LoadBgr888(const Layer &layer, bool direct)
{
    const int side = layer.side;
    QImage picture(side, side, QImage::Format_BGR888);
    if (picture.isNull())
        qFatal("no memory");
    if (picture.bytesPerLine() != layer.rowBytes)
        qFatal("a BGR888 row is not laid out as a BMP row");
    PreferLargePages(picture);
    const int fd = ::open(QFile::encodeName(layer.path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        qFatal("cannot open %s", qPrintable(layer.path));
    const qint64 rowBytes = layer.rowBytes;
    const qint64 blockBytes = direct ? 4 * 1024 * 1024 : 256 * 1024;
    const qint64 rowsPerBlock = std::clamp<qint64>(blockBytes / rowBytes, 1, IOV_MAX);
    const qint64 blocks = (side + rowsPerBlock - 1) / rowsPerBlock;
    uchar *const bits = picture.bits();
    const auto line = [&](qint64 stored) { return bits + (side - 1 - stored) * rowBytes; };
    std::atomic<qint64> next {0};
    std::atomic<bool> failed {false};
    // Reads all `left` bytes at `at` into the pieces; a short read goes on where it stopped.
    const auto readAll = [fd](iovec *pieces, int count, qint64 at, qint64 left) {
        while (left > 0) {
            const ssize_t got = ::preadv(fd, pieces, count, at);
            if (got <= 0)
                return false;
            at += got;
            left -= got;
            size_t rest = size_t(got);
            while (count > 0 && rest >= pieces->iov_len) {
                rest -= pieces->iov_len;
                ++pieces;
                --count;
            }
            if (count > 0) {
                pieces->iov_base = static_cast<char *>(pieces->iov_base) + rest;
                pieces->iov_len -= rest;
            }
        }
        return true;
    };
    const auto work = [&] {
        std::vector<iovec> rows(static_cast<size_t>(rowsPerBlock));
        std::vector<uchar> buffer(direct ? 0 : static_cast<size_t>(rowsPerBlock * rowBytes));
        for (qint64 block; !failed && (block = next.fetch_add(1)) < blocks;) {
            const qint64 first = block * rowsPerBlock;
            const qint64 count = std::min<qint64>(rowsPerBlock, side - first);
            const qint64 at = layer.pixelsAt + first * rowBytes;
            if (direct) {
                for (qint64 r = 0; r < count; ++r)
                    rows[size_t(r)] = {line(first + r), size_t(rowBytes)};
                if (!readAll(rows.data(), int(count), at, count * rowBytes))
                    failed = true;
            } else {
                iovec whole {buffer.data(), size_t(count * rowBytes)};
                if (!readAll(&whole, 1, at, count * rowBytes)) {
                    failed = true;
                } else {
                    for (qint64 r = 0; r < count; ++r)
                        std::memcpy(line(first + r), buffer.data() + r * rowBytes,
                                    size_t(rowBytes));
                }
            }
        }
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < std::min<qint64>(Threads(), blocks); ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread &helper : helpers)
        helper.join();
    ::close(fd);
    if (failed)
        qFatal("cannot read %s", qPrintable(layer.path));
    return picture;
}

// ---- the 3-byte scan ----------------------------------------------------------------------

// In the order of Channels.
enum class Channel { Cyan, Magenta, Yellow, Black, Background };

template<Channel channel> constexpr unsigned Value(unsigned r, unsigned g, unsigned b)
{
    const unsigned top = std::max({r, g, b});
    if constexpr (channel == Channel::Cyan)
        return top - r;
    else if constexpr (channel == Channel::Magenta)
        return top - g;
    else if constexpr (channel == Channel::Yellow)
        return top - b;
    else if constexpr (channel == Channel::Black)
        return 255 - top;
    else
        return (r & g & b) == 255 ? 0 : 255;
}

template<Channel channel>
std::uint64_t SumBgr888Scalar(const uchar *pixel, const uchar *end, std::uint64_t sum)
{
    for (; pixel != end; pixel += 3)
        sum += Value<channel>(pixel[2], pixel[1], pixel[0]);
    return sum;
}

#if defined(INKCALC_AVX2)
// The shuffle that gathers component k (0 blue, 1 green, 2 red) of 16 pixels from the j-th of
// the three 16-byte pieces that hold them; the bytes of the other pieces' pixels come out zero.
constexpr std::array<char, 32> Gather(int k, int j)
{
    std::array<char, 32> mask {};
    for (int p = 0; p < 16; ++p) {
        const int at = 3 * p + k;
        mask[size_t(p)] = mask[size_t(p + 16)] = char(at / 16 == j ? at % 16 : -1);
    }
    return mask;
}

__attribute__((target("avx2"))) inline __m256i Mask(const std::array<char, 32> &m)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(m.data()));
}

template<int k>
__attribute__((target("avx2"))) inline __m256i Plane(__m256i a, __m256i b, __m256i c)
{
    static constexpr std::array<char, 32> m0 = Gather(k, 0), m1 = Gather(k, 1), m2 = Gather(k, 2);
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(a, Mask(m0)), _mm256_shuffle_epi8(b, Mask(m1))),
        _mm256_shuffle_epi8(c, Mask(m2)));
}

// 32 bytes: 16 at `low`, 16 at 48 bytes on (the next 16 pixels' first bytes).
__attribute__((target("avx2"))) inline __m256i Load2(const uchar *low)
{
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(low + 48),
                               reinterpret_cast<const __m128i *>(low));
}

// 32 pixels (96 bytes) a step: each half of a register takes 16 pixels, whose blue, green and
// red bytes are gathered into three registers, so that the values are computed a byte a pixel.
template<Channel channel>
__attribute__((target("avx2"))) std::uint64_t SumBgr888Avx2(const uchar *first, qsizetype stride,
                                                            int rows, int columns)
{
    std::uint64_t sum = 0;
    __m256i lanes = _mm256_setzero_si256();
    const int wide = columns / 32 * 32;
    for (int y = 0; y < rows; ++y) {
        const uchar *row = first + y * stride;
        for (int x = 0; x < wide; x += 32) {
            const uchar *at = row + 3 * x;
            const __m256i a = Load2(at), b = Load2(at + 16), c = Load2(at + 32);
            const __m256i blue = Plane<0>(a, b, c), green = Plane<1>(a, b, c),
                          red = Plane<2>(a, b, c);
            __m256i value;
            if constexpr (channel == Channel::Background) {
                const __m256i all = _mm256_and_si256(_mm256_and_si256(blue, green), red);
                const __m256i white = _mm256_cmpeq_epi8(all, _mm256_set1_epi8(-1));
                value = _mm256_xor_si256(white, _mm256_set1_epi8(-1));
            } else {
                const __m256i top = _mm256_max_epu8(_mm256_max_epu8(blue, green), red);
                if constexpr (channel == Channel::Cyan)
                    value = _mm256_sub_epi8(top, red);
                else if constexpr (channel == Channel::Magenta)
                    value = _mm256_sub_epi8(top, green);
                else if constexpr (channel == Channel::Yellow)
                    value = _mm256_sub_epi8(top, blue);
                else
                    value = _mm256_xor_si256(top, _mm256_set1_epi8(-1));
            }
            lanes = _mm256_add_epi64(lanes, _mm256_sad_epu8(value, _mm256_setzero_si256()));
        }
        sum = SumBgr888Scalar<channel>(row + 3 * wide, row + 3 * qsizetype(columns), sum);
    }
    std::uint64_t quarters[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(quarters), lanes);
    return sum + quarters[0] + quarters[1] + quarters[2] + quarters[3];
}
#endif

template<Channel channel> std::uint64_t SumBgr888(const QImage &picture)
{
    const uchar *bits = picture.constBits();
    const qsizetype stride = picture.bytesPerLine();
#if defined(INKCALC_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return SumBgr888Avx2<channel>(bits, stride, picture.height(), picture.width());
#endif
    std::uint64_t sum = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const uchar *row = bits + y * stride;
        sum = SumBgr888Scalar<channel>(row, row + 3 * qsizetype(picture.width()), sum);
    }
    return sum;
}

// The coverage of a BGR888 picture as MeasureCoverage counts it: one division of whole numbers.
double CoverageBgr888(int channel, const QImage &picture)
{
    std::uint64_t sum = 0;
    switch (Channel(channel)) {
    case Channel::Cyan:
        sum = SumBgr888<Channel::Cyan>(picture);
        break;
    case Channel::Magenta:
        sum = SumBgr888<Channel::Magenta>(picture);
        break;
    case Channel::Yellow:
        sum = SumBgr888<Channel::Yellow>(picture);
        break;
    case Channel::Black:
        sum = SumBgr888<Channel::Black>(picture);
        break;
    case Channel::Background:
        sum = SumBgr888<Channel::Background>(picture);
        break;
    }
    const std::uint64_t count = std::uint64_t(picture.width()) * std::uint64_t(picture.height());
    return double(sum) / double(255 * count);
}

// Every channel of the 3-byte scan against MeasureCoverage of the same pixels; stops the run on
// the first difference.
void CheckSameCoverage(const QImage &bgr888, const QImage &rgb32)
{
    for (int channel = 0; channel < int(Channels.size()); ++channel) {
        const double expected = MeasureCoverage(Channels[channel], rgb32);
        const double got = CoverageBgr888(channel, bgr888);
        if (got != expected) {
            qFatal("%s of %dx%d: the 3-byte scan gives %.17g, MeasureCoverage %.17g",
                   qPrintable(Channels[channel]), bgr888.width(), bgr888.height(), got, expected);
        }
    }
}

// Small pictures of every width around the step of the scan, odd row padding included.
void CheckSmallPictures()
{
    std::uint64_t state = 0x2545F4914F6CDD1Du;
    for (int width = 1; width <= 100; ++width) {
        QImage picture(width, 3, QImage::Format_BGR888);
        for (int y = 0; y < picture.height(); ++y) {
            uchar *row = picture.scanLine(y);
            for (int i = 0; i < 3 * width; ++i) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                // About every other pixel white, so that the white test meets both answers.
                row[i] = (state >> 40) % 2 ? 0xFF : uchar(state);
            }
        }
        CheckSameCoverage(picture, picture.convertToFormat(QImage::Format_RGB32));
    }
}

// ---- the pictures held between the benchmarks of one layer --------------------------------

// range(1) of the benchmarks: bytes a pixel.
QImage HeldRgb32, HeldBgr888;

QImage &Held(int bytes)
{
    return bytes == 4 ? HeldRgb32 : HeldBgr888;
}

// How a 3-byte picture is loaded: 0 direct, 1 through a buffer (see LoadBgr888), 2 the
// program's loader.
QImage Load(int bytes, const Layer &layer, int way = 0)
{
    return bytes == 4 ? LoadRgb32(layer)
        : way == 2    ? LoadProgram(layer)
                      : LoadBgr888(layer, way == 0);
}

std::string LoadName(int bytes, int way)
{
    return bytes == 4 ? "RGB32 ReadPictureFile + convert"
        : way == 0    ? "BGR888 preadv 4MB direct"
        : way == 1    ? "BGR888 pread 256KB + copy"
                      : "BGR888 ReadPictureFile";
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
// pixels are compared and the 3-byte scan is checked against MeasureCoverage on them.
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
        PreferLargePages(picture);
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
    const int way = int(state.range(2));
    const Layer &layer = LayerFor(side);
    state.SetLabel(LoadName(bytes, way));
    Held(bytes) = QImage();
    const double start = ResetPeak();
    double megabytes = 0;
    for (auto _ : state) {
        Held(bytes) = QImage();
        Held(bytes) = Load(bytes, layer, way);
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

// range(2): the channel. RGB32 through MeasureCoverage; BGR888 through the 3-byte scan, or
// with range(3) set through MeasureCoverage (its own 3-byte kernel).
void BM_Scan(benchmark::State &state)
{
    const int bytes = int(state.range(1));
    const int channel = int(state.range(2));
    const bool program = bytes == 4 || state.range(3) != 0;
    const QImage &picture = Picture(int(state.range(0)), bytes);
    state.SetLabel(std::string(FormatName(bytes)) + " " + Channels[channel].toStdString()
                   + (program ? " MeasureCoverage" : " 3-byte scan"));
    const double start = ResetPeak();
    for (auto _ : state) {
        benchmark::DoNotOptimize(program ? MeasureCoverage(Channels[channel], picture)
                                         : CoverageBgr888(channel, picture));
    }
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
    const int way = int(state.range(2));
    const Layer &layer = LayerFor(side);
    HeldRgb32 = QImage();
    HeldBgr888 = QImage();
    state.SetLabel(LoadName(bytes, way));
    QImage window(WindowWidth, WindowHeight, QImage::Format_ARGB32_Premultiplied);
    const double start = ResetPeak();
    double megabytes = 0;
    for (auto _ : state) {
        const QImage picture = Load(bytes, layer, way);
        // The program's load goes on to the program's scan.
        benchmark::DoNotOptimize(bytes == 4 || way == 2 ? MeasureCoverage(Channels[0], picture)
                                                        : CoverageBgr888(0, picture));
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
    CheckSmallPictures();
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
        for (const auto &[bytes, way] :
             {std::pair(4, 0), std::pair(3, 0), std::pair(3, 1), std::pair(3, 2)})
            add("BM_Load", BM_Load, {side, bytes, way}, loads);
        for (const int bytes : {4, 3}) {
            add("BM_PlainRead", BM_PlainRead, {side, bytes}, 0);
            for (const int channel : {0, 4}) {
                add("BM_Scan", BM_Scan, {side, bytes, channel, 0}, 0);
                if (bytes == 3)
                    add("BM_Scan", BM_Scan, {side, bytes, channel, 1}, side == 10000 ? 2 : 1);
            }
        }
        for (const int zoom : {1700, 99}) {
            for (const int bytes : {4, 3})
                add("BM_Paint", BM_Paint, {side, bytes, zoom}, 0);
        }
        for (const auto &[bytes, way] :
             {std::pair(4, 0), std::pair(3, 0), std::pair(3, 1), std::pair(3, 2)})
            add("BM_EndToEnd", BM_EndToEnd, {side, bytes, way}, loads);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    HeldRgb32 = QImage();
    HeldBgr888 = QImage();
    RemoveLayers();
    return 0;
}
