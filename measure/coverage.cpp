#include "coverage.h"

#include "channels.h"
#include "failure.h"
#include "plates.h"
#include "samples.h"
#include "bands.h"
#include "scankernels.h"

#include <QList>
#include <QRect>
#include <QRgba64>
#include <QRgbaFloat32>
#include <QStringList>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

// Every channel value of a pixel is a whole number k of 255ths, so the scan adds whole numbers
// in 64 bits: exact in any order, and the one division at the end rounds once.
//
// The channel formula and the kernels of the usual layouts are in scankernels.h, compiled for each
// instruction set; this file reads the other formats and walks a picture in bands.

namespace {

unsigned ValueOf(Channel channel, QRgb color)
{
    const unsigned r = qRed(color), g = qGreen(color), b = qBlue(color);
    switch (channel) {
    case Channel::Cyan:
        return Ink<Channel::Cyan, unsigned>(r, g, b);
    case Channel::Magenta:
        return Ink<Channel::Magenta, unsigned>(r, g, b);
    case Channel::Yellow:
        return Ink<Channel::Yellow, unsigned>(r, g, b);
    case Channel::Black:
        return Ink<Channel::Black, unsigned>(r, g, b);
    case Channel::Background:
        break;
    }
    return Ink<Channel::Background, unsigned>(r, g, b);
}

// A palette index beyond the colour table reads as black, as QImage::pixel() gives it.
ByteTable PaletteTable(Channel channel, const QImage &picture)
{
    const QList<QRgb> colors = picture.colorTable();
    ByteTable table;
    for (int index = 0; index < 256; ++index)
        table[index] = ValueOf(channel, index < colors.size() ? colors[index] : QRgb(0));
    return table;
}

// The value of each byte of a picture of one byte or one bit a point.
ByteTable ByteValues(Channel channel, const QImage &picture)
{
    if (picture.format() != QImage::Format_Grayscale8)
        return PaletteTable(channel, picture);
    ByteTable table;
    for (int grey = 0; grey < 256; ++grey)
        table[grey] = std::uint8_t(ValueOf(channel, qRgb(grey, grey, grey)));
    return table;
}

// Pictures deeper than 8 bits a component are read as QImage::pixelColor() gives them, which
// is what QColor makes of their straight colour: a 16-bit component x becomes round(x / 257);
// a float component v is clamped to 0..1 (not-a-number and below 0 read 0, above 1 and +inf
// read 1), becomes round(v * 65535) and then round(x / 257) (the same as round(v * 255)).
// Premultiplied ones are unpremultiplied first at their own precision, as Qt does; alpha is
// otherwise ignored, as in every other format.
inline QRgb Rgb16(unsigned r, unsigned g, unsigned b)
{
    return qRgb(From16(r), From16(g), From16(b));
}

// QRgba64::unpremultiplied(), except that a component above its alpha (a pixel no premultiplied
// picture holds) reads as full strength instead of wrapping around.
QRgba64 Unpremultiplied(QRgba64 color)
{
    if (color.isOpaque() || color.isTransparent())
        return color;
    const quint64 alpha = color.alpha();
    const quint64 factor = (Q_UINT64_C(0xffff00008000) + alpha / 2) / alpha;
    const auto one = [factor](quint64 c) {
        return quint16(std::min<quint64>((c * factor + 0x80000000u) >> 32, 0xFFFF));
    };
    return QRgba64::fromRgba64(one(color.red()), one(color.green()), one(color.blue()),
                               quint16(alpha));
}

// A float as Qt shows it in 8 bits (QImage::pixelColor): clamped, rounded to 16 bits, then by
// the 16-bit rule.
inline int FloatTo8(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return From16(quint32(qRound(v * 65535.0f)));
}

// One row of `count` pixels from `source` to straight 8-bit 0xFFRRGGBB.
using RowToRgb32 = void (*)(const uchar *source, int count, QRgb *out);

template<bool premultiplied> void FromRgba64(const uchar *source, int count, QRgb *out)
{
    for (int x = 0; x < count; ++x) {
        QRgba64 color;
        std::memcpy(&color, source + 8 * x, 8);
        if constexpr (premultiplied)
            color = Unpremultiplied(color);
        out[x] = Rgb16(color.red(), color.green(), color.blue());
    }
}

void FromGrayscale16(const uchar *source, int count, QRgb *out)
{
    for (int x = 0; x < count; ++x) {
        quint16 grey;
        std::memcpy(&grey, source + 2 * x, 2);
        out[x] = Rgb16(grey, grey, grey);
    }
}

// 2-bit alpha and three 10-bit components, red in the high bits (RGB30) or the low (BGR30);
// each widened to 16 bits by repeating its high bits.
template<bool redHigh, bool premultiplied> void From30(const uchar *source, int count, QRgb *out)
{
    const auto widen = [](quint32 v) { return quint16((v << 6) | (v >> 4)); };
    for (int x = 0; x < count; ++x) {
        quint32 word;
        std::memcpy(&word, source + 4 * x, 4);
        const quint16 high = widen((word >> 20) & 0x3FF), middle = widen((word >> 10) & 0x3FF),
                      low = widen(word & 0x3FF);
        QRgba64 color = QRgba64::fromRgba64(redHigh ? high : low, middle, redHigh ? low : high,
                                            quint16((word >> 30) * 0x5555));
        if constexpr (premultiplied)
            color = Unpremultiplied(color);
        out[x] = Rgb16(color.red(), color.green(), color.blue());
    }
}

template<class F, bool premultiplied> void FromFloat(const uchar *source, int count, QRgb *out)
{
    using Pixel = QRgbaFloat<F>;
    for (int x = 0; x < count; ++x) {
        Pixel color;
        std::memcpy(&color, source + sizeof(Pixel) * x, sizeof(Pixel));
        if constexpr (premultiplied)
            color = color.unpremultiplied();
        out[x] = qRgb(FloatTo8(color.red()), FloatTo8(color.green()), FloatTo8(color.blue()));
    }
}

RowToRgb32 DeepRowReader(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
        return &FromRgba64<false>;
    case QImage::Format_RGBA64_Premultiplied:
        return &FromRgba64<true>;
    case QImage::Format_Grayscale16:
        return &FromGrayscale16;
    case QImage::Format_RGB30:
        return &From30<true, false>;
    case QImage::Format_A2RGB30_Premultiplied:
        return &From30<true, true>;
    case QImage::Format_BGR30:
        return &From30<false, false>;
    case QImage::Format_A2BGR30_Premultiplied:
        return &From30<false, true>;
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
        return &FromFloat<qfloat16, false>;
    case QImage::Format_RGBA16FPx4_Premultiplied:
        return &FromFloat<qfloat16, true>;
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
        return &FromFloat<float, false>;
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return &FromFloat<float, true>;
    default:
        return nullptr;
    }
}

