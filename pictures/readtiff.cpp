// TIFF files through libtiff. The first page in full resolution is read: grey (1-bit as a 1-bit
// layer, deeper grey as 8-bit grey), palette (1-bit as a 1-bit layer with its two colours, up to
// 8 bits as an indexed layer, 16-bit indices as colour), RGB and YCbCr as 3-byte colour, CMYK
// as its four plates, kept as they are (see plates.h). Other inks are plates of their own: the
// samples of a CMYK page beyond its four and its alpha, and every ink of a multi-ink page, each
// named by InkNames or by its place. A file whose pages in full resolution are all grey or
// 1-bit, of one size and named (PageName), as RIPs write separations, is a plate a page, black
// for full ink. Strips and tiles are decoded over all cores, each worker through a libtiff
// handle of its own over the same bytes; strips too large to hold a copy of are read row by
// row, so that a single-strip layer needs no second layer-sized buffer.
//
// libtiff reports through handlers of each handle (tiffclient.h): every error refuses the file,
// and so does every warning about the pixels (a codec's, libjpeg's "corrupt data" among them).
// Warnings about tags while the directory is read (unknown tags, unsorted entries and the like)
// do not, except those that make libtiff guess where the pixels lie.

#include "failure.h"
#include "parallel.h"
#include "picturesource.h"
#include "plates.h"
#include "tiffclient.h"
#include "tiffpage.h"
#include "tiffsamples.h"

#include <libdeflate.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace picture {

using namespace tiff;

namespace {

// A strip whose decoded bytes pass this is read row by row (TIFFReadScanline): libtiff then
// holds only its compressed bytes, and the picture's rows are the only copy of its pixels.
constexpr qint64 LargeStripBytes = 8 * 1024 * 1024;
// Decoded bytes allowed beyond 16 times the picture's.
constexpr qint64 MaxDecodedExtra = 64 * 1024 * 1024;
// What the workers' buffers may take together, unless one alone needs more.
constexpr qint64 BufferBudget = 512 * 1024 * 1024;

// How the page's strips or tiles are shared out.
struct Plan
{
    qint64 units = 0; // strips or tiles of one plane
    qint64 across = 1; // tiles a row of tiles
    int planes = 1; // planes read: the colour samples' and the associated alpha's, if apart
    qint64 planeUnits = 0; // strips or tiles a plane, the step between planes
    bool rowByRow = false;
    qint64 rowBytes = 0; // decoded bytes of a row of a strip or tile, in one plane
    qint64 unitBytes = 0; // decoded bytes of a whole strip or tile, in one plane
    qint64 bufferBytes = 0; // a worker's buffers
    qint64 decodedBytes = 0; // of the whole page
    // libtiff decodes into the picture: rows one by one, or whole strips whose rows are laid
    // out as the picture's.
    bool inPlace = false;
};

Plan MakePlan(const Handle &tiff, const Page &page)
{
    TIFF *const tif = tiff.get();
    Plan plan;
    plan.across = page.tiled ? (page.width + page.unitWidth - 1) / page.unitWidth : 1;
    const qint64 down = (page.height + page.unitHeight - 1) / page.unitHeight;
    plan.planeUnits = plan.across * down;
    plan.units = plan.planeUnits;
    const qint64 planesInFile = page.separate ? page.samples : 1;
    const qint64 striles = page.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    tiff.Check(striles == plan.planeUnits * planesInFile);
    // A strip or tile that the file does not hold is refused, never read from wherever
    // offset 0 or a length of 0 points. Uncompressed, each holds all of its rows' bytes:
    // libtiff would read a shorter one on into whatever follows it in the file.
    const qint64 lastRows = page.height - (down - 1) * page.unitHeight;
    for (qint64 i = 0; i < striles; ++i) {
        int failed = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, uint32_t(i), &failed);
        const uint64_t length = TIFFGetStrileByteCountWithErr(tif, uint32_t(i), &failed);
        tiff.Check(!failed);
        if (offset == 0 || length == 0)
            throw Refusal(DamagedReason());
        if (page.compression == COMPRESSION_NONE) {
            const bool lastStrip = !page.tiled && (i + 1) % plan.planeUnits == 0;
            const uint64_t needed = page.tiled
                ? TIFFTileSize64(tif)
                : TIFFVStripSize64(tif, uint32_t(lastStrip ? lastRows : page.unitHeight));
            tiff.Check(needed > 0);
            if (length < needed)
                throw Refusal(DamagedReason());
        }
    }
    if (page.throughRgba) {
        plan.bufferBytes = page.unitWidth * page.unitHeight * 4;
        plan.decodedBytes = plan.bufferBytes * plan.units;
        return plan;
    }
    // Apart, the planes up to the last sample used: the colours', the associated alpha's, and
    // those of the other inks.
    int planes = page.colours + (page.associated ? 1 : 0);
    for (const Page::Ink &ink : page.spots)
        planes = std::max(planes, ink.sample + 1);
    plan.planes = page.separate ? planes : 1;
    plan.rowBytes = qint64(page.tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif));
    plan.unitBytes = qint64(page.tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif));
    tiff.Check(plan.rowBytes > 0 && plan.unitBytes >= plan.rowBytes * page.unitHeight);
    plan.rowByRow = !page.tiled && plan.unitBytes * plan.planes > LargeStripBytes;
    plan.bufferBytes = (plan.rowByRow ? plan.rowBytes : plan.unitBytes) * plan.planes;
    plan.decodedBytes = plan.unitBytes * plan.units * plan.planes;
    return plan;
}

