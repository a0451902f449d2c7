/*
 * Builds small BMP, PNG, JPEG and TIFF files with a known density and checks which resolution the
 * picture reader takes from them. Helper functions return the raw bytes, data rows pair these with
 * the dots per metre expected, and the tests hand them to ReadPictureData. A further test saves
 * loaded layers as BMP, looks at the header bytes and reads the file again. Where a file gives no
 * usable resolution, the picture must have the value of a fresh QImage.
 */
#include "bmpbytes.h"
#include "picturefile.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <cstdlib>
#include <jpeglib.h>
#include <tiffio.h>

using namespace Qt::StringLiterals;

namespace {

// An EXIF block whose first directory holds the given resolution fields (none where 0).
QByteArray Exif(bool littleEndian, quint32 x, quint32 y, int unit)
{
    // The explicit length keeps the zero byte, at which a plain C string would end or be cut
    // short.
    QByteArray tiff = littleEndian ? QByteArray("II*\0", 4) : QByteArray("MM\0*", 4);
    // Appends the low bytes of value in the block's byte order: 300 in two bytes is 2C 01
    // little-endian and 01 2C big-endian.
    const auto put = [&](QByteArray &to, quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = littleEndian ? 8 * i : 8 * (bytes - 1 - i);
            to.append(char((value >> shift) & 0xff));
        }
    };
    // The first directory starts at byte 8, right after this header. Offsets count from the byte
    // order mark, not from the "Exif" prefix added at the end.
    put(tiff, 8, 4);
    struct Entry
    {
        quint32 tag, type, value;
    };
    QList<Entry> entries;
    const quint32 count = (x ? 1 : 0) + (y ? 1 : 0) + (unit ? 1 : 0);
    // Where the rationals begin: header, entry count, 12 bytes an entry, then the link to a next
    // directory. With all three entries that is 8 + 2 + 36 + 4 = 50, so X lies at 50 and Y at 58.
    const quint32 rationals = 8 + 2 + 12 * count + 4;
    // Entries are added in ascending tag order, as TIFF directories require.
    if (x)
        entries.append({0x011A, 5, rationals});
    if (y)
        entries.append({0x011B, 5, rationals + 8});
    if (unit)
        entries.append({0x0128, 3, quint32(unit)});
    put(tiff, count, 2);
    for (const Entry &entry : entries) {
        put(tiff, entry.tag, 2);
        put(tiff, entry.type, 2);
        put(tiff, 1, 4);
        // A SHORT fills the first two bytes of the four-byte value field. Written as four bytes, a
        // big-endian unit 3 would become 00 00 00 03 and read as 0.
        if (entry.type == 3) {
            put(tiff, entry.value, 2);
            put(tiff, 0, 2);
        } else {
            put(tiff, entry.value, 4);
        }
    }
    put(tiff, 0, 4);
    // Both rationals are written even where a field is left out, so the Y offset of rationals + 8
    // holds without X too.
    put(tiff, x, 4);
    put(tiff, 1, 4);
    put(tiff, y, 4);
    put(tiff, 1, 4);
    return QByteArray("Exif\0\0", 6) + tiff;
}

// A small grey JPEG with or without a JFIF density and with an EXIF block where given.
QByteArray Jpeg(bool jfif, int jfifDpi, const QByteArray &exif)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself; the caller has to free it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 8;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    // Has to follow jpeg_set_defaults, which sets the JFIF fields to values of its own.
    cinfo.write_JFIF_header = jfif ? TRUE : FALSE;
    // Unit 1 means dots per inch. Unit 0 with 1 x 1 gives only an aspect ratio, so the header is
    // there but states no resolution.
    cinfo.density_unit = jfifDpi ? 1 : 0;
    cinfo.X_density = cinfo.Y_density = UINT16(jfifDpi ? jfifDpi : 1);
    jpeg_start_compress(&cinfo, TRUE);
    // An APP1 marker can be written only after jpeg_start_compress and before the first row.
    if (!exif.isEmpty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(exif.data()),
                          unsigned(exif.size()));
    QByteArray row(16, char(128));
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(row.data())};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // buffer and size are final only after jpeg_finish_compress. The bytes are copied here because
    // the buffer is freed below.
    const QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

// QImage holds its density per metre, as the PNG pHYs chunk does, so the number needs no
// conversion from inches.
QByteArray Png(int perMetre)
{
    QImage picture(12, 10, QImage::Format_RGB32);
    picture.fill(Qt::white);
    picture.setDotsPerMeterX(perMetre);
    picture.setDotsPerMeterY(perMetre);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return buffer.data();
}

// Overwrites the header's X and Y dots per metre, at bytes 38 and 42, in a finished 24-bit BMP.
QByteArray Bmp(quint32 perMetreX, quint32 perMetreY)
{
    QByteArray bytes = bmp::TrueColor(12, 10, 24, [](int, int) { return qRgb(1, 2, 3); });
    QByteArray fields;
    bmp::Put32(fields, perMetreX);
    bmp::Put32(fields, perMetreY);
    return bytes.replace(38, 8, fields);
}

// A 1-bit TIFF of 16 x 8 at the given dots per inch (none where 0), written by libtiff.
QByteArray OneBitTiff(float dpi)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"one.tif"_s);
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(16));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(8));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(8));
    // Leaves out the unit together with both values, so at 0 the file has no resolution tags.
    if (dpi > 0) {
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, dpi);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, dpi);
    }
    // Sixteen one-bit pixels; with MINISWHITE a set bit is black, so the first four and the last
    // four are black.
    const uchar row[2] = {0xf0, 0x0f};
    for (uint32_t y = 0; y < 8; ++y)
        TIFFWriteScanline(tiff, const_cast<uchar *>(row), y, 0);
    // Closing writes the directory, so the file is complete only from here on. It must be read
    // before dir goes out of scope and removes it.
    TIFFClose(tiff);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Whether a layer carries its file's resolution, and which, as the picture dialog sizes it.