// The area of a picture in a format without a kernel of its own, as straight 8-bit 0xAARRGGBB
// pixels (alpha not used) in `block`. Pixels of 8 bits or fewer a component read as
// QImage::pixel() gives them, premultiplied ones then unpremultiplied.
void ToStraightRgb32(const QImage &picture, RowToRgb32 deep, const QRect &area, QImage &block)
{
    if (deep) {
        if (block.size() != area.size() || block.format() != QImage::Format_RGB32)
            block = QImage(area.size(), QImage::Format_RGB32);
        if (block.isNull())
            throw Failure(NoMemorySentence(QStringLiteral(" для чтения рисунка")));
        const qsizetype pixelBytes = picture.depth() / 8;
        for (int y = 0; y < area.height(); ++y) {
            deep(picture.constScanLine(area.y() + y) + pixelBytes * area.x(), area.width(),
                 reinterpret_cast<QRgb *>(block.scanLine(y)));
        }
        return;
    }
    const bool premultiplied = picture.pixelFormat().premultiplied() == QPixelFormat::Premultiplied;
    // Converted from a named copy: Qt 6.4 converts some formats in place wrongly.
    const QImage source = picture.copy(area);
    block = source.convertToFormat(premultiplied ? QImage::Format_ARGB32_Premultiplied
                                                 : QImage::Format_ARGB32);
    if (block.isNull())
        throw Failure(NoMemorySentence(QStringLiteral(" для чтения рисунка")));
    if (premultiplied) {
        for (int y = 0; y < area.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(block.scanLine(y));
            for (int x = 0; x < area.width(); ++x)
                row[x] = qUnpremultiply(row[x]);
        }
    }
}