// One load's shared state: what is decoded, and where it goes.
struct Job
{
    Job(const Source &source, const Progress &progress, const Page &page, const Plan &plan,
        const Converter &converter, qint64 before, qint64 total)
        : source(source)
        , progress(progress)
        , page(page)
        , plan(plan)
        , converter(converter)
        , done(before)
        , total(total)
    { }

    const Source &source;
    const Progress &progress;
    const Page &page;
    const Plan &plan;
    const Converter &converter;
    // Points decoded, of the pages before too, and of all pages.
    std::atomic<qint64> done;
    const qint64 total;
    // A worker failed: the others leave a long strip they are reading row by row.
    std::atomic<bool> failed {false};
};

// libtiff inflates a Deflate strip or tile only until it is full: the rest of the stream, its
// check value (Adler-32) among it, is never read, so a damaged stream that runs on beyond the
// strip passes. Each stream is checked here. Mostly a stream ends where its strip does, and then
// its last four bytes are the Adler-32 of the bytes libtiff decoded (when libtiff gave them as
// they were inflated: without a predictor, in the file's byte order). Otherwise zlib inflates
// the stored stream to its end, into a window thrown away, and checks it: twice the inflating.
class DeflateCheck
{
public:
    explicit DeflateCheck(const Source &source)
        : m_source(source)
    { }
    DeflateCheck(const DeflateCheck &) = delete;
    DeflateCheck &operator=(const DeflateCheck &) = delete;
    ~DeflateCheck()
    {
        if (m_started)
            inflateEnd(&m_stream);
    }

    // The check value of bytes decoded, `running` that of those before them.
    static uLong CheckOf(const uchar *decoded, qint64 bytes,
                         uLong running = adler32_z(0, nullptr, 0))
    {
        return adler32_z(running, decoded, size_t(bytes));
    }

    // Whether the strip's stream ends with `check`, the check value of the bytes libtiff decoded
    // from it as they were inflated.
    bool EndsWith(const Handle &handle, uint32_t strile, uLong check) const
    {
        uint64_t offset = 0, length = 0;
        Place(handle, strile, offset, length);
        uchar end[4];
        if (length < 4
            || !m_source.ReadAt(qint64(offset + length - 4), reinterpret_cast<char *>(end), 4))
            return false;
        const auto stored = quint32(end[0]) << 24 | quint32(end[1]) << 16 | quint32(end[2]) << 8
            | quint32(end[3]);
        return check == stored;
    }

