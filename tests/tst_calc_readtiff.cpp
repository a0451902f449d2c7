// The TIFF reader against files written here through libtiff with known samples: each
// photometric interpretation, depth, sample format, plane layout, compression and alpha, the
// expected 8-bit values computed from the samples by the loader's rules; then the files it
// must refuse, and prepress plates of full size.
#include "coverage.h"
#include "failure.h"
#include "parallel.h"
#include "picturefile.h"
#include "tiffsamples.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFloat16>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

// One page as the test writes it.
struct Case
{
    // The defaults make a page of 8-bit RGB in uncompressed strips, its samples stored pixel by
    // pixel, so a test names just the fields that differ. The tables below set them with
    // designated initialisers, which C++ accepts only in the order of declaration: a field moved
    // here breaks them.
    int photometric = PHOTOMETRIC_RGB;
    int bits = 8;
    int format = SAMPLEFORMAT_UINT;
    int extras = 0; // samples after the colour ones
    int extraType = EXTRASAMPLE_UNASSALPHA; // of the first of them
    int compression = COMPRESSION_NONE;
    int predictor = PREDICTOR_NONE;
    bool planar = false;
    bool tiled = false;
    bool bigEndian = false;
    int width = 37; // not a multiple of a tile's side, nor of 8
    int height = 19;
    // The 19 rows make five strips, the last of 3 rows, so a short strip is met by default. It
    // must stay even for the subsampled YCbCr pages, whose blocks are 2 rows high. JPEG pages of
    // several strips set 16 instead, as libtiff wants whole rows of JPEG blocks in a strip.
    int rowsPerStrip = 4;
    // TIFF wants tile sides that are multiples of 16. A picture of 37 x 19 takes 3 x 2 such tiles,
    // those at the right and at the bottom partly outside it.
    int tileSide = 16;
    bool reduced = false; // a reduced-resolution copy
    bool eightBitMap = false; // ColorMap values below 256, as old writers wrote them
    // The short last strip's Deflate stream holds whole RowsPerStrip rows, the rows beyond the
    // picture 0, as some writers code it.
    bool wholeLastStrip = false;
};

} // namespace

// Lets a Case travel through QTest's data tables by addColumn and QFETCH. The macro specialises a
// Qt template and has to stand at global scope, which is why the unnamed namespace is closed
// before it and opened again after.
Q_DECLARE_METATYPE(Case)
Q_DECLARE_METATYPE(picture::tiff::Page)