// Rows y0..y1-1 of such a picture, a small block at a time so that memory stays small whatever
// the picture's size: use(block, area) for each block.
template<class Use>
void ForEachStraightBlock(const QImage &picture, RowToRgb32 deep, int y0, int y1, Use &&use)
{
    constexpr int BlockPixels = 1 << 18;
    const int tileColumns = std::min(picture.width(), 1 << 16);
    const int tileRows = std::max(1, BlockPixels / tileColumns);
    QImage block;
    for (int top = y0; top < y1; top += tileRows) {
        for (int x0 = 0; x0 < picture.width(); x0 += tileColumns) {
            const QRect area(x0, top, std::min(tileColumns, picture.width() - x0),
                             std::min(tileRows, y1 - top));
            ToStraightRgb32(picture, deep, area, block);
            use(std::as_const(block), area);
        }
    }
}

// What the scan and the ink view read of a picture, by bands of rows y0..y1-1: the sum of the
// channel's values, and the values themselves, one byte a pixel into rows of `out`.
struct BandReader
{
    std::function<std::uint64_t(int y0, int y1)> sum;
    std::function<void(int y0, int y1, uchar *out, qsizetype outStride)> values;
};

BandReader KernelReader(PixelLayout layout, Channel channel, const QImage &picture)
{
    const uchar *const bits = picture.constBits();
    const qsizetype stride = picture.bytesPerLine();
    const int width = picture.width();
    const Kernels &kernels = ChosenKernels();
    const BlockSum sum = kernels.sum[int(layout)][int(channel)];
    const BlockValues values = kernels.values[int(layout)][int(channel)];
    return {[=](int y0, int y1) { return sum(bits + y0 * stride, stride, y1 - y0, width); },
            [=](int y0, int y1, uchar *out, qsizetype outStride) {
                values(bits + y0 * stride, stride, y1 - y0, width, out, outStride);
            }};
}

