// PNG files through libpng. The rows are read one by one as the file stores them (each pass of
// an interlaced file placed by us), at their own depth, and turned into 8-bit samples by the
// program's rules: libpng is asked for no transformation but unpacking small samples.
//
// A palette's points whose index lies past the file's palette read black at every depth, as in
// the other formats' pictures (and as web browsers show them). libpng's own check of the indices
// is turned off: it lets the index just past the palette through and looks at 8-bit indices
// differently from smaller ones.

#include "failure.h"
#include "picturesource.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <vector>

namespace picture {

namespace {

// What libpng's callbacks share with the reader. Nothing in it has a destructor that a longjmp
// out of libpng could skip: it lives in the reader's frame, outside the jumps.
struct PngJob
{
    WindowedReader *reader = nullptr; // the file, as the library asks for it
    bool cut = false; // the file ended, or could not be read, before libpng had what it needed
    bool complained = false; // an error or a warning
    std::array<char, 256> message {};

    void Complain(const char *text)
    {
        if (complained)
            return; // the first complaint names the problem; later ones follow from it
        complained = true;
        std::strncpy(message.data(), text ? text : "", message.size() - 1);
    }

    bool Read(char *to, qint64 length) { return reader && reader->Read(to, length); }
};

PngJob &JobOf(png_structp png, bool errorPointer)
{
    return *static_cast<PngJob *>(errorPointer ? png_get_error_ptr(png) : png_get_io_ptr(png));
}

void OnError(png_structp png, png_const_charp message)
{
    JobOf(png, true).Complain(message);
    png_longjmp(png, 1);
}

// A warning refuses the file as an error does, but libpng is left to return by itself: the
// reader checks for it after each call (a jump from a warning could leak what libpng holds).
void OnWarning(png_structp png, png_const_charp message)
{
    JobOf(png, true).Complain(message);
}

void OnRead(png_structp png, png_bytep to, size_t length)
{
    PngJob &job = JobOf(png, false);
    if (length > size_t(std::numeric_limits<qint64>::max())
        || !job.Read(reinterpret_cast<char *>(to), qint64(length))) {
        job.cut = true;
        png_error(png, "the file ends early");
    }
}

// Runs libpng's calls in `work` with a place for libpng's errors to jump to. Neither this frame
// nor `work` holds anything with a destructor. False when libpng failed.
template<typename Work> bool Protected(png_structp png, Work &work)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    work();
    return true;
}

// How the samples of a row become the picture's points.
enum class Target { Mono, Grey, Index, Rgb };

struct RowLayout
{
    Target target = Target::Rgb;
    int channels = 1; // samples a point, alpha included
    int bits = 8; // bits a sample: 1 to 8 (one byte each, unpacked by libpng; 1-bit grey
                  // stays packed) or 16
    std::array<uchar, 256> scale {}; // 8-bit value of each sample value of fewer than 16 bits
};

// Puts `count` points of a row (or of one pass's row) into picture row `to`, the first at `x`,
// then every `step` points.
void PlaceRow(const RowLayout &layout, const uchar *from, qint64 count, uchar *to, qint64 x,
              qint64 step)
{
    const int channels = layout.channels;
    if (layout.target == Target::Mono) {
        // Packed, most significant bit first, as in a Mono picture.
        if (step == 1 && x == 0) {
            std::memcpy(to, from, size_t((count + 7) / 8));
            if (count % 8 != 0) // the unused bits of the last byte are zero
                to[count / 8] &= uchar(0xFF00 >> (count % 8));
            return;
        }
        for (qint64 i = 0; i < count; ++i, x += step) {
            const uchar mask = uchar(0x80 >> (x % 8));
            if (from[i / 8] & (0x80 >> (i % 8)))
                to[x / 8] |= mask;
            else
                to[x / 8] &= uchar(~mask);
        }
        return;
    }
    const int pointBytes = layout.target == Target::Rgb ? 3 : 1;
    const int samples = pointBytes; // grey or index: the first sample; colour: the first three
    uchar *point = to + x * pointBytes;
    const qint64 stepBytes = step * pointBytes;
    if (layout.bits == 16) {
        for (qint64 i = 0; i < count; ++i, point += stepBytes, from += 2 * channels) {
            for (int s = 0; s < samples; ++s)
                point[s] = From16(quint32(from[2 * s]) << 8 | from[2 * s + 1]);
        }
    } else if (layout.target == Target::Index || layout.bits == 8) {
        if (step == 1 && channels == samples) {
            std::memcpy(point, from, size_t(count * pointBytes));
            return;
        }
        for (qint64 i = 0; i < count; ++i, point += stepBytes, from += channels) {
            for (int s = 0; s < samples; ++s)
                point[s] = from[s];
        }
    } else { // grey of 2 or 4 bits, one sample a byte
        for (qint64 i = 0; i < count; ++i, point += stepBytes, ++from)
            *point = layout.scale[*from];
    }
}

struct PngHandles
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngHandles() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

} // namespace

