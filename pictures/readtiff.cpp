// TIFF files through libtiff. The first page in full resolution is read: grey (1-bit as a 1-bit
// layer, deeper grey as 8-bit grey), palette (1-bit as a 1-bit layer with its two colours, up to
// 8 bits as an indexed layer, 16-bit indices as colour), RGB and YCbCr as 3-byte colour. Strips
// and tiles are decoded over all cores, each thread through a libtiff handle of its own over the
// same bytes; strips too large to hold a copy of are read row by row, so that a single-strip
// layer needs no second layer-sized buffer.
//
// libtiff reports through handlers of each handle: every error refuses the file, and so does
// every warning about the pixels (a codec's, libjpeg's "corrupt data" among them). Warnings
// about tags while the directory is read (unknown tags, unsorted entries and the like) do not,
// except those that make libtiff guess where the pixels lie.

#include "failure.h"
#include "picturesource.h"
#include "plates.h"

#include <QFileInfo>
#include <QFloat16>
#include <QList>

#include <libdeflate.h>
#include <tiffio.h>
#include <zlib.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace picture {

namespace {

// The state of one libtiff handle: where it reads, and what libtiff said about the file.
struct Client
{
    const Source *source = nullptr;
    qint64 position = 0;
    // A read reached beyond the end of the file, or the file shrank while it loaded.
    bool cutOff = false;
    // Set once the directory is read: from then on every warning refuses.
    bool decoding = false;
    // libtiff found the lengths of the strips or tiles wrong and guessed them.
    bool guessedLengths = false;
    // The first error, or warning that refuses, in libtiff's words.
    std::string problem;
};

tmsize_t ReadProc(thandle_t handle, void *to, tmsize_t size)
{
    auto *client = static_cast<Client *>(handle);
    if (size <= 0)
        return 0;
    const qint64 available = std::max<qint64>(0, client->source->size() - client->position);
    const qint64 length = std::min<qint64>(size, available);
    if (length < size)
        client->cutOff = true;
    if (length > 0 && !client->source->ReadAt(client->position, static_cast<char *>(to), length)) {
        client->cutOff = true;
        return 0;
    }
    client->position += length;
    return tmsize_t(length);
}

tmsize_t WriteProc(thandle_t, void *, tmsize_t)
{
    return 0;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto *client = static_cast<Client *>(handle);
    const qint64 base = whence == SEEK_SET ? 0
        : whence == SEEK_CUR               ? client->position
        : whence == SEEK_END               ? client->source->size()
                                           : -1;
    // Offsets back from the current place or the end come as their two's complement.
    const toff_t target = toff_t(base) + offset;
    if (base < 0 || target > toff_t(std::numeric_limits<qint64>::max()))
        return toff_t(-1);
    client->position = qint64(target);
    return target;
}

int CloseProc(thandle_t)
{
    return 0;
}

toff_t SizeProc(thandle_t handle)
{
    return toff_t(static_cast<Client *>(handle)->source->size());
}

// The file is read through the source only, never mapped.
int MapProc(thandle_t, void **, toff_t *)
{
    return 0;
}

void UnmapProc(thandle_t, void *, toff_t) { }

std::string Words(const char *module, const char *format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    return module && *module ? std::string(module) + ": " + text : std::string(text);
}

bool Contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

// Whether a warning refuses the file. Once the pixels are being decoded, every warning does,
// but three that name a way of writing that libtiff reads correctly. While the directory is
// read, those about the places and sizes of strips and tiles refuse (libtiff then guesses them,
// and would read pixels from wherever it guessed), as do those of the JPEG codecs (they look at
// the first strip's data); the others are about tags that the picture does not use.
bool Refuses(const Client &client, const char *module, const std::string &words)
{
    // A last JPEG strip coded whole is a warning of its own ("JPEG strip size exceeds");
    // libtiff calls any other strip or tile larger than its rows an error ("JPEG strip/tile
    // size exceeds") and refuses it.
    for (const char *harmless : {"Old-style LZW codes", "Deprecated and troublesome old-style JPEG",
                                 "JPEG strip size exceeds expected dimensions"}) {
        if (Contains(words, harmless))
            return false;
    }
    if (client.decoding)
        return true;
    if (module && Contains(module, "JPEG"))
        return true;
    for (const char *tag : {"StripByteCounts", "StripOffsets", "TileByteCounts", "TileOffsets"}) {
        if (Contains(words, tag))
            return true;
    }
    return false;
}

int OnError(TIFF *, void *user, const char *module, const char *format, va_list args)
{
    auto *client = static_cast<Client *>(user);
    if (client->problem.empty())
        client->problem = Words(module, format, args);
    return 1; // handled: nothing goes to libtiff's global handlers
}

int OnWarning(TIFF *, void *user, const char *module, const char *format, va_list args)
{
    auto *client = static_cast<Client *>(user);
    if (client->problem.empty()) {
        std::string words = Words(module, format, args);
        if (Refuses(*client, module, words)) {
            client->guessedLengths = Contains(words, "ByteCounts");
            client->problem = std::move(words);
        }
    }
    return 1;
}

// One libtiff handle over the source, with its own handlers.
class Handle
{
public:
    Handle(const Source &source, const QString &fileName)
        : m_client(std::make_unique<Client>())
        , m_fileName(fileName)
    {
        m_client->source = &source;
        const QByteArray name = QFileInfo(fileName).fileName().toLocal8Bit();
        TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
        if (!options)
            throw std::bad_alloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, m_client.get());
        TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, m_client.get());
        // A damaged tag that claims more memory than the machine has is an error, not an
        // attempt to allocate it.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options,
                                            tmsize_t(std::max<qint64>(1, PictureMemoryBudget())));
        m_tiff.reset(TIFFClientOpenExt(name.constData(), "rm", m_client.get(), ReadProc, WriteProc,
                                       SeekProc, CloseProc, SizeProc, MapProc, UnmapProc, options));
        TIFFOpenOptionsFree(options);
        Check(m_tiff != nullptr);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    TIFF *get() const { return m_tiff.get(); }
    void StartDecoding() { m_client->decoding = true; }

    // Refuses the file when libtiff reported a problem or a call failed.
    void Check(bool succeeded = true) const
    {
        if (m_client->cutOff || (m_client->guessedLengths && PassesEnd()))
            throw FileError(m_fileName, CutOffReason());
        if (!m_client->problem.empty()) {
            throw FileError(m_fileName,
                            LibraryReason("libtiff", QString::fromLocal8Bit(m_client->problem)));
        }
        if (!succeeded)
            throw FileError(m_fileName, DamagedReason());
    }

