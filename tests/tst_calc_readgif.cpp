// GIF layers written here through giflib's writer (not Qt's), or by hand where the bytes must be
// wrong: the first picture on its screen, every point as the file's palettes give it; damaged
// and cut-off files refused.
#include "failure.h"
#include "gifbytes.h"
#include "picturefile.h"
#include "testfiles.h"

#include <QFile>
#include <QTest>
#include <QtEndian>

#include <gif_lib.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

QRgb ExpectedColour(const GifLayout &layout, int x, int y)
{
    if (layout.frame.contains(x, y)) {
        const int index = IndexAt(layout, x - layout.frame.left(), y - layout.frame.top());
        return layout.localEntries > 0 ? LocalColour(index) : GlobalColour(index);
    }
    if (layout.globalEntries == 0)
        return qRgb(255, 255, 255);
    return layout.background < layout.globalEntries ? GlobalColour(layout.background)
                                                    : qRgb(0, 0, 0);
}

// LZW codes packed as a decoder reads them: least significant bit first, each code one bit
// wider once the table it builds needs it.
QByteArray PackCodes(int codeSize, const QList<int> &codes)
{
    const int clear = 1 << codeSize;
    int width = codeSize + 1, next = clear + 2;
    bool first = true;
    QByteArray packed;
    quint32 bits = 0;
    int count = 0;
    for (const int code : codes) {
        bits |= quint32(code) << count;
        count += width;
        while (count >= 8) {
            packed.append(char(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
        if (code == clear) {
            width = codeSize + 1;
            next = clear + 2;
            first = true;
            continue;
        }
        if (!first && next < 4096)
            ++next;
        first = false;
        if (next >= (1 << width) && width < 12)
            ++width;
    }
    if (count > 0)
        packed.append(char(bits & 0xFF));
    return packed;
}

// A clear code, the 100 points of a 10 x 10 picture as single indices, the end code.
QList<int> SinglePoints()
{
    QList<int> codes {4};
    for (int i = 0; i < 100; ++i)
        codes << i % 4;
    return codes << 5;
}

struct HandGif
{
    QSize screen {10, 10};
    QRect frame {0, 0, 10, 10};
    bool globalPalette = true; // four entries
    int codeSize = 2;
    QList<int> codes = SinglePoints();
};

// A GIF of one picture by hand: its data the codes given, in one sub-block, then the trailer.
QByteArray WriteByHand(const HandGif &hand)
{
    QByteArray gif("GIF89a");
    const auto put16 = [&gif](int value) {
        char raw[2];
        qToLittleEndian(quint16(value), raw);
        gif.append(raw, 2);
    };
    put16(hand.screen.width());
    put16(hand.screen.height());
    gif.append(char(hand.globalPalette ? 0x81 : 0x00)).append('\0').append('\0');
    if (hand.globalPalette)
        gif.append(QByteArray::fromHex("000000ffffffff0000 0000ff"));
    gif.append(',');
    put16(hand.frame.left());
    put16(hand.frame.top());
    put16(hand.frame.width());
    put16(hand.frame.height());
    gif.append('\0').append(char(hand.codeSize));
    const QByteArray data = PackCodes(hand.codeSize, hand.codes);
    if (!data.isEmpty())
        gif.append(char(data.size())).append(data);
    return gif.append('\0').append(';');
}


const QString Damaged = QStringLiteral("данные рисунка повреждены");

} // namespace

Q_DECLARE_METATYPE(GifLayout)

class TestReadGif : public QObject, private TestFiles
{
    Q_OBJECT

private Q_SLOTS:
    void readsFirstPictureOnItsScreen_data()
    {
        QTest::addColumn<GifLayout>("layout");
        QTest::addColumn<int>("format");
        const int indexed = QImage::Format_Indexed8;
        const QRect inside(5, 3, 17, 11);
        GifLayout layout;
        QTest::newRow("the screen's size") << layout << indexed;
        layout.frame = inside;
        QTest::newRow("inside the screen, global palette") << layout << indexed;
        layout.interlaced = true;
        layout.frame = QRect(3, 2, 13, 19); // every pass, the last ones short
        QTest::newRow("interlaced") << layout << indexed;
        layout = GifLayout {};
        layout.frame = inside;
        layout.background = 40; // beyond the global palette
        QTest::newRow("background beyond the palette") << layout << indexed;
        layout = GifLayout {};
        layout.frame = inside;
        layout.globalEntries = 0;
        layout.localEntries = 8;
        QTest::newRow("inside the screen, no global palette") << layout << indexed;
        layout.globalEntries = 16;
        QTest::newRow("local palette, background from the global") << layout << indexed;
        layout.localEntries = 256;
        layout.frame = QRect(2, 2, 16, 16); // each of the 256 indices used
        QTest::newRow("all 256 indices used, background not among them")
            << layout << int(QImage::Format_RGB888);
        layout = GifLayout {};
        layout.transparent = 2;
        layout.frame = inside;
        QTest::newRow("transparent index") << layout << indexed;
        layout.secondFrame = true;
        QTest::newRow("two pictures, the first read") << layout << indexed;
        // A first picture beyond its screen: the screen enlarged to its right and bottom edges.
        layout = GifLayout {};
        layout.frame = QRect(10, 8, 19, 15);
        layout.declared = QSize(20, 15);
        QTest::newRow("picture past the screen's right and bottom") << layout << indexed;
        layout.screen = QSize(47, 41);
        layout.frame = QRect(30, 30, 17, 11);
        layout.declared = layout.frame.size(); // moved, its screen not
        QTest::newRow("picture moved off its screen") << layout << indexed;
        layout = GifLayout {};
        layout.declared = QSize(0, 0);
        QTest::newRow("screen of no size") << layout << indexed;
    }

    // The screen as the first picture shows it: its points by their palette, the rest the
    // background; loaded twice, the same picture.
    void readsFirstPictureOnItsScreen()
    {
        QFETCH(GifLayout, layout);
        QFETCH(int, format);
        const QByteArray bytes = WriteGif(layout);
        const QString path = Write(QStringLiteral("layer.gif"), bytes);
        const Progress progress;
        const QImage picture = ReadPictureFile(path, progress);
        QCOMPARE(progress.Permille(), 1000);
        QCOMPARE(picture.size(), layout.screen);
        QCOMPARE(int(picture.format()), format);
        for (int y = 0; y < layout.screen.height(); ++y) {
            for (int x = 0; x < layout.screen.width(); ++x) {
                const QRgb expected = ExpectedColour(layout, x, y) & RGB_MASK;
                if ((picture.pixel(x, y) & RGB_MASK) != expected)
                    QFAIL(qPrintable(QStringLiteral("point (%1, %2): %3 instead of %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(picture.pixel(x, y) & RGB_MASK, 6, 16)
                                         .arg(expected, 6, 16)));
            }
        }
        if (format == QImage::Format_Indexed8)
            QCOMPARE(picture.colorCount(), 256);
        QCOMPARE(ReadPictureData(bytes, path), picture);
    }

    void refusesDamagedGif_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        GifLayout layout;
        layout.secondFrame = true;
        const QByteArray gif = WriteGif(layout);
        QTest::newRow("cut in the screen's header") << gif.left(10) << CutOff;
        QTest::newRow("cut in the palette") << gif.left(20) << CutOff;
        QTest::newRow("cut in the first picture") << gif.left(gif.size() / 3) << CutOff;
        QTest::newRow("cut in the second picture") << gif.left(gif.size() - 10) << CutOff;
        QTest::newRow("without its trailer") << gif.chopped(1) << CutOff;
        HandGif hand;
        QTest::newRow("made by hand, for the rows below") << WriteByHand(hand) << QString();
        QTest::newRow("bytes after the trailer") << WriteByHand(hand) + "more" << QString();
        // Runs of index 1, each the entry being made (1 to 13 points), then an entry of 9.
        hand.codes = {4, 1};
        for (int code = 6; code <= 17; ++code)
            hand.codes << code;
        hand.codes << 13 << 5;
        QTest::newRow("made by hand of table codes") << WriteByHand(hand) << QString();
        hand.codes = {4, 1, 5}; // the end code after a single point
        QTest::newRow("end code before the last point")
            << WriteByHand(hand) << Damaged + QStringLiteral(" (giflib: ");
        hand.codes = {4, 1, 1}; // then the data's sub-blocks end
        QTest::newRow("data ending early, trailer present")
            << WriteByHand(hand) << Damaged + QStringLiteral(" (giflib: ");
        // The table's next entry is 6; giflib makes up points for 7 and reads on.
        hand.codes = QList<int> {4, 1, 7} + SinglePoints().mid(1);
        QTest::newRow("code beyond the table") << WriteByHand(hand) << Damaged;
        hand.codes = {4, 6, 5}; // no entry at all after a clear code
        QTest::newRow("table code right after a clear") << WriteByHand(hand) << Damaged;
        hand.codes = {};
        QTest::newRow("no data") << WriteByHand(hand) << Damaged;
        hand = HandGif {};
        hand.frame = QRect(5, 0, 6, 10);
        QTest::newRow("picture beyond the screen, read on the screen enlarged")
            << WriteByHand(hand) << QString();
        hand = HandGif {};
        hand.globalPalette = false;
        QTest::newRow("no palette at all") << WriteByHand(hand) << Damaged;
        hand = HandGif {};
        hand.codeSize = 9;
        QTest::newRow("code size 9") << WriteByHand(hand) << Damaged;
        QTest::newRow("no picture") << gif.left(13 + 3 * 16) + ";" << Damaged;
    }

    void refusesDamagedGif()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString path = Write(QStringLiteral("damaged.gif"), bytes);
        const QString failure = FailureOf([&] { ReadPictureFile(path); });
        if (reason.isEmpty()) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        QVERIFY2(failure.contains(reason) && failure.contains(path), qPrintable(failure));
    }
};

QTEST_GUILESS_MAIN(TestReadGif)
#include "tst_calc_readgif.moc"
