// BMP files, read by a reader of our own. The usual prepress layers (uncompressed 8-, 24- and
// 32-bit) are read in large blocks over all cores; the other depths (1, 2, 4 and 16 bits, and
// bit fields of any width) row by row; run-length files by a decoder that gives every pixel a
// defined value. Headers of every size in use: OS/2 1.x and 2.x, and Windows' 40- to 124-byte
// ones.

#include "failure.h"
#include "parallel.h"
#include "picturesource.h"

#include <QList>
#include <QtEndian>

#include <immintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace picture {

namespace {

// Compression values of the info header.
enum : quint32 {
    BiRgb = 0,
    BiRle8 = 1,
    BiRle4 = 2,
    BiBitFields = 3, // Huffman 1D in an OS/2 2.x header
    BiJpeg = 4, // 24-bit run-length in an OS/2 2.x header
    BiPng = 5,
    BiAlphaBitFields = 6,
};

// What the header of a BMP file says about its pixels.
struct BmpLayout
{
    qint64 pixelsAt = 0; // offset of the pixel rows in the file
    quint32 headerSize = 0;
    qint64 width = 0;
    qint64 height = 0; // negative: rows stored top-down
    qint64 bitCount = 0;
    quint32 compression = BiRgb;
    qint64 imageSize = 0;
    qint64 planes = 1;
    qint64 colorsUsed = 0;
    qint64 dotsPerMeterX = 0;
    qint64 dotsPerMeterY = 0;

    // OS/2 2.x headers give compression values 3 and 4 other meanings.
    bool os2() const { return headerSize == 16 || headerSize == 64; }
    bool bitFields() const
    {
        return !os2() && (compression == BiBitFields || compression == BiAlphaBitFields);
    }
    bool uncompressed() const { return compression == BiRgb || bitFields(); }
    bool runLength() const
    {
        return (compression == BiRle8 && bitCount == 8) || (compression == BiRle4 && bitCount == 4);
    }
    qint64 rowBytes() const { return (width * bitCount + 31) / 32 * 4; }
    qint64 paletteAt() const { return 14 + qint64(headerSize) + masksBytes(); }
    int paletteEntryBytes() const { return headerSize == 12 ? 3 : 4; }
    // The red, green and blue masks sit at offset 54 of the file: after a 40-byte header, or
    // inside a longer one.
    qint64 masksBytes() const
    {
        if (headerSize != 40 || !bitFields())
            return 0; // later headers hold their masks themselves
        return compression == BiBitFields ? 12 : 16;
    }
    // Palette entries the file must hold before its pixels.
    qint64 paletteEntries() const
    {
        if (bitCount < 1 || bitCount > 8)
            return 0;
        // As many entries as the header counts, even beyond what the depth indexes.
        return colorsUsed > 0 && headerSize != 12 ? colorsUsed : qint64(1) << bitCount;
    }
};

bool KnownHeaderSize(quint32 size)
{
    return size == 12 || size == 16 || size == 40 || size == 52 || size == 56 || size == 64
        || size == 108 || size == 124;
}

std::optional<BmpLayout> ReadBmpLayout(const Source &source)
{
    std::array<char, 54> head {}; // zero-filled: every field below is read within it
    const qint64 available = std::min<qint64>(54, source.size());
    if (available < 26 || !source.ReadAt(0, head.data(), available) || head[0] != 'B'
        || head[1] != 'M')
        return std::nullopt; // not a BMP: its own reader judges it
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(head.data() + at); };
    const auto i32 = [&](int at) { return qFromLittleEndian<qint32>(head.data() + at); };
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(head.data() + at); };
    BmpLayout bmp;
    bmp.pixelsAt = u32(10);
    bmp.headerSize = u32(14);
    if (!KnownHeaderSize(bmp.headerSize) || 14 + qint64(bmp.headerSize) > source.size())
        return std::nullopt;
    if (bmp.headerSize == 12) { // OS/2 1.x core header: unsigned 16-bit sizes, rows bottom-up
        bmp.width = u16(18);
        bmp.height = u16(20);
        bmp.planes = u16(22);
        bmp.bitCount = u16(24);
    } else { // the fields of a short OS/2 2.x header, then those of the longer ones
        bmp.width = i32(18);
        bmp.height = i32(22);
        bmp.planes = u16(26);
        bmp.bitCount = u16(28);
        if (bmp.headerSize >= 40) {
            bmp.compression = u32(30);
            bmp.imageSize = u32(34);
            bmp.dotsPerMeterX = i32(38);
            bmp.dotsPerMeterY = i32(42);
            bmp.colorsUsed = u32(46);
        }
    }
    return bmp;
}

