// PNG layers written here through libpng's writer (not Qt's), each compared point by point with
// the 8-bit values the samples written must give; damaged and cut-off files refused.
#include "coverage.h"
#include "failure.h"
#include "picturefile.h"
#include "pngbytes.h"
#include "testfiles.h"

#include <QFile>
#include <QTest>
#include <QtEndian>

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <functional>
#include <vector>

namespace {

// The 8-bit value a sample must read as: round(v x 255 / (2^n - 1)).
int Expected8(quint32 value, int depth)
{
    // Rounding matters at 16 bits: 255 x 255 / 65535 is 0.99 and gives 1, where taking the high
    // byte would give 0. At 4 bits, 7 gives 119.
    return int(std::lround(double(value) * 255 / double((1u << depth) - 1)));
}

QRgb ExpectedColour(const PngLayout &layout, int x, int y)
{
    // Palette files are handled first because their one sample per point is an index, which must
    // not be scaled like a grey value.
    if (layout.colourType == PNG_COLOR_TYPE_PALETTE)
        return PaletteColour(int(Sample(layout, x, y, 0)));
    // One or two channels are grey without or with alpha. The alpha sample is never looked at,
    // here or for RGBA, so the expected colour is the written one, unblended.
    if (Channels(layout.colourType) <= 2) {
        const int v = Expected8(Sample(layout, x, y, 0), layout.depth);
        return qRgb(v, v, v);
    }
    return qRgb(Expected8(Sample(layout, x, y, 0), layout.depth),
                Expected8(Sample(layout, x, y, 1), layout.depth),
                Expected8(Sample(layout, x, y, 2), layout.depth));
}

// The CRC that PNG chunks carry, worked out bit by bit: it starts from all ones, shifts right and
// is inverted at the end. The four bytes "IEND" alone give 0xAE426082.
quint32 Crc32(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        // The cast keeps a byte above 0x7F from being sign-extended into the upper bits.
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// The bytes of a file with its chunk `name` changed at `offset` of its data (a byte inverted;
// from the data's length on, the CRC), the CRC left as it was or made to match.
QByteArray DamageChunk(QByteArray png, const char *name, int offset, bool fixCrc)
{
    // The offset found is that of the chunk's type. The length lies four bytes before it, the data
    // four bytes after it, and the CRC behind the data. The chunk must exist, and the first one of
    // that name is used.
    const qsizetype at = png.indexOf(name);
    const quint32 length = qFromBigEndian<quint32>(png.constData() + at - 4);
    png[at + 4 + offset] = char(~png[at + 4 + offset]);
    // The CRC covers type and data but not the length field. It is only worth renewing for an
    // offset within the data: for damage in the CRC itself, this would undo it.
    if (fixCrc)
        qToBigEndian(Crc32(QByteArrayView(png).sliced(at, 4 + length)),
                     png.data() + at + 4 + length);
    return png;
}

// The bytes of a palette file with its PLTE cut to its first `entries` entries.
QByteArray ShortenPalette(QByteArray png, int entries)
{
    const qsizetype plte = png.indexOf("PLTE");
    // The old length is read before the field is overwritten, as it tells how much to remove. With
    // three bytes an entry, a 12-byte palette cut to 3 entries keeps 9 and loses 3. entries must
    // not exceed what the chunk holds.
    const quint32 length = qFromBigEndian<quint32>(png.constData() + plte - 4);
    const int kept = 3 * entries;
    qToBigEndian<quint32>(quint32(kept), png.data() + plte - 4);
    png.remove(plte + 4 + kept, qsizetype(length) - kept);
    // The removal has moved the old CRC to just behind the shortened data, where the new one
    // replaces it.
    qToBigEndian(Crc32(QByteArrayView(png).sliced(plte, 4 + kept)), png.data() + plte + 4 + kept);
    return png;
}


// The text stops after the opening bracket, so a row can append the words expected from libpng.
const QString Damaged = QStringLiteral("данные рисунка повреждены (libpng: ");

} // namespace

// Qt Test runs each slot once for every row its _data partner adds. The names and types in QFETCH
// must match the columns declared there.
class TestReadPng : public QObject, private TestFiles
{
    Q_OBJECT

private Q_SLOTS:
    void readsPngLayers_data()
    {
        QTest::addColumn<int>("colourType");
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("interlaced");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("format");
        const int grey = PNG_COLOR_TYPE_GRAY, greyAlpha = PNG_COLOR_TYPE_GRAY_ALPHA;
        const int rgb = PNG_COLOR_TYPE_RGB, rgba = PNG_COLOR_TYPE_RGB_ALPHA;
        const int palette = PNG_COLOR_TYPE_PALETTE;
        // The width is odd so that rows of shallow samples end inside a byte: 37 points take 5
        // bytes at 1 bit with 3 bits spare, and 19 bytes at 4 bits with 4 spare.
        const QSize size(37, 19);
        // The format follows the kind of file: 1-bit grey stays Mono, every other grey becomes
        // Grayscale8 with its alpha dropped, RGB and RGBA become RGB888, and a palette of any
        // depth becomes Indexed8.
        const int mono = QImage::Format_Mono, grey8 = QImage::Format_Grayscale8;
        const int indexed = QImage::Format_Indexed8, rgb888 = QImage::Format_RGB888;
        QTest::newRow("grey 1-bit") << grey << 1 << false << size << mono;
        QTest::newRow("grey 2-bit") << grey << 2 << false << size << grey8;
        QTest::newRow("grey 4-bit") << grey << 4 << false << size << grey8;
        QTest::newRow("grey 8-bit") << grey << 8 << false << size << grey8;
        QTest::newRow("grey 16-bit") << grey << 16 << false << size << grey8;
        QTest::newRow("grey and alpha 8-bit") << greyAlpha << 8 << false << size << grey8;
        QTest::newRow("grey and alpha 16-bit") << greyAlpha << 16 << false << size << grey8;
        QTest::newRow("RGB 8-bit") << rgb << 8 << false << size << rgb888;
        QTest::newRow("RGB 16-bit") << rgb << 16 << false << size << rgb888;
        QTest::newRow("RGBA 8-bit") << rgba << 8 << false << size << rgb888;
        QTest::newRow("RGBA 16-bit") << rgba << 16 << false << size << rgb888;
        QTest::newRow("palette 1-bit") << palette << 1 << false << size << indexed;
        QTest::newRow("palette 2-bit") << palette << 2 << false << size << indexed;
        QTest::newRow("palette 4-bit") << palette << 4 << false << size << indexed;
        QTest::newRow("palette 8-bit") << palette << 8 << false << size << indexed;
        QTest::newRow("interlaced grey 1-bit") << grey << 1 << true << size << mono;
        QTest::newRow("interlaced grey 4-bit") << grey << 4 << true << size << grey8;
        QTest::newRow("interlaced RGB 16-bit") << rgb << 16 << true << size << rgb888;
        QTest::newRow("interlaced RGBA 8-bit") << rgba << 8 << true << size << rgb888;
        QTest::newRow("interlaced palette 8-bit") << palette << 8 << true << size << indexed;
        // Passes without points are left out of the file.
        QTest::newRow("interlaced 1 x 1") << rgb << 8 << true << QSize(1, 1) << rgb888;
        // Only the third pass is empty here, as it starts at row 4 of a picture with 3 rows.
        QTest::newRow("interlaced 5 x 3") << grey << 8 << true << QSize(5, 3) << grey8;
        // The second, fourth and sixth passes start at columns 4, 2 and 1, so they are empty in a
        // picture one point wide.
        QTest::newRow("interlaced 1 x 9") << grey << 2 << true << QSize(1, 9) << grey8;
    }

