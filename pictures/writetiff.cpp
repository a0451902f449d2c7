// CMYK layers are saved as separated TIFF files: a BMP cannot hold plates.

#include "failure.h"
#include "picturesource.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace picture {

namespace {

// The file grows in memory: the save routine writes it to the disk front to back, while libtiff
// seeks back to fill in the offsets it learns late.
struct MemoryFile
{
    QByteArray bytes;
    qint64 at = 0;
};

tmsize_t ReadNothing(thandle_t, void *, tmsize_t)
{
    return 0;
}

tmsize_t WriteBytes(thandle_t handle, void *data, tmsize_t size)
{
    auto *file = static_cast<MemoryFile *>(handle);
    if (size < 0)
        return -1;
    const qint64 end = file->at + size;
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

int MapNothing(thandle_t, void **, toff_t *)
{
    return 0;
}

void UnmapNothing(thandle_t, void *, toff_t) { }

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

} // namespace

QByteArray EncodeCmykTiff(const QImage &picture, const std::function<bool(int permille)> &going)
{
    MemoryFile file;
    QString error;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, &error);
    TIFF *tiff = TIFFClientOpenExt("plates", "w", &file, ReadNothing, WriteBytes, SeekTo,
                                   CloseNothing, SizeOf, MapNothing, UnmapNothing, options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
        throw Failure(EncodingFailed(error));
    const int width = picture.width();
    const int height = picture.height();
    const int rowsPerStrip = std::max(1, (256 * 1024) / (4 * width));
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (picture.dotsPerMeterX() > 0 && picture.dotsPerMeterY() > 0) {
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(picture.dotsPerMeterX() / 100.0));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(picture.dotsPerMeterY() / 100.0));
    }
    const qsizetype rowBytes = 4 * qsizetype(width);
    QByteArray strip(rowBytes * rowsPerStrip, Qt::Uninitialized);
    bool written = true;
    for (int top = 0, index = 0; top < height && written; top += rowsPerStrip, ++index) {
        const int rows = std::min(rowsPerStrip, height - top);
        for (int y = 0; y < rows; ++y)
            std::memcpy(strip.data() + y * rowBytes, picture.constScanLine(top + y),
                        size_t(rowBytes));
        written = TIFFWriteEncodedStrip(tiff, uint32_t(index), strip.data(), rows * rowBytes) >= 0;
        if (going && !going(int(qint64(top + rows) * 1000 / height))) {
            TIFFCleanup(tiff);
            throw Stopped();
        }
    }
    written = written && TIFFWriteDirectory(tiff);
    TIFFClose(tiff);
    if (!written)
        throw Failure(EncodingFailed(error));
    return file.bytes;
}

} // namespace picture
