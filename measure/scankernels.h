#pragma once

// The scan's kernels, written once: the channel formula and the row loops are templates over a
// thin wrapper of the processor's vectors, compiled once per instruction set (scan_scalar.cpp;
// scan_ssse3.cpp with -mssse3; scan_avx2.cpp with -mavx2), each giving a table of its kernels.
// Everything here has internal linkage, so that the copies compiled for different processors
// never stand in for each other.

#include "simd.h"

#include <cstdint>
#include <cstring>

#if defined(INKCALC_SCAN_SSSE3) || defined(INKCALC_SCAN_AVX2)
#define INKCALC_SCAN_VECTOR 1
#include <immintrin.h>
#endif

namespace {

using namespace scan;

// One byte value in plain code.
inline unsigned Max(unsigned a, unsigned b)
{
    return a > b ? a : b;
}
inline unsigned Sub(unsigned a, unsigned b)
{
    return a - b;
}
inline unsigned Not(unsigned a)
{
    return a ^ 0xFFu;
}
inline unsigned And(unsigned a, unsigned b)
{
    return a & b;
}
inline unsigned Full(unsigned a)
{
    return a == 0xFFu ? 0xFFu : 0u;
}

// The channel formula. With C, M, Y = 255 - R, G, B and K their minimum taken out of each, the
// separation of a point is C = max - R, M = max - G, Y = max - B, K = 255 - max, where max is
// the largest of R, G, B; the underlay is 255 for every point that is not pure white. Every
// operation works on bytes: one value in plain code, 16 or 32 in a vector.
template<Channel channel, class V> inline V Ink(V r, V g, V b)
{
    if constexpr (channel == Channel::Background) {
        return Not(Full(And(And(r, g), b)));
    } else {
        const V top = Max(Max(r, g), b);
        if constexpr (channel == Channel::Cyan)
            return Sub(top, r);
        else if constexpr (channel == Channel::Magenta)
            return Sub(top, g);
        else if constexpr (channel == Channel::Yellow)
            return Sub(top, b);
        else
            return Not(top);
    }
}

// A point's value in plain code, by where its layout keeps the components.
template<PixelLayout layout> struct Point;
template<> struct Point<PixelLayout::Rgb32>
{
    static constexpr int Bytes = 4;
    template<Channel channel> static unsigned Value(const uchar *p)
    {
        return Ink<channel, unsigned>(p[2], p[1], p[0]);
    }
};
template<> struct Point<PixelLayout::Rgb888>
{
    static constexpr int Bytes = 3;
    template<Channel channel> static unsigned Value(const uchar *p)
    {
        return Ink<channel, unsigned>(p[0], p[1], p[2]);
    }
};
template<> struct Point<PixelLayout::Bgr888>
{
    static constexpr int Bytes = 3;
    template<Channel channel> static unsigned Value(const uchar *p)
    {
        return Ink<channel, unsigned>(p[2], p[1], p[0]);
    }
};
// A channel is its own plate; the underlay is wherever any plate inks.
template<> struct Point<PixelLayout::Plates>
{
    static constexpr int Bytes = 4;
    template<Channel channel> static unsigned Value(const uchar *p)
    {
        if constexpr (channel == Channel::Background)
            return (p[0] | p[1] | p[2] | p[3]) != 0 ? 0xFFu : 0u;
        else
            return p[int(channel)];
    }
};

#if defined(INKCALC_SCAN_VECTOR)
// The vector wrapper: one register, 32 bytes with AVX2, 16 with SSSE3. The operations are the
// same for both; only their names' prefix and width differ.
#if defined(INKCALC_SCAN_AVX2)
using Register = __m256i;
#define INKCALC_OP(name) _mm256_##name
#define INKCALC_BITS(name) _mm256_##name##_si256
#else
using Register = __m128i;
#define INKCALC_OP(name) _mm_##name
#define INKCALC_BITS(name) _mm_##name##_si128
#endif
struct V
{
    Register v;
    static constexpr int Bytes = sizeof(Register);
};
inline V Load(const uchar *at)
{
    return {INKCALC_BITS(loadu)(reinterpret_cast<const Register *>(at))};
}
inline void Store(uchar *at, V a)
{
    INKCALC_BITS(storeu)(reinterpret_cast<Register *>(at), a.v);
}
inline V Max(V a, V b)
{
    return {INKCALC_OP(max_epu8)(a.v, b.v)};
}
inline V Sub(V a, V b)
{
    return {INKCALC_OP(sub_epi8)(a.v, b.v)};
}
inline V Not(V a)
{
    return {INKCALC_BITS(xor)(a.v, INKCALC_OP(set1_epi8)(-1))};
}
inline V And(V a, V b)
{
    return {INKCALC_BITS(and)(a.v, b.v)};
}
inline V Full(V a)
{
    return {INKCALC_OP(cmpeq_epi8)(a.v, INKCALC_OP(set1_epi8)(-1))};
}
// 32-bit lanes that are zero: all ones.
inline V Blank32(V a)
{
    return {INKCALC_OP(cmpeq_epi32)(a.v, INKCALC_BITS(setzero)())};
}
template<int bits> inline V Shift32(V a)
{
    return {INKCALC_OP(srli_epi32)(a.v, bits)};
}
inline V LowBytes32()
{
    return {INKCALC_OP(set1_epi32)(0xFF)};
}
// Byte sums in 64-bit lanes.
struct Sums
{
    Register v = INKCALC_BITS(setzero)();
};
inline void Add(Sums &sums, V bytes)
{
    sums.v = INKCALC_OP(add_epi64)(sums.v, INKCALC_OP(sad_epu8)(bytes.v, INKCALC_BITS(setzero)()));
}
inline std::uint64_t Total(const Sums &sums)
{
    std::uint64_t lanes[V::Bytes / 8];
    INKCALC_BITS(storeu)(reinterpret_cast<Register *>(lanes), sums.v);
    std::uint64_t total = 0;
    for (const std::uint64_t lane : lanes)
        total += lane;
    return total;
}
// Four vectors of 32-bit lanes that hold 0..255, as bytes in the same order.
inline V Pack(V a, V b, V c, V d)
{
    const Register bytes = INKCALC_OP(packus_epi16)(INKCALC_OP(packs_epi32)(a.v, b.v),
                                                    INKCALC_OP(packs_epi32)(c.v, d.v));
#if defined(INKCALC_SCAN_AVX2)
    // The packs work within each 128-bit half: the groups of four go back in order.
    return {_mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7))};