private:
    // Whether a strip or tile, as long as libtiff guessed it, lies beyond the end of the file:
    // for uncompressed pixels the guess is their length, and then the file is cut off.
    bool PassesEnd() const
    {
        TIFF *const tiff = m_tiff.get();
        if (!tiff)
            return false;
        const uint64_t size = uint64_t(m_client->source->size());
        const uint32_t striles
            = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
        for (uint32_t i = 0; i < striles; ++i) {
            const uint64_t offset = TIFFGetStrileOffset(tiff, i);
            if (offset > size || TIFFGetStrileByteCount(tiff, i) > size - offset)
                return true;
        }
        return false;
    }

    struct Closer
    {
        void operator()(TIFF *tiff) const { TIFFClose(tiff); }
    };

    std::unique_ptr<Client> m_client; // outlives the handle that reads through it
    const QString &m_fileName;
    std::unique_ptr<TIFF, Closer> m_tiff;
};

QString NotSupported(const QString &what)
{
    return QStringLiteral("этот вид рисунка TIFF не поддерживается: %1").arg(what);
}

QString ColourSpaceNotSupported(int photometric)
{
    QString name;
    switch (photometric) {
    case PHOTOMETRIC_CIELAB:
        name = QStringLiteral("CIE L*a*b*");
        break;
    case PHOTOMETRIC_ICCLAB:
        name = QStringLiteral("ICC L*a*b*");
        break;
    case PHOTOMETRIC_ITULAB:
        name = QStringLiteral("ITU L*a*b*");
        break;
    case PHOTOMETRIC_LOGL:
        name = QStringLiteral("LogL");
        break;
    case PHOTOMETRIC_LOGLUV:
        name = QStringLiteral("LogLuv");
        break;
    case PHOTOMETRIC_CFA:
        name = QStringLiteral("CFA (необработанные данные камеры)");
        break;
    case PHOTOMETRIC_MASK:
        name = QStringLiteral("маска прозрачности");
        break;
    default:
        name = QStringLiteral("код %1").arg(photometric);
        break;
    }
    return QStringLiteral("цветовое пространство рисунка (%1) не поддерживается").arg(name);
}

// The page read and how its samples become the picture's.
struct Page
{
    tdir_t directory = 0;
    qint64 width = 0;
    qint64 height = 0;
    int bits = 8;
    bool floats = false;
    int samples = 1; // samples a pixel, extra samples included
    int colours = 1; // colour samples: 1 for grey and palette, 3 for RGB, 4 for CMYK plates
    bool separate = false; // each sample in planes of its own
    bool associated = false; // the first extra sample is associated alpha
    bool minIsWhite = false;
    bool palette = false;
    bool jpegToRgb = false; // YCbCr in JPEG: libjpeg gives RGB
    bool throughRgba = false; // other YCbCr: libtiff's RGBA interface gives RGB
    bool tiled = false;
    int compression = COMPRESSION_NONE;
    qint64 unitWidth = 0; // a strip's or a tile's pixels
    qint64 unitHeight = 0;
    QImage::Format format = QImage::Format_Invalid;
    QList<QRgb> colourTable; // Mono and Indexed8 pictures; palette colours of 16-bit indices
};

// Moves to the first page that is not a reduced-resolution copy.
tdir_t FirstFullPage(const Handle &tiff, const QString &fileName)
{
    constexpr int MaxPages = 4096;
    for (tdir_t directory = 0; directory < MaxPages; ++directory) {
        uint32_t subfileType = 0;
        TIFFGetField(tiff.get(), TIFFTAG_SUBFILETYPE, &subfileType);
        tiff.Check();
        if (!(subfileType & FILETYPE_REDUCEDIMAGE))
            return directory;
        const int more = TIFFReadDirectory(tiff.get());
        tiff.Check();
        if (!more)
            break;
    }
    throw FileError(fileName,
                    QStringLiteral("в файле TIFF нет рисунка в полном размере, только его "
                                   "уменьшенные копии"));
}

// Settings of a handle that change what it decodes; every handle of a load gets them.
void Prepare(Handle &tiff, const Page &page)
{
    if (page.jpegToRgb)
        tiff.Check(TIFFSetField(tiff.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1);
    // Through libdeflate, libtiff takes a Deflate stream that overruns its strip as complete
    // even where it stopped short of filling the strip; through zlib, a strip not filled is
    // an error.
    if (page.compression == COMPRESSION_ADOBE_DEFLATE || page.compression == COMPRESSION_DEFLATE)
        tiff.Check(TIFFSetField(tiff.get(), TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB) == 1);
    tiff.StartDecoding();
}

// Codecs that fail a strip or tile they cannot fill. Strips of other codecs (rare in
// prepress: ZSTD, LZMA, LERC, WebP and the like) are decoded into zeroed memory, so that what
// one leaves unwritten reads black rather than whatever the memory held.
bool FillsWhatItDecodes(int compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return true;
    default:
        return false;
    }
}

