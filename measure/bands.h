#pragma once

// What the scans of pictures and of plates share: counting the bytes and bits of a block, walking
// a layer in bands of rows with the progress of a scan column by column, and the ink view's
// palette. For measure/ only.

#include "channels.h"
#include "coverage.h"
#include "failure.h"
#include "simd.h"

#include <QImage>
#include <QList>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace scan {

// The value of every byte of an 8-bit picture: palette entries or grey levels.
using ByteTable = std::array<std::uint8_t, 256>;


// How often each byte value occurs in a block of an 8-bit picture. Four sub-tables, so that a
// run of equal bytes (a flat area) does not make each count wait for the store of the one
// before; 32-bit counts, added into the totals before they could overflow.
using ByteCounts = std::array<std::uint64_t, 256>;

inline void CountBytes(const uchar *first, qsizetype stride, int rows, int columns, ByteCounts &totals)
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
inline std::uint64_t SumBytes(const ByteTable &table, const uchar *first, qsizetype stride, int rows,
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
inline std::uint64_t CountOnes(const uchar *row, int width, bool highBitFirst)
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

// Bands of about this many bytes: whole rows, read in memory order. (Strips of columns walked
// row by row ran 1.5 to 5 times slower on 100-megapixel layers.)
constexpr qsizetype BandBytes = 1 << 20;

inline int DefaultBandRows(const QImage &picture)
{
    return int(std::clamp<qsizetype>(BandBytes / std::max<qsizetype>(1, picture.bytesPerLine()), 1,
                                     std::numeric_limits<int>::max()));
}

// band(y0, y1) over the picture's rows in bands of bandRows, with the progress of a scan column
// by column: before each band, the columns it is worth, in order, each followed by a look at
// whether to stop.
template<class Band>
void InBands(int width, int height, int bandRows, const Progress &progress, Band &&band)
{
    bandRows = std::max(1, bandRows);
    int shownColumns = 0;
    for (int y0 = 0; y0 < height;) {
        const int y1 = height - y0 > bandRows ? y0 + bandRows : height;
        const int columnsReached = int((qint64(width) * y1 + height - 1) / height);
        for (; shownColumns < columnsReached; ++shownColumns) {
            progress.Report(shownColumns, width);
            progress.ThrowIfStopAsked();
        }
        band(y0, y1);
        y0 = y1;
    }
}

inline void CheckPixels(const QImage &picture)
{
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        throw InvalidOperation();
}

// The ink view's palette: the channel's colour at strength k / 255 over white for k = 0..255,
// each component 255 - k * (255 - c) / 255 rounded to the nearest (never a half: 255 is odd).
// White ink: two dark greys of a checkerboard and the light grey of the ink.
constexpr int CheckerDark = 0, CheckerLight = 1, WhiteInk = 2;

inline QList<QRgb> InkPalette(Channel channel)
{
    if (channel == Channel::Background)
        return {qRgb(64, 64, 64), qRgb(96, 96, 96), qRgb(216, 216, 216)};
    const TColor color = ChannelColors[int(channel)];
    const auto tint = [](int k, int c) { return 255 - (k * (255 - c) + 127) / 255; };
    QList<QRgb> palette;
    palette.reserve(256);
    for (int k = 0; k < 256; ++k) {
        palette.append(qRgb(tint(k, int(color & 0xFF)), tint(k, int((color >> 8) & 0xFF)),
                            tint(k, int((color >> 16) & 0xFF))));
    }
    return palette;
}

// Cells of the checkerboard behind white ink, in picture pixels.
constexpr int CheckerCell = 8;

} // namespace scan
