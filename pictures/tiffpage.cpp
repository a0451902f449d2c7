// A TIFF page's tags read into what the reader needs of them.

#include "tiffpage.h"

#include "failure.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace picture::tiff {

namespace {

// Gives just the reason; Describe throws it from the default branch of its photometric switch. A
// value with no case here is shown as its number, so the message still tells which one the file
// holds.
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

// The names of the inks in the order of their samples, as many as the file gives.
QStringList InkNames(TIFF *tif)
{
    const char *names = nullptr;
    // Both tags must be present, or the list is empty and the callers fall back on numbered names.
    // `names` points into memory that libtiff owns, so it is not freed here; fromUtf8 copies each
    // name out.
    uint16_t count = 0;
    // libtiff holds as many inks as the names it found in the tag, each ended by a NUL.
    if (!TIFFGetField(tif, TIFFTAG_INKNAMES, &names) || !names
        || !TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &count))
        return {};
    QStringList list;
    for (int i = 0; i < count; ++i) {
        // For "Cyan", NUL, "Gold", NUL the first length is 4, and stepping 5 bytes lands on the G.
        // `count` alone ends the walk: stepping once more than there are names would read past the
        // tag.
        const size_t length = std::strlen(names);
        list << QString::fromUtf8(names, qsizetype(length));
        names += length + 1;
    }
    return list;
}

// Inks named Cyan, Magenta, Yellow and Black in that order, whatever their case.
bool IsProcessSet(const QStringList &names)
{
    static const QStringList process {QStringLiteral("Cyan"), QStringLiteral("Magenta"),
                                      QStringLiteral("Yellow"), QStringLiteral("Black")};
    // The size is compared first because std::equal, given just the start of `process`, reads as
    // many of its elements as `names` has: a fifth name would run past the end.
    return names.size() == 4
        && std::equal(names.begin(), names.end(), process.begin(),
                      [](const QString &a, const QString &b) {
                          return a.compare(b, Qt::CaseInsensitive) == 0;
                      });
}

// Describe uses this to refuse fax data with more than one sample a point.
bool IsFax(int compression)
{
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW
        || compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

} // namespace

QString NotSupported(const QString &what)
{
    return QStringLiteral("этот вид рисунка TIFF не поддерживается: %1").arg(what);
}

// Walks the chain of directories and leaves the handle on the one it returns, which is where
// Describe then reads its tags. Counting starts at 0 without seeking, so the handle must still be
// on the file's first directory. A file with nothing but reduced copies is refused.
tdir_t FirstFullPage(const Handle &tiff)
{
    // Bounds the walk, so that a very long chain of reduced copies cannot hold the reader.
    constexpr int MaxPages = 4096;
    for (tdir_t directory = 0; directory < MaxPages; ++directory) {
        // Set anew for each directory: a page without the tag keeps 0 and counts as full size.
        uint32_t subfileType = 0;
        TIFFGetField(tiff.get(), TIFFTAG_SUBFILETYPE, &subfileType);
        tiff.Check();
        // The value is a set of bits, so one bit is tested: 2 (a page of several) is taken, 3 (a
        // reduced copy of such a page) is skipped.
        if (!(subfileType & FILETYPE_REDUCEDIMAGE))
            return directory;
        // The result is 0 both at the end of the chain and on an error. Check comes before `more`
        // is looked at, so that a damaged directory is refused for its own reason and not taken
        // for the end.
        const int more = TIFFReadDirectory(tiff.get());
        tiff.Check();
        if (!more)
            break;
    }
    throw Refusal(QStringLiteral("в файле TIFF нет рисунка в полном размере, только его "
                                 "уменьшенные копии"));
}