QImage ReadPng(const Source &source, const Progress &progress)
{
    PngJob job;
    WindowedReader reader(source);
    job.reader = &reader;
    const auto refuse = [&]() -> Refusal {
        if (job.cut)
            return Refusal(CutOffReason());
        return Refusal(LibraryReason("libpng", QString::fromUtf8(job.message.data())));
    };

    PngHandles handles;
    handles.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, OnError, OnWarning);
    if (!handles.png)
        throw Refusal(NoMemoryReason());
    handles.info = png_create_info_struct(handles.png);
    if (!handles.info)
        throw Refusal(NoMemoryReason());
    png_structp png = handles.png;
    png_infop info = handles.info;
    png_set_read_fn(png, &job, OnRead);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_colorp plte = nullptr;
    int plteEntries = 0;
    auto readInfo = [&] {
        // Any size the format allows: the picture's memory is checked before it is allocated.
        png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
        // The ancillary chunks (colour profiles, gamma, text, time...) say nothing about the
        // samples, which are taken as the file holds them, so libpng does not interpret them;
        // their CRCs are still checked. Those of any size are skipped without being held.
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
        // Except the resolution, which sizes the layer in centimetres.
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT,
                                    reinterpret_cast<png_const_bytep>("pHYs"), 1);
        png_set_chunk_malloc_max(png, 0);
#ifdef PNG_READ_CHECK_FOR_INVALID_INDEX_SUPPORTED
        png_set_check_for_invalid_index(png, 0);
#endif
        png_read_info(png, info);
        png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr,
                     nullptr);
        if (colourType == PNG_COLOR_TYPE_PALETTE)
            png_get_PLTE(png, info, &plte, &plteEntries);
        // Small samples one a byte, as they are (not scaled); 1-bit grey stays packed, as a
        // Mono picture holds it.
        if (bitDepth < 8 && !(colourType == PNG_COLOR_TYPE_GRAY && bitDepth == 1))
            png_set_packing(png);
        png_read_update_info(png, info);
    };
    if (!Protected(png, readInfo) || job.complained)
        throw refuse();

    RowLayout layout;
    layout.bits = bitDepth;
    layout.channels = png_get_channels(png, info);
    QImage::Format format = QImage::Format_RGB888;
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        layout.target = bitDepth == 1 ? Target::Mono : Target::Grey;
        format = bitDepth == 1 ? QImage::Format_Mono : QImage::Format_Grayscale8;
        for (int v = 0; v < 256 && bitDepth < 8; ++v)
            layout.scale[size_t(v)] = FromBits(quint32(v) & ((1u << bitDepth) - 1), bitDepth);
        break;
    case PNG_COLOR_TYPE_PALETTE:
        layout.target = Target::Index;
        format = QImage::Format_Indexed8;
        break;
    default:
        layout.target = Target::Rgb;
    }

    QImage picture = NewPicture(width, height, format);
    png_uint_32 perMetreX = 0, perMetreY = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (png_get_pHYs(png, info, &perMetreX, &perMetreY, &unit) && unit == PNG_RESOLUTION_METER
        && perMetreX > 0 && perMetreY > 0 && perMetreX <= PNG_UINT_31_MAX
        && perMetreY <= PNG_UINT_31_MAX) {
        picture.setDotsPerMeterX(int(perMetreX));
        picture.setDotsPerMeterY(int(perMetreY));
    }
    if (layout.target == Target::Mono) {
        picture.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        if (interlace == PNG_INTERLACE_ADAM7)
            picture.fill(0); // the passes set the points bit by bit: the rest stays defined
    }
    if (layout.target == Target::Index) {
        QList<QRgb> palette;
        for (int i = 0; i < plteEntries; ++i)
            palette << qRgb(plte[i].red, plte[i].green, plte[i].blue);
        picture.setColorTable(palette);
    }
    std::vector<uchar> row(png_get_rowbytes(png, info));

    // The passes of an interlaced file, each a smaller picture whose points are spread over the
    // whole; libpng skips the passes that hold no point.
    struct Pass
    {
        qint64 top, left, rowStep, columnStep, rows, columns;
    };
    std::vector<Pass> passes;
    if (interlace == PNG_INTERLACE_ADAM7) {
        for (int p = 0; p < PNG_INTERLACE_ADAM7_PASSES; ++p) {
            const Pass pass {PNG_PASS_START_ROW(p),
                             PNG_PASS_START_COL(p),
                             PNG_PASS_ROW_OFFSET(p),
                             PNG_PASS_COL_OFFSET(p),
                             PNG_PASS_ROWS(qint64(height), p),
                             PNG_PASS_COLS(qint64(width), p)};
            if (pass.rows > 0 && pass.columns > 0)
                passes.push_back(pass);
        }
    } else {
        passes.push_back({0, 0, 1, 1, qint64(height), qint64(width)});
    }
    qint64 totalRows = 0;
    for (const Pass &pass : passes)
        totalRows += pass.rows;

    uchar *const bits = picture.bits();
    const qint64 bytesPerLine = picture.bytesPerLine();
    bool stopped = false;
    auto readRows = [&] {
        qint64 done = 0;
        for (const Pass &pass : passes) {
            for (qint64 r = 0; r < pass.rows; ++r) {
                png_read_row(png, row.data(), nullptr);
                if (job.complained)
                    return;
                PlaceRow(layout, row.data(), pass.columns,
                         bits + (pass.top + r * pass.rowStep) * bytesPerLine, pass.left,
                         pass.columnStep);
                progress.Report(++done, totalRows);
                if (progress.StopAsked()) {
                    stopped = true;
                    return;
                }
            }
        }
        // The rest of the file up to IEND: its data and CRCs checked, a missing end refused.
        png_read_end(png, nullptr);
    };
    const bool read = Protected(png, readRows);
    if (stopped)
        throw Stopped();
    if (!read || job.complained)
        throw refuse();
    return picture;
}

} // namespace picture
