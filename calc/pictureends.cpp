// Whether a file ends before its picture does. Qt's JPEG and GIF readers fill what a cut-off file
// lacks and report success, and others fail with a message that does not say why; a layer copied
// only in part must be refused with the reason. Each format's structure is walked from its start
// to the mark of its end: trailing bytes after that mark do no harm.

#include "picturesource.h"

#include <QtEndian>

#include <algorithm>

namespace picture {

namespace {

// PNG: chunks of length, type, data and checksum, up to the IEND chunk.
bool PngCutOff(ByteReader &reader)
{
    reader.Seek(8);
    for (;;) {
        const QByteArray head = reader.Take(8);
        if (head.isEmpty())
            return true;
        const quint32 length = qFromBigEndian<quint32>(head.constData());
        if (length > 0x7FFFFFFFu)
            return false; // damaged, not cut off: the reader refuses it
        if (!reader.Skip(qint64(length) + 4))
            return true;
        if (head.sliced(4) == "IEND")
            return false;
    }
}

// JPEG: marker segments with their lengths; after each start of scan, entropy-coded data in which
// 0xFF is followed by 0x00 (a stuffed byte) or a restart marker; up to the end-of-image marker.
bool JpegCutOff(ByteReader &reader)
{
    reader.Seek(2);
    for (;;) {
        if (!reader.FindByte('\xFF'))
            return true;
        int marker = 0xFF;
        while (marker == 0xFF) {
            marker = reader.Next();
            if (marker < 0)
                return true;
        }
        if (marker == 0xD9)
            return false;
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue; // within a scan's data, or a marker without a segment
        const int high = reader.Next();
        const int low = reader.Next();
        if (low < 0)
            return true;
        const int length = high << 8 | low;
        if (length < 2)
            return false;
        if (!reader.Skip(length - 2))
            return true;
    }
}

bool SkipGifSubBlocks(ByteReader &reader)
{
    for (;;) {
        const int length = reader.Next();
        if (length < 0)
            return false;
        if (length == 0)
            return true;
        if (!reader.Skip(length))
            return false;
    }
}

// GIF: the screen descriptor and its colour table, then extensions and images, each a chain of
// sub-blocks, up to the trailer.
// GIF: the screen descriptor and its colour table, then extensions and images, each a chain of
// sub-blocks, up to the trailer. Qt's reader fills the screen around a first image that does not
// lie within it, or whose code size is impossible, with colours it never set: such a file is
// damaged, as is one with a block of no known kind.
Ending GifEnding(ByteReader &reader)
{
    reader.Seek(6);
    const QByteArray screen = reader.Take(7);
    if (screen.isEmpty())
        return Ending::CutOff;
    const int screenWidth = qFromLittleEndian<quint16>(screen.constData());
    const int screenHeight = qFromLittleEndian<quint16>(screen.constData() + 2);
    const int flags = uchar(screen.at(4));
    if ((flags & 0x80) && !reader.Skip(3 << ((flags & 7) + 1)))
        return Ending::CutOff;
    bool first = true;
    for (;;) {
        const int block = reader.Next();
        if (block < 0)
            return Ending::CutOff;
        if (block == 0x3B)
            return first ? Ending::Damaged : Ending::Whole;
        if (block == 0x21) {
            if (reader.Next() < 0 || !SkipGifSubBlocks(reader))
                return Ending::CutOff;
        } else if (block == 0x2C) {
            const QByteArray image = reader.Take(9);
            if (image.isEmpty())
                return Ending::CutOff;
            const auto field = [&image](int at) {
                return int(qFromLittleEndian<quint16>(image.constData() + at));
            };
            if (first
                && (field(0) + field(4) > screenWidth || field(2) + field(6) > screenHeight
                    || field(4) == 0 || field(6) == 0))
                return Ending::Damaged;
            const int imageFlags = uchar(image.at(8));
            if ((imageFlags & 0x80) && !reader.Skip(3 << ((imageFlags & 7) + 1)))
                return Ending::CutOff;
            const int codeSize = reader.Next();
            if (codeSize < 0)
                return Ending::CutOff;
            if (codeSize < 2 || codeSize > 8)
                return Ending::Damaged;
            if (!SkipGifSubBlocks(reader))
                return Ending::CutOff;
            first = false;
        } else {
            return Ending::Damaged;
        }
    }
}

// Bytes of one value of a TIFF field type; 0 for a type unknown.
int ValueBytes(quint16 type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
        return 8;
    default:
        return 0;
    }
}

// TIFF: the first page's directory, the values it points to, and its strips or tiles must lie
// within the file (a reader takes the first page only). Classic TIFF and BigTIFF, either byte
// order.
bool TiffCutOff(ByteReader &reader, qint64 fileSize)
{
    const QByteArray head = reader.Take(std::min<qint64>(16, fileSize));
    if (head.size() < 8)
        return true;
    const bool little = head.startsWith("II");
    const auto u16 = [little](const char *at) {
        return little ? qFromLittleEndian<quint16>(at) : qFromBigEndian<quint16>(at);
    };
    const auto u32 = [little](const char *at) {
        return little ? qFromLittleEndian<quint32>(at) : qFromBigEndian<quint32>(at);
    };
    const auto u64 = [little](const char *at) {
        return little ? qFromLittleEndian<quint64>(at) : qFromBigEndian<quint64>(at);
    };
    const bool big = u16(head.constData() + 2) == 43;
    if (big && head.size() < 16)
        return true;
    const quint64 directoryAt = big ? u64(head.constData() + 8) : u32(head.constData() + 4);
    if (directoryAt >= quint64(fileSize))
        return true;
    reader.Seek(qint64(directoryAt));
    const QByteArray countBytes = reader.Take(big ? 8 : 2);
    if (countBytes.isEmpty())
        return true;
    const quint64 count = big ? u64(countBytes.constData()) : u16(countBytes.constData());
    const int entrySize = big ? 20 : 12;
    if (count > 4096)
        return false; // damaged
    const QByteArray entries = reader.Take(qint64(count) * entrySize);
    if (entries.isEmpty() && count > 0)
        return true;

    // An array of offsets or byte counts: its values, read where the entry points.
    struct Field
    {
        quint16 type = 0;
        quint64 count = 0;
        QByteArray inlineValue;
        quint64 at = 0;
    };
    Field offsets, counts;
    for (quint64 i = 0; i < count; ++i) {
        const char *entry = entries.constData() + i * entrySize;
        const quint16 tag = u16(entry);
        Field field;
        field.type = u16(entry + 2);
        field.count = big ? u64(entry + 4) : u32(entry + 4);
        field.inlineValue = QByteArray(entry + (big ? 12 : 8), big ? 8 : 4);
        field.at = big ? u64(entry + 12) : u32(entry + 8);
        // A value too long for the entry lies elsewhere in the file, and must be there.
        const int size = ValueBytes(field.type);
        if (size > 0 && field.count * size > quint64(big ? 8 : 4)
            && (field.count > quint64(fileSize) || field.at > quint64(fileSize)
                || field.count * size > quint64(fileSize) - field.at))
            return true;
        if (tag == 273 || tag == 324)
            offsets = field;
        else if (tag == 279 || tag == 325)
            counts = field;
    }
    if (offsets.count == 0 || offsets.count != counts.count)
        return false; // nothing to check by: the reader judges it

    // Offsets and byte counts are SHORT, LONG or LONG8.
    const auto valueSize = [](quint16 type) {
        return type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
    };
    const int offsetSize = valueSize(offsets.type);
    const int countSize = valueSize(counts.type);
    if (offsetSize == 0 || countSize == 0 || offsets.count > quint64(fileSize))
        return false;
    const auto value = [&](const QByteArray &bytes, qint64 index, int size) -> quint64 {
        const char *at = bytes.constData() + index * size;
        return size == 2 ? u16(at) : size == 4 ? u32(at) : u64(at);
    };
    const auto inlineHolds = [big](const Field &field, int size) {
        return field.count * size <= quint64(big ? 8 : 4);
    };
    // Read in pieces, so that a layer of a million strips needs no large buffer.
    constexpr qint64 Piece = 8192;
    for (quint64 first = 0; first < offsets.count; first += Piece) {
        const qint64 n = qint64(std::min<quint64>(Piece, offsets.count - first));
        QByteArray offsetValues, countValues;
        if (inlineHolds(offsets, offsetSize)) {
            offsetValues = offsets.inlineValue;
        } else {
            reader.Seek(qint64(offsets.at + first * offsetSize));
            offsetValues = reader.Take(n * offsetSize);
        }
        if (inlineHolds(counts, countSize)) {
            countValues = counts.inlineValue;
        } else {
            reader.Seek(qint64(counts.at + first * countSize));
            countValues = reader.Take(n * countSize);
        }
        if (offsetValues.isEmpty() || countValues.isEmpty())
            return true;
        for (qint64 i = 0; i < n; ++i) {
            const quint64 at = value(offsetValues, i, offsetSize);
            const quint64 length = value(countValues, i, countSize);
            if (at > quint64(fileSize) || length > quint64(fileSize) - at)
                return true;
        }
    }
    return false;
}

// WebP: a RIFF file whose header tells its length.
bool WebpCutOff(ByteReader &reader, qint64 fileSize)
{
    const QByteArray head = reader.Take(12);
    return head.size() == 12
        && qFromLittleEndian<quint32>(head.constData() + 4) + 8ull > quint64(fileSize);
}

} // namespace

Ending FileEnding(const Source &source, const Progress &progress)
{
    ByteReader reader(source, progress);
    const QByteArray magic = reader.Take(std::min<qint64>(16, source.size()));
    reader.Seek(0);
    const auto cutOff = [](bool cut) { return cut ? Ending::CutOff : Ending::Whole; };
    if (magic.startsWith("\x89PNG\r\n\x1A\n"))
        return cutOff(PngCutOff(reader));
    if (magic.startsWith("\xFF\xD8\xFF"))
        return cutOff(JpegCutOff(reader));
    if (magic.startsWith("GIF87a") || magic.startsWith("GIF89a"))
        return GifEnding(reader);
    if (magic.startsWith(QByteArray("II*\0", 4)) || magic.startsWith(QByteArray("MM\0*", 4))
        || magic.startsWith(QByteArray("II+\0", 4)) || magic.startsWith(QByteArray("MM\0+", 4)))
        return cutOff(TiffCutOff(reader, source.size()));
    if (magic.startsWith("RIFF") && magic.mid(8, 4) == "WEBP")
        return cutOff(WebpCutOff(reader, source.size()));
    return Ending::Whole;
}

} // namespace picture
