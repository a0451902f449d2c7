/*
 * Checks the measured ink shares of pictures, and the ink view drawn from them, against a slow
 * scan written out here and against numbers worked by hand. The data slots build pictures that are
 * plain, random or filled with raw bits. The test slots then measure them whole, in bands and with
 * all channels at once. CompareToReference joins the two sides: it sets the measuring functions
 * against ReferenceCoverage and CompareInkView, which both read single pixels through
 * StraightColor and separate them with RGBToCMYK. The rest covers progress positions, stopping,
 * pictures without pixels, the note for a share of zero and unknown channel names. The random
 * pictures are seeded, so a failing row can be run again.
 */
#include "coverage.h"
#include "layernote.h"
#include "failure.h"
#include "math1.h"

#include <QColor>
#include <QDebug>
#include <QRandomGenerator>
#include <QRgbaFloat16>
#include <QRgbaFloat32>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// A scan's progress as the positions its bar shows, one a column.
Progress Positions(const std::function<void(int position)> &shown)
{
    // The callback is captured by value, because the Progress returned here outlives the
    // parameter, which is only a reference. What the callback itself captured by reference must
    // still live for as long as the Progress is used.
    return Progress([shown](qint64 done, qint64 total) { shown(ProgressPosition(done, total)); });
}

// Tells the six float formats from all others, so that DeepColor reads their pixels from memory
// instead of through pixelColor().
bool IsFloat(QImage::Format format)
{
    // Rests on the order of Qt's enumeration: the three half-float formats and the three 32-bit
    // float ones stand side by side, from RGBX16FPx4 to RGBA32FPx4_Premultiplied.
    return format >= QImage::Format_RGBX16FPx4 && format <= QImage::Format_RGBA32FPx4_Premultiplied;
}

// More than 8 bits a component.
bool IsDeep(QImage::Format format)
{
    // A deep format left out of this list would be read through QImage::pixel(), which cuts to 8
    // bits before StraightColor divides the alpha out.
    switch (format) {
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
        return true;
    default:
        return IsFloat(format);
    }
}

// A float pixel as QColor gives it in 8 bits, from its straight colour with each component
// clamped to 0..1 (not-a-number as 0). The clamping comes first because QColor holds every
// component of a colour at half precision once one of them is out of range.
template<class Pixel> QRgb FloatColor(const QImage &picture, int x, int y)
{
    // The pixel is copied out rather than read through a cast pointer, so neither alignment nor
    // aliasing matters. Its offset is 8 bytes a pixel for half floats and 16 for 32-bit ones; the
    // template argument must match the picture's depth.
    Pixel color;
    std::memcpy(&color, picture.constScanLine(y) + sizeof(Pixel) * x, sizeof(Pixel));
    // Must come before the clamping: the division needs the stored alpha, and a colour is in or
    // out of range only once it is straight. For instance 0.006 under alpha 0.01 is 0.6, not
    // 0.006.
    if (picture.pixelFormat().premultiplied() == QPixelFormat::Premultiplied)
        color = color.unpremultiplied();
    // Not-a-number is caught first because std::clamp would hand it back unchanged, all its
    // comparisons being false. The infinities need no case of their own: they clamp to 0 and 1.
    const auto clamped = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
    // QColor refuses an alpha outside 0..1, and alpha does not count.
    const Pixel straight {clamped(color.red()), clamped(color.green()), clamped(color.blue()),
                          1.0f};
    // A picture of one pixel lets Qt do the rounding to 8 bits. Its format is an unpremultiplied
    // one whatever the source was, since the alpha has been divided out by now.
    QImage pixel(1, 1, sizeof(Pixel) == 8 ? QImage::Format_RGBA16FPx4 : QImage::Format_RGBA32FPx4);
    std::memcpy(pixel.bits(), &straight, sizeof(Pixel));
    const QColor shown = pixel.pixelColor(0, 0);
    return qRgb(shown.red(), shown.green(), shown.blue());
}

// A deep pixel as QColor gives it in 8 bits.
QRgb DeepColor(const QImage &picture, int x, int y)
{
    // Float formats differ only in the width of a component here: four half floats make 64 bits a
    // pixel, four 32-bit floats make 128.
    if (IsFloat(picture.format())) {
        return picture.depth() == 64 ? FloatColor<QRgbaFloat16>(picture, x, y)
                                     : FloatColor<QRgbaFloat32>(picture, x, y);
    }
    // QColor holds 16 bits a component and is never premultiplied, so the alpha is divided out at
    // that precision and the cut to 8 bits comes last.
    const QColor color = picture.pixelColor(x, y);
    return qRgb(color.red(), color.green(), color.blue());
}

// The pixel's colour as Qt reads it, premultiplied pixels unpremultiplied; alpha is dropped.
QRgb StraightColor(const QImage &picture, int x, int y)
{
    // Deep formats have to leave before pixel() is called. Take a straight 170 under alpha 1/255
    // in RGBA64_Premultiplied: it is stored as 171 of 65535 with alpha 257. Cut to 8 bits, both
    // become 1, and unpremultiplying gives 255, which is white. At full precision 171 / 257 x 255
    // gives 170 again.
    if (IsDeep(picture.format()))
        return DeepColor(picture, x, y);
    const QRgb color = picture.pixel(x, y);
    // For these formats pixel() returns the colour still multiplied by its alpha: (0, 64, 64)
    // under alpha 64 becomes (0, 255, 255). With an alpha of 0 the result is black, so a clear
    // premultiplied pixel counts as full black ink.
    if (picture.pixelFormat().premultiplied() == QPixelFormat::Premultiplied)
        return qUnpremultiply(color);
    return color;
}

// The scan as plainly as it can be written: columns outer, one pixel read per pixel, a running
// float sum of k / 255.
double ReferenceCoverage(const QString &channel, const QImage &picture)
{
    // QImage::pixel() warns of every palette index beyond the colour table; some pictures here
    // have them on purpose.
    const QtMessageHandler testHandler
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // The message handler belongs to the whole process. Without putting it back, the warnings of
    // later tests would be swallowed as well.
    const auto restore = qScopeGuard([testHandler] { qInstallMessageHandler(testHandler); });
    // Kept in long double so that the reference's own rounding stays well below the tolerance
    // CompareToReference allows.
    long double sum = 0;
    long double count = 0;
    for (int x = 0; x < picture.width(); ++x) {
        for (int y = 0; y < picture.height(); ++y) {
            // White pixels are counted before they are skipped below: they carry no ink but still
            // belong to the area the share is taken of. With no pixels at all the division at the
            // end would be 0 / 0, so the picture must have at least one.
            count += 1;
            const QRgb color = StraightColor(picture, x, y);
            // BACKGROUND depends on this test: further down it takes 255 for whatever pixel gets
            // past here, so a colour one step from white already counts in full.
            if (qRed(color) == 255 && qGreen(color) == 255 && qBlue(color) == 255)
                continue;
            std::uint8_t c, m, ye, k;
            RGBToCMYK(qRed(color), qGreen(color), qBlue(color), c, m, ye, k);
            // The last branch stands for BACKGROUND but would take any other text too. That is
            // enough because the names come from ChannelNames.
            const int value = channel == u"CYAN" ? c
                : channel == u"MAGENTA"          ? m
                : channel == u"YELLOW"           ? ye
                : channel == u"BLACK"            ? k
                                                 : 255;
            sum += value / 255.0L;
        }
    }
    return double(sum / count);
}