#else
    return {bytes};
#endif
}
// 16 bytes of three-byte points; with AVX2 each half takes 16 points, the second 48 bytes on.
inline Register LoadPieces(const uchar *at)
{
#if defined(INKCALC_SCAN_AVX2)
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(at + 48),
                               reinterpret_cast<const __m128i *>(at));
#else
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
#endif
}
inline Register Shuffle(Register a, const char *mask)
{
    return INKCALC_OP(shuffle_epi8)(a,
                                    INKCALC_BITS(loadu)(reinterpret_cast<const Register *>(mask)));
}
inline Register Or3(Register a, Register b, Register c)
{
    return INKCALC_BITS(or)(INKCALC_BITS(or)(a, b), c);
}
#undef INKCALC_OP
#undef INKCALC_BITS
#endif

#if defined(INKCALC_SCAN_VECTOR)
// The shuffle that gathers byte k of each of 16 three-byte points from the j-th of the three
// 16-byte pieces that hold them; the bytes of the other pieces' points come out zero. Twice, for
// both halves of an AVX2 register.
struct GatherMask
{
    char bytes[32];
};
constexpr GatherMask Gather(int k, int j)
{
    GatherMask mask {};
    for (int p = 0; p < 16; ++p) {
        const int at = 3 * p + k;
        mask.bytes[p] = mask.bytes[p + 16] = char(at / 16 == j ? at % 16 : -1);
    }
    return mask;
}
template<int k> struct GatherMasks
{
    static constexpr GatherMask piece[3] = {Gather(k, 0), Gather(k, 1), Gather(k, 2)};
};
// Byte k of each of the V::Bytes points at `at`.
template<int k> inline V Plane(const uchar *at)
{
    using M = GatherMasks<k>;
    return {Or3(Shuffle(LoadPieces(at), M::piece[0].bytes),
                Shuffle(LoadPieces(at + 16), M::piece[1].bytes),
                Shuffle(LoadPieces(at + 32), M::piece[2].bytes))};
}

// A layout's values, V::Bytes of them from a 3-byte layout, V::Bytes / 4 (in the low byte of
// each 32-bit lane, the others zero) from a 4-byte one.
template<PixelLayout layout> struct Wide;
template<> struct Wide<PixelLayout::Rgb32>
{
    template<Channel channel> static V Values(const uchar *at)
    {
        const V p = Load(at), low = LowBytes32();
        return And(Ink<channel>(And(Shift32<16>(p), low), And(Shift32<8>(p), low), And(p, low)),
                   low);
    }
};
template<> struct Wide<PixelLayout::Plates>
{
    template<Channel channel> static V Values(const uchar *at)
    {
        const V p = Load(at);
        if constexpr (channel == Channel::Background)
            return And(Not(Blank32(p)), LowBytes32());
        else
            return And(Shift32<8 * int(channel)>(p), LowBytes32());
    }
};
template<> struct Wide<PixelLayout::Rgb888>
{
    template<Channel channel> static V Values(const uchar *at)
    {
        return Ink<channel>(Plane<0>(at), Plane<1>(at), Plane<2>(at));
    }
};
template<> struct Wide<PixelLayout::Bgr888>
{
    template<Channel channel> static V Values(const uchar *at)
    {
        return Ink<channel>(Plane<2>(at), Plane<1>(at), Plane<0>(at));
    }
};
#endif

