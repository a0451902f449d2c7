/*
 * Turns a roller's choice into a target and then measures that target as a share or draws it as a
 * view. TargetOf settles a choice against the layer, and MeasureLayer and LayerInkView both take
 * its result, so number and picture describe the same ink. MeasureLayer looks for the cheapest way
 * to count and falls back on one byte a point; the view needs a byte for each point, so it goes
 * through ValuesOf. The last functions map between choices and dialog entries and must keep one
 * order.
 */
#include "layercoverage.h"

#include "bands.h"

#include <functional>
#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A layer of plates is measured plate by plate: a byte plane's sum is its bytes counted, a bit
// plane's its set bits; the four process plates held together go through the picture scan's CMYK
// kernels. Everything else here (the darkness of a picture, the points that any plate inks, the
// ink views) goes through the values of each band of rows, one byte a point.

using namespace scan;

namespace {

// The values of rows y0..y1-1, one byte a point, into rows of `out` `outStride` apart.
using BandValues = std::function<void(int y0, int y1, uchar *out, qsizetype outStride)>;

// Adds (`merge`) or writes a plate's ink into rows of bytes.
void PlateRows(const Plate &plate, int y0, int y1, uchar *out, qsizetype outStride, bool merge)
{
    // Merging is a bitwise or, not a sum or a maximum: 0x0F and 0xF0 give 0xFF. A merged byte
    // therefore tells only whether there is ink, and the caller must flatten it.
    const QImage &plane = plate.plane;
    const int width = plane.width();
    for (int y = y0; y < y1; ++y) {
        const uchar *row = plane.constScanLine(y);
        uchar *to = out + (y - y0) * outStride;
        switch (plate.pointBytes()) {
        case 4:
            // Four components lie side by side in each point, so the plate's own byte is
            // `component` bytes past 4 * x.
            for (int x = 0; x < width; ++x)
                to[x] = merge ? uchar(to[x] | row[4 * x + plate.component])
                              : row[4 * x + plate.component];
            break;
        case 1:
            if (merge) {
                for (int x = 0; x < width; ++x)
                    to[x] |= row[x];
            } else {
                std::memcpy(to, row, size_t(width));
            }
            break;
        default: {
            const bool highBitFirst = plane.format() == QImage::Format_Mono;
            for (int x = 0; x < width; ++x) {
                // Point 10 lies in byte 1 (10 >> 3) at position 2 (10 & 7): bit 5 when the high
                // bit comes first, bit 2 otherwise. A set bit is full ink, 0xFF.
                const int shift = highBitFirst ? 7 - (x & 7) : x & 7;
                const uchar ink = ((row[x >> 3] >> shift) & 1) ? 0xFF : 0;
                to[x] = merge ? uchar(to[x] | ink) : ink;
            }
        }
        }
    }
}

// A point's darkness from its straight 8-bit colour.
inline uchar Darkness(QRgb color)
{
    // The weights add up to 1000 and the 500 rounds to nearest, so the result stays within 0..255:
    // white gives 0, black 255, and pure red 255 - 76745 / 1000 = 179.
    return uchar(255 - (299 * qRed(color) + 587 * qGreen(color) + 114 * qBlue(color) + 500) / 1000);
}

// The function returned refers to the picture and keeps no copy of it, so it may be called only
// while that picture exists.
BandValues DarknessValues(const QImage &picture)
{
    const int width = picture.width();
    switch (picture.format()) {
    case QImage::Format_Grayscale8:
        return [&picture, width](int y0, int y1, uchar *out, qsizetype outStride) {
            for (int y = y0; y < y1; ++y) {
                const uchar *row = picture.constScanLine(y);
                uchar *to = out + (y - y0) * outStride;
                for (int x = 0; x < width; ++x)
                    to[x] = uchar(255 - row[x]);
            }
        };
    case QImage::Format_Indexed8:
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: {
        // A palette index beyond the colour table reads as black, as QImage::pixel() gives it.
        const QList<QRgb> colors = picture.colorTable();
        // Darkness is worked out once for each index, not for each point; a 1-bit picture uses
        // entries 0 and 1 only. The function below takes the table by value because this one is
        // gone when it runs.
        std::array<uchar, 256> table {};
        for (int index = 0; index < 256; ++index)
            table[size_t(index)] = Darkness(index < colors.size() ? colors[index] : qRgb(0, 0, 0));
        const int depth = picture.depth();
        const bool highBitFirst = picture.format() == QImage::Format_Mono;
        return [&picture, width, table, depth, highBitFirst](int y0, int y1, uchar *out,
                                                            qsizetype outStride) {
            for (int y = y0; y < y1; ++y) {
                const uchar *row = picture.constScanLine(y);
                uchar *to = out + (y - y0) * outStride;
                for (int x = 0; x < width; ++x) {
                    const int shift = highBitFirst ? 7 - (x & 7) : x & 7;
                    const int index = depth == 1 ? (row[x >> 3] >> shift) & 1 : row[x];
                    to[x] = table[size_t(index)];
                }
            }
        };
    }
    default:
        // Straight 8-bit colour as Qt converts the picture's own, a band at a time.
        return [&picture, width](int y0, int y1, uchar *out, qsizetype outStride) {
            // Converting only the band keeps the extra memory to its rows at four bytes a point.
            // Row y of the picture is then row y - y0 of the band.
            const QImage band = picture.copy(0, y0, width, y1 - y0);
            const QImage straight = band.convertToFormat(QImage::Format_ARGB32);
            // Qt hands back a null image when it cannot allocate one; reading its rows would be
            // invalid, so the scan ends with a failure here.
            if (straight.isNull())
                throw Failure(NoMemorySentence(QStringLiteral(" для чтения рисунка")));
            for (int y = y0; y < y1; ++y) {
                const auto *row = reinterpret_cast<const QRgb *>(straight.constScanLine(y - y0));
                uchar *to = out + (y - y0) * outStride;
                for (int x = 0; x < width; ++x)
                    to[x] = Darkness(row[x]);
            }
        };
    }
}

// A Plate target must have a real index here: callers deal with -1 themselves before asking for
// values.
BandValues ValuesOf(const Layer &layer, const MeasureTarget &target)
{
    switch (target.kind) {
    case MeasureTarget::Kind::Plate: {
        // The plate goes into the function by value; its QImage shares the pixels, so this copies
        // no picture data.
        const Plate plate = layer.plates().at(target.index);
        return [plate](int y0, int y1, uchar *out, qsizetype outStride) {
            PlateRows(plate, y0, y1, out, outStride, false);
        };
    }
    case MeasureTarget::Kind::AnyPlate: {
        const QList<Plate> plates = layer.plates();
        const int width = layer.width();
        return [plates, width](int y0, int y1, uchar *out, qsizetype outStride) {
            // Three steps in this order: clear the rows, or every plate into them, flatten. Plates
            // of 0, 3 and 0x40 at a point give 0x43 and then 0xFF, so the mean of the bytes over
            // 255 is the share of inked points.
            for (int y = y0; y < y1; ++y)
                std::memset(out + (y - y0) * outStride, 0, size_t(width));
            for (const Plate &plate : plates)
                PlateRows(plate, y0, y1, out, outStride, true);
            for (int y = y0; y < y1; ++y) {
                uchar *row = out + (y - y0) * outStride;
                for (int x = 0; x < width; ++x)
                    row[x] = row[x] != 0 ? 0xFF : 0;
            }
        };
    }
    case MeasureTarget::Kind::Darkness:
        return DarknessValues(layer.picture());
    case MeasureTarget::Kind::Separation:
        break;
    }
    // A separation has no byte values here; both callers hand it to the picture scan before they
    // get this far.
    throw Failure(QStringLiteral("нечего измерять"));
}

// The sum of `count` bytes: the ink of a row of a byte plane. Sixteen at a time where the
// processor has SSE2 (every x86-64 has): each 8 summed into a 64-bit lane at once, at memory
// speed.
std::uint64_t SumRow(const uchar *row, int count)
{
    std::uint64_t sum = 0;
    int x = 0;
#if defined(__SSE2__)
    __m128i lanes = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    // The bound keeps every load inside the row: of 37 bytes, two rounds take 32 and the loop at
    // the end adds the other 5. Without SSE2 that loop does it all.
    for (; x + 16 <= count; x += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
        // The absolute differences from zero are the bytes themselves, so each lane gains at most
        // 8 * 255 = 2040 a round and cannot overflow over an int's count of bytes.
        lanes = _mm_add_epi64(lanes, _mm_sad_epu8(bytes, zero));
    }
    // The aligned store needs this 16-byte alignment; the loads above do not, as a row may start
    // anywhere.
    alignas(16) std::uint64_t parts[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(parts), lanes);
    sum = parts[0] + parts[1];
#endif
    for (; x < count; ++x)
        sum += row[x];
    return sum;
}

// The sum of a plate's ink over rows y0..y1-1.
std::uint64_t PlateSum(const Plate &plate, int y0, int y1)
{
    const QImage &plane = plate.plane;
    // Planes are taken to be one byte or one bit a point; four-byte plates must be measured
    // elsewhere, since they would be counted as bits here.
    if (plate.pointBytes() == 1) {
        std::uint64_t sum = 0;
        for (int y = y0; y < y1; ++y)
            sum += SumRow(plane.constScanLine(y), plane.width());
        return sum;
    }
    std::uint64_t ones = 0;
    const bool highBitFirst = plane.format() == QImage::Format_Mono;
    for (int y = y0; y < y1; ++y)
        ones += CountOnes(plane.constScanLine(y), plane.width(), highBitFirst);
    // A set bit weighs as much as a full byte of ink, so both kinds of plane share the divisor 255
    // * count.
    return ones * 255;
}

// Whether every plate of the layer is a plane of bits in one order.
bool BitPlatesAlike(const QList<Plate> &plates)
{
    // An empty list is refused because InkedBits takes the first plate without asking.
    if (plates.isEmpty())
        return false;
    const QImage::Format format = plates.first().plane.format();
    // One bit order for all is what lets whole bytes be or-ed: with mixed orders the same bit
    // would stand for different points.
    return std::all_of(plates.begin(), plates.end(), [format](const Plate &plate) {
        return plate.plane.depth() == 1 && plate.plane.format() == format;
    });
}

// The points of rows y0..y1-1 where any of the bit plates holds ink, counted: the planes' bytes
// or-ed together a row at a time, then their bits counted, without a byte a point.
std::uint64_t InkedBits(const QList<Plate> &plates, int y0, int y1, std::vector<uchar> &row)
{
    // Relies on BitPlatesAlike having held. `row` is scratch space that the caller keeps, so it is
    // not allocated anew for each band.
    const QImage &first = plates.first().plane;
    const bool highBitFirst = first.format() == QImage::Format_Mono;
    // Rounded up to whole bytes: 10 points take 2. The last byte may have bits beyond the width,
    // which is why CountOnes is given the width in points.
    const size_t bytes = size_t((first.width() + 7) / 8);
    row.resize(bytes);
    std::uint64_t ones = 0;
    for (int y = y0; y < y1; ++y) {
        // A single plate is counted where it lies, with no copy.
        if (plates.size() == 1) {
            ones += CountOnes(first.constScanLine(y), first.width(), highBitFirst);
            continue;
        }
        // The first plate is copied because the or writes into the row. Points inked twice count
        // once: 1100 and 0110 give 1110, three points and not four.
        std::memcpy(row.data(), first.constScanLine(y), bytes);
        for (qsizetype p = 1; p < plates.size(); ++p) {
            const uchar *other = plates[p].plane.constScanLine(y);
            for (size_t b = 0; b < bytes; ++b)
                row[b] |= other[b];
        }
        ones += CountOnes(row.data(), first.width(), highBitFirst);
    }
    return ones;
}

int BandRowsOf(const Layer &layer)
{
    // About a million points a band: 1048 rows at a width of 1000. A row wider than that gives 0,
    // raised to 1, and the inner maximum avoids dividing by zero.
    return int(std::clamp<qsizetype>((1 << 20) / std::max(1, layer.width()), 1,
                                     std::numeric_limits<int>::max()));
}

} // namespace