    // Every point as the samples written give it, in the holding of its kind; loaded twice,
    // the same picture.
    void readsPngLayers()
    {
        QFETCH(int, colourType);
        QFETCH(int, depth);
        QFETCH(bool, interlaced);
        QFETCH(QSize, size);
        QFETCH(int, format);
        PngLayout layout;
        layout.width = size.width();
        layout.height = size.height();
        layout.colourType = colourType;
        layout.depth = depth;
        layout.interlaced = interlaced;
        // Transparency plays no part: palette alphas, or a key on the first point's sample.
        layout.transparency = colourType == PNG_COLOR_TYPE_PALETTE
            || colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_RGB;
        // Sample works from the layout, so the key is taken only after size, colour type and depth
        // are set.
        layout.key = Sample(layout, 0, 0, 0);
        const QByteArray bytes = WritePng(layout);
        const QString path = Write(QStringLiteral("layer.png"), bytes);
        const Progress progress;
        const QImage picture = ReadPictureFile(path, progress);
        QCOMPARE(progress.Permille(), 1000);
        QCOMPARE(picture.size(), size);
        QCOMPARE(int(picture.format()), format);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                // The mask drops the alpha byte on both sides, leaving red, green and blue to
                // compare.
                const QRgb expected = ExpectedColour(layout, x, y) & RGB_MASK;
                if ((picture.pixel(x, y) & RGB_MASK) != expected)
                    QFAIL(qPrintable(QStringLiteral("point (%1, %2): %3 instead of %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(picture.pixel(x, y) & RGB_MASK, 6, 16)
                                         .arg(expected, 6, 16)));
            }
        }
        // The colour table has 256 entries even for a 1-bit palette, so every value a byte can
        // hold has a colour.
        if (format == QImage::Format_Indexed8)
            QCOMPARE(picture.colorCount(), 256);
        QCOMPARE(ReadPictureData(bytes, path), picture);
    }

