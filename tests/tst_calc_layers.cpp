/*
 * Builds small layers whose ink can be counted by hand and checks that measuring finds those
 * shares. TargetOf turns a channel, a layer and a PlateChoice into a target, and MeasureLayer
 * scans the layer for it. AnalyseLayer does this for a report through a ReportView and keeps what
 * it has measured in a LayerShares. The shared plate layers are 10 columns wide, so a column at
 * full ink adds 0.1 to a share.
 */
#include "failure.h"
#include "jobview.h"
#include "layer.h"
#include "layercoverage.h"
#include "plates.h"
#include "report.h"

#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

// Layers of plates and what each roller measures of them: the default plate of each channel, a
// chosen plate, the points any plate inks, a picture taken as one ink's plate; and the report's
// reading each layer once.

namespace {

// A byte plane of the width, `inked` of its points (from the left of each row) at `ink`.
QImage BytePlane(int width, int height, int inked, int ink)
{
    QImage plane(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        // QImage pads each row to a multiple of 4 bytes, 12 for a width of 10, so rows are reached
        // through scanLine and not by width.
        uchar *row = plane.scanLine(y);
        for (int x = 0; x < width; ++x)
            row[x] = uchar(x < inked ? ink : 0);
    }
    return plane;
}

// A bit plane with `inked` points of each row set (ink), the padding bits set too, which no scan
// may count.
QImage BitPlane(int width, int height, int inked, QImage::Format format = QImage::Format_Mono)
{
    QImage plane(width, height, format);
    // The bits of a new QImage are undefined, so the plane is cleared before any are set.
    plane.fill(0);
    for (int y = 0; y < height; ++y) {
        uchar *row = plane.scanLine(y);
        // A row of 10 points takes 32 bits, and bits 10 to 31 are set here although they are not
        // part of the picture. Mono puts the leftmost point in the highest bit and MonoLSB in the
        // lowest: column 10 is 0x20 of byte 1 in the first and 0x04 in the second.
        for (int x = width; x < plane.bytesPerLine() * 8; ++x)
            row[x >> 3] |= uchar(format == QImage::Format_Mono ? 0x80 >> (x & 7) : 1 << (x & 7));
        for (int x = 0; x < inked; ++x)
            plane.setPixel(x, y, 1);
    }
    return plane;
}

// The four process plates held together, each point's C, M, Y, K given per column.
QImage Cmyk(int width, int height, const std::function<QRgb(int x)> &cmykAt)
{
    // RGBA8888 has the same byte order on every machine, so bytes 0 to 3 of a point can stand for
    // C, M, Y and K.
    QImage picture(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        uchar *row = picture.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // The QRgb is only a carrier of four bytes: red holds C, green M, blue Y and alpha K.
            const QRgb v = cmykAt(x);
            row[4 * x] = uchar(qRed(v));
            row[4 * x + 1] = uchar(qGreen(v));
            row[4 * x + 2] = uchar(qBlue(v));
            row[4 * x + 3] = uchar(qAlpha(v));
        }
    }
    // Tells these bytes apart from an ordinary RGBA picture, so that a Layer made of it has
    // plates; choices() checks this.
    MarkAsPlates(picture);
    return picture;
}

// 10 x 3 layers.
constexpr int W = 10, H = 3;

// Takes the four plates out of a marked picture, appends a white one and joins all five into a
// layer. The shares are C 4 / 10 = 0.4, M 0.2, Y 0, K 51 / 255 = 0.2 and White 0.8.
Layer CmykAndWhite()
{
    // C on columns 0..3 at 255, M on 0..1 at 255, no Y, K at 51 everywhere; White on 0..7.
    QList<Plate> plates = Layer(Cmyk(W, H, [](int x) {
                              return qRgba(x < 4 ? 255 : 0, x < 2 ? 255 : 0, 0, 51);
                          })).plates();
    plates.append({QStringLiteral("White"), BytePlane(W, H, 8, 255)});
    return Layer::FromPlates(plates);
}

// No plate here bears the name of a process ink, so CYAN finds nothing unless a plate is chosen,
// while BACKGROUND finds the white plate by its name. One plane has bytes and the other bits.
Layer SpotsOnly()
{
    return Layer::FromPlates({{QStringLiteral("PANTONE 286 C"), BytePlane(W, H, 5, 102)},
                              {QStringLiteral("Opaque WHITE"), BitPlane(W, H, 3)}});
}

// Names in unusual case, magenta before cyan, and one plane with its lowest bit first: a channel
// must find its plate by name, not by position.
Layer OddCase()
{
    return Layer::FromPlates({{QStringLiteral("magenta"), BitPlane(W, H, 1, QImage::Format_MonoLSB)},
                              {QStringLiteral("CYAN"), BytePlane(W, H, 10, 255)}});
}