int DefaultPlate(Channel channel, const Layer &layer)
{
    if (!layer.hasPlates())
        return -1;
    const QList<Plate> &plates = layer.plates();
    // White ink is found by name alone and must leave before the lookup below, which indexes the
    // process names by channel.
    if (channel == Channel::Background) {
        for (qsizetype i = 0; i < plates.size(); ++i) {
            if (IsWhitePlateName(plates[i].name))
                return int(i);
        }
        return -1;
    }
    // A plate with the ink's name wins over one that merely sits at the channel's position.
    const int named = layer.plateIndex(ProcessPlateNames[size_t(channel)]);
    if (named >= 0)
        return named;
    for (qsizetype i = 0; i < plates.size(); ++i) {
        // Position counts only for plates held together in four bytes, and needs the process
        // channels to be numbered in the order of the components.
        if (plates[i].pointBytes() == 4 && plates[i].component == int(channel))
            return int(i);
    }
    return -1;
}

MeasureTarget TargetOf(Channel channel, const Layer &layer, const PlateChoice &choice)
{
    if (layer.hasPlates()) {
        // The chosen name is looked up afresh in this layer, and a name it lacks drops through to
        // the default. A darkness choice has no effect on plates.
        if (choice.kind == PlateChoice::Kind::Plate) {
            const int chosen = layer.plateIndex(choice.plate);
            if (chosen >= 0)
                return {MeasureTarget::Kind::Plate, chosen};
        }
        const int plate = DefaultPlate(channel, layer);
        if (plate >= 0)
            return {MeasureTarget::Kind::Plate, plate};
        // No plate of a process ink holds none of it; the underlay covers every point inked.
        if (channel == Channel::Background)
            return {MeasureTarget::Kind::AnyPlate, 0};
        // Index -1 stands for an ink the layer lacks: MeasureLayer answers 0 for it and
        // LayerInkView draws a view without ink.
        return {MeasureTarget::Kind::Plate, -1};
    }
    if (choice.kind == PlateChoice::Kind::Darkness)
        return {MeasureTarget::Kind::Darkness, 0};
    return {MeasureTarget::Kind::Separation, int(channel)};
}