// The row loops: whole vectors, then the rest point by point.
template<PixelLayout layout, Channel channel>
std::uint64_t SumBlock(const uchar *first, qsizetype stride, int rows, int columns)
{
    constexpr int bytes = Point<layout>::Bytes;
    std::uint64_t sum = 0;
#if defined(INKCALC_SCAN_VECTOR)
    constexpr int step = bytes == 4 ? V::Bytes / 4 : V::Bytes;
    Sums sums;
#endif
    for (int y = 0; y < rows; ++y) {
        const uchar *row = first + y * stride;
        int x = 0;
#if defined(INKCALC_SCAN_VECTOR)
        for (; x + step <= columns; x += step)
            Add(sums, Wide<layout>::template Values<channel>(row + bytes * x));
#endif
        for (; x < columns; ++x)
            sum += Point<layout>::template Value<channel>(row + bytes * x);
    }
#if defined(INKCALC_SCAN_VECTOR)
    sum += Total(sums);
#endif
    return sum;
}

// The five channels at once: the point's components are read once and each channel's formula
// applied to them.
template<PixelLayout layout>
void SumsBlock(const uchar *first, qsizetype stride, int rows, int columns, std::uint64_t *sums)
{
    constexpr int bytes = Point<layout>::Bytes;
    std::uint64_t c = 0, m = 0, y = 0, k = 0, w = 0;
#if defined(INKCALC_SCAN_VECTOR)
    constexpr int step = bytes == 4 ? V::Bytes / 4 : V::Bytes;
    using W = Wide<layout>;
    Sums vc, vm, vy, vk, vw;
#endif
    for (int r = 0; r < rows; ++r) {
        const uchar *row = first + r * stride;
        int x = 0;
#if defined(INKCALC_SCAN_VECTOR)
        for (; x + step <= columns; x += step) {
            const uchar *at = row + bytes * x;
            Add(vc, W::template Values<Channel::Cyan>(at));
            Add(vm, W::template Values<Channel::Magenta>(at));
            Add(vy, W::template Values<Channel::Yellow>(at));
            Add(vk, W::template Values<Channel::Black>(at));
            Add(vw, W::template Values<Channel::Background>(at));
        }
#endif
        for (; x < columns; ++x) {
            const uchar *at = row + bytes * x;
            c += Point<layout>::template Value<Channel::Cyan>(at);
            m += Point<layout>::template Value<Channel::Magenta>(at);
            y += Point<layout>::template Value<Channel::Yellow>(at);
            k += Point<layout>::template Value<Channel::Black>(at);
            w += Point<layout>::template Value<Channel::Background>(at);
        }
    }
#if defined(INKCALC_SCAN_VECTOR)
    c += Total(vc);
    m += Total(vm);
    y += Total(vy);
    k += Total(vk);
    w += Total(vw);
#endif
    sums[0] += c;
    sums[1] += m;
    sums[2] += y;
    sums[3] += k;
    sums[4] += w;
}

template<PixelLayout layout, Channel channel>
void ValuesBlock(const uchar *first, qsizetype stride, int rows, int columns, uchar *out,
                 qsizetype outStride)
{
    constexpr int bytes = Point<layout>::Bytes;
    for (int y = 0; y < rows; ++y) {
        const uchar *row = first + y * stride;
        uchar *values = out + y * outStride;
        int x = 0;
#if defined(INKCALC_SCAN_VECTOR)
        using W = Wide<layout>;
        for (; x + V::Bytes <= columns; x += V::Bytes) {
            const uchar *at = row + bytes * x;
            if constexpr (bytes == 4) {
                Store(values + x,
                      Pack(W::template Values<channel>(at),
                           W::template Values<channel>(at + V::Bytes),
                           W::template Values<channel>(at + 2 * V::Bytes),
                           W::template Values<channel>(at + 3 * V::Bytes)));
            } else {
                Store(values + x, W::template Values<channel>(at));
            }
        }
#endif
        for (; x < columns; ++x)
            values[x] = uchar(Point<layout>::template Value<channel>(row + bytes * x));
    }
}

template<PixelLayout layout> void Fill(Kernels &kernels)
{
    constexpr int l = int(layout);
    kernels.sum[l][0] = &SumBlock<layout, Channel::Cyan>;
    kernels.sum[l][1] = &SumBlock<layout, Channel::Magenta>;
    kernels.sum[l][2] = &SumBlock<layout, Channel::Yellow>;
    kernels.sum[l][3] = &SumBlock<layout, Channel::Black>;
    kernels.sum[l][4] = &SumBlock<layout, Channel::Background>;
    kernels.sums[l] = &SumsBlock<layout>;
    kernels.values[l][0] = &ValuesBlock<layout, Channel::Cyan>;
    kernels.values[l][1] = &ValuesBlock<layout, Channel::Magenta>;
    kernels.values[l][2] = &ValuesBlock<layout, Channel::Yellow>;
    kernels.values[l][3] = &ValuesBlock<layout, Channel::Black>;
    kernels.values[l][4] = &ValuesBlock<layout, Channel::Background>;
}

[[maybe_unused]] Kernels MakeKernels()
{
    Kernels kernels {};
    Fill<PixelLayout::Rgb32>(kernels);
    Fill<PixelLayout::Rgb888>(kernels);
    Fill<PixelLayout::Bgr888>(kernels);
    Fill<PixelLayout::Plates>(kernels);
    return kernels;
}

} // namespace
