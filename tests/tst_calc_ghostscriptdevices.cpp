// Pages rendered both ways: as the program reads them (the CMYK device for a page of the four
// process inks alone, the separations for a page with spot inks), and through the separations
// alone. Which way each page takes, and how far the two devices' plates are apart.
#include "ghostscriptpages.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cmath>

using picture::PageDevice;
constexpr PageDevice Cmyk = PageDevice::Cmyk;
constexpr PageDevice Separations = PageDevice::Separations;
Q_DECLARE_METATYPE(PageDevice)

class TestGhostscriptDevices : public QObject, TestFiles
{
    Q_OBJECT

private:
    // Ghostscript's temporary folders go here; each test leaves it empty.
    GhostscriptTemp m_temp;

private Q_SLOTS:
    void initTestCase()
    {
        if (!GhostscriptTemp::HaveGhostscript())
            QSKIP("Ghostscript (gs) is not installed");
        QVERIFY(m_temp.Make(m_dir));
    }

    void cleanup() { m_temp.CheckEmpty(); }

    // Each page both ways: as the program reads it, and through the separations alone. A page
    // of the four process inks alone comes from the CMYK device (`device`), and its plates are
    // the separations' point for point where the two devices compute alike (CMYK values on
    // levels, ICC-based CMYK taken as it is, overprint, transparency); where they round
    // differently (tints between levels, colours converted from RGB or grey, anti-aliased
    // edges, smooth shades), within `levels` of them a point. A page with spot inks comes from
    // the separations, however little of them it shows; so does a PDF file that names the
    // colour space of a spot ink, even for process inks only (Separation Cyan).
    void bothDevices_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("spots");
        QTest::addColumn<PageDevice>("device");
        QTest::addColumn<int>("levels");
        for (const PageCase &one : PageTable())
            QTest::newRow(one.name)
                << one.file << one.dpi << one.page << (one.plates.size() > Process.size())
                << (one.plates.size() > Process.size() ? Separations : Cmyk) << one.levels;

