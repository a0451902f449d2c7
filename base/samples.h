#pragma once

// Samples become 8-bit values by one rule per depth, whatever reads them: the picture readers
// as they load a file, and the scan for a picture held at more than 8 bits a component.

#include <QtGlobal>

#include <cmath>

// n bits (1 to 15): round(v x 255 / (2^n - 1)).
constexpr uchar FromBits(quint32 value, int bits)
{
    const quint32 max = (quint32(1) << bits) - 1;
    return uchar((2 * quint64(value) * 255 + max) / (2 * quint64(max)));
}

// 16 bits: (x x 255 + 32895) >> 16, which is round(x x 255 / 65535).
constexpr uchar From16(quint32 value)
{
    return uchar((quint64(value) * 255 + 32895) >> 16);
}

// Floats: round(clamp(v, 0, 1) x 255), not-a-number as 0.
inline uchar FromFloat(double value)
{
    if (!(value > 0)) // not-a-number too
        return 0;
    if (value >= 1)
        return 255;
    return uchar(std::lround(value * 255));
}