namespace {

// Samples of colour in a pixel, without the extra ones; grey and palette pages have one. The
// result is also the index of the first extra sample, so with RGB samples 0 to 2 are colours and
// sample 3 is the alpha. IntSample, FloatSample and Expected all find alpha in this way.
int Colours(const Case &c)
{
    return c.photometric == PHOTOMETRIC_RGB || c.photometric == PHOTOMETRIC_YCBCR
            || c.photometric == PHOTOMETRIC_CIELAB
        ? 3
        : c.photometric == PHOTOMETRIC_SEPARATED ? 4
                                                 : 1;
}

int Samples(const Case &c)
{
    return Colours(c) + c.extras;
}

// Looks at the type of the first extra sample alone, as WritePage marks any further ones as
// unspecified. With two extras after RGB, sample 3 is the alpha and sample 4 has to be ignored by
// the reader.
bool Associated(const Case &c)
{
    return c.extras > 0 && c.extraType == EXTRASAMPLE_ASSOCALPHA;
}

bool Floats(const Case &c)
{
    return c.format == SAMPLEFORMAT_IEEEFP;
}

// The largest integer sample: 4095 for 12 bits. Depths from 32 up are taken apart because shifting
// a 32-bit number by 32 is undefined. IntSample divides by this value plus 1, which wraps to 0 at
// 32 bits, so integer cases have to stay below that depth.
quint32 Max(const Case &c)
{
    return c.bits >= 32 ? 0xFFFFFFFFu : (quint32(1) << c.bits) - 1;
}

// A hash that stands for picture content. The same arguments give the same number, so PackRow and
// Expected each work out a sample on their own and no picture has to be kept for comparison. The
// last argument also serves as a seed: 7 gives the alpha of a pixel and 11 the colour maps. The
// products wrap, which unsigned numbers may do.
quint32 Mix(int x, int y, int s)
{
    quint32 h = quint32(x) * 73856093u ^ quint32(y) * 19349663u ^ quint32(s + 1) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

// Where associated alpha is 0.
bool Clear(int x, int y)
{
    // One point in five of each row, shifted from row to row: (0, 0), (5, 0), then (3, 1) as 3 + 2
    // = 5. Alpha of 0 is therefore met in each strip and tile instead of depending on the hash.
    return (x + 2 * y) % 5 == 0;
}

// Integer sample s of pixel (x, y). JPEG, being lossy, gets smooth ramps; associated alpha
// gets colours no greater than their alpha, as premultiplied colours are.
quint32 IntSample(const Case &c, int x, int y, int s)
{
    const quint32 max = Max(c);
    if (c.compression == COMPRESSION_JPEG) { // ramps up and down, without edges
        // The ramp rises to 200 and falls again over a period of 400: a position of 230 gives 400
        // - 230 = 170. Each further sample lies 25 higher, so the third reaches at most 250 and
        // still fits 8 bits.
        const int ramp = (x * 2 + y * 3) % 400;
        return quint32((ramp < 200 ? ramp : 400 - ramp) + s * 25);
    }
    // The bound takes in the alpha itself, whose index equals Colours(c). Samples after the alpha
    // go on to the plain hash below, free to be greater than it.
    if (Associated(c) && s <= Colours(c)) {
        // The alpha depends on the pixel and not on s, so each colour of the pixel is limited by
        // the same value. The hash can also give 0 where Clear is false, which is why Expected
        // tests the alpha's value and does not call Clear.
        const quint32 alpha = Clear(x, y) ? 0 : Mix(x, y, 7) % (max + 1);
        return s == Colours(c) ? alpha : Mix(x, y, s) % (alpha + 1);
    }
    return Mix(x, y, s) % (max + 1);
}

// A float as the file holds it at the case's depth.
double Stored(const Case &c, double value)
{
    // Rounds to half or single precision and back, so that the expected value is worked out from
    // the number the reader will find and not from a more exact one. A 64-bit value passes
    // unchanged.
    if (c.bits == 16)
        return double(float(qfloat16(float(value))));
    if (c.bits == 32)
        return double(float(value));
    return value;
}

// Floating-point sample s: values beyond 0..1 and a not-a-number among them.
double FloatSample(const Case &c, int x, int y, int s)
{
    // The point (5, 3) is not one of the Clear points, as 5 + 2 x 3 = 11 leaves 1, so with
    // associated alpha the not-a-number goes through the division as well and is not hidden by a
    // white point.
    if (x == 5 && y == 3 && s == 0)
        return std::numeric_limits<double>::quiet_NaN();
    if (Associated(c) && s <= Colours(c)) {
        const double alpha = Clear(x, y) ? 0 : (Mix(x, y, 7) % 1001) / 1000.0;
        // The colour is a share of the alpha as stored, not as computed. Both are then rounded
        // from the same base, and a premultiplied colour is not greater than its alpha in the
        // file.
        return Stored(c,
                      s == Colours(c) ? alpha : Stored(c, alpha) * (Mix(x, y, s) % 1001) / 1000.0);
    }
    // From -0.25 to 1.249 in steps of 0.001, so values have to be clamped at both ends of the
    // range.
    return Stored(c, (Mix(x, y, s) % 1500) / 1000.0 - 0.25);
}

// Entries use the full 16 bits. That matters beyond precision: libtiff takes a map without a value
// above 255 for one of 8-bit entries, the case SmallPaletteEntry makes on purpose.
quint16 PaletteEntry(int index, int channel)
{
    return quint16(Mix(index, channel, 11));
}

// The loader's rules, written out here: n bits to 8 by rounding v x 255 / max; associated
// alpha undone at the sample's precision; floats clamped to 0..1, not-a-number as 0.
int Scale(double value, double max)
{
    // Halves round up. A 12-bit 2048 gives 2048 x 255 / 4095 = 127.53, so 128; a 4-bit 8 gives
    // exactly 136.
    return int(std::floor(value * 255 / max + 0.5));
}

int FromFloat(double value)
{
    // The not-a-number is taken out first, since clamping does not remove it and turning it into
    // an int is undefined. Otherwise -0.25 gives 0, 0.5 gives 128 and 1.2 gives 255.
    return std::isnan(value) ? 0 : Scale(std::clamp(value, 0.0, 1.0), 1);
}

// An entry of an old writer's colour map: 8-bit values.
quint16 SmallPaletteEntry(int index, int channel)
{
    return quint16(Mix(index, channel, 11) % 256);
}

QRgb PaletteColour(const Case &c, int index)
{
    if (c.eightBitMap) // read as 8-bit values, as libtiff reads such a map
        return qRgb(SmallPaletteEntry(index, 0), SmallPaletteEntry(index, 1),
                    SmallPaletteEntry(index, 2));
    return qRgb(Scale(PaletteEntry(index, 0), 65535), Scale(PaletteEntry(index, 1), 65535),
                Scale(PaletteEntry(index, 2), 65535));
}

const QRgb White = qRgb(255, 255, 255);

// The colour the reader must give for a pixel, worked out again from the sample functions and
// without a look at the file. Extra samples count only when the first is associated alpha. The
// order is fixed: undo the alpha, then invert min-is-white, then bring to 8 bits.
QRgb Expected(const Case &c, int x, int y)
{
    const int colours = Colours(c);
    const bool minIsWhite = c.photometric == PHOTOMETRIC_MINISWHITE;
    if (c.photometric == PHOTOMETRIC_PALETTE)
        return PaletteColour(c, int(IntSample(c, x, y, 0)));
    int out[3] = {};
    if (Floats(c)) {
        // Not-a-number becomes 0 before the division by alpha, not after it, so that it counts as
        // a sample of 0 there too.
        const auto clean = [](double v) { return std::isnan(v) ? 0.0 : v; };
        double alpha = 1;
        if (Associated(c)) {
            alpha = clean(FloatSample(c, x, y, colours));
            if (!(alpha > 0))
                return White;
        }
        for (int s = 0; s < colours; ++s) {
            // Division undoes the premultiplication: a stored 0.2 under an alpha of 0.8 is 0.25,
            // which FromFloat makes 64. Without associated alpha the divisor is 1 and values
            // outside 0..1 reach the clamp in FromFloat.
            const double v = clean(FloatSample(c, x, y, s)) / alpha;
            out[s] = FromFloat(minIsWhite ? 1 - v : v);
        }
    } else {
        const double max = Max(c);
        for (int s = 0; s < colours; ++s) {
            double v = IntSample(c, x, y, s);
            if (Associated(c)) {
                const quint32 alpha = IntSample(c, x, y, colours);
                if (alpha == 0)
                    return White;
                // The quotient is rounded at the depth of the samples and only then scaled to 8
                // bits, so deep samples are rounded twice. Done in one step, the result could
                // differ by one and the exact comparison would fail. In 8 bits, 50 under an alpha
                // of 200 is 63.75, rounded to 64.
                v = std::min(max, std::floor(v * max / alpha + 0.5));
            }
            out[s] = Scale(minIsWhite ? max - v : v, max);
        }
    }
    return colours == 1 ? qRgb(out[0], out[0], out[0]) : qRgb(out[0], out[1], out[2]);
}

QImage::Format ExpectedFormat(const Case &c)
{
    // This test comes before that for a palette, because a 1-bit palette page is also a Mono
    // picture, with its two colours in the colour table. Extra samples do not matter: 1-bit grey
    // with alpha is Mono too. 1-bit RGB has three colours and goes on to RGB888.
    if (c.bits == 1 && !Floats(c) && Colours(c) == 1)
        return QImage::Format_Mono;
    if (c.photometric == PHOTOMETRIC_PALETTE)
        return c.bits <= 8 ? QImage::Format_Indexed8 : QImage::Format_RGB888;
    // Reached by pages without a palette: one colour sample makes grey and more make RGB, whatever
    // the depth.
    return Colours(c) == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888;
}

// YCbCr samples: luma per pixel, chroma per 2 x 2 block.
int Luma(int x, int y)
{
    return int(Mix(x, y, 0) % 256);
}

int Chroma(int blockX, int blockY, int s)
{
    // From 64 to 191, which is -64 to 63 about the neutral 128, so the colours are strong enough
    // to show a swap of blue and red while many still lie inside 0..255.
    return 64 + int(Mix(blockX, blockY, s) % 128);
}

QRgb ExpectedYCbCr(int x, int y)
{
    const double luma = Luma(x, y);
    // Halving the coordinates gives the four points of a block the same chroma, without any
    // smoothing between blocks. With luma 100, blue 0 and red 50 the colour is 170, 64, 100.
    const double blue = Chroma(x / 2, y / 2, 1) - 128, red = Chroma(x / 2, y / 2, 2) - 128;
    const auto level = [](double v) { return int(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); };
    return qRgb(level(luma + 1.402 * red), level(luma - 0.344136 * blue - 0.714136 * red),
                level(luma + 1.772 * blue));
}

// The samples of pixels x0 .. x0 + count of row y as the file stores them: every sample of a
// pixel together, or sample `plane` alone; pixels beyond the picture 0.
QByteArray PackRow(const Case &c, int y, int plane, int x0, int count)
{
    const int samples = Samples(c);
    // Stored apart, a row holds one sample of each pixel and the loop below runs once a pixel.
    // Stored together, `plane` is ignored and WritePage passes 0.
    const int first = c.planar ? plane : 0;
    const int last = c.planar ? plane + 1 : samples;
    QByteArray row;
    // Samples of depths other than 16 bits and the floats gather here, the first in the highest
    // bits. Two 12-bit samples ABC and DEF leave AB with 4 bits held, then CD and EF. Bits already
    // written stay in the word above the held ones and are dropped by the conversion to char.
    quint32 word = 0;
    int held = 0;
    for (int x = x0; x < x0 + count; ++x) {
        for (int s = first; s < last; ++s) {
            // JPEG's ramps go on beyond the picture, so that its edge rings no more than
            // its inside.
            const bool inside = (x < c.width && y < c.height) || c.compression == COMPRESSION_JPEG;
            // Floats, like the 16-bit integers below, are written whole in the byte order of this
            // machine. libtiff swaps them itself when the file has the other order, so nothing
            // here depends on bigEndian.
            if (Floats(c)) {
                const double v = inside ? FloatSample(c, x, y, s) : 0;
                if (c.bits == 16) {
                    const qfloat16 half(static_cast<float>(v));
                    row.append(reinterpret_cast<const char *>(&half), 2);
                } else if (c.bits == 32) {
                    const auto single = static_cast<float>(v);
                    row.append(reinterpret_cast<const char *>(&single), 4);
                } else {
                    row.append(reinterpret_cast<const char *>(&v), 8);
                }
                continue;
            }
            const quint32 v = inside ? IntSample(c, x, y, s) : 0;
            if (c.bits == 16) {
                const auto value = quint16(v);
                row.append(reinterpret_cast<const char *>(&value), 2);
                continue;
            }
            word = word << c.bits | v;
            held += c.bits;
            while (held >= 8) {
                row.append(char(word >> (held - 8)));
                held -= 8;
            }
        }
    }
    // A row ends at a whole byte, its last bits 0: 37 points of 1 bit take 5 bytes with 3 bits
    // over. Without this the next row would start amid a byte and the rest of the strip would be
    // read shifted.
    if (held > 0)
        row.append(char(word << (8 - held)));
    return row;
}

// Subsampled YCbCr of the 2 x 2 blocks of a region: four lumas, then blue and red chroma.
QByteArray PackYCbCr(int left, int top, int width, int height, const Case &c)
{
    QByteArray bytes;
    for (int y = top; y < top + height; y += 2) {
        for (int x = left; x < left + width; x += 2) {
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    // Points outside the picture get a luma of 0, yet their block is still written
                    // whole with its chroma, as the format has no shorter block. One block is 6
                    // bytes, so a row of blocks for 37 points takes 19 x 6 = 114. The region must
                    // start at an even point and row.
                    const bool inside = x + dx < c.width && y + dy < c.height;
                    bytes.append(char(inside ? Luma(x + dx, y + dy) : 0));
                }
            }
            bytes.append(char(Chroma(x / 2, y / 2, 1)));
            bytes.append(char(Chroma(x / 2, y / 2, 2)));
        }
    }
    return bytes;
}