    // Inflates the strip's whole stream, or throws a Refusal.
    void Check(const Handle &handle, uint32_t strile)
    {
        uint64_t offset = 0, length = 0;
        Place(handle, strile, offset, length);
        if (m_input.empty()) {
            m_input.resize(InputBytes);
            m_output.resize(OutputBytes);
        }
        const int reset = m_started ? inflateReset(&m_stream) : inflateInit(&m_stream);
        if (reset != Z_OK)
            throw Refusal(NoMemoryReason());
        m_started = true;
        int status = Z_OK;
        for (uint64_t done = 0; done < length && status == Z_OK;) {
            const uint64_t piece = std::min<uint64_t>(InputBytes, length - done);
            if (!m_source.ReadAt(qint64(offset + done), reinterpret_cast<char *>(m_input.data()),
                                 qint64(piece)))
                throw Refusal(CutOffReason());
            done += piece;
            m_stream.next_in = m_input.data();
            m_stream.avail_in = uInt(piece);
            // Until all of the piece is taken and all that it gives is out.
            do {
                m_stream.next_out = m_output.data();
                m_stream.avail_out = uInt(m_output.size());
                status = inflate(&m_stream, Z_NO_FLUSH);
            } while (status == Z_OK && (m_stream.avail_in > 0 || m_stream.avail_out == 0));
            if (status == Z_BUF_ERROR) // nothing more to give without the next piece
                status = Z_OK;
        }
        if (status == Z_STREAM_END)
            return;
        if (status == Z_MEM_ERROR)
            throw Refusal(NoMemoryReason());
        if (status == Z_DATA_ERROR && m_stream.msg)
            throw Refusal(LibraryReason("zlib", QString::fromLatin1(m_stream.msg)));
        throw Refusal(DamagedReason()); // the stream stops short of its end
    }

private:
    static constexpr size_t InputBytes = 1024 * 1024;
    static constexpr size_t OutputBytes = 256 * 1024;

    void Place(const Handle &handle, uint32_t strile, uint64_t &offset, uint64_t &length) const
    {
        TIFF *const tif = handle.get();
        int failed = 0;
        offset = TIFFGetStrileOffsetWithErr(tif, strile, &failed);
        length = TIFFGetStrileByteCountWithErr(tif, strile, &failed);
        handle.Check(!failed);
        const auto size = uint64_t(m_source.size());
        if (offset > size || length > size - offset)
            throw Refusal(CutOffReason());
    }

    const Source &m_source;
    z_stream m_stream {};
    bool m_started = false;
    std::vector<Bytef> m_input;
    std::vector<Bytef> m_output;
};

// Deflate strips and tiles inflated straight from their stored bytes by libdeflate, about twice
// as fast as zlib, which checks each stream's Adler-32 itself. Only a stream that gives exactly
// its strip's bytes is taken; any other (one that runs on past its strip, a damaged one) goes
// through libtiff and zlib, as do the predictors and byte orders libtiff would still have to
// undo here: all but the horizontal predictor on 8-bit samples.
class FastInflate
{
public:
    FastInflate(const Handle &handle, const Page &page, const Source &source, qint64 rowBytes)
        : m_source(source)
        , m_rowBytes(rowBytes)
        , m_samples(page.separate ? 1 : page.samples)
    {
        if (page.compression != COMPRESSION_ADOBE_DEFLATE
            && page.compression != COMPRESSION_DEFLATE)
            return;
        TIFF *const tif = handle.get();
        uint16_t predictor = PREDICTOR_NONE, fillOrder = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
        m_predicted = predictor == PREDICTOR_HORIZONTAL;
        const bool asStored
            = predictor == PREDICTOR_NONE && !(TIFFIsByteSwapped(tif) && page.bits > 8);
        const bool undoable = m_predicted && page.bits == 8;
        if (fillOrder == FILLORDER_MSB2LSB && (asStored || undoable))
            m_decompressor = libdeflate_alloc_decompressor();
    }
    FastInflate(const FastInflate &) = delete;
    FastInflate &operator=(const FastInflate &) = delete;
    ~FastInflate()
    {
        if (m_decompressor)
            libdeflate_free_decompressor(m_decompressor);
    }

