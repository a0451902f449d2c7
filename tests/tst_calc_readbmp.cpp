// The BMP reader on every common kind of file, written byte by byte: each depth, header and
// bit-field layout gives the samples of the file by the program's rule for n-bit values, the
// held rows carry nothing but the pixels, and a file cut before or while it loads is refused.
#include "bmpbytes.h"
#include "coverage.h"
#include "failure.h"
#include "parallel.h"
#include "picturefile.h"
#include "testfiles.h"

#include <QFile>
#include <QTest>

#include <atomic>
#include <cmath>

namespace {

constexpr int Width = 7; // odd, so rows need padding at every depth
// The number of rows in the picture. A header may carry it negated for a top-down file, while the
// expected images have this positive height either way.
constexpr int Height = 3;

// Sixteen entries, enough for a full 4-bit palette; shorter palettes are slices of it. The three
// components differ in most entries, so a swapped channel shows up as a wrong colour.
const QList<QRgb> Colors = {
    qRgb(10, 20, 30),    qRgb(255, 255, 255), qRgb(0, 255, 255),   qRgb(255, 0, 255),
    qRgb(255, 255, 0),   qRgb(200, 0, 0),     qRgb(0, 0, 255),     qRgb(0, 90, 0),
    qRgb(1, 2, 3),       qRgb(40, 50, 60),    qRgb(70, 80, 90),    qRgb(100, 110, 120),
    qRgb(130, 140, 150), qRgb(160, 170, 180), qRgb(190, 200, 210), qRgb(220, 230, 240),
};

// round(v x 255 / (2^n - 1)); never a tie, as 2^n - 1 is odd.
int Scaled(quint64 value, int bits)
{
    // A mask of 0 has no bits. Without this case the division below would be 0 / 0, while the
    // component must read as 0.
    if (bits == 0)
        return 0;
    // The shift is done in 64 bits because a field may have 32 bits. For 5 bits max is 31, so the
    // value 16 gives 16 x 255 / 31 = 131.6, which rounds to 132, and 31 gives 255.
    const double max = double((quint64(1) << bits) - 1);
    return int(std::lround(double(value) * 255 / max));
}

// Counts the set bits wherever they lie, so a mask with a gap is counted too: 0xF801 gives 6.
int MaskBits(quint32 mask)
{
    return qPopulationCount(mask);
}

// The place of the lowest bit of a field: 5 for 0x07E0. A mask of 0 has no lowest bit, and its
// trailing zero count would be 32, so it is given 0.
int MaskShift(quint32 mask)
{
    return mask == 0 ? 0 : qCountTrailingZeroBits(mask);
}

// A sample of every size in a field of `bits` bits, the top-left pixel full (white) and the one
// beside it empty.
quint64 Sample(int x, int y, int component, int bits)
{
    // For 0 bits this is 0, which makes every sample of an absent field 0; for 32 bits it is
    // 0xFFFFFFFF, still within the 64-bit type.
    const quint64 max = (quint64(1) << bits) - 1;
    if (y == 0 && x == 0)
        return max;
    if (y == 0 && x == 1)
        return 0;
    // The value depends on nothing but the position and the component, so FieldPixel and
    // FieldColour can each work it out and get the same sample. The offsets keep row 0 and
    // component 0 from dropping out of the mix.
    const quint64 mixed = quint64(x * 2654435761u) ^ (quint64(y + 1) * 40503u * 97u)
        ^ (quint64(component + 3) * 0x9E3779B97F4A7C15ull);
    // max + 1 is a power of two, so this keeps the low bits: for a 5-bit field the remainder by
    // 32, from 0 to 31.
    return mixed % (max + 1);
}

// The value of a bit-field pixel holding the samples of (x, y), and the colour it must read as.
quint32 FieldPixel(const QList<quint32> &masks, int x, int y)
{
    quint32 pixel = 0;
    // Takes in a fourth mask as well, so alpha bits are really written. The final AND confines a
    // sample to its field. In 5-6-5 the full pixel (0, 0) is 0xF800 | 0x07E0 | 0x001F = 0xFFFF.
    for (int c = 0; c < masks.size(); ++c)
        pixel |= quint32(Sample(x, y, c, MaskBits(masks[c])) << MaskShift(masks[c])) & masks[c];
    return pixel;
}

// Works from the samples and not from the packed pixel, so the expected colour doesn't depend on
// the shifting that the reader has to undo. It needs at least three masks and takes no notice of a
// fourth, so alpha must leave the colour unchanged.
QRgb FieldColour(const QList<quint32> &masks, int x, int y)
{
    const auto component
        = [&](int c) { return Scaled(Sample(x, y, c, MaskBits(masks[c])), MaskBits(masks[c])); };
    return qRgb(component(0), component(1), component(2));
}

// A file and the picture it must load as. The functions below fill both from the same formula of x
// and y, with row 0 at the top of the picture whichever way the file stores its rows.
struct Case
{
    QByteArray bytes;
    QImage expected; // RGB32, the colours the picture must give
};

// Builds a file with packed fields. With defaultMasks the header keeps its own masks, so the
// layout isn't handed to bmp::FileWith and the reader has to assume it; the masks given here still
// shape the pixels and the expected colours.
Case BitFieldCase(bmp::Header header, const QList<quint32> &masks, bool defaultMasks = false)
{
    if (!defaultMasks)
        header.masks = masks;
    const QByteArray pixels = bmp::Rows(Width, header.height, header.bitCount,
                                        [&](int x, int y) { return FieldPixel(masks, x, y); });
    QImage expected(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x)
            expected.setPixel(x, y, FieldColour(masks, x, y));
    }
    return {bmp::FileWith(header, {}, pixels), expected};
}