// Writes one page and closes its directory, after which the next call starts a new page in the
// same file. The tags go in before any pixels, since libtiff needs the layout and the codec to
// encode them. Once a write fails the result stays false and nothing more is written to this page.
bool WritePage(TIFF *tiff, const Case &c)
{
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, c.reduced ? FILETYPE_REDUCEDIMAGE : 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, c.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, c.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, Samples(c));
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, c.format);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 c.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // The compression goes before the predictor and the JPEG settings: libtiff knows those tags
    // only once the codec they belong to has been chosen.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, c.compression);
    if (c.predictor != PREDICTOR_NONE)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, c.predictor);
    const bool jpeg = c.compression == COMPRESSION_JPEG;
    const bool ycbcr = c.photometric == PHOTOMETRIC_YCBCR;
    if (jpeg) {
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 100);
        // In this mode libtiff takes RGB rows and turns them into YCbCr itself. The JPEG pages can
        // therefore use PackRow and Expected like an RGB page, and the loss of colour detail falls
        // under the tolerance of their table rows.
        if (ycbcr)
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    } else if (ycbcr) {
        TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        // Black and white levels for luma, then blue, then red: luma over the full 0..255 and
        // chroma centred on 128. ExpectedYCbCr rests on the same ranges; other levels would
        // stretch the colours and miss its values.
        float reference[6] = {0, 255, 128, 255, 128, 255};
        TIFFSetField(tiff, TIFFTAG_REFERENCEBLACKWHITE, reference);
    }
    if (c.extras > 0) {
        // Each extra sample has to be given a type, and the count must be that of the samples
        // beyond the colours. The case sets the first and the others stay unspecified.
        std::vector<uint16_t> types(size_t(c.extras), EXTRASAMPLE_UNSPECIFIED);
        types[0] = uint16_t(c.extraType);
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, c.extras, types.data());
    }
    if (c.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> map[3];
        for (int channel = 0; channel < 3; ++channel) {
            // The map holds 2 to the power of the depth entries for each channel, as TIFF
            // requires: 4 for 2 bits, 65536 for 16 bits.
            for (int i = 0; i < (1 << c.bits); ++i)
                map[channel].push_back(c.eightBitMap ? SmallPaletteEntry(i, channel)
                                                     : PaletteEntry(i, channel));
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    // With planes stored apart there is a plane for each sample, alpha included. The strip or tile
    // number below is not set back between planes: at 37 x 19 with 4 rows a strip, the first plane
    // has strips 0 to 4 and the second starts at 5.
    const int planes = c.planar ? Samples(c) : 1;
    const bool rawYCbCr = ycbcr && !jpeg; // the test writes the subsampled blocks itself
    bool written = true;
    if (c.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, c.tileSide);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, c.tileSide);
        uint32_t tile = 0;
        for (int plane = 0; plane < planes; ++plane) {
            for (int top = 0; top < c.height; top += c.tileSide) {
                for (int left = 0; left < c.width; left += c.tileSide, ++tile) {
                    QByteArray bytes;
                    if (rawYCbCr) {
                        bytes = PackYCbCr(left, top, c.tileSide, c.tileSide, c);
                    } else {
                        // A tile is written at its full size even at the edges, where PackRow
                        // fills in what lies outside the picture.
                        for (int y = top; y < top + c.tileSide; ++y)
                            bytes += PackRow(c, y, plane, left, c.tileSide);
                    }
                    written = written
                        && TIFFWriteEncodedTile(tiff, tile, bytes.data(), bytes.size()) >= 0;
                }
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
        uint32_t strip = 0;
        for (int plane = 0; plane < planes; ++plane) {
            for (int top = 0; top < c.height; top += c.rowsPerStrip, ++strip) {
                // The last strip holds just the rows that are left, 3 of the 19 by default, unless
                // wholeLastStrip asks for a full one.
                const int rows = std::min(c.rowsPerStrip, c.height - top);
                QByteArray bytes;
                if (rawYCbCr) {
                    // Subsampled data comes in whole blocks, so odd sizes are rounded up: 37
                    // points to 38 and the last 3 rows to 4.
                    bytes = PackYCbCr(0, top, (c.width + 1) / 2 * 2, (rows + 1) / 2 * 2, c);
                } else {
                    const int coded = c.wholeLastStrip ? c.rowsPerStrip : rows;
                    for (int y = top; y < top + coded; ++y)
                        bytes += PackRow(c, y, plane, 0, c.width);
                }
                // The strip is deflated here and written raw, so that it holds more rows than
                // libtiff expects of the last strip: 3 rows of the picture and one of zeros. This
                // needs Deflate as the page's compression, whose data is the same zlib stream that
                // compress makes.
                if (c.wholeLastStrip && rows < c.rowsPerStrip) {
                    QByteArray stream(qsizetype(compressBound(uLong(bytes.size()))), '\0');
                    // In and out: the room in the buffer before the call, the true length of the
                    // stream after it. Only that length is written, not the spare bytes
                    // compressBound allowed for.
                    auto length = uLongf(stream.size());
                    written = written
                        && compress(reinterpret_cast<Bytef *>(stream.data()), &length,
                                    reinterpret_cast<const Bytef *>(bytes.constData()),
                                    uLong(bytes.size()))
                            == Z_OK
                        && TIFFWriteRawStrip(tiff, strip, stream.data(), tmsize_t(length)) >= 0;
                    // The loop's own step still raises the strip number.
                    continue;
                }
                written = written
                    && TIFFWriteEncodedStrip(tiff, strip, bytes.data(), bytes.size()) >= 0;
            }
        }
    }
    return written && TIFFWriteDirectory(tiff);
}

bool WriteTiff(const QString &path, const QList<Case> &pages)
{
    // Byte order belongs to the file and not to a page, so the first page decides and the field is
    // ignored in the others.
    const bool bigEndian = !pages.isEmpty() && pages.first().bigEndian;
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), bigEndian ? "wb" : "wl");
    if (!tiff)
        return false;
    bool written = true;
    for (const Case &page : pages)
        written = written && WritePage(tiff, page);
    TIFFClose(tiff);
    return written;
}

QByteArray Contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Little-endian numbers of a file; 0 beyond its end.
quint32 Le16(const QByteArray &bytes, qint64 at)
{
    return at >= 0 && at + 2 <= bytes.size() ? quint32(uchar(bytes[at]) | uchar(bytes[at + 1]) << 8)
                                             : 0;
}

quint32 Le32(const QByteArray &bytes, qint64 at)
{
    // Each half is checked against the end by itself, so a number cut in two gives the half that
    // is there and 0 for the other.
    return Le16(bytes, at) | Le16(bytes, at + 2) << 16;
}

// The values of a tag in the first directory of a little-endian TIFF.
struct TagPlace
{
    // Stays negative when the tag is not in the directory; DirectoryFirst relies on this to skip
    // the tag of the layout that the file does not use.
    qint64 at = -1; // of the first value
    int size = 0; // bytes a value
    qint64 count = 0;
};

// Walks the directory that the header's offset at byte 4 points to: a count of 2 bytes, then
// entries of 12 bytes with tag, type, number of values and the values or their offset. Reads
// beyond the end give 0, so a file without its directory has no entries.
TagPlace FindTag(const QByteArray &bytes, quint16 tag)
{
    const auto u16 = [&bytes](qint64 at) { return Le16(bytes, at); };
    const auto u32 = [&bytes](qint64 at) { return Le32(bytes, at); };
    const qint64 directory = u32(4);
    for (quint32 i = 0; i < u16(directory); ++i) {
        const qint64 entry = directory + 2 + 12 * i;
        if (u16(entry) != tag)
            continue;
        // Tells SHORT from the rest and takes those as 4 bytes, which fits the sizes, offsets and
        // counts looked up here. Strip tables may be of either type, so the size must come from
        // the file.
        const int size = u16(entry + 2) == TIFF_SHORT ? 2 : 4;
        const qint64 count = u32(entry + 4);
        // Values of up to 4 bytes together lie in the entry itself, longer ones where the entry
        // points. One width is read from the entry, while five offsets of 4 bytes lie elsewhere in
        // the file.
        return {count * size <= 4 ? entry + 8 : u32(entry + 8), size, count};
    }
    return {};
}

quint32 TagValue(const QByteArray &bytes, quint16 tag, int index)
{
    const TagPlace place = FindTag(bytes, tag);
    const qint64 at = place.at + index * place.size;
    return place.size == 2 ? Le16(bytes, at) : Le32(bytes, at);
}

// Changes a value in place: neither the length of the file nor any pixel changes, so a test can
// make a directory that contradicts its data. The tag must be there and `index` below its count,
// as the place is not checked before writing.
void SetTagValue(QByteArray &bytes, quint16 tag, int index, quint32 value)
{
    const TagPlace place = FindTag(bytes, tag);
    char *at = bytes.data() + place.at + index * place.size;
    if (place.size == 2)
        qToLittleEndian(quint16(value), at);
    else
        qToLittleEndian(value, at);
}

// The same TIFF (classic, little-endian, one page) with its directory moved before the
// pixels, as some scanners write it: cutting such a file loses pixels and keeps the directory.
QByteArray DirectoryFirst(const QByteArray &bytes)
{
    const auto u16 = Le16;
    const auto u32 = Le32;
    const auto typeSize = [](int type) {
        return type == TIFF_SHORT || type == TIFF_SSHORT                             ? 2
            : type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_DOUBLE ? 8
            : type == TIFF_LONG || type == TIFF_SLONG || type == TIFF_FLOAT          ? 4
                                                                                     : 1;
    };
    const quint32 directory = u32(bytes, 4);
    const int entries = u16(bytes, directory);
    // The count of entries, the entries and the 4-byte offset of the next directory. That last
    // offset is set to 0 below, as the file has a single page.
    const qint64 tableBytes = 2 + 12 * entries + 4;
    QByteArray table = bytes.mid(directory, tableBytes);
    qToLittleEndian<quint32>(0, table.data() + tableBytes - 4);
    QByteArray values; // those too long for their entries, after the directory
    for (int i = 0; i < entries; ++i) {
        const qint64 entry = 2 + 12 * i;
        // The length comes from the type and the count. Up to 4 bytes the values are inside the
        // entry and move along with the table; longer ones are copied, and the entry is pointed at
        // their new place.
        const qint64 length = typeSize(u16(table, entry + 2)) * qint64(u32(table, entry + 4));
        if (length <= 4)
            continue;
        const quint32 from = u32(table, entry + 8);
        // New offsets count from the header of 8 bytes, then the table, then the values already
        // copied.
        qToLittleEndian(quint32(8 + tableBytes + values.size()), table.data() + entry + 8);
        values += bytes.mid(from, length);
        // Keeps each block of values at an even offset, as TIFF asks for.
        if (values.size() % 2)
            values += '\0';
    }
    // libtiff writes the pixels first and the directory last: they move by the directory.
    const quint32 shift = quint32(tableBytes + values.size());
    // The same byte-order mark and version, the directory now at byte 8, then its values, then the
    // pixels that had followed the header. The pixels must begin at byte 8 of the old file for the
    // common shift to hold.
    QByteArray moved = bytes.left(4) + QByteArray("\x08\0\0\0", 4) + table + values
        + bytes.mid(8, directory - 8);
    for (const quint16 tag : {quint16(TIFFTAG_STRIPOFFSETS), quint16(TIFFTAG_TILEOFFSETS)}) {
        const TagPlace place = FindTag(moved, tag);
        if (place.at < 0)
            continue;
        // The offsets still tell the old places, so each grows by what was put before the pixels:
        // a strip at 8 moves to 8 + shift. This comes last because the shift is known only once
        // the long values are gathered.
        for (qint64 k = 0; k < place.count; ++k)
            SetTagValue(moved, tag, int(k), TagValue(moved, tag, int(k)) + shift);
    }
    return moved;
}