    // Whether the strip or tile is now in `to`, `expected` bytes, its stream checked whole.
    bool Inflate(const Handle &handle, uint32_t strile, uchar *to, qint64 expected)
    {
        if (!m_decompressor || expected <= 0 || expected % m_rowBytes != 0)
            return false;
        TIFF *const tif = handle.get();
        int failed = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, strile, &failed);
        const uint64_t length = TIFFGetStrileByteCountWithErr(tif, strile, &failed);
        const auto size = uint64_t(m_source.size());
        if (failed || offset > size || length > size - offset)
            return false; // libtiff's own reading says what is wrong
        m_stored.resize(size_t(length));
        if (!m_source.ReadAt(qint64(offset), reinterpret_cast<char *>(m_stored.data()),
                             qint64(length)))
            return false;
        size_t given = 0;
        if (libdeflate_zlib_decompress(m_decompressor, m_stored.data(), m_stored.size(), to,
                                       size_t(expected), &given)
                != LIBDEFLATE_SUCCESS
            || given != size_t(expected))
            return false;
        if (m_predicted) {
            // Each sample was stored as its difference from the one a point before.
            for (uchar *row = to; row < to + expected; row += m_rowBytes) {
                for (qint64 i = m_samples; i < m_rowBytes; ++i)
                    row[i] = uchar(row[i] + row[i - m_samples]);
            }
        }
        return true;
    }

private:
    const Source &m_source;
    const qint64 m_rowBytes;
    const qint64 m_samples;
    bool m_predicted = false;
    libdeflate_decompressor *m_decompressor = nullptr;
    std::vector<uchar> m_stored;
};