double MeasureLayer(const Layer &layer, const MeasureTarget &target,
                    const Progress &progress)
{
    if (layer.isNull() || layer.width() <= 0 || layer.height() <= 0)
        throw InvalidOperation();
    // Widened before multiplying: 60000 by 60000 points is 3.6 billion, more than an int holds.
    const std::uint64_t count = std::uint64_t(layer.width()) * std::uint64_t(layer.height());
    std::uint64_t sum = 0;
    switch (target.kind) {
    case MeasureTarget::Kind::Separation:
        return MeasureCoverage(Channel(target.index), layer.picture(), progress);
    case MeasureTarget::Kind::Plate: {
        if (target.index < 0) {
            // A layer without that ink: nothing is read, as a plate of no ink would be.
            InBands(layer.width(), layer.height(), layer.height(), progress, [](int, int) { });
            return 0;
        }
        const Plate &plate = layer.plates().at(target.index);
        // The plane is itself a CMYK picture, so the picture scan measures it with the component
        // as the channel.
        if (plate.pointBytes() == 4)
            return MeasureCoverage(Channel(plate.component), plate.plane, progress);
        InBands(layer.width(), layer.height(), BandRowsOf(layer), progress,
                [&](int y0, int y1) { sum += PlateSum(plate, y0, y1); });
        break;
    }
    case MeasureTarget::Kind::Darkness: {
        // A picture of one byte or one bit a point: its bytes or bits counted, weighed by their
        // darkness.
        const QImage &picture = layer.picture();
        const QImage::Format format = picture.format();
        if (format == QImage::Format_Grayscale8 || format == QImage::Format_Indexed8
            || picture.depth() == 1) {
            // These weights must agree with DarknessValues, or the view would show other ink than
            // is measured. For grey they do: Darkness of (v, v, v) is 255 - v.
            std::array<std::uint64_t, 256> weights {};
            for (int value = 0; value < 256; ++value) {
                const QRgb color = format == QImage::Format_Grayscale8
                    ? qRgb(value, value, value)
                    : value < picture.colorCount() ? picture.color(value) : qRgb(0, 0, 0);
                weights[size_t(value)] = Darkness(color);
            }
            const bool highBitFirst = format == QImage::Format_Mono;
            InBands(layer.width(), layer.height(), BandRowsOf(layer), progress, [&](int y0, int y1) {
                if (picture.depth() == 1) {
                    std::uint64_t ones = 0;
                    for (int y = y0; y < y1; ++y)
                        ones += CountOnes(picture.constScanLine(y), picture.width(), highBitFirst);
                    // Clear bits are weighed too, since the colour table may make either value the
                    // dark one. With 20 points, 5 of them set, and weights 255 and 0, the sum
                    // grows by 5 * 255 + 15 * 0.
                    const std::uint64_t zeros = std::uint64_t(picture.width()) * (y1 - y0) - ones;
                    sum += ones * weights[1] + zeros * weights[0];
                    return;
                }
                ByteCounts counts {};
                CountBytes(picture.constScanLine(y0), picture.bytesPerLine(), y1 - y0,
                           picture.width(), counts);
                for (int value = 0; value < 256; ++value)
                    sum += counts[size_t(value)] * weights[size_t(value)];
            });
            break;
        }
        // Darkness in the other formats shares the byte-a-point way below, hence the repeated
        // tests of the target's kind there.
        [[fallthrough]];
    }
    case MeasureTarget::Kind::AnyPlate: {
        // From the cheapest way to the most general: plates held together as CMYK, then bit planes
        // of one order, then any mixture through bytes.
        const QImage cmyk = layer.cmykPicture();
        if (target.kind == MeasureTarget::Kind::AnyPlate && !cmyk.isNull())
            return MeasureCoverage(Channel::Background, cmyk, progress);
        if (target.kind == MeasureTarget::Kind::AnyPlate && BitPlatesAlike(layer.plates())) {
            std::vector<uchar> row;
            InBands(layer.width(), layer.height(), BandRowsOf(layer), progress,
                    [&](int y0, int y1) { sum += 255 * InkedBits(layer.plates(), y0, y1, row); });
            break;
        }
        const BandValues values = ValuesOf(layer, target);
        // About 65536 points a band, 65 rows at a width of 1000 and at least one, so that one
        // small buffer serves every band.
        const int bandRows = std::max(1, 65536 / std::max(1, layer.width()));
        std::vector<uchar> band(size_t(layer.width()) * size_t(bandRows));
        InBands(layer.width(), layer.height(), bandRows, progress, [&](int y0, int y1) {
            values(y0, y1, band.data(), layer.width());
            ByteCounts counts {};
            // Rows in the buffer follow each other without padding, so the stride is the width; a
            // shorter last band counts only its own rows, not what an earlier band left.
            CountBytes(band.data(), layer.width(), y1 - y0, layer.width(), counts);
            for (int value = 0; value < 256; ++value)
                sum += counts[size_t(value)] * std::uint64_t(value);
        });
        break;
    }
    }
    // Every way above adds at most 255 a point, so this lies within 0..1: 100 points with a sum of
    // 12750 give 0.5.
    return double(sum) / double(255 * count);
}