// Gives a picture of one opaque colour in RGB32, the base that the hand-worked cases then change
// pixel by pixel.
QImage Filled(int width, int height, QRgb color)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(color);
    return picture;
}

// Random colours, a fair share of them pure white, with random alpha.
QImage RandomPicture(int width, int height, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // One word serves two purposes: one in five becomes pure white, and the others give
            // their low 24 bits as the colour. The alpha is drawn separately, so white pixels get
            // every kind of alpha too.
            const quint32 word = random.generate();
            const QRgb color = word % 5 == 0 ? 0xFFFFFF : word & 0xFFFFFF;
            picture.setPixel(x, y, color | (random.bounded(256u) << 24));
        }
    }
    return picture;
}

// Overwrites a picture's memory with random bytes. The picture may come in uninitialised, as the
// callers pass it, because no byte of a row is left as it was.
QImage WithRandomBits(QImage picture, quint32 seed)
{
    QRandomGenerator random(seed);
    for (int y = 0; y < picture.height(); ++y) {
        uchar *row = picture.scanLine(y);
        // Runs to bytesPerLine() rather than the width, so the padding after the last pixel is
        // random too. A scan that reads past the end of a row would then change its sum.
        for (qsizetype i = 0; i < picture.bytesPerLine(); ++i)
            row[i] = uchar(random.bounded(256u));
    }
    return picture;
}

// Names a format for a data row by the text Qt's debug output gives it.
QString FormatName(QImage::Format format)
{
    QString name;
    // The temporary QDebug writes out its text at the latest when it is destroyed at the end of
    // this statement, so the name is complete before it is returned.
    QDebug(&name).noquote().nospace() << format;
    return name;
}

// Raw float pixels: mostly 0..1, with a share of the values no colour should hold.
QImage RandomFloats(QImage::Format format, int width, int height, quint32 seed)
{
    QRandomGenerator random(seed);
    // The table has eight entries because the draw below picks one with % 8; a change of its
    // length has to be made in both places.
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         -0.5f,
                         1.5f,
                         0.0f,
                         1.0f,
                         1e-6f};
    const auto component = [&] {
        const quint32 word = random.generate();
        // About one component in six comes from the table. The choice uses bits above the lowest
        // eight, so that it does not simply follow the remainder that led here.
        return word % 6 == 0 ? odd[(word >> 8) % 8] : float(random.generateDouble());
    };
    QImage picture(width, height, format);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Four declarators in one statement are evaluated from left to right, so a seed gives
            // the same red, green, blue and alpha with every compiler. The alpha may be one of the
            // odd values too.
            const float r = component(), g = component(), b = component(), a = component();
            if (picture.depth() == 64) {
                const QRgbaFloat16 color {qfloat16(r), qfloat16(g), qfloat16(b), qfloat16(a)};
                std::memcpy(picture.scanLine(y) + 8 * x, &color, 8);
            } else {
                const QRgbaFloat32 color {r, g, b, a};
                std::memcpy(picture.scanLine(y) + 16 * x, &color, 16);
            }
        }
    }
    return picture;
}

// Premultiplied 16-bit pixels as a premultiplied picture holds them: no component above alpha.
QImage RandomPremultiplied64(int width, int height, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage picture(width, height, QImage::Format_RGBA64_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgba64 *>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Every third column gets an alpha below 300 of 65535, about 1/255 or less. There
            // premultiplied components keep only a few steps, and an early cut to 8 bits would
            // show up as a wrong colour.
            const quint16 alpha
                = quint16(x % 3 == 0 ? random.bounded(300u) : random.bounded(65536u));
            // Drawn as a straight colour and then multiplied by its alpha, which is what keeps
            // each component at or below the alpha.
            row[x] = QRgba64::fromRgba64(quint16(random.bounded(65536u)),
                                         quint16(random.bounded(65536u)),
                                         quint16(random.bounded(65536u)), alpha)
                         .premultiplied();
        }
    }
    return picture;
}

// The ink view's colour of a channel value k: the channel's colour at strength k / 255 over
// white.
QRgb Tint(int channel, int k)
{
    // A channel's colour is packed with red in the lowest byte, then green, then blue. That is the
    // reverse of QRgb, so it cannot be used as one directly.
    const QColor ink = QColor::fromRgb(int(ChannelColors[channel] & 0xFF),
                                       int((ChannelColors[channel] >> 8) & 0xFF),
                                       int((ChannelColors[channel] >> 16) & 0xFF));
    // Blends one component from white towards the ink's. With k = 190 an ink component of 0 gives
    // 255 - 190 = 65, while one of 255 stays 255; cyan at 190 is therefore (65, 255, 255).
    const auto over = [k](int c) { return 255 - int(std::lround(k * (255 - c) / 255.0)); };
    return qRgb(over(ink.red()), over(ink.green()), over(ink.blue()));
}

// The ink view of a picture against its pixels: tints for the four inks; for white ink, light
// grey over a checkerboard of dark greys, 8 pixels a cell.
void CompareInkView(int channel, const QImage &picture, const QImage &view)
{
    // Comes first because the loops read the view at the picture's coordinates. A failed check
    // returns from this helper at once.
    QCOMPARE(view.size(), picture.size());
    const QtMessageHandler testHandler
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // The checks below may return from the middle of the loops; the guard restores the handler on
    // that way out too.
    const auto restore = qScopeGuard([testHandler] { qInstallMessageHandler(testHandler); });
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb color = StraightColor(picture, x, y);
            // The top byte is forced to full, so a view whose alpha or unused byte differs still
            // compares equal by colour.
            const QRgb shown = view.pixel(x, y) | 0xFF000000u;
            const bool white = (color & 0xFFFFFF) == 0xFFFFFF;
            // Only the ranges of the greys are checked here: ink must be at least 180 and the
            // ground at most 110, so the two cannot be confused. The pattern of the cells is left
            // to inkViewBackground.
            if (ChannelNames[channel] == u"BACKGROUND") {
                const bool inkGrey = qRed(shown) == qGreen(shown) && qGreen(shown) == qBlue(shown);
                if (!inkGrey || (white ? qGray(shown) > 110 : qGray(shown) < 180))
                    QFAIL(qPrintable(QStringLiteral("BACKGROUND at %1,%2: %3 for %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(shown, 8, 16)
                                         .arg(color, 8, 16)));
                continue;
            }
            // Filled in the order cyan, magenta, yellow, black, the same as the channel numbers 0
            // to 3, so that the channel can index it. The underlay has no entry here and has to
            // leave the loop above.
            std::uint8_t cmyk[4];
            RGBToCMYK(qRed(color), qGreen(color), qBlue(color), cmyk[0], cmyk[1], cmyk[2], cmyk[3]);
            if (shown != Tint(channel, cmyk[channel]))
                QFAIL(qPrintable(QStringLiteral("%1 at %2,%3: %4 instead of %5")
                                     .arg(ChannelNames[channel])
                                     .arg(x)
                                     .arg(y)
                                     .arg(shown, 8, 16)
                                     .arg(Tint(channel, cmyk[channel]), 8, 16)));
        }
    }
}