    void whiteKeyReadsWhite_data()
    {
        QTest::addColumn<int>("depth");
        QTest::newRow("8-bit") << 8;
        QTest::newRow("4-bit") << 4;
        QTest::newRow("2-bit") << 2;
    }

    // A grey layer whose transparency key is white prints nothing: its points read white.
    void whiteKeyReadsWhite()
    {
        QFETCH(int, depth);
        PngLayout layout;
        layout.colourType = PNG_COLOR_TYPE_GRAY;
        layout.depth = depth;
        layout.white = true;
        layout.transparency = true;
        // The largest sample of the depth is white: 255, 15 or 3.
        layout.key = (1u << depth) - 1;
        const QImage picture = ReadPictureData(WritePng(layout), QStringLiteral("white.png"));
        QCOMPARE(picture.pixel(layout.width - 1, layout.height - 1) & RGB_MASK,
                 qRgb(255, 255, 255) & RGB_MASK);
        // Comparing with 0.0 leaves no tolerance in QCOMPARE, so a single point that isn't quite
        // white would fail here.
        QCOMPARE(MeasureCoverage(Channel::Black, picture), 0.0);
        QCOMPARE(MeasureCoverage(Channel::Background, picture), 0.0);
    }

    // The coverage of a 16-bit grey layer follows the reduced samples.
    void measuresDeepGrey()
    {
        PngLayout layout;
        layout.colourType = PNG_COLOR_TYPE_GRAY;
        layout.depth = 16;
        const QImage picture = ReadPictureData(WritePng(layout), QStringLiteral("deep.png"));
        double sum = 0;
        for (int y = 0; y < layout.height; ++y) {
            // Each sample is reduced to 8 bits before it is summed. Averaging the 16-bit values
            // would give a slightly different coverage, since the rounding would be lost.
            for (int x = 0; x < layout.width; ++x)
                sum += 255 - Expected8(Sample(layout, x, y, 0), 16);
        }
        QCOMPARE(MeasureCoverage(Channel::Black, picture),
                 sum / 255 / (layout.width * layout.height));
    }