QImage LayerInkView(const Layer &layer, const MeasureTarget &target, Channel channel,
                    const Progress &progress)
{
    // Goes first because InkViewPicture makes its own checks of the picture.
    if (target.kind == MeasureTarget::Kind::Separation)
        return InkViewPicture(channel, layer.picture(), progress);
    if (layer.isNull() || layer.width() <= 0 || layer.height() <= 0)
        throw InvalidOperation();
    const int width = layer.width();
    QImage view(layer.size(), QImage::Format_Indexed8);
    if (view.isNull())
        throw Failure(NoMemorySentence(QStringLiteral(" для вида краски")));
    // Pixel values are ink strengths 0..255 and the palette turns them into tints, so the bytes
    // from ValuesOf need no conversion.
    view.setColorTable(InkPalette(channel));
    uchar *const bits = view.bits();
    const qsizetype stride = view.bytesPerLine();
    if (target.kind == MeasureTarget::Kind::Plate && target.index < 0) {
        view.fill(0);
        InBands(width, layer.height(), layer.height(), progress, [](int, int) { });
    } else {
        const BandValues values = ValuesOf(layer, target);
        // Values go straight into the view's memory. Its stride may exceed the width, as Qt pads
        // rows to four bytes: 10 points take 12.
        InBands(width, layer.height(), BandRowsOf(layer), progress,
                [&](int y0, int y1) { values(y0, y1, bits + y0 * stride, stride); });
    }
    // Must follow the filling, as it tests the strengths and then overwrites them with palette
    // entries. Any ink, however weak, shows as the same white.
    if (channel == Channel::Background) {
        // White ink shows where it is, over a dark checkerboard.
        for (int y = 0; y < layer.height(); ++y) {
            uchar *row = bits + y * stride;
            for (int x = 0; x < width; ++x) {
                // Cells alternate by the parity of column plus row: (0, 0) is dark, (1, 0) light,
                // (1, 1) dark again.
                const bool light = (x / CheckerCell + y / CheckerCell) % 2 != 0;
                row[x] = row[x] != 0 ? uchar(WhiteInk) : uchar(light ? CheckerLight : CheckerDark);
            }
        }
    }
    return view;
}