// One row of pixels written straight into memory.
template<class Pixel> QImage Row(QImage::Format format, const QList<Pixel> &pixels)
{
    QImage picture(int(pixels.size()), 1, format);
    // The copy below takes its length from the pixel type, not from the format. A type wider than
    // the format's pixel would write past the row.
    Q_ASSERT(picture.depth() == 8 * int(sizeof(Pixel)));
    std::memcpy(picture.bits(), pixels.constData(), sizeof(Pixel) * pixels.size());
    return picture;
}

// Builds a half-float pixel from ordinary floats, rounding each to half precision. 0, 1 and
// infinity stay exact. For 0.006 over 0.01 the rounding moves 0.6 x 255 = 153 by about a tenth at
// most, so the byte stays the same.
QRgbaFloat16 Half(float r, float g, float b, float a)
{
    return {qfloat16(r), qfloat16(g), qfloat16(b), qfloat16(a)};
}

// 3-byte pixels straight into memory: about half of them white, some a step from white, the
// rest any bytes; the padding at the end of each row any bytes too.
QImage RandomThreeBytes(QImage::Format format, int width, int height, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage picture(width, height, format);
    for (int y = 0; y < height; ++y) {
        uchar *row = picture.scanLine(y);
        // The whole row is made random first, padding included, and the loop over the pixels then
        // overwrites some of them. In the other order the white pixels would be lost.
        for (qsizetype i = 0; i < picture.bytesPerLine(); ++i)
            row[i] = uchar(random.bounded(256u));
        for (int x = 0; x < width; ++x) {
            const quint32 kind = random.bounded(8u);
            if (kind < 4)
                std::memset(row + 3 * x, 0xFF, 3);
            else if (kind == 4)
                row[3 * x + random.bounded(3u)] = 0xFE;
        }
    }
    return picture;
}

// The band heights to try: single rows, small bands that often leave a shorter last one (23 rows
// in bands of 7 leave 2), and 100, more than the height of most pictures here.
const QList<int> BandRows = {1, 2, 3, 7, 100};

// Checks one picture in all the ways it can be measured: all channels at once against one by one,
// each channel against the slow reference, bands against the whole, and for smaller pictures the
// ink view as well.
void CompareToReference(const QImage &picture)
{
    // All five channels from one read give each channel's own number, bit for bit.
    const std::array<double, ChannelCount> shares = MeasureChannels(picture);
    for (int index = 0; index < ChannelCount; ++index)
        QCOMPARE(shares[index], MeasureCoverage(Channel(index), picture));
    for (const QString &channel : ChannelNames) {
        const double expected = ReferenceCoverage(channel, picture);
        const double measured = MeasureCoverage(ChannelOfName(channel), picture);
        // The tolerance is relative because the reference adds up rounded fractions. Where the
        // expected share is 0 the tolerance is 0 too, so a channel without ink must measure
        // exactly nothing.
        if (std::abs(measured - expected) > 1e-13 * std::abs(expected))
            QFAIL(qPrintable(QStringLiteral("%1: %2 instead of %3")
                                 .arg(channel)
                                 .arg(measured, 0, 'g', 17)
                                 .arg(expected, 0, 'g', 17)));
        // Whole-number sums: the bands cannot change a single bit.
        for (int rows : BandRows)
            QCOMPARE(MeasureCoverageInBands(ChannelOfName(channel), picture, rows), measured);
    }
    // Comparing the view pixel by pixel for all channels is slow, so large pictures end here:
    // 70001 x 2 is 140002 pixels and stops, while 70001 x 1 still goes on.
    if (picture.width() * picture.height() > 100000)
        return;
    for (int channel = 0; channel < ChannelCount; ++channel)
        CompareInkView(channel, picture, InkViewPicture(Channel(channel), picture));
}

} // namespace

