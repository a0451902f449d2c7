#include "coverage.h"

#include "failure.h"
#include "math1.h"

#include <QRect>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define INKCALC_AVX2 1
#include <immintrin.h>
#endif

// Every channel value of a pixel is a whole number k of 255ths, so the scan adds whole numbers
// in 64 bits: exact in any order, and the one division at the end rounds once.
//
// With C, M, Y = 255 - R, G, B and K their minimum taken out of each, the separation of a pixel
// is C = max - R, M = max - G, Y = max - B, K = 255 - max, where max is the largest of R, G, B.
// A white pixel separates to all zeros, so only the underlay needs to tell it apart.

namespace {

// In the order of the channel table.
enum class Channel { Cyan, Magenta, Yellow, Black, Background };

Channel ChannelByName(const QString &name)
{
    for (int index = 0; index < ChannelCount; ++index) {
        if (name == ChannelNames[index])
            return Channel(index);
    }
    throw Failure(QStringLiteral("Неизвестный канал \"%1\"").arg(name));
}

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

unsigned ValueOf(Channel channel, QRgb color)
{
    const unsigned r = qRed(color), g = qGreen(color), b = qBlue(color);
    switch (channel) {
    case Channel::Cyan:
        return Value<Channel::Cyan>(r, g, b);
    case Channel::Magenta:
        return Value<Channel::Magenta>(r, g, b);
    case Channel::Yellow:
        return Value<Channel::Yellow>(r, g, b);
    case Channel::Black:
        return Value<Channel::Black>(r, g, b);
    case Channel::Background:
        break;
    }
    return Value<Channel::Background>(r, g, b);
}

// The sum over a block of rows of a picture's memory: `first` is the block's first pixel,
// `stride` the distance between rows in bytes.
using BlockSum = std::uint64_t (*)(const uchar *first, qsizetype stride, int rows, int columns);

#if defined(__SSE2__)
// The values of four 32-bit pixels (B, G, R, A in memory), added up in the two 64-bit lanes.
template<Channel channel> inline __m128i Sums4(__m128i pixels)
{
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    __m128i value;
    if constexpr (channel == Channel::Background) {
        const __m128i opaque = _mm_or_si128(pixels, _mm_set1_epi32(int(0xFF000000u)));
        const __m128i white = _mm_cmpeq_epi32(opaque, _mm_set1_epi32(-1));
        value = _mm_andnot_si128(white, lowByte);
    } else {
        // The low byte of each lane becomes max(B, G, R); the other bytes are not used.
        const __m128i top = _mm_max_epu8(_mm_max_epu8(pixels, _mm_srli_epi32(pixels, 8)),
                                         _mm_srli_epi32(pixels, 16));
        if constexpr (channel == Channel::Black) {
            value = _mm_andnot_si128(top, lowByte);
        } else {
            constexpr int shift = channel == Channel::Cyan ? 16
                : channel == Channel::Magenta              ? 8
                                                           : 0;
            value = _mm_and_si128(_mm_sub_epi8(top, _mm_srli_epi32(pixels, shift)), lowByte);
        }
    }
    return _mm_sad_epu8(value, _mm_setzero_si128());
}
#endif

// RGB32 and ARGB32: 0xAARRGGBB words; alpha is not read.
template<Channel channel>
std::uint64_t SumRgb32(const uchar *first, qsizetype stride, int rows, int columns)
{
    std::uint64_t sum = 0;
#if defined(__SSE2__)
    __m128i lanes = _mm_setzero_si128();
#endif
    for (int y = 0; y < rows; ++y) {
        const uchar *row = first + y * stride;
        int x = 0;
#if defined(__SSE2__)
        for (; x + 8 <= columns; x += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 4 * x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 4 * x + 16));
            lanes = _mm_add_epi64(lanes, _mm_add_epi64(Sums4<channel>(a), Sums4<channel>(b)));
        }
#endif
        for (; x < columns; ++x) {
            quint32 pixel;
            std::memcpy(&pixel, row + 4 * x, 4);
            sum += Value<channel>(qRed(pixel), qGreen(pixel), qBlue(pixel));
        }
    }
#if defined(__SSE2__)
    std::uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(halves), lanes);
    sum += halves[0] + halves[1];
#endif
    return sum;
}

