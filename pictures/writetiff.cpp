// Layers of plates are saved as separated TIFF files: a BMP cannot hold plates. The four
// process plates alone as CMYK; any other set as multi-ink, each plate an ink by its name.

#include "failure.h"
#include "picturesource.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace picture {

namespace {

// The file grows in memory: the save routine writes it to the disk front to back, while libtiff
// seeks back to fill in the offsets it learns late.
struct MemoryFile
{
    // Owned by EncodeSeparated(), which takes the bytes only after TIFFClose() is done with them.
    QByteArray bytes;
    // Where the next write goes, moved by each write and by SeekTo().
    qint64 at = 0;
};

tmsize_t ReadNothing(thandle_t, void *, tmsize_t)
{
    return 0;
}

// Writes over what is already there and grows the file only past its end: with 1000 bytes held and
// `at` at 4, writing 4 bytes ends at 8 and patches an offset in place.
tmsize_t WriteBytes(thandle_t handle, void *data, tmsize_t size)
{
    auto *file = static_cast<MemoryFile *>(handle);
    if (size < 0)
        return -1;
    const qint64 end = file->at + size;
    // The callback is called from libtiff's C code, which an exception must not cross, so a lack
    // of memory becomes the -1 of a failed write.
    try {
        if (end > file->bytes.size())
            file->bytes.resize(end);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    std::memcpy(file->bytes.data() + file->at, data, size_t(size));
    file->at = end;
    return size;
}

toff_t SeekTo(thandle_t handle, toff_t offset, int whence)
{
    auto *file = static_cast<MemoryFile *>(handle);
    // SEEK_SET counts from 0. toff_t is unsigned, and the cast back to qint64 below lets a
    // negative step from the position or the end work.
    const qint64 base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->bytes.size() : 0;
    file->at = base + qint64(offset);
    return toff_t(file->at);
}

int CloseNothing(thandle_t)
{
    return 0;
}

toff_t SizeOf(thandle_t handle)
{
    return toff_t(static_cast<MemoryFile *>(handle)->bytes.size());
}

// A result of 0 tells libtiff that nothing is mapped.
int MapNothing(thandle_t, void **, toff_t *)
{
    return 0;
}

void UnmapNothing(thandle_t, void *, toff_t) { }

// A later error replaces an earlier one, so the last text is what EncodingFailed() shows. The
// result 1 marks the error as handled and keeps libtiff from passing it on to its global handler.
int KeepError(TIFF *, void *user, const char *, const char *format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    *static_cast<QString *>(user) = QString::fromLocal8Bit(text);
    return 1;
}

// The library's words are kept, after ours, for whoever looks into it.
QString EncodingFailed(const QString &libraryWords)
{
    return QStringLiteral("файл TIFF не удалось составить (libtiff: %1)")
        .arg(libraryWords.isEmpty() ? QStringLiteral("ошибка без описания") : libraryWords);
}

// A separated TIFF of `samples` 8-bit inks a point, LZW, rows filled by `fillRow(y, row)`.
// `inkNames` (NUL-separated) makes it multi-ink; without them the inks are C, M, Y and K.
QByteArray EncodeSeparated(int width, int height, int samples, const QByteArray &inkNames,
                           const QImage &resolution,
                           const std::function<void(int y, uchar *row)> &fillRow,
                           const Progress &progress)
{
    MemoryFile file;
    // Both the text for the Failure and a flag: libtiff writes here through KeepError() for as
    // long as the handle is open.
    QString error;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, &error);
    TIFF *tiff = TIFFClientOpenExt("plates", "w", &file, ReadNothing, WriteBytes, SeekTo,
                                   CloseNothing, SizeOf, MapNothing, UnmapNothing, options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
        throw Failure(EncodingFailed(error));
    const qsizetype rowBytes = qsizetype(samples) * width;
    // Strips of about 256 KiB, whole rows: 4 inks at 1000 pixels make 4000 bytes a row, so 65
    // rows. The inner max avoids dividing by zero, the outer one keeps one row when a row alone is
    // larger.
    const int rowsPerStrip
        = int(std::max<qsizetype>(1, (256 * 1024) / std::max<qsizetype>(1, rowBytes)));
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    if (inkNames.isEmpty()) {
        TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    } else {
        TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_MULTIINK);
        TIFFSetField(tiff, TIFFTAG_NUMBEROFINKS, samples);
        // The names hold NULs between them, so their full length goes along with the pointer.
        TIFFSetField(tiff, TIFFTAG_INKNAMES, int(inkNames.size()), inkNames.constData());
    }
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // The predictor is a tag of the codec, known to libtiff only once the compression is set.
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    // Dots per metre become dots per centimetre, 11811 giving 118.11; unless both are known no
    // resolution is written.
    if (resolution.dotsPerMeterX() > 0 && resolution.dotsPerMeterY() > 0) {
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(resolution.dotsPerMeterX() / 100.0));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(resolution.dotsPerMeterY() / 100.0));
    }
    // Not zeroed, so `fillRow` must write every byte of its row.
    QByteArray strip(rowBytes * rowsPerStrip, Qt::Uninitialized);
    // An error reported while the tags were set stops the work before the first strip.
    bool written = error.isEmpty();
    for (int top = 0, index = 0; top < height && written; top += rowsPerStrip, ++index) {
        // The last strip may be shorter: 200 rows by 65 go as 65, 65, 65 and 5.
        const int rows = std::min(rowsPerStrip, height - top);
        for (int y = 0; y < rows; ++y)
            fillRow(top + y, reinterpret_cast<uchar *>(strip.data()) + y * rowBytes);
        written = TIFFWriteEncodedStrip(tiff, uint32_t(index), strip.data(), rows * rowBytes) >= 0;
        progress.Report(top + rows, height);
        if (progress.StopAsked()) {
            // The exception skips the TIFFClose() below, so the handle is freed here.
            TIFFCleanup(tiff);
            throw Stopped();
        }
    }
    // The directory is written only after every strip succeeded; the handle is closed either way
    // before the throw.
    written = written && TIFFWriteDirectory(tiff);
    TIFFClose(tiff);
    if (!written)
        throw Failure(EncodingFailed(error));
    return file.bytes;
}

} // namespace

