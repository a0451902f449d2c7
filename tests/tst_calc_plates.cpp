// CMYK layers held as their plates: each channel measures its own plate, the underlay every
// point that holds any ink; the ink view shows the plate, the screen a preview of the inks.
#include "coverage.h"
#include "layernote.h"
#include "failure.h"
#include "math1.h"
#include "picturefile.h"
#include "plates.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <tiffio.h>

#include <array>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using Plates = std::array<int, 4>;

// A picture of `width` x `height` points whose point (x, y) holds plates(x, y).
template<class PlatesAt> QImage PlatesPicture(int width, int height, PlatesAt plates)
{
    QImage picture(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        uchar *row = picture.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const Plates p = plates(x, y);
            for (int i = 0; i < 4; ++i)
                row[4 * x + i] = uchar(p[size_t(i)]);
        }
    }
    MarkAsPlates(picture);
    return picture;
}

// The reference: each channel's mean over the points, in 255ths, counted point by point.
std::array<double, 5> Expected(const QImage &picture)
{
    std::array<double, 5> sums {};
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const uchar *p = picture.constScanLine(y) + 4 * x;
            for (int i = 0; i < 4; ++i)
                sums[size_t(i)] += p[i];
            sums[4] += (p[0] || p[1] || p[2] || p[3]) ? 255 : 0;
        }
    }
    for (double &sum : sums)
        sum /= 255.0 * picture.width() * picture.height();
    return sums;
}

// A CMYK TIFF of the plates (x, y) gives, at 8 or 16 bits, interleaved or one plane a plate.
struct TiffLayout
{
    int bits = 8;
    bool planar = false;
    int compression = COMPRESSION_NONE;
    int extraSamples = 0; // an alpha after the plates
    int inkSet = INKSET_CMYK;
};

template<class PlatesAt>
bool WriteCmykTiff(const QString &path, int width, int height, const TiffLayout &layout,
                   PlatesAt plates)
{
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        return false;
    const int samples = 4 + layout.extraSamples;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff, TIFFTAG_INKSET, layout.inkSet);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 layout.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);
    if (layout.extraSamples) {
        const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    const int bytes = layout.bits / 8;
    const auto sampleOf = [&](int x, int y, int s) {
        const int plate = s < 4 ? plates(x, y)[size_t(s)] : 77;
        return layout.bits == 16 ? plate * 257 : plate;
    };
    const auto put = [&](std::vector<uchar> &row, size_t at, int value) {
        if (bytes == 2) {
            const quint16 word = quint16(value);
            std::memcpy(row.data() + at, &word, 2);
        } else {
            row[at] = uchar(value);
        }
    };
    bool written = true;
    for (int plane = 0; plane < (layout.planar ? samples : 1) && written; ++plane) {
        for (int y = 0; y < height && written; ++y) {
            std::vector<uchar> row(size_t(width * (layout.planar ? 1 : samples) * bytes));
            for (int x = 0; x < width; ++x) {
                if (layout.planar) {
                    put(row, size_t(x * bytes), sampleOf(x, y, plane));
                } else {
                    for (int s = 0; s < samples; ++s)
                        put(row, size_t((x * samples + s) * bytes), sampleOf(x, y, s));
                }
            }
            written = TIFFWriteScanline(tiff, row.data(), uint32_t(y), uint16_t(plane)) == 1;
        }
    }
    TIFFClose(tiff);
    return written;
}

Plates PointPlates(int x, int y)
{
    if ((x + 2 * y) % 5 == 0)
        return {0, 0, 0, 0};
    return {(x * 53 + y) % 256, (y * 31) % 256, (x * y * 7) % 256, (x + y) % 3 == 0 ? 255 : 0};
}

} // namespace

Q_DECLARE_METATYPE(TiffLayout)