    // A palette shorter than the indices the points use: the points past it read black, at
    // every depth and however far past.
    void indicesPastThePaletteReadBlack_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("entries");
        // With a single entry only index 0 has a colour, so every point of index 1 is past the
        // palette.
        QTest::newRow("1-bit, one past") << 1 << 1;
        QTest::newRow("2-bit, one past") << 2 << 3;
        QTest::newRow("2-bit, three past") << 2 << 1;
        QTest::newRow("4-bit, one past") << 4 << 15;
        QTest::newRow("4-bit, six past") << 4 << 10;
        QTest::newRow("8-bit, one past") << 8 << 90; // indices up to 90 used
        QTest::newRow("8-bit, fifty past") << 8 << 40;
    }

    void indicesPastThePaletteReadBlack()
    {
        QFETCH(int, depth);
        QFETCH(int, entries);
        PngLayout layout;
        layout.colourType = PNG_COLOR_TYPE_PALETTE;
        layout.depth = depth;
        // The palette is cut in the finished bytes, which leaves the indices in the pixel data as
        // they were written.
        const QByteArray bytes = ShortenPalette(WritePng(layout), entries);
        const QImage picture = ReadPictureData(bytes, QStringLiteral("short.png"));
        QCOMPARE(picture.size(), QSize(layout.width, layout.height));
        QCOMPARE(picture.format(), QImage::Format_Indexed8);
        int black = 0;
        for (int y = 0; y < layout.height; ++y) {
            for (int x = 0; x < layout.width; ++x) {
                const int index = int(Sample(layout, x, y, 0));
                // Counts the points past the palette. If there were none, the loop would pass
                // without testing anything, which the check after it rules out.
                black += index >= entries ? 1 : 0;
                const QRgb expected
                    = (index < entries ? PaletteColour(index) : qRgb(0, 0, 0)) & RGB_MASK;
                if ((picture.pixel(x, y) & RGB_MASK) != expected)
                    QFAIL(qPrintable(QStringLiteral("point (%1, %2): %3 instead of %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(picture.pixel(x, y) & RGB_MASK, 6, 16)
                                         .arg(expected, 6, 16)));
            }
        }
        QVERIFY(black > 0);
        QCOMPARE(ReadPictureData(bytes, QStringLiteral("short.png")), picture);
    }

    void refusesDamagedPng_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        PngLayout layout;
        const QByteArray png = WritePng(layout);
        // This row loads, which also shows that the file the other rows are made from is sound
        // before they damage it.
        QTest::newRow("bytes after IEND, for the rows below") << png + "more" << QString();
        QTest::newRow("cut after the signature") << png.left(8) << CutOff;
        // Twenty bytes are the signature, the length and type of IHDR, and the width; the height
        // is already missing.
        QTest::newRow("cut inside the header") << png.left(20) << CutOff;
        QTest::newRow("cut in the pixels") << png.left(png.size() / 2) << CutOff;
        // IEND has no data, so the whole chunk is 12 bytes: length, type and CRC.
        QTest::newRow("without IEND") << png.chopped(12) << CutOff;
        QTest::newRow("cut in the CRC of IEND") << png.chopped(1) << CutOff;
        const int idatLength = qFromBigEndian<qint32>(png.constData() + png.indexOf("IDAT") - 4);
        // Offset length + 3 is the last byte of the CRC, so the data stays intact and the CRC
        // alone is wrong.
        QTest::newRow("IDAT's CRC wrong") << DamageChunk(png, "IDAT", idatLength + 3, false)
                                          << Damaged + QStringLiteral("IDAT: CRC error");
        // The first byte of the data opens the zlib header, and its low four bits must be 8.
        // Inverted they are 7, so decompression fails although the CRC is right.
        QTest::newRow("IDAT's data damaged, CRC matching")
            << DamageChunk(png, "IDAT", 0, true) << Damaged;
        layout.text = true;
        // tEXt is an ancillary chunk, and for those libpng by default only warns of a wrong CRC
        // and drops the chunk. The reader is expected to refuse the file.
        QTest::newRow("tEXt's CRC wrong")
            << DamageChunk(WritePng(layout), "tEXt", 2, false) << Damaged;
        // The first part stops before IDAT's length field, and the last 12 bytes are IEND, so the
        // file is well formed but has no pixels.
        QTest::newRow("no IDAT") << png.left(png.indexOf("IDAT") - 4) + png.right(12) << Damaged;
    }

    void refusesDamagedPng()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString path = Write(QStringLiteral("damaged.png"), bytes);
        const QString failure = FailureOf([&] { ReadPictureFile(path); });
        // An empty reason marks a file that must load, so any failure text fails the row.
        if (reason.isEmpty()) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        QVERIFY2(failure.contains(reason) && failure.contains(path), qPrintable(failure));
    }
};

// No GUI application is started, as QImage works without one.
QTEST_GUILESS_MAIN(TestReadPng)
#include "tst_calc_readpng.moc"