        const QByteArray onOff = "/ExtGState << /On << /OP true /op true /OPM 1 >> >>";
        QTest::newRow("overprint on, process inks") << pdf::File(
            {{"1 0 0 0.5 k 0 0 100 100 re f /On gs 0 1 0 0 k 0 0 50 100 re f"}}, {}, onOff)
                                                    << 72 << 1 << false << Cmyk << 0;
        QTest::newRow("overprint off, process inks")
            << pdf::File({{"1 0 0 0.5 k 0 0 100 100 re f 0 1 0 0 k 0 0 50 100 re f"}}, {}, onOff)
            << 72 << 1 << false << Cmyk << 0;
        QTest::newRow("transparency")
            << pdf::File({{"1 0 0 0 k 0 0 100 100 re f /T gs 0 1 0.3 0 k 10 10 50 80 re f"}}, {},
                         "/ExtGState << /T << /CA 0.5 /ca 0.5 /BM /Multiply >> >>")
            << 72 << 1 << false << Cmyk << 0;
        QTest::newRow("CMYK image")
            << pdf::File({{"q 100 0 0 100 0 0 cm /Im0 Do Q"}},
                         {pdf::Stream("/Type /XObject /Subtype /Image /Width 4 /Height 4 "
                                      "/ColorSpace /DeviceCMYK /BitsPerComponent 8",
                                      Ramp(64))},
                         "/XObject << /Im0 5 0 R >>")
            << 150 << 1 << false << Cmyk << 0;
        // Separations of the process inks' own names are process inks.
        const QByteArray cyan
            = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>";
        QTest::newRow("Separation Cyan, All and None")
            << pdf::File({{"/Sc cs 0.5 sc 0 0 50 100 re f /Sa cs 0.25 sc 50 0 50 50 re f "
                           "/Sn cs 1 sc 0 0 100 100 re f"}},
                         {cyan},
                         "/ColorSpace << /Sc [/Separation /Cyan /DeviceCMYK 5 0 R] "
                         "/Sa [/Separation /All /DeviceCMYK 5 0 R] "
                         "/Sn [/Separation /None /DeviceCMYK 5 0 R] >>")
            << 72 << 1 << false << Separations << 0;
        QTest::newRow("DeviceN of process inks")
            << pdf::File({{"/Sm cs 0.5 1 sc 0 0 50 50 re f"}},
                         {pdf::Stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]",
                                      "{pop pop 0 0 0 1}")},
                         "/ColorSpace << /Sm [/DeviceN [/Magenta /Yellow] /DeviceCMYK 5 0 R] >>")
            << 72 << 1 << false << Separations << 0;
        // The same in PostScript, whose names are not read: both devices race, and the
        // separations' first bytes tell that the page has none but process inks.
        QTest::newRow("Separation Cyan, All and None in PostScript")
            << QByteArray(
                   "%!PS\n<< /PageSize [100 100] >> setpagedevice\n"
                   "[/Separation /Cyan /DeviceCMYK {0 0 0}] setcolorspace 0.5 setcolor "
                   "0 0 50 100 rectfill [/Separation /All /DeviceCMYK {dup dup dup}] setcolorspace "
                   "0.25 setcolor 50 0 50 50 rectfill [/Separation /None /DeviceCMYK {0 0 0}] "
                   "setcolorspace 1 setcolor 0 0 100 100 rectfill showpage\n")
            << 72 << 1 << false << Cmyk << 1;
        // A PDF file whose contents are not read (not Flate): both race as well.
        QTest::newRow("contents in ASCIIHex")
            << pdf::File({{QByteArray("0.5 0 0 0.25 k 0 0 50 100 re f").toHex() + '>',
                           "/MediaBox [0 0 100 100]", "/Filter /ASCIIHexDecode"}})
            << 72 << 1 << false << Cmyk << 1;
        QTest::newRow("RGB") << pdf::File(
            {{"1 0 0 rg 0 0 50 100 re f 0.2 0.7 0.4 rg 50 0 50 50 re f"}})
                             << 72 << 1 << false << Cmyk << 1;
        QTest::newRow("grey") << pdf::File({{"0.3 g 0 0 50 100 re f 0.75 G 5 w 0 0 m 100 100 l S"}})
                              << 72 << 1 << false << Cmyk << 1;
        QTest::newRow("RGB image")
            << pdf::File({{"q 100 0 0 100 0 0 cm /Im0 Do Q"}},
                         {pdf::Stream("/Type /XObject /Subtype /Image /Width 4 /Height 4 "
                                      "/ColorSpace /DeviceRGB /BitsPerComponent 8",
                                      Ramp(48))},
                         "/XObject << /Im0 5 0 R >>")
            << 150 << 1 << false << Cmyk << 1;
        QTest::newRow("anti-aliased edges and text") << pdf::File(
            {{"0.2 0.5 0.1 0.3 k 5 5 m 95 30 l 40 95 l f 0 1 0 0 K 0.3 w 0 0 m 100 77 l "
              "S BT /F1 14 Tf 0 0 0 1 k 1 0 0 1 5 50 Tm (Ink 0123) Tj ET"}},
            {}, "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>")
                                                     << 300 << 1 << false << Cmyk << 2;
        QTest::newRow("smooth shade")
            << pdf::File({{"/Sh0 sh"}}, {},
                         "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceCMYK "
                         "/Coords [0 0 100 100] /Function << /FunctionType 2 /Domain [0 1] "
                         "/C0 [0 0 0 0] /C1 [1 0.5 0 0.2] /N 1 >> >> >>")
            << 72 << 1 << false << Cmyk << 1;

        // A spot ink the page names: used or not, clipped away or too small to cover a point,
        // drawn in a form, or set by PostScript.
        const QByteArray gold = "/ColorSpace << /Sg [/Separation /Gold /DeviceCMYK 5 0 R] >>";
        QTest::newRow("spot named, not used")
            << pdf::File({{"0 0 0 1 k 0 0 50 50 re f"}}, {pdf::TenthOfBlack}, gold) << 72 << 1
            << true << Separations << 0;
        QTest::newRow("spot clipped away") << pdf::File(
            {{"0 0 0 1 k 0 0 50 50 re f 0 0 10 10 re W n /Sg cs 1 sc 50 50 20 20 re f"}},
            {pdf::TenthOfBlack}, gold) << 72
                                           << 1 << true << Separations << 0;
        QTest::newRow("spot smaller than a point")
            << pdf::File({{"0 0 0 1 k 0 0 50 50 re f /Sg cs 1 sc 60.2 60.2 0.01 0.01 re f"}},
                         {pdf::TenthOfBlack}, gold)
            << 72 << 1 << true << Separations << 0;
        QTest::newRow("spot in a form")
            << pdf::File({{"0 0 0 1 k 0 0 50 50 re f /Fm Do"}},
                         {pdf::TenthOfBlack,
                          pdf::Stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] "
                                      "/Resources << /ColorSpace << /Sg [/Separation /Gold "
                                      "/DeviceCMYK 5 0 R] >> >>",
                                      "/Sg cs 0.5 sc 50 50 20 20 re f")},
                         "/XObject << /Fm 6 0 R >>")
            << 72 << 1 << true << Separations << 0;
        const QByteArray goldSpace = "[/Separation /Gold /DeviceCMYK {0 0 0 4 -1 roll 0.1 mul}] "
                                     "setcolorspace ";
        QTest::newRow("spot in PostScript") << "%!PS\n<< /PageSize [100 100] >> setpagedevice\n"
                + goldSpace + "1 setcolor 0 0 30 30 rectfill showpage\n"
                                            << 72 << 1 << true << Separations << 0;
        QTest::newRow("spot in PostScript, clipped away")
            << "%!PS\n<< /PageSize [100 100] >> setpagedevice\n0 0 0 1 setcmykcolor 0 0 50 50 "
               "rectfill 0 0 10 10 rectclip "
                + goldSpace + "1 setcolor 50 50 30 30 rectfill showpage\n"
            << 72 << 1 << true << Separations << 0;
        QTest::newRow("spot in EPS") << "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 80 50\n"
                + goldSpace + "0.5 setcolor 0 0 40 50 rectfill showpage\n"
                                     << 72 << 1 << true << Separations << 0;
    }

    void bothDevices()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, dpi);
        QFETCH(int, page);
        QFETCH(bool, spots);
        QFETCH(PageDevice, device);
        QFETCH(int, levels);
        const QString path = Write(QStringLiteral("page"), file);
        const Layer separations = ReadThroughSeparations(path, dpi, page);
        QCOMPARE(picture::LastPageDevice(), picture::PageDevice::Separations);
        QCOMPARE(separations.plates().size() > Process.size(), spots);
        const Layer layer = ReadLayerFileOnce(path, {}, At(dpi, page));
        QCOMPARE(picture::LastPageDevice(), device);
        QCOMPARE(PlateNames(layer), PlateNames(separations));
        QCOMPARE(layer.size(), separations.size());
        QCOMPARE(layer.dotsPerMeterX(), separations.dotsPerMeterX());
        QCOMPARE(layer.dotsPerMeterY(), separations.dotsPerMeterY());
        QVERIFY(HasFileResolution(layer));
        int largest = 0;
        for (qsizetype i = 0; i < layer.plates().size(); ++i) {
            QCOMPARE(layer.plates()[i].plane.format(), QImage::Format_Grayscale8);
            largest
                = std::max(largest, LargestDifference(layer.plates()[i], separations.plates()[i]));
        }
        if (largest > levels)
            QFAIL(qPrintable(QStringLiteral("a point differs by %1 levels").arg(largest)));
    }

    // The separations' file, in memory where the system allows (its plates read where they lie,
    // rows without padding) or in the work folder, gives the same plates; a page whose plates
    // would pass the memory is refused either way, and leaves nothing behind (cleanup).
    void separationsInMemoryOrOnDisk_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::newRow("in memory") << false;
        QTest::newRow("on disk") << true;
    }

    void separationsInMemoryOrOnDisk()
    {
        QFETCH(bool, onDisk);
        struct OnDisk
        {
            explicit OnDisk(bool onDisk) { picture::SetSeparationsOnDisk(onDisk); }
            ~OnDisk()
            {
                picture::SetSeparationsOnDisk(false);
                SetPictureMemoryBudget(0);
            }
        } place(onDisk);
        // 101 points wide: a plane in memory has no padding, one made for the plates has.
        const QString path
            = Write(QStringLiteral("gold.pdf"),
                    pdf::File({{"0 0 0 1 k 0 0 50 50 re f /Sg cs 1 sc 40 20 61 10 re f",
                                "/MediaBox [0 0 101 60]"}},
                              {pdf::TenthOfBlack},
                              "/ColorSpace << /Sg [/Separation /Gold /DeviceCMYK 5 0 R] >>"));
        const Layer layer = ReadLayerFileOnce(path, {}, At(72));
        QCOMPARE(PlateNames(layer), Process + Names({"Gold"}));
        CheckInks(layer, {{"Black", 50 * 50 - 10 * 10, 1}, {"Gold", 61 * 10, 1}});
        for (const Plate &plate : layer.plates())
            QCOMPARE(plate.plane.bytesPerLine(), onDisk ? 104 : 101);

        SetPictureMemoryBudget(5 * 101 * 60 - 1);
        try {
            ReadLayerFileOnce(path, {}, At(72));
            QFAIL("plates beyond the memory were read");
        } catch (const FileError &error) {
            QVERIFY2(error.message().contains(picture::NoMemoryReason()),
                     qPrintable(error.message()));
        }
    }

    // A CMYK value reaches its plate as the level nearest to it: a tint k / 100 of each ink,
    // and each of the 256 levels k / 255 exactly, one point each. Through the separations alone,
    // the levels also come exactly; the tints within one level.
    void tintsToLevels()
    {
        QByteArray content;
        for (int ink = 0; ink < 4; ++ink) {
            for (int k = 0; k <= 100; ++k)
                content += Tint(ink, k / 100.0) + QByteArray::number(k) + " "
                    + QByteArray::number(7 - ink) + " 1 1 re f ";
            for (int k = 0; k <= 255; ++k)
                content += Tint(ink, k / 255.0) + QByteArray::number(k) + " "
                    + QByteArray::number(3 - ink) + " 1 1 re f ";
        }
        const QString path
            = Write(QStringLiteral("tints.pdf"), pdf::File({{content, "/MediaBox [0 0 256 8]"}}));
        const Layer quickest = ReadLayerFileOnce(path, {}, At(72));
        QCOMPARE(picture::LastPageDevice(), picture::PageDevice::Cmyk);
        const Layer separations = ReadThroughSeparations(path, 72, 1);
        for (int ink = 0; ink < 4; ++ink) {
            for (int k = 0; k <= 100; ++k) {
                const double exact = k / 100.0 * 255;
                const int level = Level(quickest.plates()[ink], k, ink);
                QVERIFY2(std::abs(level - exact) <= 0.5 + 1e-9,
                         qPrintable(QStringLiteral("%1 of ink %2: %3").arg(k).arg(ink).arg(level)));
                const int separated = Level(separations.plates()[ink], k, ink);
                QVERIFY(std::abs(separated - exact) < 1);
            }
            for (int k = 0; k <= 255; ++k) {
                QCOMPARE(Level(quickest.plates()[ink], k, 4 + ink), k);
                QCOMPARE(Level(separations.plates()[ink], k, 4 + ink), k);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestGhostscriptDevices)
#include "tst_calc_ghostscriptdevices.moc"