bool IsFax(int compression)
{
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW
        || compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

Page Describe(const Handle &tiff, tdir_t directory, const QString &fileName)
{
    TIFF *const tif = tiff.get();
    Page page;
    page.directory = directory;
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
    uint32_t depth = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEDEPTH, &depth);
    const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
    uint16_t extraCount = 0;
    uint16_t *extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    tiff.Check();
    if (!hasPhotometric)
        throw FileError(fileName, DamagedReason());
    page.width = width;
    page.height = height;
    page.bits = bits;
    page.samples = samples;
    page.tiled = TIFFIsTiled(tif) != 0;
    page.compression = compression;

    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        page.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
        break;
    case PHOTOMETRIC_PALETTE:
        page.palette = true;
        break;
    case PHOTOMETRIC_RGB:
        page.colours = 3;
        break;
    case PHOTOMETRIC_YCBCR:
        page.colours = 3;
        if (compression == COMPRESSION_JPEG && planar == PLANARCONFIG_CONTIG)
            page.jpegToRgb = true;
        else
            page.throughRgba = true;
        break;
    case PHOTOMETRIC_SEPARATED: {
        // Plates of cyan, magenta, yellow and black, kept as they are; other inks are not.
        uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
        if (inkSet != INKSET_CMYK) {
            throw FileError(fileName,
                            QStringLiteral("рисунок с набором красок не CMYK (InkSet «multi-ink») "
                                           "не поддерживается: программа считает только формы "
                                           "CYAN, MAGENTA, YELLOW и BLACK"));
        }
        page.colours = 4;
        break;
    }
    default:
        throw FileError(fileName, ColourSpaceNotSupported(photometric));
    }
    if (page.samples < page.colours || page.width <= 0 || page.height <= 0)
        throw FileError(fileName, DamagedReason());
    // The fax codecs code one 1-bit sample a point: a row of more samples than that would be
    // left partly unwritten.
    if (IsFax(compression) && page.samples != 1)
        throw FileError(fileName, DamagedReason());
    page.separate = planar == PLANARCONFIG_SEPARATE && page.samples > 1;
    page.associated = page.samples > page.colours && extraCount > 0 && extraTypes
        && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    if (depth != 1)
        throw FileError(fileName, NotSupported(QStringLiteral("трёхмерный рисунок")));

    switch (sampleFormat) {
    case SAMPLEFORMAT_UINT:
    case SAMPLEFORMAT_VOID: // untyped: read as unsigned, as libtiff's own tools do
        if (bits < 1 || bits > 16)
            throw FileError(fileName, NotSupported(QStringLiteral("%1 бит на отсчёт").arg(bits)));
        break;
    case SAMPLEFORMAT_IEEEFP:
        if (bits != 16 && bits != 32 && bits != 64) {
            throw FileError(
                fileName,
                NotSupported(QStringLiteral("%1-битные отсчёты с плавающей точкой").arg(bits)));
        }
        page.floats = true;
        break;
    case SAMPLEFORMAT_INT:
        throw FileError(fileName, NotSupported(QStringLiteral("отсчёты — целые числа со знаком")));
    default:
        throw FileError(fileName, NotSupported(QStringLiteral("отсчёты — комплексные числа")));
    }
    if (page.throughRgba) {
        char message[1024] = {};
        if (!TIFFRGBAImageOK(tif, message)) {
            throw FileError(
                fileName,
                NotSupported(
                    QStringLiteral("YCbCr (libtiff: %1)").arg(QString::fromLocal8Bit(message))));
        }
        if (page.associated)
            throw FileError(fileName,
                            NotSupported(QStringLiteral("YCbCr со связанной прозрачностью")));
        if (!FillsWhatItDecodes(compression)) { // the interface's own buffers are not zeroed
            throw FileError(fileName,
                            NotSupported(QStringLiteral("YCbCr со сжатием %1").arg(compression)));
        }
    }
    if (page.jpegToRgb && (page.bits != 8 || page.samples != 3))
        throw FileError(
            fileName,
            NotSupported(QStringLiteral("JPEG YCbCr с %1 битами на отсчёт").arg(page.bits)));
    if (page.colours == 4 && (page.floats || page.associated)) {
        throw FileError(fileName,
                        NotSupported(page.floats
                                         ? QStringLiteral("CMYK с плавающей точкой")
                                         : QStringLiteral("CMYK со связанной прозрачностью")));
    }
    if (page.palette && (page.floats || page.associated)) {
        throw FileError(fileName,
                        NotSupported(page.floats
                                         ? QStringLiteral("палитра с индексами с плавающей точкой")
                                         : QStringLiteral("палитра со связанной прозрачностью")));
    }

    if (page.tiled) {
        uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
        page.unitWidth = tileWidth;
        page.unitHeight = tileHeight;
    } else {
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        page.unitWidth = page.width;
        page.unitHeight = std::min<qint64>(rowsPerStrip, page.height);
    }
    tiff.Check();
    if (page.unitWidth <= 0 || page.unitHeight <= 0)
        throw FileError(fileName, DamagedReason());

    if (page.palette) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue);
        tiff.Check(red && green && blue);
        const qint64 entries = qint64(1) << page.bits;
        // The colour map holds 16-bit values; some old writers put 8-bit ones in it. As
        // libtiff's own reading ("Assuming 8-bit colormap"): a map whose every value is below
        // 256 holds 8-bit values.
        bool eightBit = true;
        for (qint64 i = 0; i < entries && eightBit; ++i)
            eightBit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
        const auto level = [eightBit](uint16_t v) { return eightBit ? int(v) : int(From16(v)); };
        page.colourTable.reserve(entries);
        for (qint64 i = 0; i < entries; ++i)
            page.colourTable << qRgb(level(red[i]), level(green[i]), level(blue[i]));
        page.format = page.bits == 1 ? QImage::Format_Mono
            : page.bits <= 8         ? QImage::Format_Indexed8
                                     : QImage::Format_RGB888;
    } else if (page.colours == 1 && page.bits == 1 && !page.floats) {
        page.format = QImage::Format_Mono;
        const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
        page.colourTable
            = page.minIsWhite ? QList<QRgb> {white, black} : QList<QRgb> {black, white};
    } else {
        page.format = page.colours == 1 ? QImage::Format_Grayscale8
            : page.colours == 4         ? QImage::Format_RGBA8888 // the plates
                                        : QImage::Format_RGB888;
    }
    return page;
}