// A layer copied only in part must not be measured as if it were whole. The header says how
// many bytes of pixels must follow; a shorter file is refused before anything is allocated.
bool IsTruncated(const BmpLayout &bmp, qint64 fileSize)
{
    if (bmp.pixelsAt > fileSize)
        return true;
    const qint64 room = fileSize - bmp.pixelsAt;
    if (bmp.uncompressed()) {
        if (bmp.width <= 0 || bmp.bitCount <= 0 || bmp.bitCount > 32)
            return false; // an impossible header: the reader refuses it anyway
        // Divided, not multiplied: a false header's byte count can pass the range of qint64.
        return qAbs(bmp.height) > room / bmp.rowBytes();
    }
    if (bmp.compression == BiRle8 || bmp.compression == BiRle4)
        return bmp.imageSize > room;
    return false;
}

// The pixels of a readable header start after the headers, the bit masks and the palette.
bool PixelsInsideHeaders(const BmpLayout &bmp)
{
    return KnownHeaderSize(bmp.headerSize)
        && bmp.pixelsAt < bmp.paletteAt() + bmp.paletteEntries() * bmp.paletteEntryBytes();
}

// The file's palette, `entries` long, then black up to 256 entries: an index beyond the file's
// palette reads black. Empty when the file is too short to hold it.
std::optional<QList<QRgb>> ReadPalette(const Source &source, const BmpLayout &bmp)
{
    const qint64 entries = bmp.paletteEntries();
    const int entryBytes = bmp.paletteEntryBytes();
    QByteArray raw(entries * entryBytes, Qt::Uninitialized);
    if (!source.ReadAt(bmp.paletteAt(), raw.data(), raw.size()))
        return std::nullopt;
    QList<QRgb> palette;
    palette.reserve(256);
    const auto *entry = reinterpret_cast<const uchar *>(raw.constData());
    for (qint64 i = 0; i < entries; ++i, entry += entryBytes)
        palette << qRgb(entry[2], entry[1], entry[0]);
    palette.resize(256, qRgb(0, 0, 0));
    return palette;
}

QImage NewBmpPicture(const BmpLayout &bmp, QImage::Format format)
{
    QImage picture = NewPicture(bmp.width, qAbs(bmp.height), format);
    if (bmp.dotsPerMeterX > 0 && bmp.dotsPerMeterY > 0) {
        picture.setDotsPerMeterX(int(bmp.dotsPerMeterX));
        picture.setDotsPerMeterY(int(bmp.dotsPerMeterY));
    }
    return picture;
}