BandReader ReaderFor(Channel channel, const QImage &picture)
{
    const uchar *const bits = picture.constBits();
    const qsizetype stride = picture.bytesPerLine();
    const int width = picture.width();
    if (IsCmykPicture(picture))
        return KernelReader(PixelLayout::Plates, channel, picture);
    switch (picture.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return KernelReader(PixelLayout::Rgb32, channel, picture);
    case QImage::Format_RGB888:
        return KernelReader(PixelLayout::Rgb888, channel, picture);
    case QImage::Format_BGR888:
        return KernelReader(PixelLayout::Bgr888, channel, picture);
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8: {
        const ByteTable table = ByteValues(channel, picture);
        return {[=](int y0, int y1) {
                    return SumBytes(table, bits + y0 * stride, stride, y1 - y0, width);
                },
                [=](int y0, int y1, uchar *out, qsizetype outStride) {
                    for (int y = y0; y < y1; ++y) {
                        const uchar *row = bits + y * stride;
                        uchar *values = out + (y - y0) * outStride;
                        for (int x = 0; x < width; ++x)
                            values[x] = table[row[x]];
                    }
                }};
    }
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: {
        const ByteTable table = PaletteTable(channel, picture);
        const bool highBitFirst = picture.format() == QImage::Format_Mono;
        return {[=](int y0, int y1) {
                    std::uint64_t ones = 0;
                    for (int y = y0; y < y1; ++y)
                        ones += CountOnes(bits + y * stride, width, highBitFirst);
                    const std::uint64_t zeros
                        = std::uint64_t(width) * std::uint64_t(y1 - y0) - ones;
                    return ones * table[1] + zeros * table[0];
                },
                [=](int y0, int y1, uchar *out, qsizetype outStride) {
                    for (int y = y0; y < y1; ++y) {
                        const uchar *row = bits + y * stride;
                        uchar *values = out + (y - y0) * outStride;
                        for (int x = 0; x < width; ++x) {
                            const int shift = highBitFirst ? 7 - (x & 7) : x & 7;
                            values[x] = table[(row[x >> 3] >> shift) & 1];
                        }
                    }
                }};
    }
    default: {
        const RowToRgb32 deep = DeepRowReader(picture.format());
        const Kernels &kernels = ChosenKernels();
        const BlockSum sum = kernels.sum[int(PixelLayout::Rgb32)][int(channel)];
        const BlockValues values = kernels.values[int(PixelLayout::Rgb32)][int(channel)];
        return {[=, &picture](int y0, int y1) {
                    std::uint64_t total = 0;
                    ForEachStraightBlock(picture, deep, y0, y1,
                                         [&](const QImage &block, const QRect &area) {
                                             total += sum(block.constBits(), block.bytesPerLine(),
                                                          area.height(), area.width());
                                         });
                    return total;
                },
                [=, &picture](int y0, int y1, uchar *out, qsizetype outStride) {
                    ForEachStraightBlock(
                        picture, deep, y0, y1, [&](const QImage &block, const QRect &area) {
                            values(block.constBits(), block.bytesPerLine(), area.height(),
                                   area.width(), out + (area.y() - y0) * outStride + area.x(),
                                   outStride);
                        });
                }};
    }
    }
}

// The sums of all five channels over bands of rows y0..y1-1, added into `sums`, from one read of
// the picture's memory: points of one byte or one bit are counted once and the counts weighed by
// each channel's values.
using ChannelSums = std::array<std::uint64_t, ChannelCount>;
using BandSums = std::function<void(int y0, int y1, ChannelSums &sums)>;

BandSums SumsReaderFor(const QImage &picture)
{
    const uchar *const bits = picture.constBits();
    const qsizetype stride = picture.bytesPerLine();
    const int width = picture.width();
    const Kernels &kernels = ChosenKernels();
    const auto kernel = [&](PixelLayout layout) -> BandSums {
        const BlockSums sums = kernels.sums[int(layout)];
        return [=](int y0, int y1, ChannelSums &out) {
            sums(bits + y0 * stride, stride, y1 - y0, width, out.data());
        };
    };
    if (IsCmykPicture(picture))
        return kernel(PixelLayout::Plates);
    std::array<ByteTable, ChannelCount> tables;
    switch (picture.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return kernel(PixelLayout::Rgb32);
    case QImage::Format_RGB888:
        return kernel(PixelLayout::Rgb888);
    case QImage::Format_BGR888:
        return kernel(PixelLayout::Bgr888);
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
        for (int c = 0; c < ChannelCount; ++c)
            tables[c] = ByteValues(Channel(c), picture);
        return [=](int y0, int y1, ChannelSums &out) {
            ByteCounts counts {};
            CountBytes(bits + y0 * stride, stride, y1 - y0, width, counts);
            for (int c = 0; c < ChannelCount; ++c) {
                for (int value = 0; value < 256; ++value)
                    out[c] += counts[value] * tables[c][value];
            }
        };
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: {
        for (int c = 0; c < ChannelCount; ++c)
            tables[c] = ByteValues(Channel(c), picture);
        const bool highBitFirst = picture.format() == QImage::Format_Mono;
        return [=](int y0, int y1, ChannelSums &out) {
            std::uint64_t ones = 0;
            for (int y = y0; y < y1; ++y)
                ones += CountOnes(bits + y * stride, width, highBitFirst);
            const std::uint64_t zeros = std::uint64_t(width) * std::uint64_t(y1 - y0) - ones;
            for (int c = 0; c < ChannelCount; ++c)
                out[c] += ones * tables[c][1] + zeros * tables[c][0];
        };
    }
    default: {
        const RowToRgb32 deep = DeepRowReader(picture.format());
        const BlockSums sums = kernels.sums[int(PixelLayout::Rgb32)];
        return [=, &picture](int y0, int y1, ChannelSums &out) {
            ForEachStraightBlock(picture, deep, y0, y1,
                                 [&](const QImage &block, const QRect &area) {
                                     sums(block.constBits(), block.bytesPerLine(), area.height(),
                                          area.width(), out.data());
                                 });
        };
    }
    }
}

} // namespace