// Samples of a decoded row: the k-th of a row of packed samples.
struct Fetch8
{
    quint32 operator()(const uchar *row, qint64 k) const { return row[k]; }
};

struct Fetch16
{
    quint32 operator()(const uchar *row, qint64 k) const
    {
        quint16 value;
        std::memcpy(&value, row + 2 * k, 2); // libtiff gives them in the machine's order
        return value;
    }
};

// n-bit samples are packed high bit first, across byte boundaries.
struct FetchBits
{
    int bits;
    quint32 operator()(const uchar *row, qint64 k) const
    {
        const qint64 first = k * bits;
        const uchar *from = row + first / 8;
        const int skip = int(first % 8);
        const int bytes = (skip + bits + 7) / 8;
        quint32 word = 0;
        for (int i = 0; i < bytes; ++i)
            word = word << 8 | from[i];
        return (word >> (bytes * 8 - skip - bits)) & ((quint32(1) << bits) - 1);
    }
};

struct FetchHalf
{
    double operator()(const uchar *row, qint64 k) const
    {
        qfloat16 value;
        std::memcpy(&value, row + 2 * k, 2);
        return double(float(value));
    }
};

struct FetchFloat
{
    double operator()(const uchar *row, qint64 k) const
    {
        float value;
        std::memcpy(&value, row + 4 * k, 4);
        return value;
    }
};

struct FetchDouble
{
    double operator()(const uchar *row, qint64 k) const
    {
        double value;
        std::memcpy(&value, row + 8 * k, 8);
        return value;
    }
};

inline void PutBit(uchar *line, qint64 x, quint32 value)
{
    const uchar mask = uchar(0x80 >> (x & 7));
    if (value)
        line[x >> 3] |= mask;
    else
        line[x >> 3] &= uchar(~mask);
}

// Writes decoded rows into the picture. Rows, or pieces of rows that start at whole bytes, of
// different threads never share a byte.
class Converter
{
public:
    Converter(const Page &page, QImage &picture)
        : m_page(page)
        , m_bits(picture.bits())
        , m_bytesPerLine(picture.bytesPerLine())
        , m_depth(picture.depth())
        , m_max(page.floats ? 0 : (quint32(1) << page.bits) - 1)
    {
        if (page.palette) {
            m_palette = page.colourTable;
            return;
        }
        if (page.floats)
            return;
        // Every value of an integer sample, as the 8-bit value it becomes: grey of
        // min-is-white pictures inverted.
        m_levels.resize(size_t(m_max) + 1);
        for (quint32 v = 0; v <= m_max; ++v) {
            const quint32 level = page.colours == 1 && page.minIsWhite ? m_max - v : v;
            m_levels[v] = page.bits == 8 ? uchar(level)
                : page.bits == 16        ? From16(level)
                                         : FromBits(level, page.bits);
        }
    }

    // Whether a decoded row (of the only plane read) is the picture's row as it is: 8-bit grey,
    // indices or RGB, or 1-bit, without samples to leave out. libtiff then decodes into the
    // picture itself, and FinishRow() clears what lies beyond the last pixel.
    bool RowsAsDecoded() const
    {
        const Page &page = m_page;
        const bool extrasAmid = !page.separate && page.samples > page.colours;
        const bool colourPlanes = page.separate && page.colours > 1;
        if (page.floats || page.associated || page.throughRgba || extrasAmid || colourPlanes)
            return false;
        if (page.format == QImage::Format_Mono)
            return true;
        return page.bits == 8 && !(page.colours == 1 && page.minIsWhite);
    }
    uchar *Line(qint64 y) const { return m_bits + y * m_bytesPerLine; }
    qint64 BytesPerLine() const { return m_bytesPerLine; }
    void FinishRow(qint64 y) const { ClearRowEnd(Line(y)); }