// What one worker keeps from strip to strip: libtiff handles of its own (one per plane when
// planes are read row by row, each reading its plane in order), its buffers and its Deflate
// checks. The worker on the loading thread uses the handle the load opened.
class Worker
{
public:
    Worker(const Job &job, Handle *given)
        : m_deflateCheck(job.source)
    {
        const Page &page = job.page;
        const Plan &plan = job.plan;
        const int handleCount = plan.rowByRow ? plan.planes : 1;
        for (int h = 0; h < handleCount; ++h) {
            if (h == 0 && given) {
                m_handles.push_back(given);
                continue;
            }
            m_opened.push_back(std::make_unique<Handle>(job.source));
            Handle &handle = *m_opened.back();
            if (page.directory > 0)
                handle.Check(TIFFSetDirectory(handle.get(), page.directory) == 1);
            Prepare(handle, page);
            m_handles.push_back(&handle);
        }
        if (page.throughRgba) {
            m_raster.reset(new quint32[size_t(page.unitWidth * page.unitHeight)]);
        } else if (!plan.inPlace) {
            const qint64 bytes = plan.rowByRow ? plan.rowBytes : plan.unitBytes;
            for (int p = 0; p < plan.planes; ++p)
                m_buffers.emplace_back(new uchar[size_t(bytes)]); // each read fills it whole
        }
        m_rows.resize(size_t(plan.planes));
        TIFF *const tif = m_handles[0]->get();
        m_deflate = page.compression == COMPRESSION_ADOBE_DEFLATE
            || page.compression == COMPRESSION_DEFLATE;
        uint16_t predictor = PREDICTOR_NONE;
        if (m_deflate)
            TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
        m_decodedAsInflated = m_deflate && predictor == PREDICTOR_NONE
            && !(TIFFIsByteSwapped(tif) && page.bits > 8);
        m_checked.resize(size_t(page.separate ? page.samples : 1));
        m_rowChecks.resize(size_t(plan.planes));
        m_fast = std::make_unique<FastInflate>(*m_handles[0], page, job.source, plan.rowBytes);
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Decodes strip or tile `unit` (of each plane read) into the picture.
    void Decode(Job &job, qint64 unit);

private:
    std::vector<std::unique_ptr<Handle>> m_opened;
    std::vector<Handle *> m_handles;
    std::vector<std::unique_ptr<uchar[]>> m_buffers;
    std::unique_ptr<quint32[]> m_raster;
    std::vector<const uchar *> m_rows;
    DeflateCheck m_deflateCheck;
    std::unique_ptr<FastInflate> m_fast;
    bool m_deflate = false;
    bool m_decodedAsInflated = false;
    // The planes of the current strip or tile whose streams are checked already.
    std::vector<bool> m_checked;
    // Read row by row, the check values of the rows of each plane so far.
    std::vector<uLong> m_rowChecks;
};

void Worker::Decode(Job &job, qint64 unit)
{
    const Page &page = job.page;
    const Plan &plan = job.plan;
    TIFF *const tif = m_handles[0]->get();
    const qint64 total = job.total;
    const qint64 planesInFile = page.separate ? page.samples : 1;
    const auto checkDecoded
        = [&](qint64 plane, uint32_t strile, const uchar *decoded, qint64 bytes) {
              m_checked[size_t(plane)] = m_decodedAsInflated
                  && m_deflateCheck.EndsWith(*m_handles[0], strile,
                                             DeflateCheck::CheckOf(decoded, bytes));
          };

    std::fill(m_checked.begin(), m_checked.end(), false);
    const qint64 top = unit / plan.across * page.unitHeight;
    const qint64 left = unit % plan.across * page.unitWidth;
    const qint64 height = std::min(page.unitHeight, page.height - top);
    const qint64 width = std::min(page.unitWidth, page.width - left);
    qint64 counted = 0; // rows of the unit already counted as done
    if (page.throughRgba) {
        const int read = page.tiled
            ? TIFFReadRGBATileExt(tif, uint32_t(left), uint32_t(top), m_raster.get(), 1)
            : TIFFReadRGBAStripExt(tif, uint32_t(top), m_raster.get(), 1);
        m_handles[0]->Check(read == 1);
        // The interface gives the rows bottom-up; a tile's rows at the foot of the
        // whole tile, a strip's at the foot of the rows it has.
        for (qint64 r = 0; r < height; ++r) {
            const qint64 at = (page.tiled ? page.unitHeight : height) - 1 - r;
            job.converter.RgbaRow(m_raster.get() + at * page.unitWidth, top + r, left, width);
        }
    } else if (plan.rowByRow) {
        std::fill(m_rowChecks.begin(), m_rowChecks.end(), DeflateCheck::CheckOf(nullptr, 0));
        for (qint64 r = 0; r < height; ++r) {
            if (plan.inPlace) {
                const int read
                    = TIFFReadScanline(tif, job.converter.Line(top + r), uint32_t(top + r), 0);
                m_handles[0]->Check(read == 1);
                if (m_decodedAsInflated) {
                    m_rowChecks[0] = DeflateCheck::CheckOf(job.converter.Line(top + r),
                                                           plan.rowBytes, m_rowChecks[0]);
                }
                job.converter.FinishRow(top + r);
            }
            for (int p = 0; p < plan.planes && !plan.inPlace; ++p) {
                if (!FillsWhatItDecodes(page.compression))
                    std::memset(m_buffers[size_t(p)].get(), 0, size_t(plan.rowBytes));
                const int read
                    = TIFFReadScanline(m_handles[size_t(p)]->get(), m_buffers[size_t(p)].get(),
                                       uint32_t(top + r), uint16_t(p));
                m_handles[size_t(p)]->Check(read == 1);
                m_rows[size_t(p)] = m_buffers[size_t(p)].get();
                if (m_decodedAsInflated) {
                    m_rowChecks[size_t(p)] = DeflateCheck::CheckOf(m_rows[size_t(p)], plan.rowBytes,
                                                                   m_rowChecks[size_t(p)]);
                }
            }
            if (!plan.inPlace)
                job.converter.Row(m_rows.data(), top + r, left, width);
            if ((r + 1) % 64 == 0 && r + 1 < height) {
                if (job.failed)
                    return;
                job.progress.ThrowIfStopAsked();
                job.progress.Report(job.done += (r + 1 - counted) * width, total);
                counted = r + 1;
            }
        }
        for (int p = 0; p < plan.planes && m_decodedAsInflated; ++p) {
            m_checked[size_t(p)] = m_deflateCheck.EndsWith(
                *m_handles[0], uint32_t(unit + p * plan.planeUnits), m_rowChecks[size_t(p)]);
        }
    } else if (plan.inPlace) {
        const auto expected = tmsize_t(TIFFVStripSize64(tif, uint32_t(height)));
        if (m_fast->Inflate(*m_handles[0], uint32_t(unit), job.converter.Line(top), expected)) {
            m_checked[0] = true;
        } else {
            const tmsize_t read
                = TIFFReadEncodedStrip(tif, uint32_t(unit), job.converter.Line(top), expected);
            m_handles[0]->Check(read == expected && expected > 0);
            if (m_deflate)
                checkDecoded(0, uint32_t(unit), job.converter.Line(top), expected);
        }
        for (qint64 r = 0; r < height; ++r)
            job.converter.FinishRow(top + r);
    } else {
        for (int p = 0; p < plan.planes; ++p) {
            if (!FillsWhatItDecodes(page.compression))
                std::memset(m_buffers[size_t(p)].get(), 0, size_t(plan.unitBytes));
            const auto strile = uint32_t(unit + p * plan.planeUnits);
            const tmsize_t expected = tmsize_t(
                page.tiled ? plan.unitBytes : qint64(TIFFVStripSize64(tif, uint32_t(height))));
            if (m_fast->Inflate(*m_handles[0], strile, m_buffers[size_t(p)].get(), expected)) {
                m_checked[size_t(p)] = true;
                continue;
            }
            const tmsize_t read = page.tiled
                ? TIFFReadEncodedTile(tif, strile, m_buffers[size_t(p)].get(), expected)
                : TIFFReadEncodedStrip(tif, strile, m_buffers[size_t(p)].get(), expected);
            m_handles[0]->Check(read == expected && expected > 0);
            if (m_deflate)
                checkDecoded(p, strile, m_buffers[size_t(p)].get(), expected);
        }
        for (qint64 r = 0; r < height; ++r) {
            for (int p = 0; p < plan.planes; ++p)
                m_rows[size_t(p)] = m_buffers[size_t(p)].get() + r * plan.rowBytes;
            job.converter.Row(m_rows.data(), top + r, left, width);
        }
    }
    for (qint64 p = 0; p < planesInFile && m_deflate; ++p) {
        if (!m_checked[size_t(p)])
            m_deflateCheck.Check(*m_handles[0], uint32_t(unit + p * plan.planeUnits));
    }
    job.progress.Report(job.done += (height - counted) * width, total);
}

// The bytes of a plane of the page's size in a format, at most the largest qint64.
qint64 PlaneBytes(const Page &page, QImage::Format format)
{
    constexpr qint64 Most = std::numeric_limits<qint64>::max();
    if (page.width <= 0 || page.height <= 0)
        return 0;
    const qint64 depth = QImage::toPixelFormat(format).bitsPerPixel();
    if (page.width > Most / 64)
        return Most;
    const qint64 rowBytes = (page.width * depth + 31) / 32 * 4;
    return rowBytes > Most / page.height ? Most : rowBytes * page.height;
}

// A layer's planes together, not only each alone, within the memory one layer may take (the
// budget as it was when the file began to load): told before the next plane is allocated.
void CheckLayerBytes(qint64 bytes, qint64 budget)
{
    if (bytes > budget)
        throw Refusal(NoMemoryReason(bytes, budget));
}

// Decodes the page into the picture (null for a page of other inks alone) and the planes of
// its other inks. Progress counts `before` points done of `total`.
void DecodePage(const Source &source, const Progress &progress, Handle &tiff, const Page &page,
                QImage &picture, QList<QImage> &spotPlanes, qint64 before, qint64 total)
{
    Plan plan = MakePlan(tiff, page);
    if (!page.spots.isEmpty()) {
        // The picture and every spot plane together, counted without passing the largest qint64.
        const qint64 budget = PictureMemoryBudget();
        const qint64 pictureBytes
            = page.format != QImage::Format_Invalid ? PlaneBytes(page, page.format) : 0;
        const qint64 spotBytes = PlaneBytes(page, QImage::Format_Grayscale8);
        constexpr qint64 Most = std::numeric_limits<qint64>::max();
        const qint64 room = Most - pictureBytes;
        const bool counted = page.spots.size() <= room / std::max<qint64>(spotBytes, 1);
        CheckLayerBytes(counted ? pictureBytes + page.spots.size() * spotBytes : Most, budget);
    }
    if (page.format != QImage::Format_Invalid)
        picture = NewPicture(page.width, page.height, page.format);
    qint64 layerBytes = picture.sizeInBytes();
    for (qsizetype i = 0; i < page.spots.size(); ++i) {
        spotPlanes << NewPicture(page.width, page.height, QImage::Format_Grayscale8);
        layerBytes += spotPlanes.back().sizeInBytes();
    }
    // What is decoded may pass the layer: deeper samples, extra samples left out, tiles beyond
    // the edges. Many times the layer is a file that would keep the machine busy for nothing
    // (a few bytes of Deflate claiming thousands of samples a point, say).
    if (plan.decodedBytes / 16 > layerBytes + MaxDecodedExtra / 16) {
        throw Refusal(NotSupported(QStringLiteral("данные в нём во много раз больше самого "
                                                  "рисунка (%1 отсчётов на точку по %2 бит)")
                                       .arg(page.samples)
                                       .arg(page.bits)));
    }
    if (page.format == QImage::Format_RGBA8888) {
        MarkAsPlates(picture);
    } else if (page.format == QImage::Format_Mono || page.format == QImage::Format_Indexed8) {
        picture.setColorTable(page.colourTable);
    }
    if (!picture.isNull())
        SetResolution(tiff, picture);
    for (QImage &plane : spotPlanes)
        SetResolution(tiff, plane);
    tiff.Check();

    const Converter converter(page, picture, spotPlanes);
    plan.inPlace = converter.RowsAsDecoded() && FillsWhatItDecodes(page.compression)
        && (plan.rowByRow || (!page.tiled && plan.rowBytes == converter.BytesPerLine()));
    if (plan.inPlace)
        plan.bufferBytes = 0;
    Job job(source, progress, page, plan, converter, before, total);
    // Small pictures are not worth a thread; large ones are shared over every core, as far
    // as the workers' buffers fit in memory.
    const qint64 fitting
        = std::max<qint64>(1, BufferBudget / std::max<qint64>(1, plan.bufferBytes));
    // Pieces of a 1-bit row that do not start at a whole byte would share one between threads.
    const bool sharedBytes
        = page.format == QImage::Format_Mono && page.unitWidth % 8 != 0 && plan.across > 1;
    const qint64 threads = plan.decodedBytes < 4 * 1024 * 1024 || sharedBytes
        ? 1
        : std::min<qint64>({ThreadCount(), plan.units, fitting});
    // Each worker's handles and buffers, made at its first strip or tile.
    std::vector<std::unique_ptr<Worker>> workers(static_cast<size_t>(threads));
    ParallelFor(plan.units, int(threads), progress, [&](qint64 unit, int index) {
        try {
            std::unique_ptr<Worker> &worker = workers[size_t(index)];
            if (!worker)
                worker = std::make_unique<Worker>(job, index == 0 ? &tiff : nullptr);
            worker->Decode(job, unit);
        } catch (...) {
            job.failed = true;
            throw;
        }
    });
}

// The page's name (PageName), or an empty text.
QString PageName(const Handle &tiff)
{
    const char *name = nullptr;
    if (!TIFFGetField(tiff.get(), TIFFTAG_PAGENAME, &name) || !name)
        return QString();
    return QString::fromUtf8(name).trimmed();
}

// Whether the page the handle is on is a separation as RIPs write them: one grey or 1-bit
// sample a point, named, of the given size.
bool IsSeparationPage(const Handle &tiff, qint64 width, qint64 height)
{
    TIFF *const tif = tiff.get();
    uint32_t pageWidth = 0, pageHeight = 0;
    uint16_t bits = 1, samples = 1, photometric = 0, sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &pageWidth);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &pageHeight);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    const bool grey = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1
        && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    tiff.Check();
    return grey && samples == 1 && bits >= 1 && bits <= 16
        && (sampleFormat == SAMPLEFORMAT_UINT || sampleFormat == SAMPLEFORMAT_VOID)
        && pageWidth == width && pageHeight == height && !PageName(tiff).isEmpty();
}

