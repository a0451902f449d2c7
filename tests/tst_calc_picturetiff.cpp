// TIFF layers as prepress tools save them, written here through libtiff (not Qt's writer), each
// compared pixel by pixel with the values written.
#include "failure.h"
#include "picturefile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <tiffio.h>

#include <vector>

namespace {

constexpr int Width = 37; // not a multiple of the tile size
constexpr int Height = 19;
// TIFF wants tile sides in multiples of 16. The picture then needs 3 x 2 tiles, the last column 5
// pixels wide and the last row 3 high.
constexpr int TileSide = 16;

// A value from 0 to 255 that changes with place, channel and page, so shifted pixels, swapped
// channels or a wrong page show up. Point (1, 1) of channel 1 on page 0 gives 40 + 70 + 90 = 200.
int Sample(int x, int y, int channel, int page)
{
    return (x * 40 + y * 70 + channel * 90 + page * 33) % 256;
}

// Red equals the index and the other two differ from it, so a palette read as grey is noticed:
// index 100 gives (100, 155, 244).
QRgb PaletteColor(int index)
{
    return qRgb(index, 255 - index, (index * 5) % 256);
}

// What one test file looks like. It is filled by position, so the order of the fields matters to
// the tests. Bits are 8 or 16, and a fourth sample is alpha.
struct Layout
{
    int photometric = PHOTOMETRIC_RGB;
    int bits = 8;
    int samples = 3;
    int compression = COMPRESSION_NONE;
    bool tiled = false;
    int pages = 1;
};

// The colour of a pixel as written, at 8 bits (16-bit samples are written as value x 257).
QRgb Expected(const Layout &layout, int x, int y, int page)
{
    // Channel 0 serves as the palette index or the grey value; only RGB uses the other two
    // channels. Alpha is not part of the result.
    const int v = Sample(x, y, 0, page);
    if (layout.photometric == PHOTOMETRIC_PALETTE)
        return PaletteColor(v);
    if (layout.photometric == PHOTOMETRIC_MINISBLACK)
        return qRgb(v, v, v);
    return qRgb(v, Sample(x, y, 1, page), Sample(x, y, 2, page));
}

// Writes each page as tags, then pixels, then its directory. The first failure stops further
// writing and makes the result false, but the file is still closed.
bool WriteTiff(const QString &path, const Layout &layout)
{
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        return false;
    bool written = true;
    const int bytesPerSample = layout.bits / 8;
    for (int page = 0; page < layout.pages && written; ++page) {
        // Every page needs its full set of tags, since TIFFWriteDirectory starts the next one with
        // an empty directory.
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, Width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, Height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
        if (layout.samples == 4) {
            // Unassociated alpha means that the colours are not multiplied by it, so they stay as
            // Sample gives them.
            const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        std::vector<uint16_t> red(256), green(256), blue(256);
        if (layout.photometric == PHOTOMETRIC_PALETTE) {
            for (int i = 0; i < 256; ++i) {
                // Colour maps hold 16-bit values: 255 x 257 = 65535, the full range.
                red[i] = uint16_t(qRed(PaletteColor(i)) * 257);
                green[i] = uint16_t(qGreen(PaletteColor(i)) * 257);
                blue[i] = uint16_t(qBlue(PaletteColor(i)) * 257);
            }
            // libtiff takes the length of the three arrays from the bits per sample, 256 entries
            // at 8 bits, so that tag has to be set before.
            TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        }
        if (layout.pages > 1) {
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, layout.pages);
        }
        // One pixel: its samples, alpha (if any) opaque.
        const auto put = [&](uint8_t *to, int x, int y) {
            for (int s = 0; s < layout.samples; ++s) {
                // For 16 bits the value is repeated in both bytes: 200 x 257 = 51400 = 0xC8C8,
                // whose high byte is 200 again.
                const int v = s == 3 ? 255 : Sample(x, y, s, page);
                if (bytesPerSample == 2)
                    reinterpret_cast<uint16_t *>(to)[s] = uint16_t(v * 257);
                else
                    to[s] = uint8_t(v);
            }
        };
        const int pixelBytes = layout.samples * bytesPerSample;
        if (layout.tiled) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, TileSide);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, TileSide);
            std::vector<uint8_t> tile(size_t(TileSide * TileSide * pixelBytes));
            for (int top = 0; top < Height; top += TileSide) {
                for (int left = 0; left < Width; left += TileSide) {
                    // Tiles on the right and bottom edges are stored at full size. Clearing keeps
                    // pixels of the tile before out of their unused part.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (int y = top; y < std::min(Height, top + TileSide); ++y) {
                        // Places are relative to the tile: point (33, 17) lies in the tile at (32,
                        // 16) as pixel 1 x 16 + 1 = 17, at byte 51 for 8-bit RGB.
                        for (int x = left; x < std::min(Width, left + TileSide); ++x)
                            put(&tile[size_t(((y - top) * TileSide + x - left) * pixelBytes)], x,
                                y);
                    }
                    written = written
                        && TIFFWriteTile(tiff, tile.data(), uint32_t(left), uint32_t(top), 0, 0)
                            >= 0;
                }
            }
        } else {
            // Four rows a strip make five strips of the 19 rows, the last with three, so the
            // reader has to join strips and take a short one.
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
            std::vector<uint8_t> row(size_t(Width * pixelBytes));
            for (int y = 0; y < Height; ++y) {
                for (int x = 0; x < Width; ++x)
                    put(&row[size_t(x * pixelBytes)], x, y);
                // Rows go out from top to bottom, as libtiff needs for compressed strips.
                written = written && TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) >= 0;
            }
        }
        written = written && TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return written;
}