class TestPlates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { CreateJob(); }

    // A point's plates are what the channels measure, not a separation of its colour.
    void onePoint_data()
    {
        QTest::addColumn<Plates>("plates");
        QTest::newRow("cyan and black") << Plates {153, 0, 0, 102};
        QTest::newRow("rich black") << Plates {255, 255, 255, 255};
        QTest::newRow("light cool grey") << Plates {51, 38, 38, 0};
        QTest::newRow("paper") << Plates {0, 0, 0, 0};
    }
    void onePoint()
    {
        QFETCH(Plates, plates);
        const QImage picture = PlatesPicture(1, 1, [&](int, int) { return plates; });
        for (int channel = 0; channel < 4; ++channel)
            QCOMPARE(MeasureCoverage(Channel(channel), picture),
                     plates[size_t(channel)] / 255.0);
        const bool inked = plates != Plates {0, 0, 0, 0};
        QCOMPARE(MeasureCoverage(Channel::Background, picture), inked ? 1.0 : 0.0);
    }

    // Widths around the sixteen-byte steps of the scan, bands of one row and of many.
    void manyPoints_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("bandRows");
        for (const int width : {1, 3, 4, 5, 17, 64, 101}) {
            for (const int bandRows : {1, 7, 1000})
                QTest::addRow("width %d, bands of %d", width, bandRows) << width << bandRows;
        }
    }
    void manyPoints()
    {
        QFETCH(int, width);
        QFETCH(int, bandRows);
        const QImage picture = PlatesPicture(width, 13, [](int x, int y) {
            // Some points blank, some with one plate only, the rest mixed.
            if ((x + y) % 5 == 0)
                return Plates {0, 0, 0, 0};
            if ((x * y) % 7 == 1)
                return Plates {0, 0, 0, (x * 37) % 256};
            return Plates {(x * 41 + y) % 256, (y * 29 + x * 3) % 256, (x * y * 13) % 256,
                           (x + y * 7) % 256};
        });
        const std::array<double, 5> expected = Expected(picture);
        for (int channel = 0; channel < ChannelCount; ++channel) {
            QCOMPARE(MeasureCoverageInBands(Channel(channel), picture, bandRows),
                     expected[size_t(channel)]);
        }
        QCOMPARE(MeasureChannels(picture), expected);
    }

    // The ink view shows the roller's plate at its strength; the underlay where any plate inks.
    void inkView()
    {
        const QImage picture = PlatesPicture(3, 1, [](int x, int) {
            return x == 0 ? Plates {200, 10, 0, 0} : Plates {0, 0, 0, 0};
        });
        const QImage cyan = InkViewPicture(Channel::Cyan, picture);
        QCOMPARE(cyan.pixelIndex(0, 0), 200);
        QCOMPARE(cyan.pixelIndex(1, 0), 0);
        const QImage magenta = InkViewPicture(Channel::Magenta, picture);
        QCOMPARE(magenta.pixelIndex(0, 0), 10);
        const QImage underlay = InkViewPicture(Channel::Background, picture);
        QVERIFY(underlay.pixelIndex(0, 0) != underlay.pixelIndex(1, 0));
    }

    // The screen's preview: paper white, each ink taking its part of red, green or blue.
    void preview()
    {
        const QImage picture = PlatesPicture(4, 1, [](int x, int) {
            const std::array<Plates, 4> points = {Plates {0, 0, 0, 0}, Plates {255, 0, 0, 0},
                                                  Plates {0, 0, 0, 255}, Plates {0, 255, 255, 0}};
            return points[size_t(x)];
        });
        const QImage shown = PlatesPreview(picture, QRectF(0, 0, 4, 1), QSize(8, 2));
        QCOMPARE(shown.size(), QSize(8, 2));
        QCOMPARE(shown.pixel(0, 0), qRgb(255, 255, 255));
        QCOMPARE(shown.pixel(3, 1), qRgb(0, 255, 255));
        QCOMPARE(shown.pixel(5, 0), qRgb(0, 0, 0));
        QCOMPARE(shown.pixel(7, 1), qRgb(255, 0, 0));
    }

    // A black plate on a colour roller is only a black plate, not a grey layer.
    void zeroShareNote()
    {
        const QImage black = PlatesPicture(2, 2, [](int, int) { return Plates {0, 0, 0, 90}; });
        QCOMPARE(ZeroShareNote(Channel::Cyan, black),
                 u"в рисунке нет краски CYAN (в рисунке краски BLACK)"_s);
        const QImage magenta = PlatesPicture(2, 2, [](int, int) { return Plates {0, 40, 0, 0}; });
        QCOMPARE(ZeroShareNote(Channel::Cyan, magenta),
                 u"в рисунке нет краски CYAN (в рисунке краски MAGENTA)"_s);
    }

    // CMYK TIFFs as prepress tools write them: each channel measures its own plate.
    void cmykTiffs_data()
    {
        QTest::addColumn<TiffLayout>("layout");
        for (const int bits : {8, 16}) {
            for (const bool planar : {false, true}) {
                for (const int compression : {COMPRESSION_NONE, COMPRESSION_LZW}) {
                    QTest::addRow("%d-bit %s %s", bits, planar ? "planar" : "interleaved",
                                  compression == COMPRESSION_LZW ? "LZW" : "uncompressed")
                        << TiffLayout {bits, planar, compression};
                }
            }
        }
        QTest::newRow("alpha after the plates") << TiffLayout {8, false, COMPRESSION_LZW, 1};
        QTest::newRow("alpha in a plane of its own") << TiffLayout {16, true, COMPRESSION_NONE, 1};
    }
    void cmykTiffs()
    {
        QFETCH(TiffLayout, layout);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plates.tif"));
        const int width = 23, height = 11;
        QVERIFY(WriteCmykTiff(path, width, height, layout, PointPlates));
        const QImage picture = ReadPictureFile(path);
        QVERIFY(IsCmykPicture(picture));
        const QImage expected = PlatesPicture(width, height, PointPlates);
        for (int y = 0; y < height; ++y)
            QCOMPARE(
                QByteArray(reinterpret_cast<const char *>(picture.constScanLine(y)), 4 * width),
                QByteArray(reinterpret_cast<const char *>(expected.constScanLine(y)), 4 * width));
        const std::array<double, 5> shares = Expected(expected);
        for (int channel = 0; channel < ChannelCount; ++channel)
            QCOMPARE(MeasureCoverage(Channel(channel), picture), shares[size_t(channel)]);
    }

    // Inks of a multi-ink file are plates of their own, not a picture: named by their place
    // when the file has no InkNames.
    void otherInksAreNamedPlates()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("inks.tif"));
        TiffLayout layout;
        layout.inkSet = INKSET_MULTIINK;
        QVERIFY(WriteCmykTiff(path, 4, 4, layout, PointPlates));
        try {
            ReadPictureFile(path);
            QFAIL("a multi-ink file was read as a picture");
        } catch (const FileError &error) {
            QVERIFY2(error.message().contains(u"форм"_s), qPrintable(error.message()));
        }
        const Layer layer = ReadLayerFileOnce(path);
        QStringList names;
        for (const Plate &plate : layer.plates())
            names << plate.name;
        QCOMPARE(names, QStringList({u"Ink 1"_s, u"Ink 2"_s, u"Ink 3"_s, u"Ink 4"_s}));
        QVERIFY(layer.cmykPicture().isNull());
    }

    // Saving never changes a number: each holding saved and loaded back measures the same in
    // every channel. Plates go to a CMYK TIFF, everything else to a BMP.
    void savedAndLoadedBack_data()
    {
        QTest::addColumn<QImage>("picture");
        QImage colour(29, 13, QImage::Format_RGB32);
        for (int y = 0; y < colour.height(); ++y) {
            for (int x = 0; x < colour.width(); ++x)
                colour.setPixel(x, y, qRgb((x * 37) % 256, (y * 59) % 256, ((x + y) * 11) % 256));
        }
        colour.setPixel(0, 0, qRgb(255, 255, 255));
        QTest::newRow("plates") << PlatesPicture(31, 9, PointPlates);
        QTest::newRow("RGB32") << colour;
        QTest::newRow("RGB888") << colour.convertToFormat(QImage::Format_RGB888);
        QTest::newRow("BGR888") << colour.convertToFormat(QImage::Format_BGR888);
        QTest::newRow("grey") << colour.convertToFormat(QImage::Format_Grayscale8);
        QTest::newRow("indexed") << colour.convertToFormat(QImage::Format_Indexed8);
        QTest::newRow("1-bit") << colour.convertToFormat(QImage::Format_Mono);
    }
    void savedAndLoadedBack()
    {
        QFETCH(QImage, picture);
        QTemporaryDir dir;
        const QString path = dir.filePath(IsCmykPicture(picture) ? u"saved.tif"_s : u"saved.bmp"_s);
        WritePictureFile(path, picture);
        const QImage loaded = ReadPictureFile(path);
        QCOMPARE(IsCmykPicture(loaded), IsCmykPicture(picture));
        for (int channel = 0; channel < ChannelCount; ++channel) {
            QCOMPARE(MeasureCoverage(Channel(channel), loaded),
                     MeasureCoverage(Channel(channel), picture));
        }
    }

    // The mark lasts through copies, and a picture of the same memory layout without it is
    // colour.
    void marked()
    {
        const QImage picture = PlatesPicture(2, 2, [](int, int) { return Plates {1, 2, 3, 4}; });
        QVERIFY(IsCmykPicture(picture));
        QVERIFY(IsCmykPicture(picture.copy()));
        QVERIFY(IsCmykPicture(picture.copy(0, 0, 1, 1)));
        QVERIFY(!IsCmykPicture(QImage(2, 2, QImage::Format_RGBA8888)));
    }
};

QTEST_GUILESS_MAIN(TestPlates)
#include "tst_calc_plates.moc"