// The pages of a file of separations, from the first in full size on: every page in full size
// grey or 1-bit, of one size, and named. Empty for any other file.
QList<tdir_t> SeparationPages(Handle &tiff, tdir_t first)
{
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    if (!IsSeparationPage(tiff, width, height))
        return {};
    QList<tdir_t> pages {first};
    constexpr int MaxPages = 4096;
    for (tdir_t directory = first + 1; directory < MaxPages; ++directory) {
        const int more = TIFFReadDirectory(tiff.get());
        tiff.Check();
        if (!more)
            return pages;
        uint32_t subfileType = 0;
        TIFFGetField(tiff.get(), TIFFTAG_SUBFILETYPE, &subfileType);
        if (subfileType & FILETYPE_REDUCEDIMAGE)
            continue;
        if (!IsSeparationPage(tiff, width, height))
            return {};
        pages << directory;
    }
    return {};
}

// A layer's plate read from a separation page: grey or 1-bit, black as full ink.
Page SeparationPage(const Handle &tiff, tdir_t directory)
{
    Page page = Describe(tiff, directory);
    page.inkFromGrey = true;
    page.colourTable = {qRgb(255, 255, 255), qRgb(0, 0, 0)}; // 1 for ink
    return page;
}

} // namespace

Decoded ReadTiff(const Source &source, const Progress &progress)
{
    Decoded decoded;
    Handle tiff(source);
    const tdir_t first = FirstFullPage(tiff);
    const QList<tdir_t> separations = SeparationPages(tiff, first);
    if (separations.isEmpty()) {
        if (TIFFCurrentDirectory(tiff.get()) != first)
            tiff.Check(TIFFSetDirectory(tiff.get(), first) == 1);
        const Page page = Describe(tiff, first);
        Prepare(tiff, page);
        QList<QImage> spotPlanes;
        DecodePage(source, progress, tiff, page, decoded.picture, spotPlanes, 0,
                   page.width * page.height);
        for (qsizetype i = 0; i < spotPlanes.size(); ++i)
            decoded.spots.append({page.spots[i].name, spotPlanes[i], 0});
        return decoded;
    }
    // Each page through a handle of its own, its tags read afresh.
    qint64 before = 0;
    qint64 layerBytes = 0;
    const qint64 budget = PictureMemoryBudget();
    for (const tdir_t directory : separations) {
        Handle pageTiff(source);
        pageTiff.Check(TIFFSetDirectory(pageTiff.get(), directory) == 1);
        const Page page = SeparationPage(pageTiff, directory);
        if (page.width > 0 && page.height > 0) {
            const qint64 planeBytes = PlaneBytes(page, page.format);
            layerBytes = planeBytes > std::numeric_limits<qint64>::max() - layerBytes
                ? std::numeric_limits<qint64>::max()
                : layerBytes + planeBytes;
            CheckLayerBytes(layerBytes, budget);
        }
        const QString name = PageName(pageTiff);
        Prepare(pageTiff, page);
        QImage plane;
        QList<QImage> none;
        const qint64 points = page.width * page.height;
        DecodePage(source, progress, pageTiff, page, plane, none, before,
                   points * separations.size());
        before += points;
        decoded.spots.append({name, plane, 0});
    }
    return decoded;
}

} // namespace picture