Layer Separation()
{
    return Layer::FromPlates({{QStringLiteral("Cyan"), BitPlane(W, H, 6)}});
}

// Names a plate for a roller. The rows also pass names in another case, such as "white" for the
// plate White, which must still be found.
PlateChoice Chosen(const QString &plate)
{
    return {PlateChoice::Kind::Plate, plate};
}

// With no choice made, the channel itself decides what is measured.
const PlateChoice Default;
// Takes the whole picture as the plate of one ink: the darker a point, the more ink it counts.
const PlateChoice Darkness {PlateChoice::Kind::Darkness, {}};

// Counts the scans a report makes.
class CountingView : public ReportView
{
public:
    int pictures = 0;
    int targets = 0;
    void ShowProgress() override { }
    void HideProgress() override { }
    void SetProgressCaption(const QString &) override { }
    void SetProgressPosition(int) override { }
    void ProcessPendingEvents() override { }
    void ClearLines() override { }
    void AppendLine(const QString &) override { }
    // Counts the call and hands it to the base class, so the report still gets real shares. The
    // result has one share for each channel, which lets one scan serve several rollers.
    std::array<double, ChannelCount> MeasureLayer(const QImage &picture) override
    {
        ++pictures;
        return ReportView::MeasureLayer(picture);
    }
    // The type needs its leading :: because inside the class the method of the same name hides it.
    double MeasureTarget(const Layer &layer, const ::MeasureTarget &target) override
    {
        ++targets;
        return ReportView::MeasureTarget(layer, target);
    }
};

} // namespace