QStringList ChoiceTexts(const Layer &layer, Channel channel)
{
    if (!layer.hasPlates()) {
        // This order is a contract: ChoiceAt and EntryOf take the colour as entry 0 and the
        // darkness as entry 1.
        return {QStringLiteral("цвет рисунка"),
                QStringLiteral("весь рисунок — форма краски ") + NameOf(channel)};
    }
    QStringList names;
    for (const Plate &plate : layer.plates())
        names.append(plate.name);
    return names;
}

PlateChoice ChoiceAt(const Layer &layer, int entry)
{
    if (!layer.hasPlates()) {
        return entry == 1 ? PlateChoice {PlateChoice::Kind::Darkness, {}} : PlateChoice {};
    }
    // An entry outside the list, such as the -1 of EntryOf, gives the channel's default.
    if (entry < 0 || entry >= layer.plates().size())
        return {};
    // The choice keeps the plate's name, not its place, because TargetOf looks plates up by name.
    return {PlateChoice::Kind::Plate, layer.plates()[entry].name};
}

int EntryOf(const Layer &layer, Channel channel, const PlateChoice &choice)
{
    // The entry comes from what would really be measured, so a choice that does not fit the layer
    // shows the default it falls back to.
    const MeasureTarget target = TargetOf(channel, layer, choice);
    switch (target.kind) {
    case MeasureTarget::Kind::Separation:
        return 0;
    case MeasureTarget::Kind::Darkness:
        return 1;
    case MeasureTarget::Kind::Plate:
        return target.index;
    case MeasureTarget::Kind::AnyPlate:
        break;
    }
    // No single entry stands for all plates together; an ink without a plate likewise gives -1
    // through its index.
    return -1;
}