// A grey TIFF of 4 x 3 pixels by hand, its directory before its one strip, as some scanners
// write it: a cut-off file keeps its directory and loses pixels.
QByteArray DirectoryFirstTiff()
{
    // Little-endian mark and the directory's offset, 8. The length is given because of the zero
    // bytes.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    const auto put16 = [&tiff](quint16 v) {
        char raw[2];
        qToLittleEndian(v, raw);
        tiff.append(raw, 2);
    };
    const auto put32 = [&tiff](quint32 v) {
        char raw[4];
        qToLittleEndian(v, raw);
        tiff.append(raw, 4);
    };
    // One directory entry of a single value. A SHORT may be written as four bytes here, because in
    // little-endian order its two bytes come first.
    const auto entry = [&](quint16 tag, quint16 type, quint32 value) {
        put16(tag);
        put16(type);
        put32(1);
        put32(value);
    };
    // The number of entries below; the strip offset counts on the same nine.
    put16(9);
    entry(256, 4, 4);
    entry(257, 4, 3);
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, 1);
    // The strip starts right after the directory: 8 + 2 + 108 + 4 = 122. With its 12 bytes the
    // file is 134 long.
    entry(273, 4, 8 + 2 + 9 * 12 + 4);
    entry(277, 3, 1);
    entry(278, 4, 3);
    entry(279, 4, 12);
    put32(0);
    // Pixels rise by 20 from 0 to 220, row by row.
    for (int i = 0; i < 12; ++i)
        tiff.append(char(i * 20));
    return tiff;
}

} // namespace

class TestPictureTiff : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests and removed with the test object. Each row of readsTiffLayers writes
    // layer.tif anew.
    QTemporaryDir m_dir;