// Builds a palette file of at most 8 bits a pixel. The palette may be shorter than the depth
// allows, and pixels that point past its end are expected to be black.
Case IndexedCase(const bmp::Header &header, const QList<QRgb> &palette)
{
    const int count = 1 << header.bitCount;
    // Spreads the indices over the whole range of the depth. At 4 bits, pixel (2, 1) gets 10 + 3 +
    // 1 = 14, which lies past the end of a palette of five entries.
    const auto index = [count](int x, int y) { return quint32((x * 5 + y * 3 + 1) % count); };
    const QByteArray pixels = bmp::Rows(Width, header.height, header.bitCount, index);
    QImage expected(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            // The index is taken as a signed size so that it compares with palette.size() without
            // mixing signs.
            const qsizetype i = index(x, y);
            expected.setPixel(x, y, i < palette.size() ? palette[i] : qRgb(0, 0, 0));
        }
    }
    return {bmp::FileWith(header, palette, pixels), expected};
}

Case TrueColourCase(const bmp::Header &header)
{
    const auto colour = [](int x, int y) { return Colors[(x + 2 * y) % Colors.size()]; };
    const QByteArray pixels = bmp::Rows(Width, header.height, header.bitCount, [&](int x, int y) {
        // The colours carry 0xFF in their top byte. It is taken off so that a 32-bit pixel has a
        // zero fourth byte, and the reader must still give the plain colour: qRgb(10, 20, 30) is
        // written as 0x0A141E.
        return quint32(colour(x, y) & RGB_MASK);
    });
    QImage expected(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x)
            expected.setPixel(x, y, colour(x, y));
    }
    return {bmp::FileWith(header, {}, pixels), expected};
}

// The bytes of a held row past its pixels, and the bits past the last pixel of a 1-bit row,
// are zero: nothing of the file's padding or of earlier memory is left there.
bool PaddingIsClear(const QImage &picture)
{
    // Bytes that hold at least one pixel bit, rounded up. Seven pixels take 1 byte at 1 bit and 21
    // bytes at 24 bits, where the held row has 24.
    const qsizetype used = (qsizetype(picture.width()) * picture.depth() + 7) / 8;
    const int spare = int(qsizetype(picture.width()) * picture.depth() % 8);
    for (int y = 0; y < picture.height(); ++y) {
        const uchar *line = picture.constScanLine(y);
        // The first pixel of a 1-bit byte is its highest bit, so the unused ones are at the low
        // end. With 7 pixels spare is 7 and 0xFF >> 7 leaves the lowest bit to be checked. At 8
        // bits and more spare is 0.
        if (spare != 0 && (line[used - 1] & (0xFF >> spare)) != 0)
            return false;
        for (qsizetype i = used; i < picture.bytesPerLine(); ++i) {
            if (line[i] != 0)
                return false;
        }
    }
    return true;
}