#if defined(INKCALC_AVX2)
// Sums4 for eight pixels, on processors that have AVX2.
template<Channel channel> __attribute__((target("avx2"))) inline __m256i Sums8(__m256i pixels)
{
    const __m256i lowByte = _mm256_set1_epi32(0xFF);
    __m256i value;
    if constexpr (channel == Channel::Background) {
        const __m256i opaque = _mm256_or_si256(pixels, _mm256_set1_epi32(int(0xFF000000u)));
        const __m256i white = _mm256_cmpeq_epi32(opaque, _mm256_set1_epi32(-1));
        value = _mm256_andnot_si256(white, lowByte);
    } else {
        const __m256i top = _mm256_max_epu8(_mm256_max_epu8(pixels, _mm256_srli_epi32(pixels, 8)),
                                            _mm256_srli_epi32(pixels, 16));
        if constexpr (channel == Channel::Black) {
            value = _mm256_andnot_si256(top, lowByte);
        } else {
            constexpr int shift = channel == Channel::Cyan ? 16
                : channel == Channel::Magenta              ? 8
                                                           : 0;
            value
                = _mm256_and_si256(_mm256_sub_epi8(top, _mm256_srli_epi32(pixels, shift)), lowByte);
        }
    }
    return _mm256_sad_epu8(value, _mm256_setzero_si256());
}

template<Channel channel>
__attribute__((target("avx2"))) std::uint64_t SumRgb32Avx2(const uchar *first, qsizetype stride,
                                                           int rows, int columns)
{
    std::uint64_t sum = 0;
    __m256i lanes = _mm256_setzero_si256();
    const int wide = columns - columns % 16;
    for (int y = 0; y < rows; ++y) {
        const uchar *row = first + y * stride;
        for (int x = 0; x < wide; x += 16) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 4 * x));
            const __m256i b
                = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 4 * x + 32));
            lanes = _mm256_add_epi64(lanes, _mm256_add_epi64(Sums8<channel>(a), Sums8<channel>(b)));
        }
        if (wide < columns)
            sum += SumRgb32<channel>(row + 4 * wide, stride, 1, columns - wide);
    }
    std::uint64_t quarters[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(quarters), lanes);
    return sum + quarters[0] + quarters[1] + quarters[2] + quarters[3];
}
#endif

// RGB888 (R, G, B in memory) and BGR888 (B, G, R).
template<Channel channel, bool redFirst>
std::uint64_t SumRgb24(const uchar *first, qsizetype stride, int rows, int columns)
{
    std::uint64_t sum = 0;
    for (int y = 0; y < rows; ++y) {
        const uchar *pixel = first + y * stride;
        const uchar *const end = pixel + 3 * qsizetype(columns);
        for (; pixel != end; pixel += 3) {
            if constexpr (redFirst)
                sum += Value<channel>(pixel[0], pixel[1], pixel[2]);
            else
                sum += Value<channel>(pixel[2], pixel[1], pixel[0]);
        }
    }
    return sum;
}

template<template<Channel> class Kernel> BlockSum ForChannel(Channel channel)
{
    switch (channel) {
    case Channel::Cyan:
        return &Kernel<Channel::Cyan>::Sum;
    case Channel::Magenta:
        return &Kernel<Channel::Magenta>::Sum;
    case Channel::Yellow:
        return &Kernel<Channel::Yellow>::Sum;
    case Channel::Black:
        return &Kernel<Channel::Black>::Sum;
    case Channel::Background:
        break;
    }
    return &Kernel<Channel::Background>::Sum;
}

template<Channel channel> struct Rgb32Kernel
{
    static std::uint64_t Sum(const uchar *f, qsizetype s, int r, int c)
    {
#if defined(INKCALC_AVX2)
        static const bool avx2 = __builtin_cpu_supports("avx2");
        if (avx2)
            return SumRgb32Avx2<channel>(f, s, r, c);
#endif
        return SumRgb32<channel>(f, s, r, c);
    }
};
template<Channel channel> struct Rgb888Kernel
{
    static std::uint64_t Sum(const uchar *f, qsizetype s, int r, int c)
    {
        return SumRgb24<channel, true>(f, s, r, c);
    }
};
template<Channel channel> struct Bgr888Kernel
{
    static std::uint64_t Sum(const uchar *f, qsizetype s, int r, int c)
    {
        return SumRgb24<channel, false>(f, s, r, c);
    }
};

// The value of every byte of an 8-bit picture: palette entries or grey levels.
using ByteTable = std::array<std::uint8_t, 256>;

// A palette index beyond the colour table reads as black, as QImage::pixel() gives it.
ByteTable PaletteTable(Channel channel, const QImage &picture)
{
    const QList<QRgb> colors = picture.colorTable();
    ByteTable table;
    for (int index = 0; index < 256; ++index)
        table[index] = ValueOf(channel, index < colors.size() ? colors[index] : QRgb(0));
    return table;
}