    // Pixels x0 to x0 + count of row y, from that row's decoded samples: `planes[s]` holds
    // sample s's row when samples are stored apart, planes[0] all samples otherwise.
    void Row(const uchar *const *planes, qint64 y, qint64 x0, qint64 count) const
    {
        uchar *line = m_bits + y * m_bytesPerLine;
        const Page &page = m_page;
        if (page.floats) {
            if (page.bits == 16)
                Floats(planes, line, x0, count, FetchHalf());
            else if (page.bits == 32)
                Floats(planes, line, x0, count, FetchFloat());
            else
                Floats(planes, line, x0, count, FetchDouble());
        } else if (page.format == QImage::Format_Mono && !page.associated
                   && (page.samples == 1 || page.separate) && x0 % 8 == 0) {
            // 1-bit samples are the picture's bits: whole bytes copied, the rest bit by bit
            std::memcpy(line + x0 / 8, planes[0], size_t(count / 8));
            for (qint64 i = count / 8 * 8; i < count; ++i)
                PutBit(line, x0 + i, FetchBits {1}(planes[0], i));
        } else if (page.bits == 8 && !page.associated && page.format != QImage::Format_Mono) {
            Bytes(planes, line, x0, count);
        } else if (page.bits == 8) {
            Integers(planes, line, x0, count, Fetch8());
        } else if (page.bits == 16) {
            Integers(planes, line, x0, count, Fetch16());
        } else {
            Integers(planes, line, x0, count, FetchBits {page.bits});
        }
        if (x0 + count == page.width)
            ClearRowEnd(line);
    }

    // The same from libtiff's RGBA interface: packed A, B, G, R.
    void RgbaRow(const quint32 *from, qint64 y, qint64 x0, qint64 count) const
    {
        uchar *to = m_bits + y * m_bytesPerLine + 3 * x0;
        for (qint64 i = 0; i < count; ++i, to += 3) {
            const quint32 pixel = from[i];
            to[0] = uchar(TIFFGetR(pixel));
            to[1] = uchar(TIFFGetG(pixel));
            to[2] = uchar(TIFFGetB(pixel));
        }
        if (x0 + count == m_page.width)
            ClearRowEnd(m_bits + y * m_bytesPerLine);
    }

private:
    // The bits and bytes after the last pixel are zero: the same file, the same memory.
    void ClearRowEnd(uchar *line) const
    {
        const qint64 usedBits = m_page.width * m_depth;
        qint64 used = usedBits / 8;
        if (usedBits % 8) {
            line[used] &= uchar(0xFF << (8 - usedBits % 8));
            ++used;
        }
        std::memset(line + used, 0, size_t(m_bytesPerLine - used));
    }

    // 8-bit samples without associated alpha into 8-bit grey, indices or colour.
    void Bytes(const uchar *const *planes, uchar *line, qint64 x0, qint64 count) const
    {
        const Page &page = m_page;
        const int colours = page.colours;
        uchar *to = line + x0 * colours;
        const bool invert = page.colours == 1 && page.minIsWhite;
        if (page.separate && colours > 1) {
            for (qint64 i = 0; i < count; ++i, to += colours) {
                for (int s = 0; s < colours; ++s)
                    to[s] = planes[s][i];
            }
            return;
        }
        const uchar *from = planes[0];
        const int stride = page.separate ? 1 : page.samples;
        if (stride == colours && !invert) {
            std::memcpy(to, from, size_t(count * colours));
        } else if (colours == 1) {
            for (qint64 i = 0; i < count; ++i)
                to[i] = invert ? uchar(255 - from[i * stride]) : from[i * stride];
        } else {
            for (qint64 i = 0; i < count; ++i, to += colours, from += stride) {
                for (int s = 0; s < colours; ++s)
                    to[s] = from[s];
            }
        }
    }

    template<typename Fetch>
    void Integers(const uchar *const *planes, uchar *line, qint64 x0, qint64 count,
                  Fetch fetch) const
    {
        const Page &page = m_page;
        const int colours = page.colours;
        const int stride = page.separate ? 1 : page.samples;
        const auto sample = [&](qint64 i, int s) {
            return page.separate ? fetch(planes[s], i) : fetch(planes[0], i * stride + s);
        };
        // An alpha of 0 reads white: for 1-bit grey the index of white.
        const quint32 whiteIndex = page.minIsWhite ? 0 : 1;
        for (qint64 i = 0; i < count; ++i) {
            quint32 c[4] = {};
            for (int s = 0; s < colours; ++s)
                c[s] = sample(i, s);
            bool clear = false;
            if (page.associated) {
                const quint32 alpha = sample(i, colours);
                clear = alpha == 0;
                for (int s = 0; s < colours && !clear; ++s)
                    c[s] = Unpremultiply(c[s], alpha, m_max);
            }
            const qint64 x = x0 + i;
            switch (page.format) {
            case QImage::Format_Mono:
                PutBit(line, x, clear ? whiteIndex : c[0]);
                break;
            case QImage::Format_Indexed8:
                line[x] = uchar(c[0]);
                break;
            case QImage::Format_Grayscale8:
                line[x] = clear ? 255 : m_levels[c[0]];
                break;
            case QImage::Format_RGBA8888: // plates
                for (int s = 0; s < 4; ++s)
                    line[4 * x + s] = m_levels[c[s]];
                break;
            default: { // RGB888
                uchar *to = line + 3 * x;
                if (page.palette) {
                    const QRgb colour = m_palette[c[0]];
                    to[0] = uchar(qRed(colour));
                    to[1] = uchar(qGreen(colour));
                    to[2] = uchar(qBlue(colour));
                } else {
                    for (int s = 0; s < 3; ++s)
                        to[s] = clear ? 255 : m_levels[c[s]];
                }
                break;
            }
            }
        }
    }