// A 16-bit 5-5-5 or 5-6-5 layer of two colours: white on the left, `right` on the right.
QByteArray TwoColours(bool fields565, int width, int height, QRgb right)
{
    const QList<quint32> masks = fields565 ? QList<quint32> {0xF800, 0x07E0, 0x001F}
                                           : QList<quint32> {0x7C00, 0x03E0, 0x001F};
    const auto pixel = [&](int x, int) {
        const QRgb c = x < width / 2 ? qRgb(255, 255, 255) : right;
        quint32 value = 0;
        for (int i = 0; i < 3; ++i) {
            const int component = i == 0 ? qRed(c) : i == 1 ? qGreen(c) : qBlue(c);
            // Scales 0..255 down to the field with the fraction dropped. 255 gives a full field
            // (31 or 63) and 0 an empty one, the two values the tests here use.
            value |= quint32(component * ((1 << MaskBits(masks[i])) - 1) / 255)
                << MaskShift(masks[i]);
        }
        return value;
    };
    bmp::Header header;
    header.width = width;
    header.height = height;
    header.bitCount = 16;
    // 5-5-5 is written as plain RGB without masks, so it also tests the layout the reader assumes;
    // 5-6-5 has to state its masks.
    header.compression = fields565 ? bmp::BitFields : bmp::Rgb;
    if (fields565)
        header.masks = masks;
    return bmp::FileWith(header, {}, bmp::Rows(width, height, 16, pixel));
}

// The size of the header tells which kind of BMP it is, from 12 bytes for OS/2 1.x to 124 for V5.
// A negative height makes the file top-down. Tests that need a larger picture overwrite the width
// and height afterwards.
bmp::Header HeaderOf(int size, int bitCount, quint32 compression = bmp::Rgb, int height = Height)
{
    bmp::Header header;
    header.size = size;
    header.width = Width;
    header.height = height;
    header.bitCount = bitCount;
    header.compression = compression;
    return header;
}

} // namespace

// Each test slot runs once for every row added by the slot of the same name ending in _data. The
// tests build their files with the functions above and read them from disk, from memory or both,
// so that the two ways are held to the same result.
class TestReadBmp : public QObject, private TestFiles
{
    Q_OBJECT

private Q_SLOTS:
    void readsEveryKind_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QImage>("expected");
        // The colours are compared apart from the format, so this column pins down how the reader
        // holds each kind of file.
        QTest::addColumn<QImage::Format>("format");
        const auto add = [](const char *name, const Case &c, QImage::Format format) {
            QTest::newRow(name) << c.bytes << c.expected << format;
        };
        using bmp::Header;
        // A palette shorter than the depth allows must be declared in the header, or its missing
        // entries would be taken from the pixel bytes that follow.
        const auto withColours = [](Header header, int colours) {
            header.colorsUsed = colours;
            return header;
        };
        const QList<QRgb> two = {qRgb(200, 10, 10), qRgb(10, 10, 200)};
        add("1-bit", IndexedCase(HeaderOf(40, 1), two), QImage::Format_Mono);
        // Index 1 has no entry here, so its pixels must come out black.
        add("1-bit of one palette entry",
            IndexedCase(withColours(HeaderOf(40, 1), 1), two.mid(0, 1)), QImage::Format_Mono);
        add("1-bit top-down", IndexedCase(HeaderOf(40, 1, bmp::Rgb, -Height), two),
            QImage::Format_Mono);
        add("2-bit", IndexedCase(HeaderOf(40, 2), Colors.mid(4, 4)), QImage::Format_Indexed8);
        add("4-bit", IndexedCase(HeaderOf(40, 4), Colors), QImage::Format_Indexed8);
        add("4-bit of a short palette",
            IndexedCase(withColours(HeaderOf(40, 4), 5), Colors.mid(0, 5)),
            QImage::Format_Indexed8);
        add("4-bit top-down", IndexedCase(HeaderOf(40, 4, bmp::Rgb, -Height), Colors),
            QImage::Format_Indexed8);
        add("OS/2 1.x 1-bit", IndexedCase(HeaderOf(12, 1), two), QImage::Format_Mono);
        add("OS/2 1.x 4-bit", IndexedCase(HeaderOf(12, 4), Colors), QImage::Format_Indexed8);
        QList<QRgb> full;
        // All 256 entries are different, with green running against red, so a wrong index or
        // swapped components can't pass.
        for (int i = 0; i < 256; ++i)
            full << qRgb(i, 255 - i, i * 7 % 256);
        add("OS/2 1.x 8-bit", IndexedCase(HeaderOf(12, 8), full), QImage::Format_Indexed8);
        // The file keeps 24-bit pixels as blue, green, red, which is the byte order of this
        // format.
        add("OS/2 1.x 24-bit", TrueColourCase(HeaderOf(12, 24)), QImage::Format_BGR888);
        add("OS/2 2.x short 4-bit", IndexedCase(HeaderOf(16, 4), Colors), QImage::Format_Indexed8);
        add("OS/2 2.x 24-bit", TrueColourCase(HeaderOf(64, 24)), QImage::Format_BGR888);
        add("V3 8-bit", IndexedCase(HeaderOf(56, 8), full), QImage::Format_Indexed8);
        add("V2 24-bit top-down", TrueColourCase(HeaderOf(52, 24, bmp::Rgb, -Height)),
            QImage::Format_BGR888);
        add("V5 32-bit", TrueColourCase(HeaderOf(124, 32)), QImage::Format_RGB32);

