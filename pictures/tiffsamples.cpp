// Decoded TIFF rows into the picture's pixels.

#include "tiffsamples.h"

#include <QFloat16>

#include <cmath>
#include <cstring>
#include <type_traits>

namespace picture::tiff {

namespace {

// Samples of a decoded row: the k-th of a row of packed samples.
struct Fetch8
{
    quint32 operator()(const uchar *row, qint64 k) const { return row[k]; }
};

struct Fetch16
{
    quint32 operator()(const uchar *row, qint64 k) const
    {
        quint16 value;
        std::memcpy(&value, row + 2 * k, 2); // libtiff gives them in the machine's order
        return value;
    }
};

// n-bit samples are packed high bit first, across byte boundaries.
struct FetchBits
{
    int bits;
    quint32 operator()(const uchar *row, qint64 k) const
    {
        const qint64 first = k * bits;
        const uchar *from = row + first / 8;
        const int skip = int(first % 8);
        const int bytes = (skip + bits + 7) / 8;
        quint32 word = 0;
        for (int i = 0; i < bytes; ++i)
            word = word << 8 | from[i];
        return (word >> (bytes * 8 - skip - bits)) & ((quint32(1) << bits) - 1);
    }
};

struct FetchHalf
{
    double operator()(const uchar *row, qint64 k) const
    {
        qfloat16 value;
        std::memcpy(&value, row + 2 * k, 2);
        return double(float(value));
    }
};

struct FetchFloat
{
    double operator()(const uchar *row, qint64 k) const
    {
        float value;
        std::memcpy(&value, row + 4 * k, 4);
        return value;
    }
};

struct FetchDouble
{
    double operator()(const uchar *row, qint64 k) const
    {
        double value;
        std::memcpy(&value, row + 8 * k, 8);
        return value;
    }
};

inline void PutBit(uchar *line, qint64 x, quint32 value)
{
    const uchar mask = uchar(0x80 >> (x & 7));
    if (value)
        line[x >> 3] |= mask;
    else
        line[x >> 3] &= uchar(~mask);
}

template<typename Fetch> Fetch MakeFetch(int bits)
{
    if constexpr (std::is_same_v<Fetch, FetchBits>)
        return FetchBits {bits};
    else
        return Fetch();
}

} // namespace

Converter::Converter(const Page &page, QImage &picture, QList<QImage> &spotPlanes)
    : m_page(page)
    , m_bits(picture.isNull() ? nullptr : picture.bits())
    , m_bytesPerLine(picture.bytesPerLine())
    , m_depth(picture.depth())
    , m_max(page.floats ? 0 : (quint32(1) << page.bits) - 1)
    , m_flipBits(page.inkFromGrey && !page.minIsWhite)
    , m_row(picture.isNull() ? nullptr : RowFor(page))
    , m_spotRow(spotPlanes.isEmpty() ? nullptr : SpotRowFor(page))
{
    for (qsizetype i = 0; i < spotPlanes.size() && i < page.spots.size(); ++i)
        m_spots.push_back(
            {spotPlanes[i].bits(), spotPlanes[i].bytesPerLine(), page.spots[i].sample});
    if (page.palette) {
        m_palette = page.colourTable;
        return;
    }
    if (page.floats)
        return;
    // Every value of an integer sample, as the 8-bit value it becomes: grey of min-is-white
    // pictures inverted; a separation's grey as ink, 255 less the grey.
    m_levels.resize(size_t(m_max) + 1);
    for (quint32 v = 0; v <= m_max; ++v) {
        const quint32 level = page.colours == 1 && page.minIsWhite ? m_max - v : v;
        const uchar value = page.bits == 8 ? uchar(level)
            : page.bits == 16              ? From16(level)
                                           : FromBits(level, page.bits);
        m_levels[v] = page.inkFromGrey ? uchar(255 - value) : value;
    }
}

Converter::RowFunction Converter::RowFor(const Page &page)
{
    if (page.floats) {
        return page.bits == 16 ? &Converter::Floats<FetchHalf>
            : page.bits == 32  ? &Converter::Floats<FetchFloat>
                               : &Converter::Floats<FetchDouble>;
    }
    // Pieces of 1-bit rows start at whole bytes: strips are whole rows, and tiles as wide as
    // whole bytes.
    const bool wholeBytes = !page.tiled || page.unitWidth % 8 == 0;
    if (page.format == QImage::Format_Mono && !page.associated
        && (page.samples == 1 || page.separate) && wholeBytes)
        return page.inkFromGrey && !page.minIsWhite ? &Converter::MonoBits<true>
                                                    : &Converter::MonoBits<false>;
    if (page.bits == 8 && !page.associated && page.format != QImage::Format_Mono)
        return &Converter::Bytes;
    if (page.bits == 8)
        return &Converter::Integers<Fetch8>;
    if (page.bits == 16)
        return &Converter::Integers<Fetch16>;
    return &Converter::Integers<FetchBits>;
}

Converter::SpotFunction Converter::SpotRowFor(const Page &page)
{
    if (page.bits == 8)
        return &Converter::Spots<Fetch8>;
    if (page.bits == 16)
        return &Converter::Spots<Fetch16>;
    return &Converter::Spots<FetchBits>;
}

// A decoded row is the picture's row as it is: 8-bit grey, indices or RGB, or 1-bit, without
// samples to leave out.
bool Converter::RowsAsDecoded() const
{
    const Page &page = m_page;
    const bool extrasAmid = !page.separate && page.samples > page.colours;
    const bool colourPlanes = page.separate && page.colours > 1;
    if (page.floats || page.associated || page.throughRgba || extrasAmid || colourPlanes
        || page.colours == 0 || !page.spots.isEmpty())
        return false;
    if (page.format == QImage::Format_Mono)
        return !m_flipBits;
    return page.bits == 8 && !(page.colours == 1 && page.minIsWhite != page.inkFromGrey);
}

// The same from libtiff's RGBA interface: packed A, B, G, R.
void Converter::RgbaRow(const quint32 *from, qint64 y, qint64 x0, qint64 count) const
{
    uchar *to = m_bits + y * m_bytesPerLine + 3 * x0;
    for (qint64 i = 0; i < count; ++i, to += 3) {
        const quint32 pixel = from[i];
        to[0] = uchar(TIFFGetR(pixel));
        to[1] = uchar(TIFFGetG(pixel));
        to[2] = uchar(TIFFGetB(pixel));
    }
    if (x0 + count == m_page.width)
        ClearRowEnd(m_bits + y * m_bytesPerLine);
}

// The bits and bytes after the last pixel are zero: the same file, the same memory.
void Converter::ClearRowEnd(uchar *line) const
{
    const qint64 usedBits = m_page.width * m_depth;
    qint64 used = usedBits / 8;
    if (usedBits % 8) {
        line[used] &= uchar(0xFF << (8 - usedBits % 8));
        ++used;
    }
    std::memset(line + used, 0, size_t(m_bytesPerLine - used));
}

// 1-bit samples are the picture's bits: whole bytes copied, the rest bit by bit.
template<bool Flip>
void Converter::MonoBits(const uchar *const *planes, uchar *line, qint64 x0, qint64 count) const
{
    uchar *const to = line + x0 / 8;
    std::memcpy(to, planes[0], size_t(count / 8));
    if constexpr (Flip) {
        for (qint64 i = 0; i < count / 8; ++i)
            to[i] = uchar(~to[i]);
    }
    for (qint64 i = count / 8 * 8; i < count; ++i)
        PutBit(line, x0 + i, FetchBits {1}(planes[0], i) ^ (Flip ? 1 : 0));
}

// 8-bit samples without associated alpha into 8-bit grey, indices or colour.
void Converter::Bytes(const uchar *const *planes, uchar *line, qint64 x0, qint64 count) const
{
    const Page &page = m_page;
    const int colours = page.colours;
    uchar *to = line + x0 * colours;
    const bool invert = page.colours == 1 && page.minIsWhite != page.inkFromGrey;
    if (page.separate && colours > 1) {
        for (qint64 i = 0; i < count; ++i, to += colours) {
            for (int s = 0; s < colours; ++s)
                to[s] = planes[s][i];
        }
        return;
    }
    const uchar *from = planes[0];
    const int stride = page.separate ? 1 : page.samples;
    if (stride == colours && !invert) {
        std::memcpy(to, from, size_t(count * colours));
    } else if (colours == 1) {
        for (qint64 i = 0; i < count; ++i)
            to[i] = invert ? uchar(255 - from[i * stride]) : from[i * stride];
    } else {
        for (qint64 i = 0; i < count; ++i, to += colours, from += stride) {
            for (int s = 0; s < colours; ++s)
                to[s] = from[s];
        }
    }
}

// Integer samples of any depth, associated alpha undone at their own precision.
template<typename Fetch>
void Converter::Integers(const uchar *const *planes, uchar *line, qint64 x0, qint64 count) const
{
    const Fetch fetch = MakeFetch<Fetch>(m_page.bits);
    const Page &page = m_page;
    const int colours = page.colours;
    const int stride = page.separate ? 1 : page.samples;
    const auto sample = [&](qint64 i, int s) {
        return page.separate ? fetch(planes[s], i) : fetch(planes[0], i * stride + s);
    };
    // An alpha of 0 reads white: for 1-bit grey the index of white.
    const quint32 whiteIndex = page.minIsWhite ? 0 : 1;
    for (qint64 i = 0; i < count; ++i) {
        quint32 c[4] = {};
        for (int s = 0; s < colours; ++s)
            c[s] = sample(i, s);
        bool clear = false;
        if (page.associated) {
            const quint32 alpha = sample(i, colours);
            clear = alpha == 0;
            for (int s = 0; s < colours && !clear; ++s)
                c[s] = Unpremultiply(c[s], alpha, m_max);
        }
        const qint64 x = x0 + i;
        switch (page.format) {
        case QImage::Format_Mono:
            PutBit(line, x, (clear ? whiteIndex : c[0]) ^ (m_flipBits ? 1 : 0));
            break;
        case QImage::Format_Indexed8:
            line[x] = uchar(c[0]);
            break;
        case QImage::Format_Grayscale8:
            line[x] = clear ? (page.inkFromGrey ? 0 : 255) : m_levels[c[0]];
            break;
        case QImage::Format_RGBA8888: // plates
            for (int s = 0; s < 4; ++s)
                line[4 * x + s] = m_levels[c[s]];
            break;
        default: { // RGB888
            uchar *to = line + 3 * x;
            if (page.palette) {
                const QRgb colour = m_palette[c[0]];
                to[0] = uchar(qRed(colour));
                to[1] = uchar(qGreen(colour));
                to[2] = uchar(qBlue(colour));
            } else {
                for (int s = 0; s < 3; ++s)
                    to[s] = clear ? 255 : m_levels[c[s]];
            }
            break;
        }
        }
    }
}

// Floating-point samples: not-a-number as 0; associated alpha undone, an alpha of 0 or
// less (or not a number) reading white; then clamped to 0..1 (min-is-white grey inverted). reading
// white; then clamped to 0..1 (min-is-white grey inverted).
template<typename Fetch>
void Converter::Floats(const uchar *const *planes, uchar *line, qint64 x0, qint64 count) const
{
    const Fetch fetch;
    const Page &page = m_page;
    const int colours = page.colours;
    const int stride = page.separate ? 1 : page.samples;
    const auto sample = [&](qint64 i, int s) {
        const double value = page.separate ? fetch(planes[s], i) : fetch(planes[0], i * stride + s);
        return std::isnan(value) ? 0.0 : value;
    };
    for (qint64 i = 0; i < count; ++i) {
        double c[3] = {};
        for (int s = 0; s < colours; ++s)
            c[s] = sample(i, s);
        bool clear = false;
        if (page.associated) {
            const double alpha = sample(i, colours);
            clear = !(alpha > 0);
            for (int s = 0; s < colours && !clear; ++s)
                c[s] /= alpha;
        }
        if (colours == 1) {
            line[x0 + i] = clear ? 255 : FromFloat(page.minIsWhite ? 1 - c[0] : c[0]);
        } else {
            uchar *to = line + 3 * (x0 + i);
            for (int s = 0; s < 3; ++s)
                to[s] = clear ? 255 : FromFloat(c[s]);
        }
    }
}

// The plates of other inks: each sample's 8-bit value, 0 for no ink.
template<typename Fetch>
void Converter::Spots(const uchar *const *planes, qint64 y, qint64 x0, qint64 count) const
{
    const Fetch fetch = MakeFetch<Fetch>(m_page.bits);
    const bool separate = m_page.separate;
    const qint64 stride = separate ? 1 : m_page.samples;
    const bool rowEnd = x0 + count == m_page.width;
    for (const SpotPlane &spot : m_spots) {
        uchar *const line = spot.bits + y * spot.bytesPerLine;
        const uchar *const from = separate ? planes[spot.sample] : planes[0];
        const qint64 first = separate ? 0 : spot.sample;
        if constexpr (std::is_same_v<Fetch, Fetch8>) {
            // 8-bit inks are their own values.
            for (qint64 i = 0; i < count; ++i)
                line[x0 + i] = from[first + i * stride];
        } else {
            for (qint64 i = 0; i < count; ++i)
                line[x0 + i] = m_levels[fetch(from, first + i * stride)];
        }
        if (rowEnd)
            std::memset(line + m_page.width, 0, size_t(spot.bytesPerLine - m_page.width));
    }
}

} // namespace picture::tiff