    // Floating-point samples: not-a-number as 0; associated alpha undone, an alpha of 0 or
    // less (or not a number) reading white; then clamped to 0..1 (min-is-white grey inverted).
    template<typename Fetch>
    void Floats(const uchar *const *planes, uchar *line, qint64 x0, qint64 count, Fetch fetch) const
    {
        const Page &page = m_page;
        const int colours = page.colours;
        const int stride = page.separate ? 1 : page.samples;
        const auto sample = [&](qint64 i, int s) {
            const double value
                = page.separate ? fetch(planes[s], i) : fetch(planes[0], i * stride + s);
            return std::isnan(value) ? 0.0 : value;
        };
        for (qint64 i = 0; i < count; ++i) {
            double c[3] = {};
            for (int s = 0; s < colours; ++s)
                c[s] = sample(i, s);
            bool clear = false;
            if (page.associated) {
                const double alpha = sample(i, colours);
                clear = !(alpha > 0);
                for (int s = 0; s < colours && !clear; ++s)
                    c[s] /= alpha;
            }
            if (colours == 1) {
                line[x0 + i] = clear ? 255 : FromFloat(page.minIsWhite ? 1 - c[0] : c[0]);
            } else {
                uchar *to = line + 3 * (x0 + i);
                for (int s = 0; s < 3; ++s)
                    to[s] = clear ? 255 : FromFloat(c[s]);
            }
        }
    }

    const Page &m_page;
    uchar *m_bits;
    qint64 m_bytesPerLine;
    int m_depth;
    quint32 m_max;
    std::vector<uchar> m_levels;
    QList<QRgb> m_palette;
};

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

Plan MakePlan(const Handle &tiff, const Page &page, const QString &fileName)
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
            throw FileError(fileName, DamagedReason());
        if (page.compression == COMPRESSION_NONE) {
            const bool lastStrip = !page.tiled && (i + 1) % plan.planeUnits == 0;
            const uint64_t needed = page.tiled
                ? TIFFTileSize64(tif)
                : TIFFVStripSize64(tif, uint32_t(lastStrip ? lastRows : page.unitHeight));
            tiff.Check(needed > 0);
            if (length < needed)
                throw FileError(fileName, DamagedReason());
        }
    }
    if (page.throughRgba) {
        plan.bufferBytes = page.unitWidth * page.unitHeight * 4;
        plan.decodedBytes = plan.bufferBytes * plan.units;
        return plan;
    }
    plan.planes = page.separate ? page.colours + (page.associated ? 1 : 0) : 1;
    plan.rowBytes = qint64(page.tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif));
    plan.unitBytes = qint64(page.tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif));
    tiff.Check(plan.rowBytes > 0 && plan.unitBytes >= plan.rowBytes * page.unitHeight);
    plan.rowByRow = !page.tiled && plan.unitBytes * plan.planes > LargeStripBytes;
    plan.bufferBytes = (plan.rowByRow ? plan.rowBytes : plan.unitBytes) * plan.planes;
    plan.decodedBytes = plan.unitBytes * plan.units * plan.planes;
    return plan;
}

// One load's shared state: the next strip or tile to take, and the first failure.
struct Job
{
    Job(const Source &source, const QString &fileName, const Progress &progress, const Page &page,
        const Plan &plan, const Converter &converter)
        : source(source)
        , fileName(fileName)
        , progress(progress)
        , page(page)
        , plan(plan)
        , converter(converter)
    { }

    const Source &source;
    const QString &fileName;
    const Progress &progress;
    const Page &page;
    const Plan &plan;
    const Converter &converter;
    std::atomic<qint64> next {0};
    std::atomic<qint64> done {0};
    std::atomic<bool> failed {false};
    std::mutex mutex;
    std::exception_ptr error;

    void Fail(std::exception_ptr exception)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!error)
            error = std::move(exception);
        failed = true;
    }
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
    DeflateCheck(const Source &source, const QString &fileName)
        : m_source(source)
        , m_fileName(fileName)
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

    // Inflates the strip's whole stream, or throws FileError.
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
            throw FileError(m_fileName, NoMemoryReason());
        m_started = true;
        int status = Z_OK;
        for (uint64_t done = 0; done < length && status == Z_OK;) {
            const uint64_t piece = std::min<uint64_t>(InputBytes, length - done);
            if (!m_source.ReadAt(qint64(offset + done), reinterpret_cast<char *>(m_input.data()),
                                 qint64(piece)))
                throw FileError(m_fileName, CutOffReason());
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
            throw FileError(m_fileName, NoMemoryReason());
        if (status == Z_DATA_ERROR && m_stream.msg)
            throw FileError(m_fileName, LibraryReason("zlib", QString::fromLatin1(m_stream.msg)));
        throw FileError(m_fileName, DamagedReason()); // the stream stops short of its end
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
            throw FileError(m_fileName, CutOffReason());
    }

    const Source &m_source;
    const QString &m_fileName;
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