// Sets up the codec of the current directory for the page that Describe returned; call it before
// the first strip or tile is decoded. A setting that libtiff does not accept refuses the file.
void Prepare(Handle &tiff, const Page &page)
{
    // libjpeg then turns YCbCr into RGB and brings subsampled colour to full size, so that strips
    // and tiles come out as plain three-sample points.
    if (page.jpegToRgb)
        tiff.Check(TIFFSetField(tiff.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1);
    // Through libdeflate, libtiff takes a Deflate stream that overruns its strip as complete
    // even where it stopped short of filling the strip; through zlib, a strip not filled is
    // an error.
    if (page.compression == COMPRESSION_ADOBE_DEFLATE || page.compression == COMPRESSION_DEFLATE)
        tiff.Check(TIFFSetField(tiff.get(), TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB) == 1);
    // Comes last, once the directory is read and the codec set: from here on warnings that were
    // let pass before refuse the file.
    tiff.StartDecoding();
}

// Tells whether a successful decode can be relied on to have written the whole buffer. The codecs
// are listed one by one and any other gives false, so a codec must be known to fill its buffer
// before it is added.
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

// Reads the tags of the directory the handle is on; `directory` is recorded, not sought, so the
// two must agree. The colour model comes first, since the checks of sample format, the refused
// combinations and the picture format all depend on it. What comes back is a page with sound sizes
// and a supported layout; anything else throws a Refusal.
Page Describe(const Handle &tiff, tdir_t directory)
{
    TIFF *const tif = tiff.get();
    Page page;
    page.directory = directory;
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
    uint32_t depth = 1;
    // Width and height have no default: a missing one stays 0 and is refused as damaged further
    // down. The tags read through TIFFGetFieldDefaulted take the standard's value when the file
    // leaves them out.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEDEPTH, &depth);
    // Asked without a default, because the meaning of the samples cannot be assumed: a file that
    // does not state it is refused.
    const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
    uint16_t extraCount = 0;
    uint16_t *extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    tiff.Check();
    if (!hasPhotometric)
        throw Refusal(DamagedReason());
    page.width = width;
    page.height = height;
    page.bits = bits;
    page.samples = samples;
    page.tiled = TIFFIsTiled(tif) != 0;
    page.compression = compression;

    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        // Grey and palette pages leave `colours` at the value Page starts with; the choice of
        // format at the end compares it with 1.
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
        // Interleaved JPEG is converted by the codec itself, as Prepare asks of it. Other YCbCr
        // goes through libtiff's RGBA interface, which has conditions of its own, checked below.
        if (compression == COMPRESSION_JPEG && planar == PLANARCONFIG_CONTIG)
            page.jpegToRgb = true;
        else
            page.throughRgba = true;
        break;
    case PHOTOMETRIC_SEPARATED: {
        // Inks kept as they are: cyan, magenta, yellow and black as the four process plates,
        // any other ink as a plate of its own.
        uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
        const QStringList names = InkNames(tif);
        // QStringList::value gives an empty string beyond the end of the list, so a file with
        // fewer names than inks, or a blank name, gets the `unnamed` text.
        const auto named = [&names](int sample, const QString &unnamed) {
            const QString name = names.value(sample).trimmed();
            return name.isEmpty() ? unnamed : name;
        };
        page.separated = true;
        // Only the samples that ExtraSamples names are extra: libtiff's default counts any
        // beyond four as extra.
        uint16_t statedExtras = 0;
        uint16_t *statedTypes = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &statedExtras, &statedTypes) || !statedTypes)
            statedExtras = 0;
        if (inkSet == INKSET_MULTIINK) {
            // Samples beyond the inks are the extra ones (alpha and the like), left out. libtiff
            // counts extra any samples beyond four that ExtraSamples leaves out, and makes
            // NumberOfInks the count of InkNames: the larger of the two counts is the inks'.
            int inks = samples - std::min<int>(statedExtras, samples);
            uint16_t numberOfInks = 0;
            // With 5 samples, 2 of them stated extra, the first count is 3; a NumberOfInks of 4
            // raises it to 4. Capping at `samples` keeps each ink's index within the point.
            if (TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &numberOfInks) && numberOfInks > inks)
                inks = std::min<int>(numberOfInks, samples);
            // Happens when ExtraSamples claims all the samples and NumberOfInks names none.
            if (inks < 1)
                throw Refusal(DamagedReason());
            QStringList inkNames;
            for (int s = 0; s < inks; ++s)
                inkNames << named(s, QStringLiteral("Ink %1").arg(s + 1));
            // Needs exactly four inks: a fifth beside Cyan, Magenta, Yellow and Black makes all
            // five plates of their own, in the branch below.
            if (IsProcessSet(inkNames)) {
                page.colours = 4;
            } else {
                page.colours = 0;
                for (int s = 0; s < inks; ++s)
                    page.spots.append({s, inkNames[s]});
            }
        } else if (inkSet == INKSET_CMYK) {
            // Samples beyond the four that ExtraSamples does not call alpha are spot inks.
            page.colours = 4;
            // With 6 samples and 1 stated extra, firstExtra is 5. Sample 4 then has extra = -1 and
            // is a spot ink; sample 5 has extra = 0, and its stated type decides.
            const int firstExtra = samples - std::min<int>(statedExtras, samples);
            for (int s = 4; s < samples; ++s) {
                const int extra = s - firstExtra;
                // The test for a negative `extra` must precede the indexing. The upper end holds
                // by itself: s < samples keeps `extra` below the stated count.
                const bool alpha = extra >= 0
                    && (statedTypes[extra] == EXTRASAMPLE_ASSOCALPHA
                        || statedTypes[extra] == EXTRASAMPLE_UNASSALPHA);
                // The number in an unnamed spot's name comes from the spots already taken, so an
                // alpha sample left out makes no gap in it.
                if (!alpha)
                    page.spots.append(
                        {s, named(s, QStringLiteral("Spot %1").arg(page.spots.size() + 1))});
            }
        } else {
            throw Refusal(NotSupported(QStringLiteral("набор красок InkSet %1").arg(inkSet)));
        }
        break;
    }
    default:
        throw Refusal(ColourSpaceNotSupported(photometric));
    }
    // Catches, for instance, an RGB page with two samples, whose third colour would be read from
    // the next point.
    if (page.samples < page.colours || page.width <= 0 || page.height <= 0)
        throw Refusal(DamagedReason());
    // The fax codecs code one 1-bit sample a point: a row of more samples than that would be
    // left partly unwritten.
    if (IsFax(compression) && page.samples != 1)
        throw Refusal(DamagedReason());
    // With a single sample both planar layouts are the same, so such a page counts as interleaved.
    page.separate = planar == PLANARCONFIG_SEPARATE && page.samples > 1;
    page.associated = page.samples > page.colours && extraCount > 0 && extraTypes
        && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    if (depth != 1)
        throw Refusal(NotSupported(QStringLiteral("трёхмерный рисунок")));

    switch (sampleFormat) {
    case SAMPLEFORMAT_UINT:
    case SAMPLEFORMAT_VOID: // untyped: read as unsigned, as libtiff's own tools do
        // This range also bounds the palette's size below, where 1 is shifted by the number of
        // bits.
        if (bits < 1 || bits > 16)
            throw Refusal(NotSupported(QStringLiteral("%1 бит на отсчёт").arg(bits)));
        break;
    case SAMPLEFORMAT_IEEEFP:
        if (bits != 16 && bits != 32 && bits != 64) {
            throw Refusal(
                NotSupported(QStringLiteral("%1-битные отсчёты с плавающей точкой").arg(bits)));
        }
        page.floats = true;
        break;
    case SAMPLEFORMAT_INT:
        throw Refusal(NotSupported(QStringLiteral("отсчёты — целые числа со знаком")));
    default:
        throw Refusal(NotSupported(QStringLiteral("отсчёты — комплексные числа")));
    }
    if (page.throughRgba) {
        // TIFFRGBAImageOK takes a buffer of 1024 characters for its reason.
        char message[1024] = {};
        if (!TIFFRGBAImageOK(tif, message)) {
            throw Refusal(NotSupported(
                QStringLiteral("YCbCr (libtiff: %1)").arg(QString::fromLocal8Bit(message))));
        }
        if (page.associated)
            throw Refusal(NotSupported(QStringLiteral("YCbCr со связанной прозрачностью")));
        if (!FillsWhatItDecodes(compression)) { // the interface's own buffers are not zeroed
            throw Refusal(NotSupported(QStringLiteral("YCbCr со сжатием %1").arg(compression)));
        }
    }
    if (page.jpegToRgb && (page.bits != 8 || page.samples != 3))
        throw Refusal(
            NotSupported(QStringLiteral("JPEG YCbCr с %1 битами на отсчёт").arg(page.bits)));
    if (page.separated && (page.floats || page.associated)) {
        throw Refusal(NotSupported(page.floats
                                       ? QStringLiteral("CMYK с плавающей точкой")
                                       : QStringLiteral("CMYK со связанной прозрачностью")));
    }
    if (page.palette && (page.floats || page.associated)) {
        throw Refusal(NotSupported(page.floats
                                       ? QStringLiteral("палитра с индексами с плавающей точкой")
                                       : QStringLiteral("палитра со связанной прозрачностью")));
    }

    // A unit is one tile or one strip. Tile sizes are kept as stated, even where a tile reaches
    // beyond the picture's edge.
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
        // The default for RowsPerStrip is the largest 32-bit number, meaning one strip for the
        // whole picture: for 600 rows the minimum gives 600.
        page.unitHeight = std::min<qint64>(rowsPerStrip, page.height);
    }
    tiff.Check();
    if (page.unitWidth <= 0 || page.unitHeight <= 0)
        throw Refusal(DamagedReason());

    if (page.palette) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue);
        // Refuses a palette page without its colour map before the three arrays are read.
        tiff.Check(red && green && blue);
        // Floating-point indices were refused above, so there are 1 to 16 bits here: 2 to 65536
        // entries, the length libtiff gives each of the three arrays.
        const qint64 entries = qint64(1) << page.bits;
        // The colour map holds 16-bit values; some old writers put 8-bit ones in it. As
        // libtiff's own reading ("Assuming 8-bit colormap"): a map whose every value is below
        // 256 holds 8-bit values.
        bool eightBit = true;
        // Stops at the first value of 256 or more: one such entry makes the whole map 16-bit.
        for (qint64 i = 0; i < entries && eightBit; ++i)
            eightBit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
        const auto level = [eightBit](uint16_t v) { return eightBit ? int(v) : int(From16(v)); };
        page.colourTable.reserve(entries);
        for (qint64 i = 0; i < entries; ++i)
            page.colourTable << qRgb(level(red[i]), level(green[i]), level(blue[i]));
        // An Indexed8 point is one byte, so indices of 9 to 16 bits do not fit; those pages become
        // RGB, their colours to be looked up in the table.
        page.format = page.bits == 1 ? QImage::Format_Mono
            : page.bits <= 8         ? QImage::Format_Indexed8
                                     : QImage::Format_RGB888;
    } else if (page.colours == 1 && page.bits == 1 && !page.floats) {
        page.format = QImage::Format_Mono;
        const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
        // The table's order carries minIsWhite, so the bits themselves need no inverting: index 0
        // is white when the flag is set, black otherwise.
        page.colourTable
            = page.minIsWhite ? QList<QRgb> {white, black} : QList<QRgb> {black, white};
    } else {
        // Grayscale8 has no table to carry minIsWhite, so for grey pages of more than one bit the
        // flag on the page is all that tells of it. RGBA8888 serves here as four bytes a point,
        // one for each process ink, not as colour with alpha.
        page.format = page.colours == 1 ? QImage::Format_Grayscale8
            : page.colours == 4         ? QImage::Format_RGBA8888 // the plates
            : page.colours == 0         ? QImage::Format_Invalid // only plates of other inks
                                        : QImage::Format_RGB888;
    }
    return page;
}

// Sets both densities or neither: with a tag missing, or a value out of range, the picture keeps
// those it had. It calls no Check, so an odd resolution does not itself refuse the picture.
void SetResolution(const Handle &tiff, QImage &picture)
{
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &x)
        || !TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &y))
        return;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    // Any other unit gives 0, which fails the test below: the numbers then state just the shape of
    // a point, not a size.
    const double perMeter = unit == RESUNIT_INCH ? 1 / 0.0254
        : unit == RESUNIT_CENTIMETER             ? 100
                                                 : 0;
    const double xPerMeter = double(x) * perMeter, yPerMeter = double(y) * perMeter;
    // 72 per inch is 72 / 0.0254 = 2834.6, rounded to 2835. The upper limit keeps the result
    // within an int, and a NaN or infinite value fails these comparisons too.
    if (xPerMeter >= 1 && yPerMeter >= 1 && xPerMeter < 1e9 && yPerMeter < 1e9) {
        picture.setDotsPerMeterX(int(std::lround(xPerMeter)));
        picture.setDotsPerMeterY(int(std::lround(yPerMeter)));
    }
}

} // namespace picture::tiff