// The message with which the reader refuses the bytes, or an empty string if it reads them.
// Exceptions other than FileError pass through and fail the test that called.
QString Refusal(const QByteArray &bytes)
{
    try {
        ReadPictureData(bytes, QStringLiteral("refused.tif"));
    } catch (const FileError &error) {
        return error.message();
    }
    return QString();
}

QString FirstDifference(const QImage &picture, int width, int height, int tolerance,
                        const std::function<QRgb(int, int)> &expected)
{
    // Compares what QImage::pixel gives, so indexed and Mono pictures are judged by their colours
    // and not by their indices. Each of the three channels may differ by the tolerance on its own
    // and alpha is left out. An empty string means that no pixel differs.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb got = picture.pixel(x, y), want = expected(x, y);
            if (std::abs(qRed(got) - qRed(want)) > tolerance
                || std::abs(qGreen(got) - qGreen(want)) > tolerance
                || std::abs(qBlue(got) - qBlue(want)) > tolerance) {
                return QStringLiteral("pixel (%1, %2): %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(got & RGB_MASK, 6, 16, QLatin1Char('0'))
                    .arg(want & RGB_MASK, 6, 16, QLatin1Char('0'));
            }
        }
    }
    return QString();
}

// The loads of a test with a set number of threads, the machine's again on every way out.
struct ThreadsSet
{
    // A count of 0 gives the choice back to the machine. Since the destructor does it, a load that
    // throws does not leave later tests on a changed number of threads; copying is barred so that
    // this happens once.
    explicit ThreadsSet(int count) { SetThreadCount(count); }
    ~ThreadsSet() { SetThreadCount(0); }
    ThreadsSet(const ThreadsSet &) = delete;
    ThreadsSet &operator=(const ThreadsSet &) = delete;
};

QImage ReadWithThreads(const QString &path, int threads)
{
    // Lives until the picture has been read, so that the whole load runs with this number of
    // threads.
    const ThreadsSet set(threads);
    return ReadPictureFile(path);
}

} // namespace

class TestReadTiff : public QObject
{
    Q_OBJECT

private:
    // Removed with its files when the test object goes. Tests use names again from one table row
    // to the next, each writing its file anew.
    QTemporaryDir m_dir;

    QString Path(const QString &name) const { return m_dir.filePath(name); }

    QString Written(const QString &name, const QList<Case> &pages)
    {
        const QString path = Path(name);
        // A file that cannot be written ends the run at once, so a fault of the test's own set-up
        // is not taken for a fault of the reader.
        if (!WriteTiff(path, pages))
            qFatal("cannot write %s", qPrintable(name));
        return path;
    }

private Q_SLOTS:
    void readsLayers_data()
    {
        QTest::addColumn<Case>("page");
        QTest::addColumn<int>("tolerance");
        // The tolerance is 0 unless given, so pixels must match exactly. Only the JPEG rows give
        // one, since that coding is lossy.
        const auto add = [](const char *name, const Case &c, int tolerance = 0) {
            QTest::newRow(name) << c << tolerance;
        };
        const int white = PHOTOMETRIC_MINISWHITE, black = PHOTOMETRIC_MINISBLACK;
        const int palette = PHOTOMETRIC_PALETTE; // RGB by default
        const int ycbcr = PHOTOMETRIC_YCBCR;
        const int lzw = COMPRESSION_LZW, deflate = COMPRESSION_ADOBE_DEFLATE;
        const int packBits = COMPRESSION_PACKBITS, jpeg = COMPRESSION_JPEG;
        const int g3 = COMPRESSION_CCITTFAX3, g4 = COMPRESSION_CCITTFAX4;
        const int floats = SAMPLEFORMAT_IEEEFP;
        const int associated = EXTRASAMPLE_ASSOCALPHA, unspecified = EXTRASAMPLE_UNSPECIFIED;
        const int differences = PREDICTOR_HORIZONTAL;
        add("1-bit min-is-black", {.photometric = black, .bits = 1});
        add("1-bit min-is-white G4", {.photometric = white, .bits = 1, .compression = g4});
        add("1-bit min-is-white G3", {.photometric = white, .bits = 1, .compression = g3});
        add("1-bit PackBits tiled",
            {.photometric = black, .bits = 1, .compression = packBits, .tiled = true});
        add("1-bit with associated alpha",
            {.photometric = black, .bits = 1, .extras = 1, .extraType = associated});
        add("2-bit grey", {.photometric = black, .bits = 2});
        add("4-bit min-is-white LZW", {.photometric = white, .bits = 4, .compression = lzw});
        add("8-bit grey LZW with differences",
            {.photometric = black, .compression = lzw, .predictor = differences});
        add("8-bit min-is-white Deflate tiled",
            {.photometric = white, .compression = deflate, .tiled = true});
        add("8-bit grey Deflate with differences",
            {.photometric = black, .compression = deflate, .predictor = differences});
        // 16 rows a strip are whole JPEG blocks; the 19 rows then make strips of 16 and 3, as the
        // last one may be short.
        add("8-bit grey JPEG", {.photometric = black, .compression = jpeg, .rowsPerStrip = 16}, 4);
        add("12-bit grey LZW", {.photometric = black, .bits = 12, .compression = lzw});
        add("16-bit grey Deflate with differences, big-endian",
            {.photometric = black,
             .bits = 16,
             .compression = deflate,
             .predictor = differences,
             .bigEndian = true});
        add("16-bit min-is-white", {.photometric = white, .bits = 16});
        add("float grey Deflate with differences",
            {.photometric = black,
             .bits = 32,
             .format = floats,
             .compression = deflate,
             .predictor = PREDICTOR_FLOATINGPOINT});
        add("half-float grey", {.photometric = black, .bits = 16, .format = floats});
        add("double grey LZW, big-endian",
            {.photometric = black,
             .bits = 64,
             .format = floats,
             .compression = lzw,
             .bigEndian = true});
        add("8-bit grey with unassociated alpha",
            {.photometric = black, .extras = 1, .compression = lzw});
        add("8-bit grey with associated alpha",
            {.photometric = black, .extras = 1, .extraType = associated, .compression = lzw});
        // Stored apart, a colour and its alpha lie in different strips, which the reader has to
        // bring together before it can undo the alpha.
        add("16-bit grey with associated alpha, planar",
            {.photometric = black,
             .bits = 16,
             .extras = 1,
             .extraType = associated,
             .compression = deflate,
             .planar = true});
        add("float grey with associated alpha",
            {.photometric = black,
             .bits = 32,
             .format = floats,
             .extras = 1,
             .extraType = associated});
        add("RGB 8-bit", {});
        add("RGB 8-bit LZW planar", {.compression = lzw, .planar = true});
        add("RGBA 8-bit Deflate with differences, tiled",
            {.extras = 1, .compression = deflate, .predictor = differences, .tiled = true});
        add("RGB 8-bit Deflate with differences, planar",
            {.compression = deflate, .predictor = differences, .planar = true});
        add("RGB 8-bit planar tiled", {.planar = true, .tiled = true});
        add("RGB 8-bit JPEG", {.compression = jpeg, .rowsPerStrip = 16}, 6);
        add("YCbCr JPEG", {.photometric = ycbcr, .compression = jpeg, .rowsPerStrip = 16}, 8);
        add("YCbCr JPEG tiled", {.photometric = ycbcr, .compression = jpeg, .tiled = true}, 8);
        add("RGB 16-bit LZW with differences, big-endian",
            {.bits = 16, .compression = lzw, .predictor = differences, .bigEndian = true});
        add("RGB 16-bit Deflate planar tiled",
            {.bits = 16, .compression = deflate, .planar = true, .tiled = true});
        add("RGB float planar", {.bits = 32, .format = floats, .planar = true});
        add("RGB half-float tiled", {.bits = 16, .format = floats, .tiled = true});
        add("RGB 4-bit", {.bits = 4});
        add("RGB 5-bit LZW", {.bits = 5, .compression = lzw});
        add("RGB 1-bit", {.bits = 1});
        add("RGBA 8-bit unassociated", {.extras = 1, .compression = lzw});
        add("RGBA 8-bit associated", {.extras = 1, .extraType = associated});
        add("RGBA 8-bit associated, tiled planar",
            {.extras = 1,
             .extraType = associated,
             .compression = lzw,
             .planar = true,
             .tiled = true});
        add("RGBA 16-bit associated planar",
            {.bits = 16,
             .extras = 1,
             .extraType = associated,
             .compression = deflate,
             .planar = true});
        add("RGBA float associated",
            {.bits = 32,
             .format = floats,
             .extras = 1,
             .extraType = associated,
             .compression = lzw});
        add("RGB 8-bit, associated alpha and an unspecified sample",
            {.extras = 2, .extraType = associated, .compression = packBits});
        add("RGB 8-bit, an unspecified extra sample, planar",
            {.extras = 1, .extraType = unspecified, .planar = true});
        add("palette 1-bit", {.photometric = palette, .bits = 1});
        add("palette 2-bit", {.photometric = palette, .bits = 2});
        add("palette 4-bit PackBits", {.photometric = palette, .bits = 4, .compression = packBits});
        add("palette 8-bit LZW tiled", {.photometric = palette, .compression = lzw, .tiled = true});
        // Indices of 16 bits do not fit the 256 entries of an indexed picture, so this page must
        // come out as RGB.
        add("palette 16-bit", {.photometric = palette, .bits = 16, .compression = deflate});
        add("palette 8-bit, colour map of 8-bit values",
            {.photometric = palette, .compression = lzw, .eightBitMap = true});
        add("palette 4-bit, colour map of 8-bit values",
            {.photometric = palette, .bits = 4, .eightBitMap = true});
        add("8-bit grey Deflate, the last strip coded whole",
            {.photometric = black, .compression = deflate, .wholeLastStrip = true});
        // Large enough to be shared between threads.
        add("RGB 8-bit 16 x 16 tiles, on all cores",
            {.tiled = true, .width = 1501, .height = 1203});
        // 8001 points end one bit into a byte, and 5003 rows make 79 strips, the last of 11 rows.
        add("1-bit G4 strips, on all cores",
            {.photometric = white,
             .bits = 1,
             .compression = g4,
             .width = 8001,
             .height = 5003,
             .rowsPerStrip = 64});
        // Rows as wide as the picture's rows: libtiff decodes into the picture.
        add("1-bit strips decoded in place", {.photometric = black, .bits = 1, .width = 96});
        // 1200 RGB points take 3600 bytes and the 96 points above 12. Both are multiples of 4, the
        // boundary to which QImage fills up its rows, so a row in the strip is as long as a row in
        // the picture.
        add("RGB 8-bit LZW strips decoded in place, on all cores",
            {.compression = lzw, .width = 1200, .height = 1203, .rowsPerStrip = 16});
        // Single strips (of each plane) larger than a strip buffer: read row by row, through a
        // handle a plane.
        add("RGB 16-bit planar single strips, row by row",
            {.bits = 16, .planar = true, .width = 1601, .height = 1203, .rowsPerStrip = 1203});
        add("YCbCr JPEG single strip, row by row",
            {.photometric = ycbcr,
             .compression = jpeg,
             .width = 2001,
             .height = 1501,
             .rowsPerStrip = 1501},
            8);
        // Strips of 1501 and 1500 rows, so the second is the shorter one.
        add("RGB 8-bit LZW in two large strips, row by row on all cores",
            {.compression = lzw, .width = 2001, .height = 3001, .rowsPerStrip = 1501});
        add("grey 8-bit Deflate single strip, row by row",
            {.photometric = black,
             .compression = deflate,
             .width = 3001,
             .height = 3003,
             .rowsPerStrip = 3003});
        add("RGB 8-bit Deflate planar single strips, row by row",
            {.compression = deflate,
             .planar = true,
             .width = 3001,
             .height = 3003,
             .rowsPerStrip = 3003});
        add("grey 8-bit LZW single strip, row by row",
            {.photometric = black,
             .compression = lzw,
             .width = 3001,
             .height = 3003,
             .rowsPerStrip = 3003});
    }