// One worker: takes strips or tiles until none is left, through handles of its own (one
// per plane when planes are read row by row, each reading its plane in order). The main
// thread passes the handle it already has.
void Work(Job &job, Handle *given) noexcept
{
    try {
        const Page &page = job.page;
        const Plan &plan = job.plan;
        const int handleCount = plan.rowByRow ? plan.planes : 1;
        std::vector<std::unique_ptr<Handle>> opened;
        std::vector<Handle *> handles;
        for (int h = 0; h < handleCount; ++h) {
            if (h == 0 && given) {
                handles.push_back(given);
                continue;
            }
            opened.push_back(std::make_unique<Handle>(job.source, job.fileName));
            Handle &handle = *opened.back();
            if (page.directory > 0)
                handle.Check(TIFFSetDirectory(handle.get(), page.directory) == 1);
            Prepare(handle, page);
            handles.push_back(&handle);
        }
        TIFF *const tif = handles[0]->get();
        std::vector<std::unique_ptr<uchar[]>> buffers;
        std::unique_ptr<quint32[]> raster;
        if (page.throughRgba) {
            raster.reset(new quint32[size_t(page.unitWidth * page.unitHeight)]);
        } else if (!plan.inPlace) {
            const qint64 bytes = plan.rowByRow ? plan.rowBytes : plan.unitBytes;
            for (int p = 0; p < plan.planes; ++p)
                buffers.emplace_back(new uchar[size_t(bytes)]); // each read fills it whole
        }
        std::vector<const uchar *> rows(size_t(plan.planes));
        const qint64 total = page.width * page.height;
        const bool deflate = page.compression == COMPRESSION_ADOBE_DEFLATE
            || page.compression == COMPRESSION_DEFLATE;
        DeflateCheck deflateCheck(job.source, job.fileName);
        const qint64 planesInFile = page.separate ? page.samples : 1;
        uint16_t predictor = PREDICTOR_NONE;
        if (deflate)
            TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
        const bool decodedAsInflated
            = deflate && predictor == PREDICTOR_NONE && !(TIFFIsByteSwapped(tif) && page.bits > 8);
        // The planes of the current strip or tile whose streams are checked already.
        std::vector<bool> checked(static_cast<size_t>(planesInFile));
        FastInflate fast(*handles[0], page, job.source, plan.rowBytes);
        const auto checkDecoded
            = [&](qint64 plane, uint32_t strile, const uchar *decoded, qint64 bytes) {
                  checked[size_t(plane)] = decodedAsInflated
                      && deflateCheck.EndsWith(*handles[0], strile,
                                               DeflateCheck::CheckOf(decoded, bytes));
              };
        // Read row by row, the check values of the rows of each plane so far.
        std::vector<uLong> rowChecks(size_t(plan.planes));
        for (;;) {
            if (job.failed)
                return;
            job.progress.ThrowIfStopAsked();
            const qint64 unit = job.next.fetch_add(1);
            if (unit >= plan.units)
                return;
            std::fill(checked.begin(), checked.end(), false);
            const qint64 top = unit / plan.across * page.unitHeight;
            const qint64 left = unit % plan.across * page.unitWidth;
            const qint64 height = std::min(page.unitHeight, page.height - top);
            const qint64 width = std::min(page.unitWidth, page.width - left);
            qint64 counted = 0; // rows of the unit already counted as done
            if (page.throughRgba) {
                const int read = page.tiled
                    ? TIFFReadRGBATileExt(tif, uint32_t(left), uint32_t(top), raster.get(), 1)
                    : TIFFReadRGBAStripExt(tif, uint32_t(top), raster.get(), 1);
                handles[0]->Check(read == 1);
                // The interface gives the rows bottom-up; a tile's rows at the foot of the
                // whole tile, a strip's at the foot of the rows it has.
                for (qint64 r = 0; r < height; ++r) {
                    const qint64 at = (page.tiled ? page.unitHeight : height) - 1 - r;
                    job.converter.RgbaRow(raster.get() + at * page.unitWidth, top + r, left, width);
                }
            } else if (plan.rowByRow) {
                std::fill(rowChecks.begin(), rowChecks.end(), DeflateCheck::CheckOf(nullptr, 0));
                for (qint64 r = 0; r < height; ++r) {
                    if (plan.inPlace) {
                        const int read = TIFFReadScanline(tif, job.converter.Line(top + r),
                                                          uint32_t(top + r), 0);
                        handles[0]->Check(read == 1);
                        if (decodedAsInflated) {
                            rowChecks[0] = DeflateCheck::CheckOf(job.converter.Line(top + r),
                                                                 plan.rowBytes, rowChecks[0]);
                        }
                        job.converter.FinishRow(top + r);
                    }
                    for (int p = 0; p < plan.planes && !plan.inPlace; ++p) {
                        if (!FillsWhatItDecodes(page.compression))
                            std::memset(buffers[size_t(p)].get(), 0, size_t(plan.rowBytes));
                        const int read
                            = TIFFReadScanline(handles[size_t(p)]->get(), buffers[size_t(p)].get(),
                                               uint32_t(top + r), uint16_t(p));
                        handles[size_t(p)]->Check(read == 1);
                        rows[size_t(p)] = buffers[size_t(p)].get();
                        if (decodedAsInflated) {
                            rowChecks[size_t(p)] = DeflateCheck::CheckOf(
                                rows[size_t(p)], plan.rowBytes, rowChecks[size_t(p)]);
                        }
                    }
                    if (!plan.inPlace)
                        job.converter.Row(rows.data(), top + r, left, width);
                    if ((r + 1) % 64 == 0 && r + 1 < height) {
                        if (job.failed)
                            return;
                        job.progress.ThrowIfStopAsked();
                        job.progress.Report(job.done += (r + 1 - counted) * width, total);
                        counted = r + 1;
                    }
                }
                for (int p = 0; p < plan.planes && decodedAsInflated; ++p) {
                    checked[size_t(p)] = deflateCheck.EndsWith(
                        *handles[0], uint32_t(unit + p * plan.planeUnits), rowChecks[size_t(p)]);
                }
            } else if (plan.inPlace) {
                const auto expected = tmsize_t(TIFFVStripSize64(tif, uint32_t(height)));
                if (fast.Inflate(*handles[0], uint32_t(unit), job.converter.Line(top), expected)) {
                    checked[0] = true;
                } else {
                    const tmsize_t read = TIFFReadEncodedStrip(tif, uint32_t(unit),
                                                               job.converter.Line(top), expected);
                    handles[0]->Check(read == expected && expected > 0);
                    if (deflate)
                        checkDecoded(0, uint32_t(unit), job.converter.Line(top), expected);
                }
                for (qint64 r = 0; r < height; ++r)
                    job.converter.FinishRow(top + r);
            } else {
                for (int p = 0; p < plan.planes; ++p) {
                    if (!FillsWhatItDecodes(page.compression))
                        std::memset(buffers[size_t(p)].get(), 0, size_t(plan.unitBytes));
                    const auto strile = uint32_t(unit + p * plan.planeUnits);
                    const tmsize_t expected
                        = tmsize_t(page.tiled ? plan.unitBytes
                                              : qint64(TIFFVStripSize64(tif, uint32_t(height))));
                    if (fast.Inflate(*handles[0], strile, buffers[size_t(p)].get(), expected)) {
                        checked[size_t(p)] = true;
                        continue;
                    }
                    const tmsize_t read = page.tiled
                        ? TIFFReadEncodedTile(tif, strile, buffers[size_t(p)].get(), expected)
                        : TIFFReadEncodedStrip(tif, strile, buffers[size_t(p)].get(), expected);
                    handles[0]->Check(read == expected && expected > 0);
                    if (deflate)
                        checkDecoded(p, strile, buffers[size_t(p)].get(), expected);
                }
                for (qint64 r = 0; r < height; ++r) {
                    for (int p = 0; p < plan.planes; ++p)
                        rows[size_t(p)] = buffers[size_t(p)].get() + r * plan.rowBytes;
                    job.converter.Row(rows.data(), top + r, left, width);
                }
            }
            for (qint64 p = 0; p < planesInFile && deflate; ++p) {
                if (!checked[size_t(p)])
                    deflateCheck.Check(*handles[0], uint32_t(unit + p * plan.planeUnits));
            }
            job.progress.Report(job.done += (height - counted) * width, total);
        }
    } catch (...) {
        job.Fail(std::current_exception());
    }
}