// Qt Test runs the private slots in the order they are declared and pairs them by name: a slot
// ending in _data fills the table for the slot without that ending, which then runs once for each
// row. A renamed slot must keep its pair, or its QFETCH finds no data.
class TestCoverage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before every run of a test slot, so each data row starts with a fresh
    // call of CreateJob instead of sharing one for the whole class.
    void init() { CreateJob(); }

    // Cases small enough to work out by hand. The share is the sum of a channel's values over 255
    // times the number of pixels, white ones included.
    void simplePictures_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<double>("coverage");

        QImage whiteBlack = Filled(2, 1, qRgb(255, 255, 255));
        whiteBlack.setPixel(1, 0, qRgb(0, 0, 0));
        // White adds 0 and black 255, so the share is 255 / (2 x 255) = 0.5.
        QTest::newRow("white+black BLACK") << whiteBlack << u"BLACK"_s << 0.5;
        QTest::newRow("white+black CYAN") << whiteBlack << u"CYAN"_s << 0.0;
        QTest::newRow("white+black BACKGROUND") << whiteBlack << u"BACKGROUND"_s << 0.5;

        const QImage cyan = Filled(5, 3, qRgb(0, 255, 255));
        QTest::newRow("cyan CYAN") << cyan << u"CYAN"_s << 1.0;
        QTest::newRow("cyan MAGENTA") << cyan << u"MAGENTA"_s << 0.0;
        QTest::newRow("cyan YELLOW") << cyan << u"YELLOW"_s << 0.0;
        QTest::newRow("cyan BLACK") << cyan << u"BLACK"_s << 0.0;
        QTest::newRow("cyan BACKGROUND") << cyan << u"BACKGROUND"_s << 1.0;

        const QImage grey = Filled(9, 4, qRgb(128, 128, 128));
        // Equal red, green and blue separate into black alone: 255 - 128 = 127, with nothing in
        // the three colour inks.
        QTest::newRow("grey BLACK") << grey << u"BLACK"_s << 127 / 255.0;
        QTest::newRow("grey CYAN") << grey << u"CYAN"_s << 0.0;
        QTest::newRow("grey MAGENTA") << grey << u"MAGENTA"_s << 0.0;
        QTest::newRow("grey YELLOW") << grey << u"YELLOW"_s << 0.0;

        // One step from white shows how ink and underlay differ: red 254 is a cyan of 1 of 255,
        // yet the underlay counts the pixel in full.
        const QImage nearWhite = Filled(1, 1, qRgb(254, 255, 255));
        QTest::newRow("near white CYAN") << nearWhite << u"CYAN"_s << 1 / 255.0;
        QTest::newRow("near white BACKGROUND") << nearWhite << u"BACKGROUND"_s << 1.0;
        QTest::newRow("near white BLACK") << nearWhite << u"BLACK"_s << 0.0;

        const QImage red = Filled(3, 3, qRgb(255, 0, 0));
        QTest::newRow("red MAGENTA") << red << u"MAGENTA"_s << 1.0;
        QTest::newRow("red YELLOW") << red << u"YELLOW"_s << 1.0;
        QTest::newRow("red CYAN") << red << u"CYAN"_s << 0.0;

        // C 190, M 100, Y 0, K 55 on one pixel of three.
        QImage mixed = Filled(3, 1, qRgb(255, 255, 255));
        mixed.setPixel(2, 0, qRgb(10, 100, 200));
        // The divisor 765 is 3 x 255, as the two white pixels count in the area. The underlay sees
        // one inked pixel of three.
        QTest::newRow("mixed CYAN") << mixed << u"CYAN"_s << 190 / 765.0;
        QTest::newRow("mixed MAGENTA") << mixed << u"MAGENTA"_s << 100 / 765.0;
        QTest::newRow("mixed YELLOW") << mixed << u"YELLOW"_s << 0.0;
        QTest::newRow("mixed BLACK") << mixed << u"BLACK"_s << 55 / 765.0;
        QTest::newRow("mixed BACKGROUND") << mixed << u"BACKGROUND"_s << 1 / 3.0;

        // A palette of one colour: every other index reads as black.
        QImage partial(4, 1, QImage::Format_Indexed8);
        partial.setColorTable({qRgb(0, 255, 255)});
        // The indices go straight into the row because setPixel() refuses one beyond the colour
        // table. Only the first of the four finds a colour, cyan, which gives 0.25 for CYAN and
        // 0.75 for BLACK.
        for (int x = 0; x < 4; ++x)
            partial.scanLine(0)[x] = uchar(QList<int> {0, 1, 7, 255}[x]);
        QTest::newRow("partial palette CYAN") << partial << u"CYAN"_s << 0.25;
        QTest::newRow("partial palette BLACK") << partial << u"BLACK"_s << 0.75;
        QTest::newRow("partial palette BACKGROUND") << partial << u"BACKGROUND"_s << 1.0;

        QTest::newRow("white BACKGROUND")
            << Filled(7, 7, qRgb(255, 255, 255)) << u"BACKGROUND"_s << 0.0;
    }

    void simplePictures()
    {
        QFETCH(QImage, picture);
        QFETCH(QString, channel);
        QFETCH(double, coverage);
        QCOMPARE(MeasureCoverage(ChannelOfName(channel), picture), coverage);
        // The same number must come out however the rows are cut into bands, also where a band is
        // taller than the picture.
        for (int rows : BandRows)
            QCOMPARE(MeasureCoverageInBands(ChannelOfName(channel), picture, rows), coverage);
    }

    // Goes through the whole range of 8-bit colours, so a shortcut in the measuring that fails for
    // a single colour changes a sum here.
    void everyColorOnce()
    {
        // 4096 x 4096 pixels, each of the 2^24 colours once, against the separation itself.
        QImage picture(4096, 4096, QImage::Format_RGB32);
        std::array<std::uint64_t, ChannelCount> sums {};
        for (int y = 0; y < 4096; ++y) {
            auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < 4096; ++x) {
                // The row gives the upper 12 bits of the colour and the column the lower 12: row
                // 0xABC, column 0x123 is the colour 0xABC123. So no colour is missed or repeated.
                const QRgb color = 0xFF000000u | (quint32(y) << 12) | quint32(x);
                row[x] = color;
                std::uint8_t c, m, ye, k;
                RGBToCMYK(qRed(color), qGreen(color), qBlue(color), c, m, ye, k);
                sums[0] += c;
                sums[1] += m;
                sums[2] += ye;
                sums[3] += k;
                // The underlay's sum leaves out one pixel only, the white one in the last corner.
                sums[4] += (color & 0xFFFFFF) == 0xFFFFFF ? 0 : 255;
            }
        }
        const std::uint64_t count = 4096 * 4096;
        for (int channel = 0; channel < ChannelCount; ++channel) {
            // The largest possible sum, 255 x 2^24 = 4278190080, is held exactly by a double, so
            // the division is the one place where this expected value is rounded.
            const double exact = double(sums[channel]) / double(255 * count);
            QCOMPARE(MeasureCoverage(Channel(channel), picture), exact);
        }
    }

    void formats_data()
    {
        QTest::addColumn<QImage>("picture");

        // Mostly widths that are no multiple of 4 or 8, so rows of packed bits end inside a byte
        // and rows of bytes end in padding.
        for (const QSize size : {QSize(1, 1), QSize(7, 3), QSize(37, 23), QSize(130, 5)}) {
            const QImage source = RandomPicture(size.width(), size.height(), size.width());
            const QString sizeName = QStringLiteral(" %1x%2").arg(size.width()).arg(size.height());
            // Starts behind Format_Invalid and runs to Qt's own end mark, so a format added by a
            // newer Qt gets its rows without a change here.
            for (int format = QImage::Format_Mono; format < QImage::NImageFormats; ++format) {
                const QImage converted = source.convertToFormat(QImage::Format(format));
                QTest::newRow(qPrintable(FormatName(QImage::Format(format)) + sizeName))
                    << converted;
            }
        }

        // Raw memory: stray alpha bits in RGB32, any byte in a row's padding.
        QTest::newRow("RGB32 raw bits") << WithRandomBits(QImage(29, 11, QImage::Format_RGB32), 1);
        QTest::newRow("RGB888 raw bits")
            << WithRandomBits(QImage(29, 11, QImage::Format_RGB888), 2);
        QTest::newRow("BGR888 raw bits")
            << WithRandomBits(QImage(29, 11, QImage::Format_BGR888), 3);
        QTest::newRow("Grayscale8 raw bits")
            << WithRandomBits(QImage(29, 11, QImage::Format_Grayscale8), 4);

        for (const auto format : {QImage::Format_Mono, QImage::Format_MonoLSB}) {
            // No width is a multiple of 8, so the last byte of a row holds bits beyond the
            // picture, which are random here. They must not be counted, whichever end of the byte
            // the format starts from.
            for (const int width : {1, 9, 63, 150}) {
                QImage mono = WithRandomBits(QImage(width, 6, format), quint32(width));
                // The second colour is white, so the set bits carry no ink and the clear ones
                // carry the green.
                mono.setColorTable({qRgb(10, 200, 30), qRgb(255, 255, 255)});
                QTest::newRow(
                    qPrintable(FormatName(format) + QStringLiteral(" palette w%1").arg(width)))
                    << mono;
                QImage lone = mono;
                lone.setColorTable({qRgb(90, 90, 250)}); // index 1 reads as black
                QTest::newRow(
                    qPrintable(FormatName(format) + QStringLiteral(" one colour w%1").arg(width)))
                    << lone;
            }
        }

        // Wider than one conversion tile.
        QTest::newRow("RGB16 wide") << WithRandomBits(QImage(70001, 2, QImage::Format_RGB16), 7);
        QTest::newRow("ARGB32_Premultiplied wide")
            << RandomPicture(70001, 1, 8).convertToFormat(QImage::Format_ARGB32_Premultiplied);

        QImage indexed = WithRandomBits(QImage(41, 17, QImage::Format_Indexed8), 5);
        QList<QRgb> palette;
        QRandomGenerator random(6);
        // Every seventh entry is opaque white, 37 of the 256, so that several indices and not just
        // one lead to a pixel without ink.
        for (int i = 0; i < 256; ++i)
            palette.append(i % 7 == 0 ? 0xFFFFFFFF : random.generate());
        indexed.setColorTable(palette);
        QTest::newRow("Indexed8 palette") << indexed;
        palette.resize(100); // indices 100..255 read as black
        indexed.setColorTable(palette);
        QTest::newRow("Indexed8 short palette") << indexed;
        // Wide flat runs of one index, and rows that do not end on a whole word.
        QImage runs(1003, 9, QImage::Format_Indexed8);
        for (int y = 0; y < runs.height(); ++y) {
            // The index changes every 97 pixels and goes up by one a row. It runs from 0 to 18 and
            // so stays inside the 100 colours left in the palette, with white among them at 0, 7
            // and 14.
            for (int x = 0; x < runs.width(); ++x)
                runs.scanLine(y)[x] = uchar((x / 97 + y) % 256);
        }
        runs.setColorTable(palette);
        QTest::newRow("Indexed8 runs") << runs;

        // Deep pixels straight from memory, not only those 8-bit colours convert to.
        for (const auto format :
             {QImage::Format_RGBX64, QImage::Format_RGBA64, QImage::Format_Grayscale16,
              QImage::Format_RGB30, QImage::Format_BGR30}) {
            // These formats are not premultiplied, so any bits make a valid pixel. The
            // premultiplied 16-bit case needs components no larger than the alpha and is built by
            // RandomPremultiplied64 in the next row.
            QTest::newRow(qPrintable(FormatName(format) + u" raw bits"_s))
                << WithRandomBits(QImage(33, 7, format), quint32(format));
        }
        QTest::newRow("RGBA64_Premultiplied any alpha") << RandomPremultiplied64(33, 7, 11);
        // Counts through the float formats by number, leaning on the same run of neighbouring
        // enumerators as IsFloat.
        for (int format = QImage::Format_RGBX16FPx4;
             format <= QImage::Format_RGBA32FPx4_Premultiplied; ++format) {
            QTest::newRow(qPrintable(FormatName(QImage::Format(format)) + u" odd values"_s))
                << RandomFloats(QImage::Format(format), 31, 9, quint32(format));
        }
    }

    void formats()
    {
        QFETCH(QImage, picture);
        CompareToReference(picture);
    }

    // Widths around the steps of the 3-byte kernels (16 and 32 pixels) and their tails, every
    // padding of a row (0 to 3 bytes).
    void threeBytePixels_data()
    {
        QTest::addColumn<QImage>("picture");
        for (const auto format : {QImage::Format_BGR888, QImage::Format_RGB888}) {
            // Qt pads rows to 4 bytes, so widths 1, 2, 3 and 4 give 3, 6, 9 and 12 bytes of pixels
            // and a padding of 1, 2, 3 and 0. Going up to 70 passes two steps of 32 pixels and
            // leaves a tail after them.
            for (int width = 1; width <= 70; ++width) {
                QTest::newRow(qPrintable(FormatName(format) + QStringLiteral(" w%1").arg(width)))
                    << RandomThreeBytes(format, width, 3, quint32(width * 10 + format));
            }
            QTest::newRow(qPrintable(FormatName(format) + u" w1001"_s))
                << RandomThreeBytes(format, 1001, 5, quint32(format));
        }
    }

    void threeBytePixels()
    {
        QFETCH(QImage, picture);
        CompareToReference(picture);
        // Exactly as the same colours held in 4 bytes a pixel, ink view included.
        const QImage rgb32 = picture.convertToFormat(QImage::Format_RGB32);
        for (const QString &channel : ChannelNames) {
            QCOMPARE(MeasureCoverage(ChannelOfName(channel), picture), MeasureCoverage(ChannelOfName(channel), rgb32));
            // Compares whole pictures, so the view has to come out in the same format and size for
            // both sources, not just with the same colours.
            QCOMPARE(InkViewPicture(ChannelOfName(channel), picture), InkViewPicture(ChannelOfName(channel), rgb32));
        }
    }

    void alphaIgnored_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<double>("coverage");

        QImage clearCyan(4, 2, QImage::Format_ARGB32);
        clearCyan.fill(Qt::transparent);
        // The upper row is cyan and the lower one black, all with zero alpha. Both channels must
        // give 0.5; if alpha counted, the clear pixels would carry no ink.
        for (int x = 0; x < 4; ++x)
            clearCyan.setPixel(x, 0, qRgba(0, 255, 255, 0));
        // Qt::transparent is black with zero alpha.
        QTest::newRow("ARGB32 CYAN") << clearCyan << u"CYAN"_s << 0.5;
        QTest::newRow("ARGB32 BLACK") << clearCyan << u"BLACK"_s << 0.5;

        QImage clearWhite(3, 3, QImage::Format_ARGB32);
        clearWhite.fill(qRgba(255, 255, 255, 0));
        QTest::newRow("ARGB32 clear white") << clearWhite << u"BACKGROUND"_s << 0.0;

        QImage premultiplied(2, 2, QImage::Format_ARGB32_Premultiplied);
        // This fill() stores the number as it stands, so the value has to be given already
        // premultiplied: 64 under an alpha of 64 is a full 255.
        premultiplied.fill(qRgba(0, 64, 64, 64)); // straight (0, 255, 255)
        QTest::newRow("premultiplied CYAN") << premultiplied << u"CYAN"_s << 1.0;
        QTest::newRow("premultiplied BLACK") << premultiplied << u"BLACK"_s << 0.0;

        QImage withAlphaByte(5, 1, QImage::Format_RGB32);
        // Sets the byte that RGB32 does not use to 0 rather than the usual 0xFF. White must be
        // recognised by its colour bits alone.
        withAlphaByte.fill(0x00FFFFFFu);
        QTest::newRow("RGB32 zero alpha byte") << withAlphaByte << u"BACKGROUND"_s << 0.0;

        QImage palette(2, 1, QImage::Format_Indexed8);
        // A palette's alpha is ignored as well: the clear entry is still white and the nearly
        // clear one is still full magenta.
        palette.setColorTable({qRgba(255, 255, 255, 0), qRgba(255, 0, 255, 10)});
        palette.scanLine(0)[0] = 0;
        palette.scanLine(0)[1] = 1;
        QTest::newRow("palette BACKGROUND") << palette << u"BACKGROUND"_s << 0.5;
        QTest::newRow("palette MAGENTA") << palette << u"MAGENTA"_s << 0.5;
    }

    void deepColors_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<double>("coverage");

        constexpr float inf = std::numeric_limits<float>::infinity();
        constexpr float nan = std::numeric_limits<float>::quiet_NaN();
        using F32 = QRgbaFloat32;
        // Shortens the cases below to one half-float pixel each, so that the expected share is
        // simply that pixel's value over 255.
        const auto half = [](QImage::Format format, float r, float g, float b, float a) {
            return Row<QRgbaFloat16>(format, {Half(r, g, b, a)});
        };

        // Alpha does not count, whatever its value.
        const QImage clearHalf = half(QImage::Format_RGBA16FPx4, 1, 1, 1, 0);
        QTest::newRow("RGBA16FPx4 clear white BLACK") << clearHalf << u"BLACK"_s << 0.0;
        QTest::newRow("RGBA16FPx4 clear white BACKGROUND") << clearHalf << u"BACKGROUND"_s << 0.0;
        const QImage clearFloat = Row<F32>(QImage::Format_RGBA32FPx4, {F32 {1, 1, 1, 0}});
        QTest::newRow("RGBA32FPx4 clear white BLACK") << clearFloat << u"BLACK"_s << 0.0;
        QTest::newRow("RGBA32FPx4 clear white BACKGROUND") << clearFloat << u"BACKGROUND"_s << 0.0;
        QTest::newRow("RGBA16FPx4 negative alpha")
            << half(QImage::Format_RGBA16FPx4, 1, 1, 1, -1) << u"BACKGROUND"_s << 0.0;
        QTest::newRow("RGBA32FPx4 NaN alpha")
            << Row<F32>(QImage::Format_RGBA32FPx4, {F32 {1, 1, 1, nan}}) << u"BACKGROUND"_s << 0.0;
        // An alpha above 1 in a format that ignores alpha: the colour must be neither scaled by it
        // nor refused.
        QTest::newRow("RGBX32FPx4 alpha 5")
            << Row<F32>(QImage::Format_RGBX32FPx4, {F32 {0, 1, 1, 5}}) << u"CYAN"_s << 1.0;

        // Components clamped: +inf and above 1 read 1; not-a-number and below 0 read 0.
        const QImage infRed = half(QImage::Format_RGBX16FPx4, inf, 0, 0, 1);
        QTest::newRow("RGBX16FPx4 +inf red MAGENTA") << infRed << u"MAGENTA"_s << 1.0;
        QTest::newRow("RGBX16FPx4 +inf red CYAN") << infRed << u"CYAN"_s << 0.0;
        QTest::newRow("RGBX16FPx4 +inf white")
            << half(QImage::Format_RGBX16FPx4, inf, 1, 1, 1) << u"BACKGROUND"_s << 0.0;
        QTest::newRow("RGBA32FPx4 NaN red")
            << Row<F32>(QImage::Format_RGBA32FPx4, {F32 {nan, 1, 1, 1}}) << u"CYAN"_s << 1.0;
        QTest::newRow("RGBA32FPx4 -inf red")
            << Row<F32>(QImage::Format_RGBA32FPx4, {F32 {-inf, 1, 1, 1}}) << u"CYAN"_s << 1.0;
        // Below 0 reads as 0, so the pixel is (0, 255, 255), full cyan.
        QTest::newRow("RGBA32FPx4 negative red")
            << Row<F32>(QImage::Format_RGBA32FPx4, {F32 {-0.5f, 1, 1, 1}}) << u"CYAN"_s << 1.0;
        // Clamped to (1, 1, 0.5), which is (255, 255, 128) in 8 bits. Yellow is what blue lacks
        // from the largest component: 255 - 128 = 127.
        QTest::newRow("RGBA32FPx4 above one")
            << Row<F32>(QImage::Format_RGBA32FPx4, {F32 {1.5f, 7, 0.5f, 1}}) << u"YELLOW"_s
            << 127 / 255.0;

        // Unpremultiplied at the picture's own precision: straight 170 and 128 under an alpha
        // of 1/255.
        const auto lowAlpha = [](quint16 straight) {
            return Row<QRgba64>(
                QImage::Format_RGBA64_Premultiplied,
                {QRgba64::fromRgba64(straight, straight, straight, 257).premultiplied()});
        };
        QTest::newRow("RGBA64_Premultiplied 170 BLACK")
            << lowAlpha(170 * 257) << u"BLACK"_s << 85 / 255.0;
        QTest::newRow("RGBA64_Premultiplied 170 BACKGROUND")
            << lowAlpha(170 * 257) << u"BACKGROUND"_s << 1.0;
        QTest::newRow("RGBA64_Premultiplied 128 BLACK")
            << lowAlpha(128 * 257) << u"BLACK"_s << 127 / 255.0;
        // A component above its alpha (no premultiplied picture holds one) reads full.
        QTest::newRow("RGBA64_Premultiplied above alpha") << Row<QRgba64>(
            QImage::Format_RGBA64_Premultiplied, {QRgba64::fromRgba64(65535, 0, 0, 32768)})
                                                          << u"MAGENTA"_s << 1.0;
        // Straight 0.6 (153) under alpha 0.01.
        QTest::newRow("RGBA32FPx4_Premultiplied 0.6 BLACK") << Row<F32>(
            QImage::Format_RGBA32FPx4_Premultiplied, {F32 {0.006f, 0.006f, 0.006f, 0.01f}})
                                                            << u"BLACK"_s << 102 / 255.0;
        // 0.6 x 255 = 153 leaves a black of 255 - 153 = 102, the same as with 32-bit floats,
        // although both stored numbers were rounded to half precision.
        QTest::newRow("RGBA16FPx4_Premultiplied 0.6 BLACK")
            << half(QImage::Format_RGBA16FPx4_Premultiplied, 0.006f, 0.006f, 0.006f, 0.01f)
            << u"BLACK"_s << 102 / 255.0;
        // A stored 0.25 looks like a dark grey until it is divided by its alpha. The result is
        // exactly 1, so the pixel counts as white.
        QTest::newRow("RGBA32FPx4_Premultiplied white at a quarter")
            << Row<F32>(QImage::Format_RGBA32FPx4_Premultiplied, {F32 {0.25f, 0.25f, 0.25f, 0.25f}})
            << u"BACKGROUND"_s << 0.0;
        // Nothing left to unpremultiply: black, as in every premultiplied format.
        QTest::newRow("RGBA16FPx4_Premultiplied clear")
            << half(QImage::Format_RGBA16FPx4_Premultiplied, 0, 0, 0, 0) << u"BLACK"_s << 1.0;

        // 16 bits to 8: round(x / 257), so 65534 is white and 33024 | 33025 is where 127 turns
        // to 128.
        const QImage grey16 = Row<quint16>(QImage::Format_Grayscale16, {0, 32896, 65534, 65535});
        // The four pixels read 0, 128, 255 and 255, so their black is 255, 127, 0 and 0, over 4 x
        // 255 = 1020.
        QTest::newRow("Grayscale16 BLACK") << grey16 << u"BLACK"_s << (255 + 127) / 1020.0;
        QTest::newRow("Grayscale16 BACKGROUND") << grey16 << u"BACKGROUND"_s << 0.5;
        QTest::newRow("Grayscale16 CYAN") << grey16 << u"CYAN"_s << 0.0;
        // 33024 / 257 is 128.498 and rounds down to 128, a black of 127. One step higher, in the
        // next row, 128.502 rounds up to 129, a black of 126.
        QTest::newRow("RGBA64 33024")
            << Row<QRgba64>(QImage::Format_RGBA64, {QRgba64::fromRgba64(33024, 33024, 33024, 9)})
            << u"BLACK"_s << 127 / 255.0;
        QTest::newRow("RGBA64 33025")
            << Row<QRgba64>(QImage::Format_RGBA64, {QRgba64::fromRgba64(33025, 33025, 33025, 9)})
            << u"BLACK"_s << 126 / 255.0;
        const QImage magenta64 = Row<QRgba64>(
            QImage::Format_RGBX64,
            {QRgba64::fromRgba64(65535, 0, 65535, 0), QRgba64::fromRgba64(0, 65535, 65535, 0)});
        QTest::newRow("RGBX64 MAGENTA") << magenta64 << u"MAGENTA"_s << 0.5;
        QTest::newRow("RGBX64 CYAN") << magenta64 << u"CYAN"_s << 0.5;
        QTest::newRow("RGBA64 clear white")
            << Row<QRgba64>(QImage::Format_RGBA64, {QRgba64::fromRgba64(65535, 65535, 65535, 0)})
            << u"BACKGROUND"_s << 0.0;
    }

    void deepColors()
    {
        QFETCH(QImage, picture);
        QFETCH(QString, channel);
        QFETCH(double, coverage);
        QCOMPARE(MeasureCoverage(ChannelOfName(channel), picture), coverage);
        // Checks the reading of all channels at once against the numbers worked by hand, not just
        // against the measuring of one channel.
        QCOMPARE(MeasureChannels(picture)[size_t(ChannelOfName(channel))], coverage);
    }

    // One colour, one channel and the tint expected for it. An ink at strength k takes k away from
    // each component its own colour lacks; a channel the colour does not use shows white.
    void inkView_data()
    {
        QTest::addColumn<QRgb>("color");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QRgb>("shown");

        const QRgb white = qRgb(255, 255, 255);
        for (const QString &channel : {u"CYAN"_s, u"MAGENTA"_s, u"YELLOW"_s, u"BLACK"_s})
            QTest::newRow(qPrintable(u"white "_s + channel)) << white << channel << white;
        QTest::newRow("cyan CYAN") << qRgb(0, 255, 255) << u"CYAN"_s << qRgb(0, 255, 255);
        QTest::newRow("cyan MAGENTA") << qRgb(0, 255, 255) << u"MAGENTA"_s << white;
        // C 190, M 100, Y 0, K 55.
        QTest::newRow("mixed CYAN") << qRgb(10, 100, 200) << u"CYAN"_s << qRgb(65, 255, 255);
        // Magenta takes away green only: 255 - 100 = 155. Black, two rows down, takes its 55 from
        // all three components, which gives 200.
        QTest::newRow("mixed MAGENTA") << qRgb(10, 100, 200) << u"MAGENTA"_s << qRgb(255, 155, 255);
        QTest::newRow("mixed YELLOW") << qRgb(10, 100, 200) << u"YELLOW"_s << white;
        QTest::newRow("mixed BLACK") << qRgb(10, 100, 200) << u"BLACK"_s << qRgb(200, 200, 200);
        QTest::newRow("grey BLACK") << qRgb(128, 128, 128) << u"BLACK"_s << qRgb(128, 128, 128);
        QTest::newRow("grey CYAN") << qRgb(128, 128, 128) << u"CYAN"_s << white;
        QTest::newRow("red YELLOW") << qRgb(255, 0, 0) << u"YELLOW"_s << qRgb(255, 255, 0);
        QTest::newRow("red MAGENTA") << qRgb(255, 0, 0) << u"MAGENTA"_s << qRgb(255, 0, 255);
        QTest::newRow("near white CYAN") << qRgb(254, 255, 255) << u"CYAN"_s << qRgb(254, 255, 255);
        QTest::newRow("black BLACK") << qRgb(0, 0, 0) << u"BLACK"_s << qRgb(0, 0, 0);
    }

    void inkView()
    {
        QFETCH(QRgb, color);
        QFETCH(QString, channel);
        QFETCH(QRgb, shown);
        // In the picture's formats with a kernel of their own, and through conversion.
        QImage picture = Filled(19, 3, qRgb(255, 255, 255));
        // Column 17 lies behind the first 16 pixels of the row, so a loop working in steps of 16
        // has to handle this pixel in its tail.
        picture.setPixel(17, 1, color);
        for (const auto format :
             {QImage::Format_RGB32, QImage::Format_RGB888, QImage::Format_BGR888,
              QImage::Format_Indexed8, QImage::Format_RGBA64_Premultiplied, QImage::Format_RGB16}) {
            const QImage converted = picture.convertToFormat(format);
            // RGB16 keeps 5 or 6 bits a component, so a red of 254, for one, does not come back
            // the same. The expected tint would then belong to a different colour.
            if (converted.pixel(17, 1) != picture.pixel(17, 1))
                continue; // a colour the format cannot hold
            const QImage view = InkViewPicture(ChannelOfName(channel), converted);
            QCOMPARE(view.size(), picture.size());
            QCOMPARE(view.pixel(17, 1) | 0xFF000000u, shown);
            QCOMPARE(view.pixel(0, 0) | 0xFF000000u, qRgb(255, 255, 255));
            // The pixel just left of the coloured one must stay white, which shows that the tint
            // does not reach into its neighbour.
            QCOMPARE(view.pixel(16, 1) | 0xFF000000u, qRgb(255, 255, 255));
        }
    }

    void inkViewBackground()
    {
        QImage picture = Filled(21, 17, qRgb(255, 255, 255));
        // The three inked pixels lie in cells of both shades: (3, 3) and (20, 16) in even ones,
        // (9, 0) in an odd one. They also range from one step off white to black, yet must all
        // come out in the same grey.
        picture.setPixel(3, 3, qRgb(254, 255, 255));
        picture.setPixel(9, 0, qRgb(0, 0, 0));
        picture.setPixel(20, 16, qRgb(200, 10, 10));
        const QImage view = InkViewPicture(Channel::Background, picture);
        QCOMPARE(view.size(), picture.size());
        // A light grey ink, the same wherever there is ink.
        const QRgb ink = view.pixel(3, 3);
        QVERIFY(qRed(ink) == qGreen(ink) && qGreen(ink) == qBlue(ink));
        QVERIFY(qGray(ink) > 180 && qGray(ink) < 255);
        QCOMPARE(view.pixel(9, 0), ink);
        QCOMPARE(view.pixel(20, 16), ink);
        // Elsewhere a checkerboard of two dark greys, cells of 8 x 8.
        const QRgb even = view.pixel(0, 0);
        // Column 8 is the first of the second cell, so this pixel has the other shade. Both
        // samples are taken where the picture is white.
        const QRgb odd = view.pixel(8, 1);
        QVERIFY(even != odd);
        for (const QRgb dark : {even, odd}) {
            QVERIFY(qRed(dark) == qGreen(dark) && qGreen(dark) == qBlue(dark));
            QVERIFY(qGray(dark) < 110);
        }
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if (picture.pixel(x, y) != qRgb(255, 255, 255))
                    continue;
                // The shade depends on the sum of the cell numbers: (8, 8) lies in cell 1, 1 and
                // is even again, like (0, 0). Inked pixels are skipped above, as they hide the
                // ground.
                QCOMPARE(view.pixel(x, y), (x / 8 + y / 8) % 2 == 0 ? even : odd);
            }
        }
    }

    // A scan asked to stop from inside its own progress callback must end by throwing Stopped, not
    // return a view that is half drawn.
    void inkViewStops()
    {
        const QImage picture = Filled(300, 40, qRgb(0, 0, 0));
        QList<int> seen;
        // The callback refers to the very object being initialised here. That works because it is
        // first called during the scan, when the object is complete.
        const Progress progress = Positions([&](int position) {
            if (position >= 50)
                progress.AskStop();
            else
                seen.append(position);
        });
        QVERIFY_THROWS_EXCEPTION(Stopped, InkViewPicture(Channel::Black, picture, progress));
        QVERIFY(!seen.isEmpty());
        // 300 columns pass through every position, so 49 comes last before the stop at 50. Later
        // positions are not recorded, so this shows that the scan got as far as the middle.
        QCOMPARE(seen.last(), 49);
    }

    void alphaIgnored()
    {
        QFETCH(QImage, picture);
        QFETCH(QString, channel);
        QFETCH(double, coverage);
        QCOMPARE(MeasureCoverage(ChannelOfName(channel), picture), coverage);
    }

    void progress_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QList<int>>("positions");

        QTest::newRow("1 column") << 1 << 3 << QList<int> {0};
        // A position is the share of columns before the current one, so it begins at 0, and three
        // columns give 0, 33 and 67 without ever reaching 100.
        QTest::newRow("3 columns") << 3 << 1 << QList<int> {0, 33, 67};
        QTest::newRow("3 columns, 5 rows") << 3 << 5 << QList<int> {0, 33, 67};
        // Eight columns fall on halves, which round to the even number: 12.5 gives 12, 37.5 gives
        // 38, 62.5 gives 62 and 87.5 gives 88.
        QTest::newRow("8 columns") << 8 << 2 << QList<int> {0, 12, 25, 38, 50, 62, 75, 88};
        QTest::newRow("8 columns, 13 rows")
            << 8 << 13 << QList<int> {0, 12, 25, 38, 50, 62, 75, 88};
        QList<int> halves; // round(x / 2), half to even
        // Whole division rounds a half down, which is right for x = 1 (0.5 to 0) and x = 5 (2.5 to
        // 2). For x = 3 and x = 7 the even neighbour lies above, 2 and 4, hence the added 1 when x
        // % 4 is 3.
        for (int x = 0; x < 200; ++x)
            halves.append(x / 2 + (x % 4 == 3 ? 1 : 0));
        QTest::newRow("200 columns") << 200 << 1 << halves;
        QTest::newRow("200 columns, 7 rows") << 200 << 7 << halves;
        // The number of rows must not show in the positions: they are the same list for 1, 7 and
        // 450 rows.
        QTest::newRow("200 columns, 450 rows") << 200 << 450 << halves;
    }

    void progress()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QList<int>, positions);
        const QImage picture = Filled(width, height, qRgb(0, 0, 0));
        QList<int> seen;
        const Progress record = Positions([&seen](int position) { seen.append(position); });
        QCOMPARE(MeasureCoverage(Channel::Black, picture, record), 1.0);
        QCOMPARE(seen, positions);
        for (int rows : BandRows) {
            // The same recorder serves all the runs, so the list has to be emptied before each or
            // the positions of several scans would add up.
            seen.clear();
            MeasureCoverageInBands(Channel::Black, picture, rows, record);
            QCOMPARE(seen, positions);
        }
        // One channel drawn as a tint and the one drawn over a checkerboard, both of which must
        // report exactly as the measuring does.
        for (const QString &channel : {u"CYAN"_s, u"BACKGROUND"_s}) {
            seen.clear();
            InkViewPicture(ChannelOfName(channel), picture, record);
            QCOMPARE(seen, positions);
        }
    }

    void wideProgressEndsAt100()
    {
        const QImage picture = Filled(70001, 1, qRgb(1, 2, 3));
        int calls = 0;
        int last = -1;
        bool ordered = true;
        MeasureCoverage(Channel::Cyan, picture, Positions([&](int position) {
                            ordered = ordered && position >= last;
                            last = position;
                            ++calls;
                        }));
        QCOMPARE(calls, 70001);
        QVERIFY(ordered);
        // The last column reports 70000 of 70001, which is 99.9986 % and rounds to 100, though one
        // column is still to come.
        QCOMPARE(last, 100);
    }

    // Qt makes a null picture when either side is 0, so all three rows test the same refusal,
    // reached in different ways. A share of no pixels would be 0 / 0.
    void noPixels_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::newRow("null") << QImage();
        QTest::newRow("zero width") << QImage(0, 5, QImage::Format_RGB32);
        QTest::newRow("zero height") << QImage(5, 0, QImage::Format_Indexed8);
    }

    void noPixels()
    {
        QFETCH(QImage, picture);
        for (const QString &channel : ChannelNames) {
            bool called = false;
            QVERIFY_THROWS_EXCEPTION(InvalidOperation,
                                     MeasureCoverage(ChannelOfName(channel), picture,
                                                     Positions([&called](int) { called = true; })));
            QVERIFY_THROWS_EXCEPTION(InvalidOperation,
                                     InkViewPicture(ChannelOfName(channel), picture,
                                                    Positions([&called](int) { called = true; })));
            // The refusal has to come before the first report, so that a progress bar never starts
            // for a picture that cannot be measured.
            QVERIFY(!called);
        }
    }

    // What a layer without a channel's ink holds instead: nothing, grey only, or other inks.
    void zeroShareNote_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("note");
        QImage twoInks = Filled(4, 2, qRgb(255, 255, 255));
        twoInks.setPixel(0, 0, qRgb(255, 0, 255)); // magenta
        twoInks.setPixel(3, 1, qRgb(255, 255, 0)); // yellow
        // An empty note means there is nothing to explain: a white picture has no ink of any kind
        // to name instead.
        QTest::newRow("white on CYAN")
            << Filled(3, 3, qRgb(255, 255, 255)) << u"CYAN"_s << QString();
        QTest::newRow("grey on CYAN") << Filled(3, 3, qRgb(90, 90, 90)) << u"CYAN"_s
                                      << u"в рисунке нет краски CYAN (серый слой? выберите форму «весь рисунок»)"_s;
        QTest::newRow("magenta on CYAN")
            << Filled(3, 3, qRgb(255, 0, 255)) << u"CYAN"_s
            << u"в рисунке нет краски CYAN (в рисунке краски MAGENTA)"_s;
        // The other inks are listed in the order of the channels and separated by commas.
        QTest::newRow("magenta and yellow on CYAN")
            << twoInks << u"CYAN"_s
            << u"в рисунке нет краски CYAN (в рисунке краски MAGENTA, YELLOW)"_s;
        QTest::newRow("cyan on YELLOW") << Filled(2, 2, qRgb(0, 255, 255)) << u"YELLOW"_s
                                        << u"в рисунке нет краски YELLOW (в рисунке краски CYAN)"_s;
        // For BLACK the note names the missing ink only, without listing the inks the picture does
        // have.
        QTest::newRow("cyan on BLACK")
            << Filled(2, 2, qRgb(0, 255, 255)) << u"BLACK"_s << u"в рисунке нет краски BLACK"_s;
        QTest::newRow("white on BLACK")
            << Filled(2, 2, qRgb(255, 255, 255)) << u"BLACK"_s << QString();
        QTest::newRow("underlay") << Filled(2, 2, qRgb(0, 0, 0)) << u"BACKGROUND"_s << QString();
    }

    void zeroShareNote()
    {
        QFETCH(QImage, picture);
        QFETCH(QString, channel);
        QFETCH(QString, note);
        int last = -1;
        bool ordered = true;
        QCOMPARE(ZeroShareNote(ChannelOfName(channel), picture, Positions([&](int position) {
                                   ordered = ordered && position >= last;
                                   last = position;
                               })),
                 note);
        QVERIFY(ordered);
        // Only the upper end is checked: a note that is settled without a scan may leave the last
        // position at -1.
        QVERIFY(last <= 100);
    }

    // Names must match exactly. Case and a trailing space count, and the label shown to the user
    // for the underlay is not accepted in place of its name.
    void unknownChannel_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::newRow("lower case") << u"cyan"_s;
        QTest::newRow("trailing space") << u"BLACK "_s;
        QTest::newRow("chooser label") << u"подложка"_s;
        QTest::newRow("empty") << QString();
    }

    void unknownChannel()
    {
        QFETCH(QString, channel);
        // An unknown name has to end in a Failure; a fallback channel would let a misspelt name be
        // measured as some other ink.
        QVERIFY_THROWS_EXCEPTION(Failure, ChannelOfName(channel));
    }
};

// Runs without a GUI application, which suffices because QImage and QColor do not need one. The
// moc output included after it is required since the class with Q_OBJECT is declared in a source
// file, not a header.
QTEST_GUILESS_MAIN(TestCoverage)
#include "tst_calc_coverage.moc"