    void readsLayers()
    {
        QFETCH(Case, page);
        QFETCH(int, tolerance);
        const QString path = Written(QStringLiteral("layer.tif"), {page});
        const Progress progress;
        const QImage picture = ReadPictureFile(path, progress);
        // A finished load must have reported itself whole, also when rows are skipped over or
        // decoded in place.
        QCOMPARE(progress.Permille(), 1000);
        QCOMPARE(picture.size(), QSize(page.width, page.height));
        QCOMPARE(picture.format(), ExpectedFormat(page));
        const QString difference
            = FirstDifference(picture, page.width, page.height, tolerance,
                              [&page](int x, int y) { return Expected(page, x, y); });
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // Every file of the table read on one thread and on four gives the same bytes, padding
    // included: strips and tiles shared out differently make the same picture.
    void sameOnOneAndFourThreads_data() { readsLayers_data(); }

    void sameOnOneAndFourThreads()
    {
        QFETCH(Case, page);
        const QString path = Written(QStringLiteral("threads.tif"), {page});
        // Kept to show, after both loads, that ThreadsSet has given the number of threads back.
        const int machine = ThreadCount();
        const QImage one = ReadWithThreads(path, 1);
        const QImage four = ReadWithThreads(path, 4);
        QCOMPARE(ThreadCount(), machine);
        QCOMPARE(four.format(), one.format());
        QCOMPARE(four.size(), one.size());
        QCOMPARE(four.sizeInBytes(), one.sizeInBytes());
        // Compares memory and not pixels, because comparing two QImages leaves out the padding at
        // the ends of rows. The equal sizes checked just before keep the comparison inside both
        // pictures.
        QVERIFY(std::memcmp(one.constBits(), four.constBits(), size_t(one.sizeInBytes())) == 0);
    }

    // Rows of decoded bytes through the row function the converter chose for its page.
    void convertsRows_data()
    {
        using picture::tiff::Page;
        QTest::addColumn<Page>("page");
        QTest::addColumn<QList<QByteArray>>("planes");
        QTest::addColumn<int>("x0");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("expected"); // the row's first bytes
        // Four samples with three colours: the fourth, 63 in both pixels of the row below, must
        // not appear in the result.
        Page rgba {.width = 2, .samples = 4, .colours = 3, .format = QImage::Format_RGB888};
        QTest::newRow("RGB with an extra sample left out")
            << rgba << QList<QByteArray> {QByteArray("\x0A\x14\x1E\x63\x28\x32\x3C\x63", 8)} << 0
            << 2 << QByteArray("\x0A\x14\x1E\x28\x32\x3C", 6);
        Page associated = rgba;
        associated.associated = true;
        // round(50 x 255 / 200) = 64, round(100 x 255 / 200) = 128; alpha 0 reads white.
        QTest::newRow("RGB with associated alpha")
            << associated << QList<QByteArray> {QByteArray("\x32\x64\x00\xC8\x05\x06\x07\x00", 8)}
            << 0 << 2 << QByteArray("\x40\x80\x00\xFF\xFF\xFF", 6);
        const Page grey16 {
            .width = 3, .bits = 16, .minIsWhite = true, .format = QImage::Format_Grayscale8};
        // In the byte order of this machine, as decoded rows are. Inverted and scaled they give
        // 255, 0 and 255 - 100 = 155, the 9B expected.
        const quint16 samples16[3] = {0, 65535, 25700}; // 25700 = 100 x 257
        QTest::newRow("16-bit min-is-white grey")
            << grey16
            << QList<QByteArray> {QByteArray(reinterpret_cast<const char *>(samples16), 6)} << 0
            << 3 << QByteArray("\xFF\x00\x9B", 3);
        const Page grey4 {.width = 4, .bits = 4, .format = QImage::Format_Grayscale8};
        // The half-bytes are 0, 15, 8 and 0, and v x 255 / 15 makes them 0, 255, 136 and 0. The
        // higher half of a byte is the point on the left.
        QTest::newRow("4-bit grey") << grey4 << QList<QByteArray> {QByteArray("\x0F\x80", 2)} << 0
                                    << 4 << QByteArray("\x00\xFF\x88\x00", 4);
        // With `separate` the four bytes of an RGBA8888 pixel carry the four inks and no colour
        // conversion takes place. Each ink comes from a row of its own and they are interleaved
        // point by point.
        Page cmyk {.width = 2,
                   .samples = 4,
                   .colours = 4,
                   .separate = true,
                   .format = QImage::Format_RGBA8888};
        QTest::newRow("CMYK plates stored apart")
            << cmyk
            << QList<QByteArray> {QByteArray("\x01\x05", 2), QByteArray("\x02\x06", 2),
                                  QByteArray("\x03\x07", 2), QByteArray("\x04\x08", 2)}
            << 0 << 2 << QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
        // 1-bit pieces: tiles of 16 points start at whole bytes, tiles of 12 do not.
        Page mono16 {
            .width = 32, .bits = 1, .tiled = true, .unitWidth = 16, .format = QImage::Format_Mono};
        // Point 16 is the start of byte 2, so the tile's two bytes appear there unchanged and the
        // bytes before stay 0.
        QTest::newRow("1-bit tile at a whole byte")
            << mono16 << QList<QByteArray> {QByteArray("\xB0\xF1", 2)} << 16 << 16
            << QByteArray("\x00\x00\xB0\xF1", 4);
        Page mono12 = mono16;
        mono12.width = 24;
        mono12.unitWidth = 12;
        // Point 12 is the middle of byte 1. The twelve bits B0F move by half a byte: B goes to the
        // lower half of byte 1 and 0F fills byte 2, while the points before the tile keep their
        // value.
        QTest::newRow("1-bit tile amid a byte")
            << mono12 << QList<QByteArray> {QByteArray("\xB0\xF0", 2)} << 12 << 12
            << QByteArray("\x00\x0B\x0F", 3);
    }

    void convertsRows()
    {
        using picture::tiff::Page;
        QFETCH(Page, page);
        QFETCH(QList<QByteArray>, planes);
        QFETCH(int, x0);
        QFETCH(int, count);
        QFETCH(QByteArray, expected);
        QImage picture(int(page.width), 1, page.format);
        // A new QImage holds whatever was in memory. The expected rows include bytes in front of
        // the piece, which must read 0.
        picture.fill(0);
        QList<QImage> noSpots;
        const picture::tiff::Converter converter(page, picture, noSpots);
        std::vector<const uchar *> rows;
        for (const QByteArray &plane : planes)
            rows.push_back(reinterpret_cast<const uchar *>(plane.constData()));
        // One pointer for each plane, in the order of the samples; a page whose samples are stored
        // together has just one.
        converter.Row(rows.data(), 0, x0, count);
        // Only as many bytes as the row expects are compared, so padding is left out. Hex text
        // makes a failure readable.
        QCOMPARE(
            QByteArray(reinterpret_cast<const char *>(picture.constScanLine(0)), expected.size())
                .toHex(' '),
            expected.toHex(' '));
    }

    // YCbCr outside JPEG goes through libtiff's RGBA interface, chroma shared by 2 x 2 pixels.
    void readsSubsampledYCbCr_data()
    {
        QTest::addColumn<bool>("tiled");
        QTest::addColumn<int>("compression");
        QTest::newRow("strips") << false << int(COMPRESSION_NONE);
        QTest::newRow("tiles, LZW") << true << int(COMPRESSION_LZW);
    }

    void readsSubsampledYCbCr()
    {
        QFETCH(bool, tiled);
        QFETCH(int, compression);
        const Case page {
            .photometric = PHOTOMETRIC_YCBCR, .compression = compression, .tiled = tiled};
        const QImage picture = ReadPictureFile(Written(QStringLiteral("ycbcr.tif"), {page}));
        QCOMPARE(picture.size(), QSize(page.width, page.height));
        QCOMPARE(picture.format(), QImage::Format_RGB888);
        const QString difference
            = FirstDifference(picture, page.width, page.height, 2, ExpectedYCbCr);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // Alpha never changes a colour: white of alpha 0 stays white, and a colour of alpha 3
    // stays itself; the coverage counts them as the colours they are.
    void unassociatedAlphaIsIgnored()
    {
        const QString path = Path(QStringLiteral("unassociated.tif"));
        TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
        QVERIFY(tiff);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 3);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        // Three pixels: white with alpha 0, a colour with alpha 3 and black with alpha 0. Had
        // alpha been applied, the first and last would look alike.
        uint8_t row[] = {255, 255, 255, 0, 100, 150, 200, 3, 0, 0, 0, 0};
        QVERIFY(TIFFWriteScanline(tiff, row, 0, 0) >= 0);
        TIFFClose(tiff);
        const QImage picture = ReadPictureFile(path);
        QCOMPARE(picture.pixel(0, 0) & RGB_MASK, White & RGB_MASK);
        QCOMPARE(picture.pixel(1, 0) & RGB_MASK, qRgb(100, 150, 200) & RGB_MASK);
        QCOMPARE(picture.pixel(2, 0) & RGB_MASK, qRgb(0, 0, 0) & RGB_MASK);
        // Two of the three points are not white, whatever their alpha.
        QCOMPARE(MeasureCoverage(Channel::Background, picture), 2.0 / 3);
        // K is 255 less the largest of R, G and B.
        QCOMPARE(MeasureCoverage(Channel::Black, picture), (1.0 + 55.0 / 255) / 3);
    }

    // Premultiplied colours are undone; a point of alpha 0 is white, and the scan counts it so.
    void associatedAlphaIsUndone()
    {
        const QString path = Path(QStringLiteral("associated.tif"));
        TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
        QVERIFY(tiff);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 3);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 2);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        const uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        // Pairs of grey and alpha: a clear point, full black, and 50 under an alpha of 128, which
        // is 99.6 and so 100 once undone.
        uint8_t row[] = {0, 0, 0, 255, 50, 128};
        QVERIFY(TIFFWriteScanline(tiff, row, 0, 0) >= 0);
        TIFFClose(tiff);
        const QImage picture = ReadPictureFile(path);
        QCOMPARE(picture.pixel(0, 0) & RGB_MASK, White & RGB_MASK);
        QCOMPARE(picture.pixel(1, 0) & RGB_MASK, qRgb(0, 0, 0) & RGB_MASK);
        const int grey = Scale(std::floor(50.0 * 255 / 128 + 0.5), 255); // 100
        QCOMPARE(picture.pixel(2, 0) & RGB_MASK, qRgb(grey, grey, grey) & RGB_MASK);
        QCOMPARE(MeasureCoverage(Channel::Background, picture), 2.0 / 3);
        QCOMPARE(MeasureCoverage(Channel::Black, picture),
                 (1.0 + (255 - grey) / 255.0) / 3);
    }

    // A last JPEG strip coded taller than the picture's rows it holds, as some writers code it:
    // libtiff decodes the rows that the picture has, and says so in a warning that does not
    // refuse the file. (Any other strip taller than its rows is refused, in refusesFiles.)
    void jpegStripTallerThanItsRows()
    {
        const Case grey {.photometric = PHOTOMETRIC_MINISBLACK,
                         .compression = COMPRESSION_JPEG,
                         .width = 64,
                         .height = 64,
                         .rowsPerStrip = 64};
        const QByteArray tall = Contents(Written(QStringLiteral("tall.tif"), {grey}));
        QByteArray shorter = tall;
        // Only the directory changes, so the one strip still codes 64 rows for a picture of 56.
        // Being the only strip, it is also the last, the one place where this is accepted.
        SetTagValue(shorter, TIFFTAG_IMAGELENGTH, 0, 56);
        const QImage whole = ReadPictureData(tall, QStringLiteral("tall.tif"));
        const QImage picture = ReadPictureData(shorter, QStringLiteral("shorter.tif"));
        QCOMPARE(picture.size(), QSize(64, 56));
        // The rows kept must be the same to the last bit as those of the full picture, although
        // decoding stops early.
        QCOMPARE(picture, whole.copy(0, 0, 64, 56));
    }

    // A preview written as the first page is not the layer: the first full page is read.
    void reducedFirstPageIsSkipped()
    {
        const Case preview {
            .photometric = PHOTOMETRIC_MINISBLACK, .width = 9, .height = 5, .reduced = true};
        // Large enough for threads, each reading the second page through a handle of its own.
        const Case layer {.compression = COMPRESSION_LZW, .width = 1201, .height = 1203};
        const QImage picture
            = ReadPictureFile(Written(QStringLiteral("preview.tif"), {preview, layer}));
        QCOMPARE(picture.size(), QSize(layer.width, layer.height));
        const QString difference
            = FirstDifference(picture, layer.width, layer.height, 0,
                              [&layer](int x, int y) { return Expected(layer, x, y); });
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        // With reduced copies alone there is no layer to read, and a preview must not be taken in
        // its place.
        const QString previews = Written(QStringLiteral("previews.tif"), {preview, preview});
        QVERIFY_THROWS_EXCEPTION(FileError, ReadPictureFile(previews));
    }

    void refusesFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QString damaged = QStringLiteral("данные рисунка повреждены");
        const QString cutOff = QStringLiteral("файл обрезан");
        const Case strips {.photometric = PHOTOMETRIC_MINISBLACK};
        const QByteArray plain = Contents(Written(QStringLiteral("strips.tif"), {strips}));
        QByteArray bytes = plain;
        // The tags can be changed like this because the files here are little-endian and of one
        // page, which is what FindTag reads.
        SetTagValue(bytes, TIFFTAG_STRIPBYTECOUNTS, 2, 0);
        QTest::newRow("a strip of no bytes") << bytes << damaged;
        bytes = plain;
        SetTagValue(bytes, TIFFTAG_STRIPOFFSETS, 1, 0);
        QTest::newRow("a strip at offset 0") << bytes << damaged;
        Case single = strips;
        single.rowsPerStrip = single.height;
        bytes = Contents(Written(QStringLiteral("single.tif"), {single}));
        SetTagValue(bytes, TIFFTAG_STRIPBYTECOUNTS, 0, 0);
        QTest::newRow("the only strip of no bytes") << bytes << damaged;
        Case tiles = strips;
        tiles.tiled = true;
        bytes = Contents(Written(QStringLiteral("tiles.tif"), {tiles}));
        SetTagValue(bytes, TIFFTAG_TILEOFFSETS, 3, 0);
        QTest::newRow("a tile at offset 0") << bytes << damaged;

        // Uncompressed strips and tiles shorter than their rows: the directory changed after
        // the pixels were written.
        bytes = plain;
        // A strip of 4 rows holds 4 x 37 = 148 bytes, while rows of 40 points would need 160.
        SetTagValue(bytes, TIFFTAG_IMAGEWIDTH, 0, quint32(strips.width + 3));
        QTest::newRow("uncompressed, rows wider than the strips hold") << bytes << damaged;
        Case sevens = strips;
        sevens.rowsPerStrip = 7; // 19 rows: three strips of 7 rows or of 9
        bytes = Contents(Written(QStringLiteral("sevens.tif"), {sevens}));
        // Both 7 and 9 rows a strip make three strips, so the strip tables still have the right
        // length and the fault lies in the size alone: 259 bytes where 9 rows need 333.
        SetTagValue(bytes, TIFFTAG_ROWSPERSTRIP, 0, 9);
        QTest::newRow("uncompressed, more rows a strip than it holds") << bytes << damaged;
        bytes = Contents(Written(QStringLiteral("tiles.tif"), {tiles}));
        // A tile of 16 x 16 holds 256 bytes, and 16-bit samples would take 512.
        SetTagValue(bytes, TIFFTAG_BITSPERSAMPLE, 0, 16);
        QTest::newRow("uncompressed tiles, deeper samples than they hold") << bytes << damaged;

        // The fax codecs code one sample a point.
        for (const int compression : {COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4}) {
            const Case fax {
                .photometric = PHOTOMETRIC_MINISWHITE, .bits = 1, .compression = compression};
            const QByteArray faxBytes = Contents(Written(QStringLiteral("fax.tif"), {fax}));
            for (const int samples : {2, 3}) {
                bytes = faxBytes;
                // Set in the finished file, whose strips still code one sample a point.
                SetTagValue(bytes, TIFFTAG_SAMPLESPERPIXEL, 0, quint32(samples));
                QTest::addRow("G%d with %d samples a point",
                              compression == COMPRESSION_CCITTFAX3 ? 3 : 4, samples)
                    << bytes << damaged;
            }
        }

        // A Deflate stream whose last strip holds more rows than the picture: libtiff stops
        // inflating where the picture ends, zlib checks the stream to its end.
        const Case codedWhole {.photometric = PHOTOMETRIC_MINISBLACK,
                               .compression = COMPRESSION_ADOBE_DEFLATE,
                               .wholeLastStrip = true};
        const QByteArray deflate = Contents(Written(QStringLiteral("deflate.tif"), {codedWhole}));
        QTest::newRow("Deflate, the last strip coded whole") << deflate << QString();
        // The number of strips rounded up, less one: 19 rows by 4 make five strips, so this is
        // strip 4.
        const int lastStrip
            = (codedWhole.height + codedWhole.rowsPerStrip - 1) / codedWhole.rowsPerStrip - 1;
        const quint32 streamEnd = TagValue(deflate, TIFFTAG_STRIPOFFSETS, lastStrip)
            + TagValue(deflate, TIFFTAG_STRIPBYTECOUNTS, lastStrip);
        for (const int back : {1, 4}) {
            bytes = deflate;
            // A zlib stream ends in a check value of 4 bytes, so 4 and 1 bytes back are its first
            // and its last. The pixels themselves stay right, and just the check can tell that
            // something changed.
            bytes[streamEnd - back] = char(bytes[streamEnd - back] ^ 0x10);
            QTest::addRow("Deflate, check value changed %d bytes before the stream's end", back)
                << bytes << QStringLiteral("incorrect data check");
        }
        bytes = deflate;
        // Leaves out exactly the 4 bytes of the check value, so that the compressed rows are all
        // there but the stream has no proper end.
        SetTagValue(bytes, TIFFTAG_STRIPBYTECOUNTS, lastStrip,
                    TagValue(deflate, TIFFTAG_STRIPBYTECOUNTS, lastStrip) - 4);
        QTest::newRow("Deflate, the last strip without its check value") << bytes << damaged;

        // libjpeg reports lost data as a warning: the file is refused all the same.
        Case grey {.photometric = PHOTOMETRIC_MINISBLACK};
        grey.compression = COMPRESSION_JPEG;
        grey.width = grey.height = grey.rowsPerStrip = 64;
        const QByteArray jpeg = Contents(Written(QStringLiteral("jpeg.tif"), {grey}));
        bytes = jpeg;
        const quint32 length = TagValue(bytes, TIFFTAG_STRIPBYTECOUNTS, 0);
        // The data stays in the file and its strip is declared half as long, so the decoder runs
        // out of bytes while the file itself is not cut.
        SetTagValue(bytes, TIFFTAG_STRIPBYTECOUNTS, 0, length / 2);
        QTest::newRow("JPEG strip cut short") << bytes << QStringLiteral("JPEG");
        bytes = jpeg;
        const quint32 middle = TagValue(bytes, TIFFTAG_STRIPOFFSETS, 0) + length / 2;
        // FF D9 is the JPEG marker for the end of an image. The decoder meets it halfway and would
        // have to make up the remaining rows.
        bytes[middle] = char(0xFF);
        bytes[middle + 1] = char(0xD9);
        QTest::newRow("JPEG strip with a marker amid its data") << bytes << QStringLiteral("JPEG");
        // Two strips of 32 rows, declared of 24: the first is not the last strip.
        grey.rowsPerStrip = 32;
        bytes = Contents(Written(QStringLiteral("jpeg-strips.tif"), {grey}));
        // 48 rows by 24 are again two strips, so the tables still fit, but the first codes 32 rows
        // where 24 are declared.
        SetTagValue(bytes, TIFFTAG_ROWSPERSTRIP, 0, 24);
        SetTagValue(bytes, TIFFTAG_IMAGELENGTH, 0, 48);
        QTest::newRow("JPEG strip taller than its rows, not the last")
            << bytes << QStringLiteral("JPEG strip/tile size exceeds expected dimensions");

        const auto unsupported = [](const Case &c) {
            // The bytes are read back before the file is removed, as the table row keeps the
            // contents and not a path.
            const QString path = QDir::temp().filePath(QStringLiteral("inkcalc-unsupported.tif"));
            if (!WriteTiff(path, {c}))
                qFatal("cannot write a TIFF");
            const QByteArray written = Contents(path);
            QFile::remove(path);
            return written;
        };
        QTest::newRow("CIE L*a*b*")
            << unsupported({.photometric = PHOTOMETRIC_CIELAB})
            << QStringLiteral("цветовое пространство рисунка (CIE L*a*b*) не поддерживается");
        QTest::newRow("signed samples") << unsupported(
            {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .format = SAMPLEFORMAT_INT})
                                        << QStringLiteral("целые числа со знаком");

        // 65303 x 9 points of 15617 float samples each in a few bytes of Deflate: gigabytes
        // to decode for a picture of half a megabyte.
        QTest::newRow("thousands of samples a point") << QByteArray::fromBase64(
            "SUkqAHAAAAB4nO3NMRUCUQwEwBWAgTOAgdSXRcA3gIE1gIGrqOioEhvY2NhABz54NwYGAMZrex/v2nK8Ej"
            "iyqzLik2On9E0AHF/YtVG6MSII3Dhe7LpTEiMeBA5KT45fjHizq3ge5/GPxw9YPTmJAAsAAAEDAAEAAAA"
            "X/wAAAQEDAAEAAAAJAAAAAgEDAAEAAAAgAAAAAwEDAAEAAAAIAAAABgEDAAEAAAABAAAAEQEEAAEAAAAI"
            "AAAAFQEDAAEAAAABPQAAFgEDAAEAAAAoAAAAFwEEAAEAAABnAAAAHAEDAAEAAAABAAAAUwEDAAEAAAADA"
            "AAAAAAAAA==") << QStringLiteral("данные в нём во много раз больше самого рисунка");

        // Cut at several points: in the pixels, in the directory at the end, by one byte.
        const Case lzw {.compression = COMPRESSION_LZW};
        const QByteArray whole = Contents(Written(QStringLiteral("whole.tif"), {lzw}));
        for (const qint64 size : {qint64(8), whole.size() / 4, whole.size() / 2,
                                  whole.size() * 3 / 4, whole.size() - 40, whole.size() - 1}) {
            QTest::addRow("cut to %lld of %lld bytes", size, qint64(whole.size()))
                << whole.left(size) << cutOff;
        }
        const QByteArray first = DirectoryFirst(whole);
        // The uncut file must load. This shows that DirectoryFirst makes a sound file, so that the
        // refusals in the rows after it come from the cut.
        QTest::newRow("directory first, whole") << first << QString();
        for (const qint64 size : {first.size() / 2, first.size() - 1}) {
            QTest::addRow("directory first, cut to %lld of %lld bytes", size, qint64(first.size()))
                << first.left(size) << cutOff;
        }
    }

    void refusesFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString message = Refusal(bytes);
        if (reason.isEmpty()) { // the file as it is, before it is damaged
            QVERIFY2(message.isEmpty(), qPrintable(message));
            return;
        }
        // A refusal must name the file as well as give the reason.
        QVERIFY2(message.contains(QStringLiteral("refused.tif")), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
    }

    // Every byte of every Deflate strip or tile inverted in turn: the file is refused, or (a byte
    // that zlib reads no bit of) gives the same picture. libtiff alone stops inflating when a
    // strip is full, and a stream that a damaged byte makes longer gave a changed picture.
    void invertedDeflateBytesAreRefused_data()
    {
        QTest::addColumn<Case>("page");
        const int deflate = COMPRESSION_ADOBE_DEFLATE;
        QTest::newRow("RGB strips") << Case {.compression = deflate};
        QTest::newRow("RGB strips with differences")
            << Case {.compression = deflate, .predictor = PREDICTOR_HORIZONTAL};
        QTest::newRow("grey tiles")
            << Case {.photometric = PHOTOMETRIC_MINISBLACK, .compression = deflate, .tiled = true};
    }

    void invertedDeflateBytesAreRefused()
    {
        QFETCH(Case, page);
        const QByteArray bytes = Contents(Written(QStringLiteral("inverted.tif"), {page}));
        const QImage picture = ReadPictureData(bytes, QStringLiteral("inverted.tif"));
        const quint16 offsets = page.tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
        const quint16 counts = page.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
        const TagPlace place = FindTag(bytes, offsets);
        // More than one piece, so that damage is tried in pieces before the last as well as in the
        // last.
        QVERIFY(place.count > 1);
        int refused = 0;
        for (int k = 0; k < place.count; ++k) {
            const quint32 start = TagValue(bytes, offsets, k);
            const quint32 end = start + TagValue(bytes, counts, k);
            for (quint32 at = start; at < end; ++at) {
                QByteArray damaged = bytes;
                // Each turn starts from a fresh copy with a single byte changed, all its eight
                // bits at once.
                damaged[at] = char(~damaged[at]);
                const QString message = Refusal(damaged);
                if (!message.isEmpty()) {
                    ++refused;
                    continue;
                }
                if (ReadPictureData(damaged, QStringLiteral("inverted.tif")) != picture)
                    QFAIL(qPrintable(QStringLiteral("byte %1 of piece %2 inverted: a changed "
                                                    "picture")
                                         .arg(at - start)
                                         .arg(k)));
            }
        }
        // Guards against a test that passes for nothing: if no damage at all were refused, the
        // loops above could have missed the compressed data.
        QVERIFY(refused > 0);
    }

    // libtiff's own limit, the memory a picture may take, stops a tag larger than that: the
    // file is refused for want of memory, not as damaged, and loads with memory enough.
    void libraryLimitIsLackOfMemory()
    {
        const QString path = Path(QStringLiteral("profile.tif"));
        TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
        QVERIFY(tiff);
        const QByteArray profile(300 * 1000, 'p');
        Case page;
        page.photometric = PHOTOMETRIC_MINISBLACK;
        // Set before WritePage, which closes the directory at its end; a tag set later would
        // belong to the next page.
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, quint32(profile.size()), profile.constData());
        const bool written = WritePage(tiff, page);
        TIFFClose(tiff);
        QVERIFY(written);
        // The pixels take 37 x 19 = 703 bytes, well inside this budget, so the profile of 300000
        // bytes is what goes beyond it.
        SetPictureMemoryBudget(100 * 1000);
        QString refusal;
        try {
            ReadPictureFile(path);
        } catch (const FileError &error) {
            refusal = error.message();
        }
        // Set back before the checks, because a failed QVERIFY2 leaves the function at once and
        // later tests would run with the small budget.
        SetPictureMemoryBudget(0);
        QVERIFY2(refusal.contains(QStringLiteral("не хватает памяти: ему нужно 1 МБ")),
                 qPrintable(refusal));
        // The same file loads now, which shows that the refusal came from the limit and not from
        // the profile.
        QCOMPARE(ReadPictureFile(path).size(), QSize(page.width, page.height));
    }

    // The file cut while its strips are read, and a stop asked for halfway.
    void cutWhileLoadingIsRefused()
    {
        const Case page {
            .compression = COMPRESSION_LZW, .width = 1500, .height = 1500, .rowsPerStrip = 8};
        const QString path = Written(QStringLiteral("cut.tif"), {page});
        const qint64 size = QFileInfo(path).size();
        // Progress may be reported from several threads. The exchange lets exactly one call cut
        // the file, and the value is checked at the end to show that the cut took place.
        std::atomic<bool> cut {false};
        const Progress progress([&](qint64, qint64) {
            if (!cut.exchange(true))
                QFile::resize(path, size / 2);
        });
        try {
            ReadPictureFile(path, progress);
            QFAIL("the cut file was read");
        } catch (const FileError &error) {
            // Either message will do: it depends on the moment of the cut whether the reader meets
            // missing bytes or a file of another size.
            QVERIFY2(error.message().contains(QStringLiteral("обрезан"))
                         || error.message().contains(QStringLiteral("изменился")),
                     qPrintable(error.message()));
        }
        QVERIFY(cut);
    }

    void stopEndsTheLoad()
    {
        const Case page {.photometric = PHOTOMETRIC_MINISBLACK,
                         .compression = COMPRESSION_LZW,
                         .width = 3000,
                         .height = 2000,
                         .rowsPerStrip = 2000}; // read row by row
        const QString path = Written(QStringLiteral("stopped.tif"), {page});
        // The callback uses the object it belongs to. That works because it is called during the
        // load, when `progress` has long been constructed.
        const Progress progress([&](qint64, qint64) {
            // The stop is asked for once more than a tenth is done, so the load is under way and
            // rows are being decoded.
            if (progress.Permille() > 100)
                progress.AskStop();
        });
        QVERIFY_THROWS_EXCEPTION(Stopped, ReadPictureFile(path, progress));
        // The load must have ended before its last row, not thrown after finishing the work.
        QVERIFY(progress.Permille() < 1000);
    }

    // Every byte of the picture, padding included, comes from the file or is zero.
    void sameFileGivesSamePicture_data()
    {
        QTest::addColumn<Case>("page");
        QTest::newRow("1-bit tiled")
            << Case {.photometric = PHOTOMETRIC_MINISWHITE, .bits = 1, .tiled = true};
        QTest::newRow("RGB 16-bit") << Case {.bits = 16};
        QTest::newRow("palette 4-bit") << Case {.photometric = PHOTOMETRIC_PALETTE, .bits = 4};
    }

    void sameFileGivesSamePicture()
    {
        QFETCH(Case, page);
        const QString path = Written(QStringLiteral("twice.tif"), {page});
        const QImage first = ReadPictureFile(path);
        const QImage second = ReadPictureFile(path);
        QCOMPARE(first, second);
        QCOMPARE(first.sizeInBytes(), second.sizeInBytes());
        // Goes beyond the comparison of pixels above: bytes at the ends of rows that were never
        // set could differ between two loads, and QImage's own comparison would not see them.
        QVERIFY(std::memcmp(first.constBits(), second.constBits(), size_t(first.sizeInBytes()))
                == 0);
    }

    // Prepress plates: a blank 1-bit G4 plate of 30000 x 30000 with one black point, and a
    // white 8-bit plate of 20000 x 20000 in a single LZW strip (read row by row, without a
    // second plate-sized buffer).
    void loadsPlates_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("compression");
        QTest::addColumn<int>("bits");
        QTest::newRow("1-bit G4 30000 x 30000") << 30000 << int(COMPRESSION_CCITTFAX4) << 1;
        QTest::newRow("8-bit LZW 20000 x 20000, one strip") << 20000 << int(COMPRESSION_LZW) << 8;
    }

    void loadsPlates()
    {
        QFETCH(int, side);
        QFETCH(int, compression);
        QFETCH(int, bits);
        const QString path = Path(QStringLiteral("plate.tif"));
        {
            TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
            QVERIFY(tiff);
            TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, side);
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, side);
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                         bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
            // The whole plate is one strip, which keeps the reader from working strip by strip.
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, side);
            const qint64 rowBytes = (qint64(side) * bits + 7) / 8;
            // White is a 0 bit where min is white and 255 where min is black.
            QByteArray blank(rowBytes, bits == 1 ? '\0' : '\xFF');
            QByteArray marked = blank;
            // Byte side / 16 lies in the left half or at the middle of the row. For 1 bit it is
            // byte 1875, whose highest bit is point 15000; for 8 bits it is byte 1250 and also
            // point 1250.
            marked[side / 16] = bits == 1 ? char(0x80) : '\0'; // a black point
            bool written = true;
            // One row in memory is enough to write the plate, used again for each line but the
            // middle one.
            for (int y = 0; y < side && written; ++y) {
                written = TIFFWriteScanline(tiff, (y == side / 2 ? marked : blank).data(),
                                            uint32_t(y), 0)
                    >= 0;
            }
            TIFFClose(tiff);
            QVERIFY(written);
        }
        // The few megabytes of the file stand for a picture of 112.5 million bytes at 1 bit and
        // 400 million at 8, so the reader must allow a large ratio where the picture itself is
        // large.
        QVERIFY(QFileInfo(path).size() < 4 * 1024 * 1024);
        const QImage picture = ReadPictureFile(path);
        QFile::remove(path);
        QCOMPARE(picture.size(), QSize(side, side));
        QCOMPARE(picture.format(), bits == 1 ? QImage::Format_Mono : QImage::Format_Grayscale8);
        // Turns the byte marked above into its point: 1875 x 8 / 1 = 15000 and 1250 x 8 / 8 =
        // 1250.
        const int markX = side / 16 * 8 / bits;
        // A sample of rows keeps the test short. Steps of 997 pass by the marked row, 15000 or
        // 10000, so white is right at markX in each row checked here.
        for (int y = 0; y < side; y += 997) {
            for (const int x : {0, markX, side - 1})
                QCOMPARE(picture.pixel(x, y) & RGB_MASK, White & RGB_MASK);
        }
        QCOMPARE(picture.pixel(markX, side / 2) & RGB_MASK, qRgb(0, 0, 0) & RGB_MASK);
        // The neighbour must be white, so the mark is one point wide and has not spread over its
        // byte.
        QCOMPARE(picture.pixel(markX + 1, side / 2) & RGB_MASK, White & RGB_MASK);
    }
};

// Runs without a GUI application, so no display is needed; QImage works without one.
QTEST_GUILESS_MAIN(TestReadTiff)
#include "tst_calc_readtiff.moc"
