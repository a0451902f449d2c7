#pragma once

// The coverage scan's kernels for each instruction set, and the one the program runs.

#include "channels.h"

#include <QtGlobal>

#include <cstdint>

namespace scan {

using ::Channel;
constexpr int Channels = ChannelCount;

// How a picture's memory holds a point.
enum class PixelLayout {
    Rgb32, // 0xAARRGGBB words: B, G, R, A in memory; alpha not read
    Rgb888, // R, G, B
    Bgr888, // B, G, R
    Plates, // C, M, Y, K plates of a CMYK layer
};
constexpr int PixelLayouts = 4;

// The sum of a channel's values over a block of rows: `first` is the block's first point,
// `stride` the distance between rows in bytes.
using BlockSum = std::uint64_t (*)(const uchar *first, qsizetype stride, int rows, int columns);
// The value of each point of a block, one byte a point, into rows of `out` `outStride` apart.
using BlockValues = void (*)(const uchar *first, qsizetype stride, int rows, int columns,
                             uchar *out, qsizetype outStride);

// The sums of all five channels' values over a block, in one read of it, into `sums`.
using BlockSums
    = void (*)(const uchar *first, qsizetype stride, int rows, int columns, std::uint64_t *sums);

struct Kernels
{
    BlockSum sum[PixelLayouts][Channels];
    BlockSums sums[PixelLayouts];
    BlockValues values[PixelLayouts][Channels];
};

enum class Level { Scalar, Ssse3, Avx2 };

// The level the scan runs at: the best this processor has, or a lower one named by the
// environment variable INKCALC_SIMD ("scalar", "ssse3", "avx2"), so that every level can be
// tested on one machine. Chosen once, when the program starts.
Level ChosenLevel();
const char *LevelName(Level level);
// The kernels of the chosen level.
const Kernels &ChosenKernels();

// Each level's kernels; defined only where the processor family has the level.
const Kernels &ScalarKernels();
const Kernels &Ssse3Kernels();
const Kernels &Avx2Kernels();

} // namespace scan