// How often each byte value occurs in a block of an 8-bit picture. Four sub-tables, so that a
// run of equal bytes (a flat area) does not make each count wait for the store of the one
// before; 32-bit counts, added into the totals before they could overflow.
using ByteCounts = std::array<std::uint64_t, 256>;

void CountBytes(const uchar *first, qsizetype stride, int rows, int columns, ByteCounts &totals)
{
    alignas(64) std::uint32_t counts[4][256] = {};
    const auto addUp = [&] {
        for (int value = 0; value < 256; ++value) {
            totals[value] += std::uint64_t(counts[0][value]) + counts[1][value] + counts[2][value]
                + counts[3][value];
        }
        std::memset(counts, 0, sizeof counts);
    };
    std::uint64_t pending = 0;
    for (int y = 0; y < rows; ++y) {
        if (pending + std::uint64_t(columns) > std::numeric_limits<std::uint32_t>::max()) {
            addUp();
            pending = 0;
        }
        pending += std::uint64_t(columns);
        const uchar *row = first + y * stride;
        int x = 0;
        for (; x + 8 <= columns; x += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + x, 8);
            ++counts[0][word & 0xFF];
            ++counts[1][(word >> 8) & 0xFF];
            ++counts[2][(word >> 16) & 0xFF];
            ++counts[3][(word >> 24) & 0xFF];
            ++counts[0][(word >> 32) & 0xFF];
            ++counts[1][(word >> 40) & 0xFF];
            ++counts[2][(word >> 48) & 0xFF];
            ++counts[3][word >> 56];
        }
        for (; x < columns; ++x)
            ++counts[0][row[x]];
    }
    addUp();
}

// The sum of the values of a block of an 8-bit picture: the bytes are counted first and the 256
// counts weighed once.
std::uint64_t SumBytes(const ByteTable &table, const uchar *first, qsizetype stride, int rows,
                       int columns)
{
    ByteCounts counts {};
    CountBytes(first, stride, rows, columns, counts);
    std::uint64_t sum = 0;
    for (int value = 0; value < 256; ++value)
        sum += counts[value] * table[value];
    return sum;
}

// The set bits of the first `width` pixels of a row of a 1-bit picture. Mono holds the leftmost
// pixel in a byte's high bit, MonoLSB in its low bit; the bits after the last pixel are not read.
std::uint64_t CountOnes(const uchar *row, int width, bool highBitFirst)
{
    const int wholeBytes = width / 8;
    std::uint64_t ones = 0;
    int index = 0;
    for (; index + 8 <= wholeBytes; index += 8) {
        std::uint64_t word;
        std::memcpy(&word, row + index, 8);
        ones += std::popcount(word);
    }
    for (; index < wholeBytes; ++index)
        ones += std::popcount(unsigned(row[index]));
    if (const int rest = width % 8) {
        const unsigned used = highBitFirst ? (0xFF00u >> rest) & 0xFFu : (1u << rest) - 1;
        ones += std::popcount(row[wholeBytes] & used);
    }
    return ones;
}

// Rows y0..y1-1 of a format without a kernel of its own, converted a tile at a time so that
// memory stays small whatever the picture's size. Pixels read as QImage::pixel() gives them,
// premultiplied ones then unpremultiplied.
std::uint64_t SumConverted(BlockSum rgb32, const QImage &picture, int y0, int y1)
{
    constexpr int TileColumns = 1 << 16;
    const bool premultiplied = picture.pixelFormat().premultiplied() == QPixelFormat::Premultiplied;
    std::uint64_t sum = 0;
    for (int x0 = 0; x0 < picture.width(); x0 += TileColumns) {
        const QRect area(x0, y0, std::min(TileColumns, picture.width() - x0), y1 - y0);
        // Converted from a named copy: Qt 6.4 converts RGBX16FPx4 and RGBX32FPx4 in place to
        // white.
        const QImage source = picture.copy(area);
        QImage tile = source.convertToFormat(premultiplied ? QImage::Format_ARGB32_Premultiplied
                                                           : QImage::Format_ARGB32);
        if (premultiplied) {
            for (int y = 0; y < area.height(); ++y) {
                auto *row = reinterpret_cast<QRgb *>(tile.scanLine(y));
                for (int x = 0; x < area.width(); ++x)
                    row[x] = qUnpremultiply(row[x]);
            }
        }
        sum += rgb32(tile.constBits(), tile.bytesPerLine(), area.height(), area.width());
    }
    return sum;
}