// Run-length 4- and 8-bit pictures. A stream may end its picture early (end of bitmap, or a
// delta beyond the last row): the pixels it never set are palette index 0, what a picture filled
// with zeros holds, so the same file always gives the same picture. A stream whose bytes run out
// before its picture is complete is a cut-off file.
QImage DecodeRunLength(const Source &source, const BmpLayout &bmp, const Progress &progress)
{
    const std::optional<QList<QRgb>> palette = ReadPalette(source, bmp);
    if (!palette)
        throw Refusal(CutOffReason());
    QImage picture = NewBmpPicture(bmp, QImage::Format_Indexed8);
    picture.setColorTable(*palette);
    picture.fill(0);

    const bool fourBits = bmp.bitCount == 4;
    const qint64 width = bmp.width;
    const qint64 height = qAbs(bmp.height);
    const auto row = [&](qint64 stored) {
        return picture.scanLine(int(bmp.height < 0 ? stored : height - 1 - stored));
    };
    ByteReader reader(source, progress, true);
    reader.Seek(bmp.pixelsAt);
    qint64 x = 0, y = 0;
    for (;;) {
        const int count = reader.Next();
        const int value = reader.Next();
        if (value < 0)
            break;
        if (count > 0) { // a run of one index, or of two alternating ones in 4-bit files
            uchar *line = row(y);
            const int first = fourBits ? value >> 4 : value;
            const int second = fourBits ? value & 15 : value;
            for (int i = 0; i < count && x < width; ++i, ++x)
                line[x] = uchar(i % 2 ? second : first);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            if (++y >= height)
                break;
        } else if (value == 1) { // end of bitmap
            y = height;
            break;
        } else if (value == 2) { // delta: move right and up
            const int right = reader.Next();
            const int up = reader.Next();
            if (up < 0)
                break;
            x += right;
            y += up;
            if (y >= height)
                break;
        } else { // a stretch of `value` indices stored as they are, padded to a word
            const qint64 bytes = fourBits ? (value + 1) / 2 : value;
            const QByteArray stored = reader.Take(bytes + bytes % 2);
            if (stored.isEmpty())
                break;
            uchar *line = row(y);
            const auto *data = reinterpret_cast<const uchar *>(stored.constData());
            for (int i = 0; i < value && x < width; ++i, ++x)
                line[x] = fourBits ? (i % 2 ? data[i / 2] & 15 : data[i / 2] >> 4) : data[i];
        }
    }
    const bool complete = y >= height || (y == height - 1 && x >= width);
    if (!complete)
        throw Refusal(CutOffReason());
    return picture;
}

// 32-bit files leave the fourth byte unused; the picture holds it opaque. SSE2 is always there.
void Convert32(const uchar *from, QRgb *to, qint64 count)
{
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    qint64 x = 0;
    for (; x + 4 <= count; x += 4, from += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + x), _mm_or_si128(p, opaque));
    }
    for (; x < count; ++x, from += 4)
        to[x] = qRgb(from[2], from[1], from[0]);
}

// Bytes of file a worker reads at once: small enough to stay in the cache while it is converted,
// large enough that reading costs few system calls.
constexpr qint64 BlockBytes = 256 * 1024;

// The bytes after a row's last pixel, up to the picture's next row, hold zero: the same file
// always gives the same bytes.
void ClearPadding(uchar *line, qint64 usedBytes, qint64 bytesPerLine)
{
    if (bytesPerLine > usedBytes)
        std::memset(line + usedBytes, 0, size_t(bytesPerLine - usedBytes));
}

