// The PSD file that Ghostscript's psdcmyk device writes for one page: every ink in a plane of its
// own. Only what that device writes is read (8-bit CMYK, raw or PackBits planes); it is not a
// picture format offered for opening.
#include "ghostscript.h"

#include "failure.h"
#include "parallel.h"

#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

namespace picture {

namespace {

constexpr quint16 ChannelNamesResource = 0x03EE;
constexpr quint16 ColourModeCmyk = 4;
// The process inks come first, in this order; the spot inks follow.
constexpr int ProcessChannels = 4;
// Photoshop's limit, far above the spot inks Ghostscript separates.
constexpr int MostChannels = 56;

// Walks the file's sections, every length checked against the file's size: a length that runs
// past the end is a cut file.
class SectionReader
{
public:
    SectionReader(const Source &source, const QString &fileName)
        : m_source(source)
        , m_fileName(fileName)
    { }
    qint64 pos() const { return m_pos; }
    qint64 left() const { return m_source.size() - m_pos; }
    void Read(void *to, qint64 count)
    {
        if (count > left() || !m_source.ReadAt(m_pos, static_cast<char *>(to), count))
            throw FileError(m_fileName, CutOffReason());
        m_pos += count;
    }
    void Skip(qint64 count)
    {
        if (count > left())
            throw FileError(m_fileName, CutOffReason());
        m_pos += count;
    }
    quint16 U16()
    {
        uchar bytes[2];
        Read(bytes, 2);
        return quint16(bytes[0] << 8 | bytes[1]);
    }
    quint32 U32()
    {
        uchar bytes[4];
        Read(bytes, 4);
        return quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8
            | bytes[3];
    }

private:
    const Source &m_source;
    const QString &m_fileName;
    qint64 m_pos = 0;
};

// A spot ink's name as the page gives it: UTF-8 where the bytes are UTF-8, else one character a
// byte.
QString InkName(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString name = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : name;
}

// The spot inks' names: the channel names resource holds one Pascal string a spot channel, in
// the channels' order (Ghostscript pads the resource to an even length with a zero byte).
QStringList SpotNames(SectionReader &reader, qint64 sectionEnd, int spots, const QString &fileName)
{
    QStringList names;
    while (reader.pos() < sectionEnd) {
        char signature[4];
        reader.Read(signature, 4);
        if (std::memcmp(signature, "8BIM", 4) != 0)
            throw FileError(fileName, DamagedReason());
        const quint16 id = reader.U16();
        uchar nameLength = 0;
        reader.Read(&nameLength, 1);
        // The block's own name, padded so that it and its length byte take an even count.
        reader.Skip(nameLength + (nameLength % 2 == 0 ? 1 : 0));
        const quint32 size = reader.U32();
        const qint64 padded = qint64(size) + (size % 2);
        if (padded > sectionEnd - reader.pos())
            throw FileError(fileName, reader.left() < padded ? CutOffReason() : DamagedReason());
        if (id != ChannelNamesResource || !names.isEmpty()) {
            reader.Skip(padded);
            continue;
        }
        QByteArray data(qsizetype(size), Qt::Uninitialized);
        reader.Read(data.data(), size);
        reader.Skip(padded - size);
        qsizetype at = 0;
        while (names.size() < spots) {
            if (at >= data.size() || uchar(data[at]) > data.size() - at - 1)
                throw FileError(fileName, DamagedReason());
            const int length = uchar(data[at]);
            names << InkName(data.mid(at + 1, length));
            at += 1 + length;
        }
    }
    if (reader.pos() != sectionEnd || names.size() != spots)
        throw FileError(fileName, DamagedReason());
    return names;
}

// One PackBits row of `width` points from exactly `count` bytes, turned round into ink as it is
// written; false when the row does not fill exactly.
bool UnpackRow(const uchar *from, qint64 count, uchar *to, qint64 width)
{
    const uchar *end = from + count;
    qint64 x = 0;
    while (from < end) {
        const int header = static_cast<signed char>(*from++);
        if (header >= 0) {
            const qint64 run = header + 1;
            if (run > end - from || run > width - x)
                return false;
            for (qint64 i = 0; i < run; ++i)
                to[x + i] = uchar(255 - from[i]);
            from += run;
            x += run;
        } else if (header != -128) {
            const qint64 run = 1 - header;
            if (from == end || run > width - x)
                return false;
            std::fill_n(to + x, run, uchar(255 - *from++));
            x += run;
        }
    }
    return x == width;
}

} // namespace

QList<Plate> ReadGhostscriptPsd(const Source &source, const QString &fileName,
                                const Progress &progress)
{
    SectionReader reader(source, fileName);
    char signature[4];
    reader.Read(signature, 4);
    if (std::memcmp(signature, "8BPS", 4) != 0)
        throw FileError(fileName, DamagedReason());
    const quint16 version = reader.U16();
    reader.Skip(6);
    const int channels = reader.U16();
    const qint64 height = reader.U32();
    const qint64 width = reader.U32();
    const quint16 depth = reader.U16();
    const quint16 mode = reader.U16();
    if (version != 1 || depth != 8 || mode != ColourModeCmyk || channels < ProcessChannels
        || channels > MostChannels || width == 0 || height == 0)
        throw FileError(fileName, DamagedReason());
    reader.Skip(reader.U32()); // colour mode data
    const quint32 resourcesLength = reader.U32();
    if (resourcesLength > reader.left())
        throw FileError(fileName, CutOffReason());
    const QStringList spots
        = SpotNames(reader, reader.pos() + resourcesLength, channels - ProcessChannels, fileName);
    reader.Skip(reader.U32()); // layers and masks
    const quint16 compression = reader.U16();
    if (compression > 1)
        throw FileError(fileName, DamagedReason());
    const bool packBits = compression == 1;

    // Where each row of each channel starts in the file and how many bytes it takes: the planes
    // follow one another, rows top to bottom.
    const qint64 rows = channels * height;
    std::vector<qint64> rowStart;
    std::vector<quint16> rowBytes;
    qint64 dataBytes = 0;
    if (packBits) {
        if (rows * 2 > reader.left())
            throw FileError(fileName, CutOffReason());
        rowBytes.resize(size_t(rows));
        QByteArray counts(qsizetype(rows * 2), Qt::Uninitialized);
        reader.Read(counts.data(), counts.size());
        rowStart.resize(size_t(rows));
        for (qint64 row = 0; row < rows; ++row) {
            rowBytes[size_t(row)]
                = quint16(uchar(counts[2 * row]) << 8 | uchar(counts[2 * row + 1]));
            rowStart[size_t(row)] = reader.pos() + dataBytes;
            dataBytes += rowBytes[size_t(row)];
        }
    } else {
        if (width > reader.left() / rows)
            throw FileError(fileName, CutOffReason());
        dataBytes = rows * width;
    }
    if (dataBytes > reader.left())
        throw FileError(fileName, CutOffReason());
    if (dataBytes < reader.left())
        throw FileError(fileName, DamagedReason());

    // All the planes are told against the memory before the first is made.
    const qint64 planeRowBytes = (width + 3) / 4 * 4;
    const qint64 budget = PictureMemoryBudget();
    if (width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max())
        throw FileError(fileName, NoMemoryReason());
    if (planeRowBytes * channels > budget / height)
        throw FileError(fileName, NoMemoryReason(planeRowBytes * channels * height, budget));
    QList<Plate> plates;
    // Taken here, on this thread: the workers write to the planes' memory only.
    std::vector<uchar *> planeBits;
    for (int channel = 0; channel < channels; ++channel) {
        Plate plate;
        plate.name = channel < ProcessChannels ? ProcessPlateNames[size_t(channel)]
                                               : spots[channel - ProcessChannels];
        plate.plane = NewPicture(width, height, QImage::Format_Grayscale8, fileName);
        planeBits.push_back(plate.plane.bits());
        plates << std::move(plate);
    }
    const qint64 planeStride = plates.first().plane.bytesPerLine();
    const qint64 dataStart = reader.pos();

    // Units of rows of one channel, about a megabyte each, read and turned round by the workers.
    // Both process and spot channels hold 255 for no ink and 0 for full ink (measured: a 50 %
    // tint of cyan or of a Separation ink reads 128), so a plate's ink is 255 less the value.
    const qint64 unitRows = std::clamp<qint64>((1 << 20) / width, 1, height);
    const qint64 unitsPerChannel = (height + unitRows - 1) / unitRows;
    const qint64 units = channels * unitsPerChannel;
    const int threads = ThreadCount();
    std::vector<std::vector<uchar>> buffers(static_cast<size_t>(threads));
    std::atomic<qint64> done = 0;
    ParallelFor(units, threads, [&](qint64 unit, int worker) {
        progress.ThrowIfStopAsked();
        const int channel = int(unit / unitsPerChannel);
        const qint64 firstRow = unit % unitsPerChannel * unitRows;
        const qint64 count = std::min(unitRows, height - firstRow);
        const qint64 firstFileRow = channel * height + firstRow;
        const qint64 at
            = packBits ? rowStart[size_t(firstFileRow)] : dataStart + firstFileRow * width;
        const qint64 bytes = packBits ? rowStart[size_t(firstFileRow + count - 1)]
                + rowBytes[size_t(firstFileRow + count - 1)] - at
                                      : count * width;
        std::vector<uchar> &buffer = buffers[size_t(worker)];
        buffer.resize(size_t(bytes));
        if (!source.ReadAt(at, reinterpret_cast<char *>(buffer.data()), bytes))
            throw FileError(fileName, CutOffReason());
        const uchar *from = buffer.data();
        for (qint64 row = 0; row < count; ++row) {
            uchar *to = planeBits[size_t(channel)] + (firstRow + row) * planeStride;
            if (packBits) {
                const qint64 rowLength = rowBytes[size_t(firstFileRow + row)];
                if (!UnpackRow(from, rowLength, to, width))
                    throw FileError(fileName, DamagedReason());
                from += rowLength;
            } else {
                for (qint64 x = 0; x < width; ++x)
                    to[x] = uchar(255 - from[x]);
                from += width;
            }
        }
        progress.Report(900 + 100 * ++done / units, 1000);
    });
    return plates;
}

} // namespace picture