double MeasureCoverageInBands(Channel channel, const QImage &picture, int bandRows,
                              const Progress &progress)
{
    CheckPixels(picture);
    const BandReader reader = ReaderFor(channel, picture);
    std::uint64_t sum = 0;
    InBands(picture.width(), picture.height(), bandRows, progress,
            [&](int y0, int y1) { sum += reader.sum(y0, y1); });
    // Both are whole numbers below 2^53, so the quotient is rounded once.
    const std::uint64_t count = std::uint64_t(picture.width()) * std::uint64_t(picture.height());
    return double(sum) / double(255 * count);
}

double MeasureCoverage(Channel channel, const QImage &picture, const Progress &progress)
{
    return MeasureCoverageInBands(channel, picture, DefaultBandRows(picture), progress);
}

std::array<double, ChannelCount> MeasureChannels(const QImage &picture,
                                                 const Progress &progress)
{
    CheckPixels(picture);
    const BandSums reader = SumsReaderFor(picture);
    ChannelSums sums {};
    InBands(picture.width(), picture.height(), DefaultBandRows(picture), progress,
            [&](int y0, int y1) { reader(y0, y1, sums); });
    const std::uint64_t count = std::uint64_t(picture.width()) * std::uint64_t(picture.height());
    std::array<double, ChannelCount> shares;
    for (int c = 0; c < ChannelCount; ++c)
        shares[c] = double(sums[c]) / double(255 * count);
    return shares;
}

QImage InkViewPicture(Channel channel, const QImage &picture, const Progress &progress)
{
    CheckPixels(picture);
    const int width = picture.width();
    // One byte a pixel, the value as the palette's index: a quarter of the memory of RGB32.
    QImage view(picture.size(), QImage::Format_Indexed8);
    if (view.isNull())
        throw Failure(NoMemorySentence(QStringLiteral(" для вида краски")));
    view.setColorTable(InkPalette(channel));
    uchar *const bits = view.bits();
    const qsizetype stride = view.bytesPerLine();
    const BandReader reader = ReaderFor(channel, picture);

    // White ink over the checkerboard: the two rows of cells the board is made of.
    std::array<QByteArray, 2> checker;
    if (channel == Channel::Background) {
        for (int phase = 0; phase < 2; ++phase) {
            checker[phase].resize(width);
            for (int x = 0; x < width; ++x)
                checker[phase][x]
                    = char((x / CheckerCell + phase) % 2 == 0 ? CheckerDark : CheckerLight);
        }
    }
    InBands(width, picture.height(), DefaultBandRows(picture), progress, [&](int y0, int y1) {
        reader.values(y0, y1, bits + y0 * stride, stride);
        if (channel != Channel::Background)
            return;
        for (int y = y0; y < y1; ++y) {
            uchar *row = bits + y * stride;
            const auto *board
                = reinterpret_cast<const uchar *>(checker[(y / CheckerCell) % 2].constData());
            for (int x = 0; x < width; ++x)
                row[x] = row[x] != 0 ? uchar(WhiteInk) : board[x];
        }
    });
    return view;
}