// Uncompressed 8-, 24- and 32-bit files. Each worker takes the next block of rows (or, for rows
// longer than a block, the next piece of a row), reads it with one call and writes it into the
// picture once. 8-bit rows are the rows of an indexed picture and 24-bit rows (blue, green, red,
// padded to 4 bytes) those of a BGR888 one: both go in as they are, a block straight to its
// place when the file's rows run top-down, and the padding is then cleared. 32-bit rows go
// through a small buffer and the SIMD conversion to RGB32. A 24-bit layer is held in 3 bytes a
// pixel: a quarter less memory than RGB32, and no conversion to load it.
QImage ReadPlain(const Source &source, const BmpLayout &bmp, const Progress &progress)
{
    const bool indexed = bmp.bitCount == 8;
    const bool converted = bmp.bitCount == 32;
    QImage picture;
    if (indexed) {
        const std::optional<QList<QRgb>> palette = ReadPalette(source, bmp);
        if (!palette)
            throw Refusal(CutOffReason());
        picture = NewBmpPicture(bmp, QImage::Format_Indexed8);
        picture.setColorTable(*palette);
    } else {
        picture = NewBmpPicture(bmp, converted ? QImage::Format_RGB32 : QImage::Format_BGR888);
    }
    const qint64 width = bmp.width;
    const qint64 height = qAbs(bmp.height);
    const qint64 rowBytes = bmp.rowBytes();
    const qint64 pixelBytes = bmp.bitCount / 8;
    const bool topDown = bmp.height < 0;
    // Rows longer than a block are read in pieces of whole pixels.
    const qint64 piecePixels = std::max<qint64>(16, BlockBytes / pixelBytes / 16 * 16);
    const qint64 piecesPerRow = rowBytes > BlockBytes ? (width + piecePixels - 1) / piecePixels : 1;
    const qint64 rowsPerBlock = piecesPerRow > 1 ? 1 : std::max<qint64>(1, BlockBytes / rowBytes);
    const qint64 blocks
        = piecesPerRow > 1 ? height * piecesPerRow : (height + rowsPerBlock - 1) / rowsPerBlock;
    uchar *const bits = picture.bits();
    const qint64 bytesPerLine = picture.bytesPerLine();
    const qint64 usedBytes = converted ? 4 * width : pixelBytes * width;
    // The picture's rows, padding included, are laid out as the file's.
    const bool sameRows = !converted && bytesPerLine == rowBytes;
    const auto line = [&](qint64 stored) {
        return bits + (topDown ? stored : height - 1 - stored) * bytesPerLine;
    };

    std::atomic<qint64> done {0};
    // Small pictures are not worth a thread; large ones are split over every core.
    const int threads = rowBytes * height >= 4 * BlockBytes ? ThreadCount() : 1;
    // 24-bit rows stored bottom-up are read a block at a time and put in place from a buffer
    // of each thread's: on 100-megapixel layers faster than a read straight to each row.
    const bool buffered = converted || (!indexed && !(topDown && sameRows));
    std::vector<std::unique_ptr<char[]>> buffers(static_cast<size_t>(threads));
    ParallelFor(blocks, threads, progress, [&](qint64 block, int worker) {
        std::unique_ptr<char[]> &buffer = buffers[size_t(worker)];
        if (buffered && !buffer)
            buffer.reset(new char[size_t(std::min(BlockBytes, rowBytes * rowsPerBlock))]);
        bool read = true;
        qint64 bytes = 0;
        if (piecesPerRow > 1) {
            const qint64 stored = block / piecesPerRow;
            const qint64 first = block % piecesPerRow * piecePixels;
            const qint64 count = std::min(piecePixels, width - first);
            bytes = count * pixelBytes;
            const qint64 at = bmp.pixelsAt + stored * rowBytes + first * pixelBytes;
            if (!converted) {
                read = source.ReadAt(
                    at, reinterpret_cast<char *>(line(stored)) + first * pixelBytes, bytes);
            } else if ((read = source.ReadAt(at, buffer.get(), bytes))) {
                Convert32(reinterpret_cast<const uchar *>(buffer.get()),
                          reinterpret_cast<QRgb *>(line(stored)) + first, count);
            }
            if (first + count == width)
                ClearPadding(line(stored), usedBytes, bytesPerLine);
        } else {
            const qint64 first = block * rowsPerBlock;
            const qint64 rows = std::min(rowsPerBlock, height - first);
            const qint64 at = bmp.pixelsAt + first * rowBytes;
            bytes = rows * rowBytes;
            const auto *from = reinterpret_cast<const uchar *>(buffer.get());
            if (topDown && sameRows) { // the file's rows are the picture's
                read = source.ReadAt(at, reinterpret_cast<char *>(line(first)), bytes);
            } else if (indexed) {
                for (qint64 r = 0; r < rows && read; ++r) {
                    read = source.ReadAt(at + r * rowBytes,
                                         reinterpret_cast<char *>(line(first + r)), rowBytes);
                }
            } else if ((read = source.ReadAt(at, buffer.get(), bytes))) {
                for (qint64 r = 0; r < rows; ++r) {
                    if (converted)
                        Convert32(from + r * rowBytes, reinterpret_cast<QRgb *>(line(first + r)),
                                  width);
                    else
                        std::memcpy(line(first + r), from + r * rowBytes,
                                    size_t(std::min(rowBytes, bytesPerLine)));
                }
            }
            for (qint64 r = 0; r < rows && read; ++r)
                ClearPadding(line(first + r), usedBytes, bytesPerLine);
        }
        if (!read) // the file ended before its pixels: cut while it loaded
            throw Refusal(CutOffReason());
        progress.Report(done += bytes, rowBytes * height);
    });
    return picture;
}