class TestPictureResolution : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resolution_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("given");
        QTest::addColumn<int>("perMetreX");
        QTest::addColumn<int>("perMetreY");
        // What a picture has when nobody set a density, asked from Qt instead of written as a
        // number.
        const int standard = QImage(1, 1, QImage::Format_Mono).dotsPerMeterX();
        QTest::newRow("BMP 300 dpi") << Bmp(11811, 11811) << true << 11811 << 11811;
        QTest::newRow("BMP 300 x 600 dpi") << Bmp(11811, 23622) << true << 11811 << 23622;
        QTest::newRow("BMP without") << Bmp(0, 0) << false << standard << standard;
        // One side alone does not count: neither value is taken, and X falls back to the standard
        // too.
        QTest::newRow("BMP with one side only") << Bmp(11811, 0) << false << standard << standard;
        QTest::newRow("PNG pHYs 300 dpi") << Png(11811) << true << 11811 << 11811;
        QTest::newRow("PNG pHYs 3000 per metre") << Png(3000) << true << 3000 << 3000;
        QTest::newRow("JPEG JFIF 300 dpi") << Jpeg(true, 300, {}) << true << 11811 << 11811;
        QTest::newRow("JPEG JFIF without density, EXIF 300 dpi")
            << Jpeg(true, 0, Exif(true, 300, 300, 2)) << true << 11811 << 11811;
        // Per centimetre, the values are multiplied by 100: 118 gives 11800 and 236 gives 23600.
        QTest::newRow("JPEG EXIF only, big-endian, per cm")
            << Jpeg(false, 0, Exif(false, 118, 236, 3)) << true << 11800 << 23600;
        // 72 / 0.0254 is 2834.6, so this row also needs rounding to the nearest whole number.
        QTest::newRow("JPEG EXIF unit left out: inch")
            << Jpeg(false, 0, Exif(true, 72, 72, 0)) << true << 2835 << 2835;
        // The two sources disagree on purpose: 150 dpi gives 5906, while the EXIF block's 300
        // would give 11811.
        QTest::newRow("JPEG JFIF density first")
            << Jpeg(true, 150, Exif(true, 300, 300, 2)) << true << 5906 << 5906;
        QTest::newRow("JPEG EXIF without Y")
            << Jpeg(false, 0, Exif(true, 300, 0, 2)) << false << standard << standard;
        QTest::newRow("JPEG EXIF no unit of its own (1)")
            << Jpeg(false, 0, Exif(true, 300, 300, 1)) << false << standard << standard;
        QTest::newRow("JPEG without either") << Jpeg(false, 0, {}) << false << standard << standard;
        // Thirty bytes are the prefix, the header, the count, one entry and two bytes of the next.
        // The count still promises three entries, and the rationals are gone.
        QTest::newRow("JPEG EXIF cut short")
            << Jpeg(false, 0, Exif(true, 300, 300, 2).left(30)) << false << standard << standard;
    }

    void resolution()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, given);
        QFETCH(int, perMetreX);
        QFETCH(int, perMetreY);
        const QImage picture = ReadPictureData(file, u"layer"_s);
        QVERIFY(!picture.isNull());
        QCOMPARE(HasFileResolution(picture), given);
        QCOMPARE(picture.dotsPerMeterX(), perMetreX);
        QCOMPARE(picture.dotsPerMeterY(), perMetreY);
        // A copy keeps it; a picture made in the program has none.
        QCOMPARE(HasFileResolution(QImage(picture)), given);
        QVERIFY(!HasFileResolution(QImage(4, 4, QImage::Format_RGB32)));
    }

    // Saving writes the file's own resolution back: reloaded, the layer has the same.
    void savedLayerKeepsItsFileResolution_data()
    {
        QTest::addColumn<QImage>("layer");
        QTest::addColumn<int>("perMetreX");
        QTest::addColumn<int>("perMetreY");
        // The sides differ, so swapped X and Y would show.
        QTest::newRow("BMP at 300 x 600 dpi")
            << ReadPictureData(Bmp(11811, 23622), u"layer"_s) << 11811 << 23622;
        QTest::newRow("1-bit TIFF at 300 dpi")
            << ReadPictureData(OneBitTiff(300), u"layer"_s) << 11811 << 11811;
    }

    void savedLayerKeepsItsFileResolution()
    {
        QFETCH(QImage, layer);
        QFETCH(int, perMetreX);
        QFETCH(int, perMetreY);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"saved.bmp"_s);
        WritePictureFile(path, layer);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // 46 bytes reach just past the Y field, which starts at 42.
        const QByteArray head = file.read(46);
        // Looks at the stored bytes first: a reader and a writer with the same mistake would still
        // agree with each other.
        QCOMPARE(qFromLittleEndian<quint32>(head.constData() + 38), quint32(perMetreX));
        QCOMPARE(qFromLittleEndian<quint32>(head.constData() + 42), quint32(perMetreY));
        const QImage saved = ReadPictureFile(path);
        QVERIFY(HasFileResolution(saved));
        QCOMPARE(saved.dotsPerMeterX(), perMetreX);
        QCOMPARE(saved.dotsPerMeterY(), perMetreY);
    }
};

QTEST_MAIN(TestPictureResolution)
#include "tst_calc_pictureresolution.moc"