        const QList<quint32> f555 = {0x7C00, 0x03E0, 0x001F};
        const QList<quint32> f565 = {0xF800, 0x07E0, 0x001F};
        add("16-bit 5-5-5", BitFieldCase(HeaderOf(40, 16), f555, true), QImage::Format_RGB888);
        add("16-bit 5-5-5 top-down", BitFieldCase(HeaderOf(40, 16, bmp::Rgb, -Height), f555, true),
            QImage::Format_RGB888);
        // A V4 header has room for masks, but with plain RGB compression the 5-5-5 layout applies
        // all the same.
        add("16-bit 5-5-5 V4", BitFieldCase(HeaderOf(108, 16), f555, true), QImage::Format_RGB888);
        add("16-bit 5-6-5", BitFieldCase(HeaderOf(40, 16, bmp::BitFields), f565),
            QImage::Format_RGB888);
        add("16-bit 5-6-5 V2", BitFieldCase(HeaderOf(52, 16, bmp::BitFields), f565),
            QImage::Format_RGB888);
        add("16-bit 5-6-5 V5 top-down",
            BitFieldCase(HeaderOf(124, 16, bmp::BitFields, -Height), f565), QImage::Format_RGB888);
        add("16-bit mask 0xFFFF, two masks zero",
            BitFieldCase(HeaderOf(40, 16, bmp::BitFields), {0xFFFF, 0, 0}), QImage::Format_RGB888);
        // The fourth mask puts varying alpha bits into the pixels; the expected colours are the
        // same as without it.
        add("16-bit 4-4-4 with alpha",
            BitFieldCase(HeaderOf(40, 16, bmp::AlphaBitFields), {0x0F00, 0x00F0, 0x000F, 0xF000}),
            QImage::Format_RGB888);
        const QList<quint32> f101010 = {0x3FF00000, 0x000FFC00, 0x000003FF};
        add("32-bit 10-10-10", BitFieldCase(HeaderOf(40, 32, bmp::BitFields), f101010),
            QImage::Format_RGB888);
        add("32-bit 10-10-10 V5", BitFieldCase(HeaderOf(124, 32, bmp::BitFields), f101010),
            QImage::Format_RGB888);
        add("32-bit 8-8-8 V3 with alpha",
            BitFieldCase(HeaderOf(56, 32, bmp::BitFields),
                         {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}),
            QImage::Format_RGB888);
        add("32-bit masks of one bit",
            BitFieldCase(HeaderOf(108, 32, bmp::BitFields), {0x80000000, 0x40000000, 0x1}),
            QImage::Format_RGB888);
        // The widest field there can be: 2^32 - 1 is the largest sample, so scaling it in 32 bits
        // would overflow.
        add("32-bit masks of 32, 0 and 0 bits",
            BitFieldCase(HeaderOf(40, 32, bmp::BitFields), {0xFFFFFFFF, 0, 0}),
            QImage::Format_RGB888);
        // Here the blue bit lies above the green field, so the reader can't rely on the fields
        // coming in the order red, green, blue.
        add("32-bit masks of 20, 11 and 1 bits",
            BitFieldCase(HeaderOf(52, 32, bmp::BitFields), {0xFFFFF000, 0x7FF, 0x800}),
            QImage::Format_RGB888);
        add("32-bit masks of 17, 15 bits",
            BitFieldCase(HeaderOf(40, 32, bmp::AlphaBitFields), {0x1FFFF, 0xFFFE0000, 0, 0}),
            QImage::Format_RGB888);
    }

    void readsEveryKind()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QImage, expected);
        QFETCH(QImage::Format, format);
        const QString path = Write(QStringLiteral("kind.bmp"), bytes);
        const QImage picture = ReadPictureFile(path);
        QCOMPARE(picture.format(), format);
        QCOMPARE(picture.size(), expected.size());
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                // The alpha byte is left out, as only the colour is being compared.
                const QRgb got = picture.pixel(x, y) & RGB_MASK;
                const QRgb want = expected.pixel(x, y) & RGB_MASK;
                QVERIFY2(got == want,
                         qPrintable(QStringLiteral("(%1, %2): %3 instead of %4")
                                        .arg(x)
                                        .arg(y)
                                        .arg(got, 6, 16)
                                        .arg(want, 6, 16)));
            }
        }
        // Comparing two QImages looks at their pixels, so the padding needs a check of its own.
        QVERIFY(PaddingIsClear(picture));
        QCOMPARE(ReadPictureFile(path), picture);
        QCOMPARE(ReadPictureData(bytes, path), picture);
    }

    void fullFieldsReadWhite_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<double>("background");
        QTest::newRow("5-5-5 white") << TwoColours(false, 8, 4, qRgb(255, 255, 255)) << 0.0;
        QTest::newRow("5-6-5 white") << TwoColours(true, 8, 4, qRgb(255, 255, 255)) << 0.0;
        // Columns 4 to 7 of 8 are cyan, hence a background of 0.5.
        QTest::newRow("5-5-5 half cyan") << TwoColours(false, 8, 4, qRgb(0, 255, 255)) << 0.5;
        QTest::newRow("5-6-5 half cyan") << TwoColours(true, 8, 4, qRgb(0, 255, 255)) << 0.5;
    }

    // A full 5- or 6-bit field is 255, not 248 or 252: a white layer prints no white ink and no
    // black.
    void fullFieldsReadWhite()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(double, background);
        const QImage picture = ReadPictureData(bytes, QStringLiteral("white.bmp"));
        QCOMPARE(picture.pixel(0, 0) & RGB_MASK, qRgb(255, 255, 255) & RGB_MASK);
        // QCOMPARE allows doubles a relative difference, which is none at all when 0.0 is
        // expected: a single pixel short of full white fails.
        QCOMPARE(MeasureCoverage(Channel::Background, picture), background);
        if (background == 0)
            QCOMPARE(MeasureCoverage(Channel::Black, picture), 0.0);
    }

    void refusesBadFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // Parts of the messages shown to the user. The test looks for them inside the whole
        // message, so rewording the reader's messages means changing them here too.
        const QString cutOff = QStringLiteral("файл обрезан");
        const QString damaged = QStringLiteral("данные рисунка повреждены");
        const QString unsupported = QStringLiteral("этот вид рисунка BMP не поддерживается");
        const QList<quint32> f565 = {0xF800, 0x07E0, 0x001F};
        const QByteArray fields = BitFieldCase(HeaderOf(40, 16, bmp::BitFields), f565).bytes;
        // A row is 14 bytes of pixels and 2 of padding, so dropping 3 bytes takes one pixel byte
        // as well.
        QTest::newRow("16-bit cut in its pixels") << fields.chopped(3) << cutOff;
        // The masks take bytes 54 to 65, so 60 bytes end in the middle of them.
        QTest::newRow("16-bit cut in its masks") << fields.left(60) << cutOff;
        const QByteArray four = IndexedCase(HeaderOf(40, 4), Colors).bytes;
        QTest::newRow("4-bit cut in its pixels") << four.chopped(1) << cutOff;
        // The palette takes 64 bytes from byte 54 on; 80 bytes leave six and a half of its 16
        // entries.
        QTest::newRow("4-bit cut in its palette") << four.left(80) << cutOff;
        const QByteArray wide
            = BitFieldCase(HeaderOf(124, 32, bmp::BitFields), {0x3FF00000, 0x000FFC00, 0x000003FF})
                  .bytes;
        QTest::newRow("32-bit cut in its last row") << wide.chopped(2) << cutOff;
        // A row is one byte of pixels and three of padding. Only padding is lost here, and the
        // file still counts as cut off.
        QTest::newRow("1-bit OS/2 1.x cut")
            << IndexedCase(HeaderOf(12, 1), Colors.mid(0, 2)).bytes.chopped(1) << cutOff;
        // Bit 0 of the first mask stands apart from bits 11 to 15. The last mask gives that bit
        // up, so the masks don't overlap and the gap is the only thing wrong.
        QTest::newRow("mask of separate bits")
            << BitFieldCase(HeaderOf(40, 16, bmp::BitFields), {0xF801, 0x07E0, 0x001E}).bytes
            << damaged;
        QTest::newRow("mask beyond a 16-bit pixel")
            << BitFieldCase(HeaderOf(40, 16, bmp::BitFields), {0x1F0000, 0x07E0, 0x001F}).bytes
            << damaged;
        QTest::newRow("bit fields of 24 bits")
            << BitFieldCase(HeaderOf(40, 24, bmp::BitFields), {0xFF0000, 0xFF00, 0xFF}).bytes
            << unsupported;
        // Under a 64-byte header the compression number of bit fields means Huffman coding, so the
        // reader must look at the header size before it takes the number for bit fields.
        QTest::newRow("OS/2 2.x Huffman")
            << IndexedCase(HeaderOf(64, 1, bmp::BitFields), Colors.mid(0, 2)).bytes << unsupported;
        QTest::newRow("PNG inside")
            << bmp::FileWith(HeaderOf(40, 0, 5), {}, QByteArray("\x89PNG\r\n\x1a\n", 8))
            << QStringLiteral("со сжатием JPEG или PNG не поддерживается");
        // The pixel data has its full size, 8 bytes for each pixel, so the file is refused for its
        // depth and not as cut off.
        QTest::newRow("64-bit") << bmp::FileWith(HeaderOf(40, 64), {},
                                                 QByteArray(8 * Width * Height, '\0'))
                                << unsupported;
    }

    void refusesBadFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString path = Write(QStringLiteral("bad.bmp"), bytes);
        const QString failure = FailureOf<Failure>([&] { ReadPictureFile(path); });
        QVERIFY2(failure.contains(reason) && failure.contains(path), qPrintable(failure));
        // Reading from memory with the path as the name must fail with the very same text as
        // reading the file.
        QCOMPARE(FailureOf<Failure>([&] { ReadPictureData(bytes, path); }), failure);
    }

    void refusesFilesCutWhileLoading_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const auto value = [](int x, int y) { return quint32(x * 7 + y * 3); };
        // The pixels of every file here take over 500,000 bytes, far more than the 2000 left after
        // the cut: 560,000 for this one and 3,000,000 for the 24-bit one.
        bmp::Header sixteen = HeaderOf(40, 16);
        sixteen.width = 700;
        sixteen.height = 400;
        QTest::newRow("16-bit") << bmp::FileWith(sixteen, {}, bmp::Rows(700, 400, 16, value));
        bmp::Header four = HeaderOf(40, 4);
        four.width = 2000;
        four.height = 600;
        QTest::newRow("4-bit") << bmp::FileWith(
            four, Colors,
            bmp::Rows(2000, 600, 4, [](int x, int y) { return quint32(x + y) % 16; }));
        bmp::Header plain = HeaderOf(40, 24);
        plain.width = 1000;
        plain.height = 1000;
        QTest::newRow("24-bit over threads")
            << bmp::FileWith(plain, {}, bmp::Rows(1000, 1000, 24, value));
        bmp::Header longRows = HeaderOf(40, 8);
        longRows.width = 300001;
        longRows.height = -3;
        QList<QRgb> grey;
        for (int i = 0; i < 256; ++i)
            grey << qRgb(i, i, i);
        QTest::newRow("8-bit rows longer than a block") << bmp::FileWith(
            longRows, grey, bmp::Rows(300001, -3, 8, [](int x, int) { return quint32(x % 256); }));
    }

    // The file shrinks once the load is under way: the rows the reader has yet to read are gone.
    void refusesFilesCutWhileLoading()
    {
        QFETCH(QByteArray, bytes);
        const QString path = Write(QStringLiteral("shrinking.bmp"), bytes);
        // Reading the file before the cut shows that it is good, so the later failure can only
        // come from the shrinking.
        const QImage whole = ReadPictureFile(path);
        QVERIFY(PaddingIsClear(whole));
        // Atomic because the progress callback may run on several reading threads; the exchange
        // lets just the first call shrink the file.
        std::atomic<bool> cut {false};
        const Progress progress([&](qint64, qint64) {
            if (!cut.exchange(true))
                QFile::resize(path, 2000);
        });
        const QString failure = FailureOf<Failure>([&] { ReadPictureFile(path, progress); });
        // Without a report during the load the file would never have been cut, and the test would
        // show nothing.
        QVERIFY(cut);
        QVERIFY2(failure.contains(QStringLiteral("файл обрезан")) && failure.contains(path),
                 qPrintable(failure));
    }

    void rowsLongerThanABlockLeaveNoPadding_data()
    {
        QTest::addColumn<int>("bitCount");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // Each width here makes a row a few bytes longer than 262144: 262147 at 8 bits, 87383 x 3
        // = 262149 at 24 bits, and 262149 at 1 bit, whose last byte holds a single pixel.
        QTest::newRow("8-bit bottom-up") << 8 << 262147 << 2;
        QTest::newRow("8-bit top-down") << 8 << 262147 << -2;
        QTest::newRow("24-bit bottom-up") << 24 << 87383 << 2;
        QTest::newRow("24-bit top-down") << 24 << 87383 << -2;
        QTest::newRow("1-bit") << 1 << 2097185 << 2;
        QTest::newRow("4-bit") << 4 << 524291 << -2;
        QTest::newRow("16-bit") << 16 << 131075 << 2;
    }

    // A row of more than a reading block comes in pieces; the last piece leaves the held row's
    // padding clear as a whole row does.
    void rowsLongerThanABlockLeaveNoPadding()
    {
        QFETCH(int, bitCount);
        QFETCH(int, width);
        QFETCH(int, height);
        // 0 stands for no palette. It also goes into colorsUsed, and value() takes no remainder by
        // it at the higher depths.
        const int count = bitCount <= 8 ? 1 << bitCount : 0;
        QList<QRgb> palette;
        for (int i = 0; i < count; ++i)
            palette << qRgb(i, 255 - i, i / 2);
        const auto value = [&](int x, int y) {
            return bitCount <= 8 ? quint32(x * 3 + y) % quint32(count) : quint32(x * 131 + y);
        };
        bmp::Header header = HeaderOf(40, bitCount, bmp::Rgb, height);
        header.width = width;
        header.colorsUsed = count;
        const QByteArray bytes
            = bmp::FileWith(header, palette, bmp::Rows(width, height, bitCount, value));
        const QImage picture = ReadPictureData(bytes, QStringLiteral("long.bmp"));
        QCOMPARE(picture.size(), QSize(width, qAbs(height)));
        QVERIFY(PaddingIsClear(picture));
        for (int y = 0; y < picture.height(); ++y) {
            // Both ends of the row, the columns on each side of pixel 32, and the middle. The last
            // two columns come from the final piece of the row.
            for (const int x : {0, 1, 2, 31, 32, 33, width / 2, width - 2, width - 1}) {
                const quint32 v = value(x, y);
                // Worked out from the written value. At 16 bits (33, 0) holds 4323, whose fields
                // are 4, 7 and 3, so the colour must be (33, 58, 25).
                QRgb want = 0;
                if (bitCount <= 8)
                    want = palette[v];
                else if (bitCount == 16)
                    want = qRgb(Scaled(v >> 10 & 31, 5), Scaled(v >> 5 & 31, 5), Scaled(v & 31, 5));
                else
                    want = qRgb(int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255));
                QCOMPARE(picture.pixel(x, y) & RGB_MASK, want & RGB_MASK);
            }
        }
    }

    // Large layers are read over several threads: one thread, four, and four whose helpers
    // cannot be started (no memory for them) give the same picture.
    void sameWithAnyThreads_data()
    {
        QTest::addColumn<int>("bitCount");
        QTest::addColumn<int>("height");
        QTest::newRow("24-bit bottom-up") << 24 << 700;
        QTest::newRow("24-bit top-down") << 24 << -700;
        QTest::newRow("8-bit bottom-up") << 8 << 1800;
        QTest::newRow("32-bit top-down") << 32 << -500;
    }
    void sameWithAnyThreads()
    {
        QFETCH(int, bitCount);
        QFETCH(int, height);
        const int width = 997;
        QList<QRgb> palette;
        if (bitCount == 8) {
            for (int i = 0; i < 256; ++i)
                palette << qRgb(i, 255 - i, i / 3);
        }
        bmp::Header header = HeaderOf(40, bitCount, bmp::Rgb, height);
        header.width = width;
        // 0 for the depths without a palette, 256 for 8 bits.
        header.colorsUsed = int(palette.size());
        const auto value = [](int x, int y) { return quint32(x * 7919 + y * 104729); };
        const QByteArray bytes
            = bmp::FileWith(header, palette, bmp::Rows(width, height, bitCount, value));
        const auto load = [&](int threads, bool failStarts) {
            SetThreadCount(threads);
            FailHelperStarts(failStarts);
            const QImage picture = ReadPictureData(bytes, QStringLiteral("threads.bmp"));
            // Both settings outlive the call, so they are put back before the picture is returned
            // and don't carry over into the next load or test.
            SetThreadCount(0);
            FailHelperStarts(false);
            return picture;
        };
        const QImage one = load(1, false);
        QCOMPARE(one.size(), QSize(width, qAbs(height)));
        const quint32 v = value(5, 3);
        // At (5, 3) the value is 39595 + 314187 = 353782. As a 24-bit pixel that is (5, 101, 246);
        // at 8 bits its low byte 246 picks the palette entry (246, 9, 82).
        const QRgb want = bitCount == 8 ? palette[v % 256]
                                        : qRgb(int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255));
        // Checks the single-threaded picture against a known colour first, as it is the measure
        // for the other two: three equal but wrong pictures would otherwise pass.
        QCOMPARE(one.pixel(5, 3) & RGB_MASK, want & RGB_MASK);
        QCOMPARE(load(4, false), one);
        QCOMPARE(load(4, true), one);
    }

    // An exception from the progress callback on a reading thread reaches the caller; it does
    // not end the program.
    void callbackExceptionsReachTheCaller()
    {
        bmp::Header plain = HeaderOf(40, 24);
        plain.width = 1000;
        plain.height = 1000;
        const QByteArray bytes = bmp::FileWith(
            plain, {}, bmp::Rows(1000, 1000, 24, [](int x, int y) { return quint32(x ^ y); }));
        // Counted atomically, as the callback may be running on more than one thread at a time.
        std::atomic<int> calls {0};
        const Progress progress([&](qint64, qint64) {
            ++calls;
            throw Stopped();
        });
        QVERIFY_THROWS_EXCEPTION(Stopped,
                                 ReadPictureData(bytes, QStringLiteral("t.bmp"), progress));
        // Not compared with 1, because several threads may each have made a report before the
        // first exception ends the work.
        QVERIFY(calls >= 1);
    }
};

// Runs the tests without a GUI application, which reading into a QImage doesn't need. The moc file
// is included below because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestReadBmp)
#include "tst_calc_readbmp.moc"