// Reads the rows of a picture on this thread, a block of rows at a time (or, for rows longer
// than a block, a piece of a row at a time), and hands each to `convert(from, first, count,
// line)`, which turns `count` pixels of the file, from pixel `first` of a row, into the held
// row `line`. Pieces hold a multiple of 32 pixels: whole bytes at every depth. The padding
// after `usedBytes` of each held row is cleared.
template<typename Convert>
void ReadRows(const Source &source, const BmpLayout &bmp, QImage &picture, qint64 usedBytes,
              const Progress &progress, Convert convert)
{
    const qint64 width = bmp.width;
    const qint64 height = qAbs(bmp.height);
    const qint64 rowBytes = bmp.rowBytes();
    const bool topDown = bmp.height < 0;
    const qint64 bytesPerLine = picture.bytesPerLine();
    const auto line = [&](qint64 stored) {
        return picture.bits() + (topDown ? stored : height - 1 - stored) * bytesPerLine;
    };
    const bool pieces = rowBytes > BlockBytes;
    const qint64 piecePixels = std::max<qint64>(32, BlockBytes * 8 / bmp.bitCount / 32 * 32);
    const qint64 rowsPerBlock = pieces ? 1 : std::max<qint64>(1, BlockBytes / rowBytes);
    std::vector<uchar> buffer(
        size_t(pieces ? piecePixels * bmp.bitCount / 8 : rowsPerBlock * rowBytes));
    const auto read = [&](qint64 at, qint64 bytes) {
        if (!source.ReadAt(at, reinterpret_cast<char *>(buffer.data()), bytes))
            throw Refusal(CutOffReason());
    };
    if (!pieces) {
        for (qint64 first = 0; first < height; first += rowsPerBlock) {
            progress.ThrowIfStopAsked();
            const qint64 rows = std::min(rowsPerBlock, height - first);
            read(bmp.pixelsAt + first * rowBytes, rows * rowBytes);
            for (qint64 r = 0; r < rows; ++r) {
                uchar *to = line(first + r);
                convert(buffer.data() + r * rowBytes, qint64(0), width, to);
                ClearPadding(to, usedBytes, bytesPerLine);
            }
            progress.Report(first + rows, height);
        }
        return;
    }
    for (qint64 stored = 0; stored < height; ++stored) {
        uchar *to = line(stored);
        for (qint64 first = 0; first < width; first += piecePixels) {
            progress.ThrowIfStopAsked();
            const qint64 count = std::min(piecePixels, width - first);
            read(bmp.pixelsAt + stored * rowBytes + first * bmp.bitCount / 8,
                 (count * bmp.bitCount + 7) / 8);
            convert(buffer.data(), first, count, to);
            progress.Report(stored * width + first + count, height * width);
        }
        ClearPadding(to, usedBytes, bytesPerLine);
    }
}

// `count` indices of `Bits` bits, the first in the high bits of a byte, one to a byte from pixel
// `first` of the row on (a whole number of bytes into the file's row).
template<int Bits> void SpreadIndices(const uchar *from, qint64 first, qint64 count, uchar *line)
{
    constexpr int PerByte = 8 / Bits;
    constexpr int Mask = (1 << Bits) - 1;
    uchar *to = line + first;
    for (quint64 i = 0; i < quint64(count); ++i)
        to[i] = uchar((from[i / PerByte] >> (8 - Bits * (1 + int(i % PerByte)))) & Mask);
}