// Threads that are joined on every way out, after being told to stop.
class Workers
{
public:
    explicit Workers(Job &job)
        : m_job(job)
    { }
    ~Workers()
    {
        m_job.failed = m_job.failed || !m_joined;
        Join();
    }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    void Start(int count)
    {
        m_threads.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            try {
                m_threads.emplace_back([this] { Work(m_job, nullptr); });
            } catch (const std::system_error &) {
                break; // fewer threads, the same picture
            }
        }
    }
    void Join()
    {
        for (std::thread &thread : m_threads) {
            if (thread.joinable())
                thread.join();
        }
        m_joined = true;
    }

private:
    Job &m_job;
    std::vector<std::thread> m_threads;
    bool m_joined = false;
};

void SetResolution(const Handle &tiff, QImage &picture)
{
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &x)
        || !TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &y))
        return;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    const double perMeter = unit == RESUNIT_INCH ? 1 / 0.0254
        : unit == RESUNIT_CENTIMETER             ? 100
                                                 : 0;
    const double xPerMeter = double(x) * perMeter, yPerMeter = double(y) * perMeter;
    if (xPerMeter >= 1 && yPerMeter >= 1 && xPerMeter < 1e9 && yPerMeter < 1e9) {
        picture.setDotsPerMeterX(int(std::lround(xPerMeter)));
        picture.setDotsPerMeterY(int(std::lround(yPerMeter)));
    }
}

} // namespace

Decoded ReadTiff(const Source &source, const QString &fileName, const Progress &progress)
{
    Handle tiff(source, fileName);
    const tdir_t directory = FirstFullPage(tiff, fileName);
    const Page page = Describe(tiff, directory, fileName);
    Prepare(tiff, page);
    Plan plan = MakePlan(tiff, page, fileName);

    QImage picture = NewPicture(page.width, page.height, page.format, fileName);
    // What is decoded may pass the picture: deeper samples, extra samples left out, tiles
    // beyond the edges. Many times the picture is a file that would keep the machine busy for
    // nothing (a few bytes of Deflate claiming thousands of samples a point, say).
    if (plan.decodedBytes / 16 > picture.sizeInBytes() + MaxDecodedExtra / 16) {
        throw FileError(fileName,
                        NotSupported(QStringLiteral("данные в нём во много раз больше самого "
                                                    "рисунка (%1 отсчётов на точку по %2 бит)")
                                         .arg(page.samples)
                                         .arg(page.bits)));
    }
    if (page.format == QImage::Format_RGBA8888) {
        MarkAsPlates(picture);
    } else if (page.format != QImage::Format_RGB888 && page.format != QImage::Format_Grayscale8) {
        picture.setColorTable(page.colourTable);
        CompletePalette(picture);
    }
    SetResolution(tiff, picture);
    tiff.Check();

    const Converter converter(page, picture);
    plan.inPlace = converter.RowsAsDecoded() && FillsWhatItDecodes(page.compression)
        && (plan.rowByRow || (!page.tiled && plan.rowBytes == converter.BytesPerLine()));
    if (plan.inPlace)
        plan.bufferBytes = 0;
    Job job(source, fileName, progress, page, plan, converter);
    // Small pictures are not worth a thread; large ones are shared over every core, as far
    // as the workers' buffers fit in memory.
    const qint64 cores = std::max(1u, std::thread::hardware_concurrency());
    const qint64 fitting
        = std::max<qint64>(1, BufferBudget / std::max<qint64>(1, plan.bufferBytes));
    // Pieces of a 1-bit row that do not start at a whole byte would share one between threads.
    const bool sharedBytes
        = page.format == QImage::Format_Mono && page.unitWidth % 8 != 0 && plan.across > 1;
    const qint64 threads = plan.decodedBytes < 4 * 1024 * 1024 || sharedBytes
        ? 1
        : std::min<qint64>({cores, 16, plan.units, fitting});
    {
        Workers workers(job);
        workers.Start(int(threads - 1));
        Work(job, &tiff);
        workers.Join();
    }
    if (job.error)
        std::rethrow_exception(job.error);
    return {picture, {}};
}

} // namespace picture