// Bands of about this many bytes: whole rows, read in memory order. (Strips of columns walked
// row by row ran 1.5 to 5 times slower on 100-megapixel layers.)
constexpr qsizetype BandBytes = 1 << 20;

int DefaultBandRows(const QImage &picture)
{
    return int(std::clamp<qsizetype>(BandBytes / std::max<qsizetype>(1, picture.bytesPerLine()), 1,
                                     std::numeric_limits<int>::max()));
}

// round(x / width * 100), half to even.
int ProgressPosition(int x, int width)
{
    const qint64 scaled = 100 * qint64(x);
    const qint64 quotient = scaled / width;
    const qint64 twiceRest = 2 * (scaled % width);
    const bool up = twiceRest > width || (twiceRest == width && quotient % 2 == 1);
    return int(quotient + (up ? 1 : 0));
}

} // namespace

double MeasureCoverageInBands(const QString &channelName, const QImage &picture, int bandRows,
                              const ProgressCallback &progress)
{
    const Channel channel = ChannelByName(channelName);
    const int width = picture.width();
    const int height = picture.height();
    if (picture.isNull() || width <= 0 || height <= 0)
        throw InvalidOperation();
    bandRows = std::max(1, bandRows);

    const uchar *const bits = picture.constBits();
    const qsizetype stride = picture.bytesPerLine();
    // The sum of the values of rows y0..y1-1.
    std::function<std::uint64_t(int, int)> bandSum;
    const auto withKernel = [&](BlockSum sum) {
        bandSum = [=](int y0, int y1) { return sum(bits + y0 * stride, stride, y1 - y0, width); };
    };
    switch (picture.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        withKernel(ForChannel<Rgb32Kernel>(channel));
        break;
    case QImage::Format_RGB888:
        withKernel(ForChannel<Rgb888Kernel>(channel));
        break;
    case QImage::Format_BGR888:
        withKernel(ForChannel<Bgr888Kernel>(channel));
        break;
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8: {
        ByteTable table;
        if (picture.format() == QImage::Format_Indexed8) {
            table = PaletteTable(channel, picture);
        } else {
            for (int grey = 0; grey < 256; ++grey)
                table[grey] = ValueOf(channel, qRgb(grey, grey, grey));
        }
        bandSum = [=](int y0, int y1) {
            return SumBytes(table, bits + y0 * stride, stride, y1 - y0, width);
        };
        break;
    }
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: {
        const ByteTable table = PaletteTable(channel, picture);
        const bool highBitFirst = picture.format() == QImage::Format_Mono;
        bandSum = [=](int y0, int y1) {
            std::uint64_t ones = 0;
            for (int y = y0; y < y1; ++y)
                ones += CountOnes(bits + y * stride, width, highBitFirst);
            const std::uint64_t zeros = std::uint64_t(width) * std::uint64_t(y1 - y0) - ones;
            return ones * table[1] + zeros * table[0];
        };
        break;
    }
    default: {
        const BlockSum rgb32 = ForChannel<Rgb32Kernel>(channel);
        bandSum
            = [rgb32, &picture](int y0, int y1) { return SumConverted(rgb32, picture, y0, y1); };
        break;
    }
    }

    std::uint64_t sum = 0;
    int shownColumns = 0;
    for (int y0 = 0; y0 < height;) {
        const int y1 = height - y0 > bandRows ? y0 + bandRows : height;
        // The display still counts columns, in order: a band of rows is worth its share of them.
        const int columnsReached = int((qint64(width) * y1 + height - 1) / height);
        if (progress) {
            for (; shownColumns < columnsReached; ++shownColumns)
                progress(ProgressPosition(shownColumns, width));
        }
        sum += bandSum(y0, y1);
        y0 = y1;
    }
    // Both are whole numbers below 2^53, so the quotient is rounded once.
    const std::uint64_t count = std::uint64_t(width) * std::uint64_t(height);
    return double(sum) / double(255 * count);
}

double MeasureCoverage(const QString &channelName, const QImage &picture,
                       const ProgressCallback &progress)
{
    return MeasureCoverageInBands(channelName, picture, DefaultBandRows(picture), progress);
}

QImage InkViewPicture(const QString &channelName, const QImage &picture,
                      const ProgressCallback &progress)
{
    Q_UNUSED(channelName);
    Q_UNUSED(progress);
    return picture;
}