// Uncompressed 1-, 2- and 4-bit files. 1-bit rows are the rows of a 1-bit picture (the first
// pixel in the high bit), copied as they are, the bits past the last pixel cleared; 2- and
// 4-bit indices are spread to an indexed picture. The palette is the file's, completed with
// black.
QImage ReadIndexed(const Source &source, const BmpLayout &bmp, const Progress &progress)
{
    const std::optional<QList<QRgb>> palette = ReadPalette(source, bmp);
    if (!palette)
        throw Refusal(CutOffReason());
    const int bits = int(bmp.bitCount);
    if (bits == 1) {
        QImage picture = NewBmpPicture(bmp, QImage::Format_Mono);
        picture.setColorTable(palette->mid(0, 2));
        ReadRows(source, bmp, picture, (bmp.width + 7) / 8, progress,
                 [](const uchar *from, qint64 first, qint64 count, uchar *line) {
                     uchar *to = line + first / 8;
                     std::memcpy(to, from, size_t((count + 7) / 8));
                     if (count % 8 != 0)
                         to[count / 8] &= uchar(0xFF << (8 - count % 8));
                 });
        return picture;
    }
    QImage picture = NewBmpPicture(bmp, QImage::Format_Indexed8);
    picture.setColorTable(*palette);
    if (bits == 2)
        ReadRows(source, bmp, picture, bmp.width, progress, SpreadIndices<2>);
    else
        ReadRows(source, bmp, picture, bmp.width, progress, SpreadIndices<4>);
    return picture;
}

// One colour component of a bit-field pixel: the bits of its mask, as a value of that many bits,
// turned into 8 bits by the rule for n-bit samples. Up to 16 bits through a table; wider fields
// (up to 32 bits) by the same rounding in 64-bit arithmetic. A zero mask reads 0.
class Field
{
public:
    // Empty when the mask's bits are not contiguous or lie beyond the pixel's `depth` bits.
    static std::optional<Field> Of(quint32 mask, int depth)
    {
        Field field;
        if (mask == 0) {
            field.m_table.assign(1, 0);
            return field;
        }
        if (depth < 32 && (mask >> depth) != 0)
            return std::nullopt;
        field.m_mask = mask;
        field.m_shift = std::countr_zero(mask);
        const quint64 shifted = mask >> field.m_shift;
        if ((shifted & (shifted + 1)) != 0)
            return std::nullopt;
        field.m_bits = std::popcount(mask);
        if (field.m_bits <= 16) {
            field.m_table.resize(size_t(1) << field.m_bits);
            for (size_t v = 0; v < field.m_table.size(); ++v)
                field.m_table[v] = FromBits(quint32(v), field.m_bits);
        }
        return field;
    }
    uchar operator()(quint32 pixel) const
    {
        const quint32 value = (pixel & m_mask) >> m_shift;
        if (m_bits <= 16)
            return m_table[value];
        const quint64 max = (quint64(1) << m_bits) - 1;
        return uchar((2 * quint64(value) * 255 + max) / (2 * max));
    }

private:
    quint32 m_mask = 0;
    int m_shift = 0;
    int m_bits = 0;
    std::vector<uchar> m_table;
};

// 16- and 32-bit pixels of bit fields (16-bit ones without masks are 5-5-5), held as 3-byte
// colour. Alpha is ignored.
QImage ReadBitFields(const Source &source, const BmpLayout &bmp, const Progress &progress)
{
    std::array<quint32, 3> masks = {0x7C00, 0x03E0, 0x001F};
    if (bmp.bitFields()) {
        char raw[12];
        if (!source.ReadAt(54, raw, sizeof raw))
            throw Refusal(CutOffReason());
        for (int i = 0; i < 3; ++i)
            masks[size_t(i)] = qFromLittleEndian<quint32>(raw + 4 * i);
    }
    const int depth = int(bmp.bitCount);
    const std::optional<Field> red = Field::Of(masks[0], depth);
    const std::optional<Field> green = Field::Of(masks[1], depth);
    const std::optional<Field> blue = Field::Of(masks[2], depth);
    if (!red || !green || !blue) {
        throw Refusal(QStringLiteral("данные рисунка повреждены: маски цветов в заголовке "
                                     "рисунка BMP невозможны"));
    }
    QImage picture = NewBmpPicture(bmp, QImage::Format_RGB888);
    const auto put = [&](const uchar *from, qint64 count, uchar *to, auto pixelAt) {
        for (qint64 i = 0; i < count; ++i, to += 3) {
            const quint32 pixel = pixelAt(from, i);
            to[0] = (*red)(pixel);
            to[1] = (*green)(pixel);
            to[2] = (*blue)(pixel);
        }
    };
    if (depth == 16) {
        ReadRows(source, bmp, picture, 3 * bmp.width, progress,
                 [&](const uchar *from, qint64 first, qint64 count, uchar *line) {
                     put(from, count, line + 3 * first, [](const uchar *p, qint64 i) {
                         return quint32(qFromLittleEndian<quint16>(p + 2 * i));
                     });
                 });
    } else {
        ReadRows(source, bmp, picture, 3 * bmp.width, progress,
                 [&](const uchar *from, qint64 first, qint64 count, uchar *line) {
                     put(from, count, line + 3 * first, [](const uchar *p, qint64 i) {
                         return qFromLittleEndian<quint32>(p + 4 * i);
                     });
                 });
    }
    return picture;
}