// Expects 4 bytes a pixel in the order C, M, Y, K, which are copied as they are.
QByteArray EncodeCmykTiff(const QImage &picture, const Progress &progress)
{
    const size_t rowBytes = 4 * size_t(picture.width());
    return EncodeSeparated(
        picture.width(), picture.height(), 4, QByteArray(), picture,
        [&](int y, uchar *row) { std::memcpy(row, picture.constScanLine(y), rowBytes); }, progress);
}

// The CMYK inks come first, then the spots in their order. All planes must share one size: the
// first gives the file's, while each row is filled by the plane's own width.
QByteArray EncodePlatesTiff(const QImage &cmykPicture, const QList<Plate> &spots,
                            const Progress &progress)
{
    if (spots.isEmpty() && cmykPicture.isNull())
        throw Failure(EncodingFailed(QStringLiteral("в слое нет форм")));
    if (spots.isEmpty())
        return EncodeCmykTiff(cmykPicture, progress);
    // Each ink: where its bytes or bits are, and how far apart.
    struct Ink
    {
        const QImage *plane;
        // The byte within a 4-byte pixel, used for RGBA8888 planes only.
        int component;
    };
    std::vector<Ink> inks;
    // One NUL-ended name per ink, in the order of `inks`; the four process names take 26 bytes.
    QByteArray names;
    static const char *const process[] = {"Cyan", "Magenta", "Yellow", "Black"};
    if (!cmykPicture.isNull()) {
        for (int c = 0; c < 4; ++c) {
            inks.push_back({&cmykPicture, c});
            names += process[c];
            names += '\0';
        }
    }
    for (const Plate &plate : spots) {
        inks.push_back({&plate.plane, plate.component});
        names += plate.name.toUtf8();
        names += '\0';
    }
    const QImage &first = *inks.front().plane;
    const int samples = int(inks.size());
    return EncodeSeparated(
        first.width(), first.height(), samples, names, first,
        [&](int y, uchar *row) {
            // One pass an ink, stepping over the others: with 5 inks, ink 4 of pixel 2 lands in
            // byte 14.
            for (int k = 0; k < samples; ++k) {
                const QImage &plane = *inks[size_t(k)].plane;
                const uchar *line = plane.constScanLine(y);
                uchar *to = row + k;
                const int width = plane.width();
                if (plane.format() == QImage::Format_Mono) { // 1 for ink: full ink
                    // The leftmost pixel is the high bit: pixel 10 is in byte 1, shifted down by
                    // 5. The colour table is not consulted.
                    for (int x = 0; x < width; ++x, to += samples)
                        *to = (line[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
                } else if (plane.format() == QImage::Format_RGBA8888) {
                    const uchar *from = line + inks[size_t(k)].component;
                    for (int x = 0; x < width; ++x, to += samples, from += 4)
                        *to = *from;
                } else {
                    for (int x = 0; x < width; ++x, to += samples)
                        *to = line[x];
                }
            }
        },
        progress);
}

} // namespace picture