private Q_SLOTS:
    void readsTiffLayers_data()
    {
        QTest::addColumn<int>("photometric");
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("compression");
        QTest::addColumn<bool>("tiled");
        QTest::addColumn<int>("pages");
        const int rgb = PHOTOMETRIC_RGB, grey = PHOTOMETRIC_MINISBLACK;
        const int lzw = COMPRESSION_LZW, deflate = COMPRESSION_ADOBE_DEFLATE;
        const int none = COMPRESSION_NONE;
        QTest::newRow("RGB 8-bit LZW stripped") << rgb << 8 << 3 << lzw << false << 1;
        QTest::newRow("RGB 8-bit Deflate tiled") << rgb << 8 << 3 << deflate << true << 1;
        QTest::newRow("RGB 8-bit uncompressed") << rgb << 8 << 3 << none << false << 1;
        QTest::newRow("RGB 16-bit LZW") << rgb << 16 << 3 << lzw << false << 1;
        QTest::newRow("RGB 16-bit Deflate tiled") << rgb << 16 << 3 << deflate << true << 1;
        QTest::newRow("RGBA 8-bit LZW") << rgb << 8 << 4 << lzw << false << 1;
        QTest::newRow("RGBA 16-bit Deflate") << rgb << 16 << 4 << deflate << false << 1;
        QTest::newRow("grey 8-bit LZW") << grey << 8 << 1 << lzw << false << 1;
        QTest::newRow("grey 8-bit tiled") << grey << 8 << 1 << none << true << 1;
        QTest::newRow("grey 16-bit Deflate") << grey << 16 << 1 << deflate << false << 1;
        QTest::newRow("palette 8-bit LZW")
            << int(PHOTOMETRIC_PALETTE) << 8 << 1 << lzw << false << 1;
        // Later pages have every sample shifted by 33, so reading one of them instead of the first
        // fails the comparison.
        QTest::newRow("three pages, the first read") << rgb << 8 << 3 << lzw << false << 3;
    }

    void readsTiffLayers()
    {
        QFETCH(int, photometric);
        QFETCH(int, bits);
        QFETCH(int, samples);
        QFETCH(int, compression);
        QFETCH(bool, tiled);
        QFETCH(int, pages);
        const Layout layout {photometric, bits, samples, compression, tiled, pages};
        const QString path = m_dir.filePath(QStringLiteral("layer.tif"));
        QVERIFY(WriteTiff(path, layout));
        const Progress progress;
        const QImage picture = ReadPictureFile(path, progress);
        // A finished read has to leave the progress at its full 1000.
        QCOMPARE(progress.Permille(), 1000);
        // Ends the test on a wrong size, so the loops below ask only for points inside the
        // picture.
        QCOMPARE(picture.size(), QSize(Width, Height));
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                // The mask leaves out alpha, which Expected does not model.
                if ((picture.pixel(x, y) & RGB_MASK) != (Expected(layout, x, y, 0) & RGB_MASK))
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) differs").arg(x).arg(y)));
            }
        }
    }

    void cutOffTiffIsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QString path = m_dir.filePath(QStringLiteral("whole.tif"));
        // Without this file there are no rows to test, so the whole run stops.
        if (!WriteTiff(path, Layout {PHOTOMETRIC_RGB, 8, 3, COMPRESSION_LZW, false, 1}))
            qFatal("cannot write a TIFF");
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read a TIFF");
        const QByteArray whole = file.readAll();
        // WriteTiff's directory comes after the pixels, so a cut at the end hits the directory or
        // the values it points to, while the pixels stay whole.
        QTest::newRow("directory lost") << whole.left(whole.size() - 30);
        QTest::newRow("half") << whole.left(whole.size() / 2);
        // Here the directory is intact and promises 12 bytes of pixels, but only 11 are left.
        QTest::newRow("strip cut, directory first") << DirectoryFirstTiff().chopped(1);
    }

    void cutOffTiffIsRefused()
    {
        QFETCH(QByteArray, bytes);
        // Only a FileError with the message about a cut-off file passes; another message fails and
        // is printed.
        try {
            ReadPictureData(bytes, QStringLiteral("cut.tif"));
            QFAIL("the file was read");
        } catch (const FileError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("файл обрезан")),
                     qPrintable(error.message()));
        }
    }

    // The counterpart of the last cut-off row: the same bytes with none missing must load, so that
    // refusal comes from the one lost byte.
    void directoryFirstTiffLoads()
    {
        const QImage picture = ReadPictureData(DirectoryFirstTiff(), QStringLiteral("ok.tif"));
        QCOMPARE(picture.size(), QSize(4, 3));
        // The last pixel, number 2 x 4 + 3 = 11, has the value 11 x 20 = 220.
        QCOMPARE(picture.pixel(3, 2) & RGB_MASK, qRgb(220, 220, 220) & RGB_MASK);
    }

    // The open dialog's filter of all pictures names what the readers take.
    void listsReadableSuffixes()
    {
        const QStringList suffixes = ReadablePictureSuffixes();
        // Only asks that these are present; further suffixes in the list are allowed.
        for (const char *suffix : {"bmp", "png", "jpg", "jpeg", "gif", "tif", "tiff", "webp"})
            QVERIFY2(suffixes.contains(QLatin1String(suffix)), suffix);
    }
};

// QImage works without a window system, so a core application is enough.
QTEST_GUILESS_MAIN(TestPictureTiff)
#include "tst_calc_picturetiff.moc"