enum class Kind { RunLength, Plain, Indexed, BitFields, Unsupported };

Kind KindOf(const BmpLayout &bmp)
{
    const qint64 bits = bmp.bitCount;
    switch (bmp.compression) {
    case BiRgb:
        if (bits == 8 || bits == 24 || bits == 32)
            return Kind::Plain;
        if (bits == 1 || bits == 2 || bits == 4)
            return Kind::Indexed;
        return bits == 16 ? Kind::BitFields : Kind::Unsupported;
    case BiRle8:
    case BiRle4:
        return bmp.runLength() ? Kind::RunLength : Kind::Unsupported;
    case BiBitFields:
    case BiAlphaBitFields:
        return bmp.bitFields() && (bits == 16 || bits == 32) ? Kind::BitFields : Kind::Unsupported;
    default:
        return Kind::Unsupported;
    }
}

} // namespace

QImage ReadBmp(const Source &source, const Progress &progress)
{
    char magic[2] = {};
    if (!source.ReadAt(0, magic, std::min<qint64>(2, source.size())) || magic[0] != 'B'
        || magic[1] != 'M')
        throw Refusal(UnsupportedReason());
    // A header of no known size, or a file that ends inside its header, is refused here.
    const std::optional<BmpLayout> bmp = ReadBmpLayout(source);
    if (!bmp) {
        char size[4] = {};
        const bool known
            = source.ReadAt(14, size, 4) && KnownHeaderSize(qFromLittleEndian<quint32>(size));
        throw Refusal(known || source.size() < 18 ? CutOffReason() : DamagedReason());
    }
    if (!bmp->os2() && (bmp->compression == BiJpeg || bmp->compression == BiPng)) {
        throw Refusal(QStringLiteral("рисунок BMP со сжатием JPEG или PNG не поддерживается"));
    }
    const Kind kind = KindOf(*bmp);
    if (kind == Kind::Unsupported)
        throw Refusal(QStringLiteral("этот вид рисунка BMP не поддерживается"));
    if (bmp->width <= 0 || bmp->height == 0 || bmp->planes != 1
        || (bmp->bitCount <= 8 && bmp->colorsUsed > 256))
        throw Refusal(DamagedReason());
    if (PixelsInsideHeaders(*bmp)) {
        throw Refusal(QStringLiteral("данные рисунка повреждены: его точки, по "
                                     "заголовку, начинаются внутри заголовка или "
                                     "палитры"));
    }
    if (IsTruncated(*bmp, source.size()))
        throw Refusal(CutOffReason());
    if (bmp->width > std::numeric_limits<int>::max()
        || qAbs(bmp->height) > std::numeric_limits<int>::max())
        throw Refusal(NoMemoryReason());
    switch (kind) {
    case Kind::RunLength:
        return DecodeRunLength(source, *bmp, progress);
    case Kind::Plain:
        return ReadPlain(source, *bmp, progress);
    case Kind::Indexed:
        return ReadIndexed(source, *bmp, progress);
    case Kind::BitFields:
        return ReadBitFields(source, *bmp, progress);
    case Kind::Unsupported:
        break;
    }
    throw Refusal(QStringLiteral("этот вид рисунка BMP не поддерживается"));
}

} // namespace picture