class TestLayers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void measured_data()
    {
        QTest::addColumn<Layer>("layer");
        QTest::addColumn<QString>("channelName");
        QTest::addColumn<PlateChoice>("choice");
        QTest::addColumn<double>("share");

        const Layer cmykWhite = CmykAndWhite();
        QTest::newRow("CMYK+White, CYAN") << cmykWhite << u"CYAN"_s << Default << 0.4;
        QTest::newRow("CMYK+White, MAGENTA") << cmykWhite << u"MAGENTA"_s << Default << 0.2;
        QTest::newRow("CMYK+White, YELLOW") << cmykWhite << u"YELLOW"_s << Default << 0.0;
        QTest::newRow("CMYK+White, BLACK") << cmykWhite << u"BLACK"_s << Default << 0.2;
        // The white plate, not the points that any plate inks (all of them, by K).
        QTest::newRow("CMYK+White, BACKGROUND") << cmykWhite << u"BACKGROUND"_s << Default << 0.8;
        QTest::newRow("CMYK+White, White on CYAN")
            << cmykWhite << u"CYAN"_s << Chosen(u"white"_s) << 0.8;
        QTest::newRow("CMYK+White, Magenta on BACKGROUND")
            << cmykWhite << u"BACKGROUND"_s << Chosen(u"Magenta"_s) << 0.2;
        // A choice can name a plate that this layer does not have; it is then ignored and the cyan
        // plate is measured.
        QTest::newRow("CMYK+White, a plate it lacks: the default")
            << cmykWhite << u"CYAN"_s << Chosen(u"Orange"_s) << 0.4;
        QTest::newRow("CMYK+White, darkness is for pictures")
            << cmykWhite << u"CYAN"_s << Darkness << 0.4;

        const Layer spots = SpotsOnly();
        // A process channel without a plate of its own measures 0 and does not fall back on other
        // plates.
        QTest::newRow("spots, CYAN: none") << spots << u"CYAN"_s << Default << 0.0;
        // 5 of 10 points at 102 / 255 = 0.4.
        QTest::newRow("spots, PANTONE on CYAN")
            << spots << u"CYAN"_s << Chosen(u"PANTONE 286 C"_s) << 0.2;
        QTest::newRow("spots, BACKGROUND: the white plate")
            << spots << u"BACKGROUND"_s << Default << 0.3;
        QTest::newRow("spots, BACKGROUND on PANTONE")
            << spots << u"BACKGROUND"_s << Chosen(u"pantone 286 c"_s) << 0.2;

        const Layer odd = OddCase();
        QTest::newRow("odd case, CYAN") << odd << u"CYAN"_s << Default << 1.0;
        QTest::newRow("odd case, MAGENTA (LSB bits)") << odd << u"MAGENTA"_s << Default << 0.1;
        // No white plate: wherever any plate inks.
        QTest::newRow("odd case, BACKGROUND: any plate")
            << odd << u"BACKGROUND"_s << Default << 1.0;

        const Layer separation = Separation();
        QTest::newRow("1-bit separation, CYAN") << separation << u"CYAN"_s << Default << 0.6;
        QTest::newRow("1-bit separation, BLACK: none")
            << separation << u"BLACK"_s << Default << 0.0;
        QTest::newRow("1-bit separation chosen on BLACK")
            << separation << u"BLACK"_s << Chosen(u"Cyan"_s) << 0.6;
        QTest::newRow("1-bit separation, BACKGROUND: any plate")
            << separation << u"BACKGROUND"_s << Default << 0.6;
        // Columns 0 to 5 and 0 to 7 are inked. A point under both plates counts once, which gives
        // 8 / 10 = 0.8, while adding the shares would give 1.4.
        const Layer twoBitPlates = Layer::FromPlates(
            {{u"Cyan"_s, BitPlane(W, H, 6)}, {u"Magenta"_s, BitPlane(W, H, 8)}});
        QTest::newRow("two 1-bit plates, BACKGROUND: any plate")
            << twoBitPlates << u"BACKGROUND"_s << Default << 0.8;
        // Column 0 is bit 0x80 in one plane and 0x01 in the other, so their bytes cannot be
        // combined as they are.
        const Layer mixedBitOrders = Layer::FromPlates(
            {{u"Cyan"_s, BitPlane(W, H, 6)},
             {u"Magenta"_s, BitPlane(W, H, 8, QImage::Format_MonoLSB)}});
        QTest::newRow("1-bit plates of both bit orders, BACKGROUND: any plate")
            << mixedBitOrders << u"BACKGROUND"_s << Default << 0.8;

        // A picture taken as one ink's plate: its darkness.
        QImage grey(4, 1, QImage::Format_Grayscale8);
        grey.fill(0);
        grey.scanLine(0)[0] = 255;
        grey.scanLine(0)[1] = 51;
        // Grey separates into black alone, so by colour there is no cyan in it.
        QTest::newRow("grey picture, CYAN by colour")
            << Layer(grey) << u"CYAN"_s << Default << 0.0;
        // The darkness of a point is 255 minus its grey value, so the four points give 714 / 1020
        // = 0.7.
        QTest::newRow("grey picture as the CYAN plate")
            << Layer(grey) << u"CYAN"_s << Darkness << (0 + 204 + 255 + 255) / 1020.0;
        QImage colour(2, 1, QImage::Format_RGB32);
        colour.setPixel(0, 0, qRgb(255, 0, 0)); // grey 76.245: 76, darkness 179
        colour.setPixel(1, 0, qRgb(0, 0, 255)); // grey 29.07: 29, darkness 226
        QTest::newRow("colour picture as the BLACK plate")
            << Layer(colour) << u"BLACK"_s << Darkness << (179 + 226) / 510.0;
        // The ninth point falls into a second byte of the row. The colour table makes a set bit
        // black, and 2 of the 9 points are set.
        QImage bits(9, 1, QImage::Format_Mono);
        bits.setColor(0, qRgb(255, 255, 255));
        bits.setColor(1, qRgb(0, 0, 0));
        bits.fill(0);
        bits.setPixel(0, 0, 1);
        bits.setPixel(8, 0, 1);
        QTest::newRow("1-bit picture: black is full ink")
            << Layer(bits) << u"MAGENTA"_s << Darkness << 2 / 9.0;
        // One black and one white point at 16 bits per channel: the share is 1 / 2.
        QImage deep(2, 1, QImage::Format_RGBA64);
        deep.setPixelColor(0, 0, QColor::fromRgba64(0, 0, 0));
        deep.setPixelColor(1, 0, QColor::fromRgba64(65535, 65535, 65535));
        QTest::newRow("16-bit picture as a plate")
            << Layer(deep) << u"YELLOW"_s << Darkness << 0.5;
    }

    void measured()
    {
        QFETCH(Layer, layer);
        QFETCH(QString, channelName);
        QFETCH(PlateChoice, choice);
        QFETCH(double, share);
        const Channel channel = ChannelOfName(channelName);
        QList<int> positions;
        const double measured = MeasureLayer(layer, TargetOf(channel, layer, choice),
                                             Progress([&positions](qint64 done, qint64 total) {
                                                 positions << ProgressPosition(done, total);
                                             }));
        // Where 0 is expected the scan must return exactly 0, since the relative tolerance of
        // QCOMPARE leaves no room there.
        QCOMPARE(measured, share);
        // Progress goes column by column to the end, as in every scan.
        QCOMPARE(positions.size(), layer.width());
        QCOMPARE(positions.first(), 0);
        // Equal neighbours pass this check; only a step backwards fails it.
        QVERIFY(std::is_sorted(positions.begin(), positions.end()));
        // The ink view counts what the scan counts.
        const QImage view
            = LayerInkView(layer, TargetOf(channel, layer, choice), channel, {});
        QCOMPARE(view.size(), layer.size());
    }

    void whitePlateNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("white");
        // White is recognised in several languages and in any of these cases, also as part of a
        // longer name such as "Opaque WHITE", and so are the words for an underlay.
        for (const char16_t *name : {u"White", u"Opaque WHITE", u"Weiss", u"Deckweiß", u"Blanc",
                                     u"Белила", u"белый", u"Underlay", u"Подложка"})
            QTest::newRow(QString::fromUtf16(name).toUtf8()) << QString::fromUtf16(name) << true;
        for (const char16_t *name : {u"Cyan", u"PANTONE 286 C", u"Varnish", u"Ink 1"})
            QTest::newRow(QString::fromUtf16(name).toUtf8()) << QString::fromUtf16(name) << false;
    }

    void whitePlateNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, white);
        QCOMPARE(IsWhitePlateName(name), white);
    }

    // What the dialog offers, and which entry stands for a choice.
    void choices()
    {
        const Layer spots = SpotsOnly();
        // The entries are the plate names in layer order, so an entry's index is also the index of
        // its plate.
        QCOMPARE(ChoiceTexts(spots, Channel::Cyan), QStringList({u"PANTONE 286 C"_s, u"Opaque WHITE"_s}));
        // -1 says that no entry stands for the default, as this layer has no cyan plate. For
        // BACKGROUND the default is the white plate, entry 1.
        QCOMPARE(EntryOf(spots, Channel::Cyan, Default), -1);
        QCOMPARE(EntryOf(spots, Channel::Background, Default), 1);
        QCOMPARE(EntryOf(spots, Channel::Cyan, ChoiceAt(spots, 0)), 0);
        const Layer picture(QImage(2, 2, QImage::Format_RGB32));
        QCOMPARE(ChoiceTexts(picture, Channel::Magenta),
                 QStringList({u"цвет рисунка"_s, u"весь рисунок — форма краски MAGENTA"_s}));
        // A picture has two entries: 0 takes its colour, 1 takes all of it as the plate of this
        // ink.
        QCOMPARE(EntryOf(picture, Channel::Magenta, Default), 0);
        QCOMPARE(EntryOf(picture, Channel::Magenta, ChoiceAt(picture, 1)), 1);
        // The four CMYK plates of a picture file are a layer of plates.
        QVERIFY(Layer(Cmyk(2, 2, [](int) { return 0u; })).hasPlates());
        QCOMPARE(Layer(Cmyk(2, 2, [](int) { return 0u; })).plates().at(3).name, u"Black"_s);
    }

    // A report reads each layer once for all its rollers, whatever each measures of it.
    void reportReadsEachLayerOnce()
    {
        CountingView view;
        // Shared by all the calls below: what one call has measured, a later one takes from here
        // instead of scanning again.
        LayerShares measured;
        const Layer plates = CmykAndWhite();
        const Layer picture(QImage(4, 4, QImage::Format_RGB32));
        const auto analyse = [&](const QString &channel, const Layer &layer,
                                 const PlateChoice &choice) {
            return AnalyseLayer(channel, layer, choice, u"слой"_s, view, measured);
        };
        QCOMPARE(analyse(u"CYAN"_s, plates, Default), 0.4);
        QCOMPARE(analyse(u"BACKGROUND"_s, plates, Default), 0.8);
        QCOMPARE(analyse(u"MAGENTA"_s, plates, Chosen(u"Cyan"_s)), 0.4);
        // Three rollers need two scans, because MAGENTA was given the cyan plate that CYAN had
        // already measured; the other scan is of the white plate.
        QCOMPARE(view.targets, 2);
        analyse(u"CYAN"_s, picture, Default);
        analyse(u"BLACK"_s, picture, Default);
        // BLACK takes its share from the scan made for CYAN. The points of this picture are not
        // initialised, so only the number of scans is checked.
        QCOMPARE(view.pictures, 1);
        analyse(u"BLACK"_s, picture, Darkness);
        analyse(u"CYAN"_s, picture, Darkness);
        // Darkness does not depend on the ink, so both calls share one scan, the third after the
        // two of the plates.
        QCOMPARE(view.targets, 3);
    }

    // A layer of no points is no layer to measure.
    void emptyLayerRefused()
    {
        // With no points the share would be 0 / 0, so the scan throws instead of returning a
        // number.
        QVERIFY_THROWS_EXCEPTION(InvalidOperation,
                                 MeasureLayer(Layer(), {MeasureTarget::Kind::AnyPlate, 0}));
    }
};

QTEST_GUILESS_MAIN(TestLayers)
#include "tst_calc_layers.moc"
