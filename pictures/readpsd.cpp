// The PSD file that Ghostscript's psdcmyk device writes for one page: every ink in a plane of its
// own. Only what that device writes is read (8-bit CMYK, raw or PackBits planes); it is not a
// picture format offered for opening.
#include "ghostscript.h"

#include "failure.h"
#include "parallel.h"

#include <QStringDecoder>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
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
    explicit SectionReader(const Source &source)
        : m_source(source)
    { }
    qint64 pos() const { return m_pos; }
    qint64 left() const { return m_source.size() - m_pos; }
    void Read(void *to, qint64 count)
    {
        if (count > left() || !m_source.ReadAt(m_pos, static_cast<char *>(to), count))
            throw Refusal(CutOffReason());
        m_pos += count;
    }
    void Skip(qint64 count)
    {
        if (count > left())
            throw Refusal(CutOffReason());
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
// the channels' order, and a zero byte where that makes its length even.
QStringList SpotNames(SectionReader &reader, qint64 sectionEnd, int spots)
{
    QStringList names;
    while (reader.pos() < sectionEnd) {
        char signature[4];
        reader.Read(signature, 4);
        if (std::memcmp(signature, "8BIM", 4) != 0)
            throw Refusal(DamagedReason());
        const quint16 id = reader.U16();
        uchar nameLength = 0;
        reader.Read(&nameLength, 1);
        // The block's own name, padded so that it and its length byte take an even count.
        reader.Skip(nameLength + (nameLength % 2 == 0 ? 1 : 0));
        const quint32 size = reader.U32();
        const qint64 padded = qint64(size) + (size % 2);
        if (padded > sectionEnd - reader.pos())
            throw Refusal(reader.left() < padded ? CutOffReason() : DamagedReason());
        if (id != ChannelNamesResource || !names.isEmpty()) {
            reader.Skip(padded);
            continue;
        }
        // At most 255 bytes a name.
        if (size > quint32(256 * MostChannels))
            throw Refusal(DamagedReason());
        QByteArray data(qsizetype(size), Qt::Uninitialized);
        reader.Read(data.data(), size);
        reader.Skip(padded - size);
        qsizetype at = 0;
        while (names.size() < spots) {
            if (at >= data.size() || uchar(data[at]) > data.size() - at - 1)
                throw Refusal(DamagedReason());
            const int length = uchar(data[at]);
            // A spot ink without a name is named by its place, as in a TIFF file of plates.
            const QString name = InkName(data.mid(at + 1, length)).trimmed();
            names << (name.isEmpty() ? QStringLiteral("Spot %1").arg(names.size() + 1) : name);
            at += 1 + length;
        }
        // Beyond the names, only the padding. Ghostscript writes a name of more than 255 bytes
        // whole after its length's low byte: the names that follow are then out of step.
        if (data.size() - at > 1 || (data.size() - at == 1 && data[at] != 0))
            throw Refusal(DamagedReason());
    }
    if (reader.pos() != sectionEnd || names.size() != spots)
        throw Refusal(DamagedReason());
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

// What the file's header tells: the planes' size and names, how they are stored, and where
// their data start. The reader is left there.
struct Planes
{
    qint64 width = 0;
    qint64 height = 0;
    int channels = 0;
    QStringList spots;
    bool packBits = false;

    QString Name(int channel) const
    {
        return channel < ProcessChannels ? ProcessPlateNames[size_t(channel)]
                                         : spots[channel - ProcessChannels];
    }
};

Planes ReadHeader(SectionReader &reader)
{
    char signature[4];
    reader.Read(signature, 4);
    if (std::memcmp(signature, "8BPS", 4) != 0)
        throw Refusal(DamagedReason());
    const quint16 version = reader.U16();
    reader.Skip(6);
    Planes planes;
    planes.channels = reader.U16();
    planes.height = reader.U32();
    planes.width = reader.U32();
    const quint16 depth = reader.U16();
    const quint16 mode = reader.U16();
    if (version != 1 || depth != 8 || mode != ColourModeCmyk || planes.channels < ProcessChannels
        || planes.channels > MostChannels || planes.width == 0 || planes.height == 0)
        throw Refusal(DamagedReason());
    reader.Skip(reader.U32()); // colour mode data
    const quint32 resourcesLength = reader.U32();
    if (resourcesLength > reader.left())
        throw Refusal(CutOffReason());
    planes.spots
        = SpotNames(reader, reader.pos() + resourcesLength, planes.channels - ProcessChannels);
    reader.Skip(reader.U32()); // layers and masks
    const quint16 compression = reader.U16();
    if (compression > 1)
        throw Refusal(DamagedReason());
    planes.packBits = compression == 1;
    if (planes.width > std::numeric_limits<int>::max()
        || planes.height > std::numeric_limits<int>::max())
        throw Refusal(NoMemoryReason());
    return planes;
}

} // namespace

QList<Plate> ReadGhostscriptPsd(const Source &source, const Progress &progress)
{
    SectionReader reader(source);
    const Planes header = ReadHeader(reader);
    const qint64 width = header.width;
    const qint64 height = header.height;
    const int channels = header.channels;
    const bool packBits = header.packBits;

    // The planes follow one another, rows top to bottom; PackBits rows are preceded by a table
    // of their byte counts, at least two bytes each (a run's header and a point).
    const qint64 rows = channels * height;
    const qint64 least = packBits ? 4 : width;
    if (least > reader.left() / rows)
        throw Refusal(CutOffReason());

    // The work is cut into units of rows of one channel, about a megabyte of points each.
    const qint64 unitRows = std::clamp<qint64>((1 << 20) / width, 1, height);
    const qint64 unitsPerChannel = (height + unitRows - 1) / unitRows;
    const qint64 units = channels * unitsPerChannel;

    // The planes and the tables are told against the memory before the first is made.
    const qint64 planeRowBytes = (width + 3) / 4 * 4;
    const qint64 tableBytes = packBits ? 2 * rows + 8 * units : 0;
    const qint64 budget = PictureMemoryBudget();
    if (planeRowBytes * channels > (budget - tableBytes) / height)
        throw Refusal(NoMemoryReason(planeRowBytes * channels * height + tableBytes, budget));

    // Where each unit's rows start in the file.
    std::vector<qint64> unitStart(size_t(units + 1));
    QByteArray counts;
    if (packBits) {
        counts.resize(qsizetype(2 * rows));
        reader.Read(counts.data(), counts.size());
    }
    const auto rowBytes
        = [counts = reinterpret_cast<const uchar *>(counts.constData())](qint64 row) {
              return qint64(counts[2 * row] << 8 | counts[2 * row + 1]);
          };
    if (packBits) {
        qint64 at = reader.pos();
        for (qint64 row = 0; row < rows; ++row) {
            if (row % height % unitRows == 0)
                unitStart[size_t(row / height * unitsPerChannel + row % height / unitRows)] = at;
            at += rowBytes(row);
        }
        unitStart[size_t(units)] = at;
    } else {
        for (qint64 unit = 0; unit <= units; ++unit)
            unitStart[size_t(unit)] = reader.pos()
                + (unit / unitsPerChannel * height
                   + std::min(height, unit % unitsPerChannel * unitRows))
                    * width;
    }
    if (unitStart[size_t(units)] > source.size())
        throw Refusal(CutOffReason());
    if (unitStart[size_t(units)] < source.size())
        throw Refusal(DamagedReason());

    QList<Plate> plates;
    // Taken here, on this thread: the workers write to the planes' memory only.
    std::vector<uchar *> planeBits;
    for (int channel = 0; channel < channels; ++channel) {
        Plate plate;
        plate.name = header.Name(channel);
        plate.plane = NewPicture(width, height, QImage::Format_Grayscale8);
        planeBits.push_back(plate.plane.bits());
        plates << std::move(plate);
    }
    const qint64 planeStride = plates.first().plane.bytesPerLine();

    // Both process and spot channels hold 255 for no ink and 0 for full ink (measured: a 50 %
    // tint of cyan or of a Separation ink reads 128), so a plate's ink is 255 less the value.
    const int threads = ThreadCount();
    std::vector<std::vector<uchar>> buffers(static_cast<size_t>(threads));
    std::atomic<qint64> done = 0;
    ParallelFor(units, threads, progress, [&](qint64 unit, int worker) {
        const int channel = int(unit / unitsPerChannel);
        const qint64 firstRow = unit % unitsPerChannel * unitRows;
        const qint64 count = std::min(unitRows, height - firstRow);
        const qint64 firstFileRow = channel * height + firstRow;
        const qint64 bytes = unitStart[size_t(unit + 1)] - unitStart[size_t(unit)];
        std::vector<uchar> &buffer = buffers[size_t(worker)];
        buffer.resize(size_t(bytes));
        if (!source.ReadAt(unitStart[size_t(unit)], reinterpret_cast<char *>(buffer.data()), bytes))
            throw Refusal(CutOffReason());
        const uchar *from = buffer.data();
        for (qint64 row = 0; row < count; ++row) {
            uchar *to = planeBits[size_t(channel)] + (firstRow + row) * planeStride;
            if (packBits) {
                const qint64 rowLength = rowBytes(firstFileRow + row);
                if (!UnpackRow(from, rowLength, to, width))
                    throw Refusal(DamagedReason());
                from += rowLength;
            } else {
                for (qint64 x = 0; x < width; ++x)
                    to[x] = uchar(255 - from[x]);
                from += width;
            }
        }
        progress.Report(++done, units);
    });
    return plates;
}

QList<Plate> ReadGhostscriptPsdInPlace(int descriptor, const Progress &progress)
{
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0)
        throw Refusal(ReadErrorReason());
    const qint64 size = status.st_size;
    const DescriptorSource source(descriptor, size);
    SectionReader reader(source);
    const Planes header = ReadHeader(reader);
    if (header.packBits)
        return ReadGhostscriptPsd(source, progress);
    // The planes follow one another, rows top to bottom, nothing after them.
    const qint64 start = reader.pos();
    const qint64 planeBytes = header.width * header.height;
    if (planeBytes > reader.left() / header.channels)
        throw Refusal(CutOffReason());
    if (planeBytes * header.channels < reader.left())
        throw Refusal(DamagedReason());

    // 255 for no ink and 0 for full ink, as in ReadGhostscriptPsd: turned round in the file, a
    // megabyte at a time (255 - v is v with every bit turned, eight bytes at once). Read and
    // written back by the system, not through a mapping: a page's first write through a
    // mapping was four times slower on a virtual machine (an A4 page's five plates: 250-330 ms
    // against 80 ms on one core).
    constexpr qint64 UnitBytes = 1 << 20;
    const qint64 total = size - start;
    const qint64 units = (total + UnitBytes - 1) / UnitBytes;
    const int threads = ThreadCount();
    std::vector<std::vector<uchar>> buffers(static_cast<size_t>(threads));
    std::atomic<qint64> done = 0;
    ParallelFor(units, threads, progress, [&](qint64 unit, int worker) {
        const qint64 at = start + unit * UnitBytes;
        const qint64 count = std::min(UnitBytes, total - unit * UnitBytes);
        std::vector<uchar> &buffer = buffers[size_t(worker)];
        buffer.resize(std::max(buffer.size(), size_t(count)));
        uchar *const bytes = buffer.data();
        if (!source.ReadAt(at, reinterpret_cast<char *>(bytes), count))
            throw Refusal(CutOffReason());
        qint64 i = 0;
        for (; i + 8 <= count; i += 8) {
            quint64 word;
            std::memcpy(&word, bytes + i, 8);
            word = ~word;
            std::memcpy(bytes + i, &word, 8);
        }
        for (; i < count; ++i)
            bytes[i] = uchar(~bytes[i]);
        for (qint64 written = 0; written < count;) {
            const ssize_t wrote
                = ::pwrite(descriptor, bytes + written, size_t(count - written), at + written);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                throw Refusal(NoMemoryReason());
            written += wrote;
        }
        progress.Report(++done, units);
    });

    // Each plane is its part of the file, mapped for reading, rows without padding; the last
    // plane gone, the mapping goes.
    void *const mapped = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, descriptor, 0);
    if (mapped == MAP_FAILED)
        throw Refusal(NoMemoryReason());
    const std::shared_ptr<void> mapping(mapped,
                                        [size](void *bytes) { ::munmap(bytes, size_t(size)); });
    // Its pages mapped at once, where the system can: a page at a time, each first reading would
    // stop for it.
#ifdef MADV_POPULATE_READ
    ::madvise(mapped, size_t(size), MADV_POPULATE_READ);
#endif
    const uchar *const planes = static_cast<const uchar *>(mapped) + start;
    const auto release = [](void *info) { delete static_cast<std::shared_ptr<void> *>(info); };
    QList<Plate> plates;
    for (int channel = 0; channel < header.channels; ++channel) {
        auto holder = std::make_unique<std::shared_ptr<void>>(mapping);
        Plate plate;
        plate.name = header.Name(channel);
        plate.plane
            = QImage(planes + channel * planeBytes, int(header.width), int(header.height),
                     qsizetype(header.width), QImage::Format_Grayscale8, release, holder.get());
        if (plate.plane.isNull())
            throw Refusal(NoMemoryReason());
        holder.release();
        plates << std::move(plate);
    }
    return plates;
}

} // namespace picture
