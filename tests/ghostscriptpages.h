#pragma once

// What the tests of pages rendered by Ghostscript share: the inks expected on a page's plates, the
// table of pages with what each holds, and the checks that nothing is left behind.

#include "failure.h"
#include "ghostscript.h"
#include "layer.h"
#include "pdfbytes.h"
#include "picturefile.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSize>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Ink a plate is expected to hold: `points` points at `tint`.
struct Ink
{
    const char *plate;
    qint64 points;
    double tint;
};

inline const QStringList Process = {QStringLiteral("Cyan"), QStringLiteral("Magenta"),
                                    QStringLiteral("Yellow"), QStringLiteral("Black")};

inline QStringList Names(std::initializer_list<const char *> names)
{
    QStringList list;
    for (const char *name : names)
        list << QString::fromUtf8(name);
    return list;
}

inline qint64 InkSum(const Plate &plate)
{
    qint64 sum = 0;
    for (int y = 0; y < plate.plane.height(); ++y) {
        const uchar *row = plate.plane.constScanLine(y);
        for (int x = 0; x < plate.plane.width(); ++x)
            sum += row[x];
    }
    return sum;
}

inline QStringList PlateNames(const Layer &layer)
{
    QStringList names;
    for (const Plate &plate : layer.plates())
        names << plate.name;
    return names;
}

// Each plate holds the ink expected within one level a point (the separations' level of a tint
// falls short of tint x 255 by less than one: 0.5 gives 127, 0.25 gives 63; the CMYK device's is
// the nearest, 64 for 0.25), and a plate nothing is expected on holds none.
inline void CheckInks(const Layer &layer, const QList<Ink> &expected)
{
    for (const Plate &plate : layer.plates()) {
        QCOMPARE(plate.plane.format(), QImage::Format_Grayscale8);
        double ink = 0;
        qint64 points = 0;
        for (const Ink &one : expected) {
            if (QString::fromUtf8(one.plate) == plate.name) {
                ink += one.points * one.tint * 255;
                points += one.points;
            }
        }
        const qint64 sum = InkSum(plate);
        if (std::abs(double(sum) - ink) > double(points) - 0.25 * double(points > 0)) {
            QFAIL(qPrintable(
                QStringLiteral("plate %1: ink %2, expected %3").arg(plate.name).arg(sum).arg(ink)));
        }
    }
}

// The processes this test has started and that are still there: none once a load has ended.
inline QStringList Children()
{
    QStringList children;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + QStringLiteral("/children")));
        if (file.open(QIODevice::ReadOnly))
            children
                << QString::fromLatin1(file.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return children;
}

// Where Ghostscript's temporary folders go in a test (TMPDIR), so that the test can see that
// every run leaves nothing behind. `Make` is for initTestCase, `CheckEmpty` for cleanup.
class GhostscriptTemp
{
public:
    static bool HaveGhostscript()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty();
    }
    bool Make(const QTemporaryDir &dir)
    {
        m_temp = dir.filePath(QStringLiteral("temp"));
        qputenv("TMPDIR", QFile::encodeName(m_temp));
        return QDir().mkpath(m_temp);
    }
    // No temporary file and no child process left.
    void CheckEmpty() const
    {
        QCOMPARE(QDir(m_temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        QCOMPARE(Children(), QStringList());
    }

private:
    QString m_temp;
};

inline PictureReadOptions At(int dpi, int page = 1)
{
    PictureReadOptions options;
    options.page.dpi = dpi;
    options.page.page = page;
    return options;
}

// `count` bytes rising from 0 in even steps to near 255: an image's samples.
inline QByteArray Ramp(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += char(i * 255 / count);
    return bytes;
}

// A plate's level at a point.
inline int Level(const Plate &plate, int x, int y)
{
    return plate.plane.constScanLine(y)[x];
}

// The PDF operator that paints with `tint` of one ink (0 to 3: cyan to black) alone.
inline QByteArray Tint(int ink, double tint)
{
    QByteArray values;
    for (int i = 0; i < 4; ++i)
        values += (i == ink ? QByteArray::number(tint, 'f', 8) : QByteArray("0")) + " ";
    return values + "k ";
}

// A page of the table: the file, the resolution and page it is read at, the plates' size and
// names, the ink they hold, and how many levels the CMYK device's plates may be from the
// separations' at a point (a tint between two levels: the separations' is not always the
// nearest).
struct PageCase
{
    const char *name;
    QByteArray file;
    int dpi;
    int page;
    QSize size;
    QStringList plates;
    QList<Ink> inks;
    int levels = 0;
};

inline QList<PageCase> PageTable()
{
    QList<PageCase> cases;
    cases.append({"DeviceCMYK",
                  pdf::File({{"0.5 0 0 0 k 0 0 50 100 re f 0 0 0 1 k 50 0 25 100 re f"}}),
                  72,
                  1,
                  QSize(100, 100),
                  Process,
                  {{"Cyan", 5000, 0.5}, {"Black", 2500, 1}}});
    // 150 dpi: a point is 150/72 of a point of the plate; 36 points are 75 points.
    cases.append({"DeviceCMYK at 150 dpi",
                  pdf::File({{"0 0.25 0 0 k 0 0 36 72 re f 0 0 0.75 0.4 k 36 36 36 36 re f",
                              "/MediaBox [0 0 72 72]"}}),
                  150,
                  1,
                  QSize(150, 150),
                  Process,
                  {{"Magenta", 75 * 150, 0.25}, {"Yellow", 75 * 75, 0.75}, {"Black", 75 * 75, 0.4}},
                  1});
    // ICC-based CMYK falls back on its alternate space without a profile.
    cases.append({"ICCBased CMYK, no profile",
                  pdf::File({{"/CS0 cs 0.5 0 0 0.2 sc 0 0 50 100 re f"}},
                            {pdf::Stream("/N 4 /Alternate /DeviceCMYK", "")},
                            "/ColorSpace << /CS0 [/ICCBased 5 0 R] >>"),
                  72,
                  1,
                  QSize(100, 100),
                  Process,
                  {{"Cyan", 5000, 0.5}, {"Black", 5000, 0.2}}});
    // With a profile other than the output's, Ghostscript would convert: 0.5 cyan became 0.32
    // cyan and 0.08 yellow.
    QFile profile(QStringLiteral("/usr/share/color/icc/ghostscript/ps_cmyk.icc"));
    if (profile.open(QIODevice::ReadOnly)) {
        cases.append({"ICCBased CMYK with a profile",
                      pdf::File({{"/CS0 cs 0.5 0 0 0 sc 0 0 50 100 re f"}},
                                {pdf::Stream("/N 4 /Alternate /DeviceCMYK", profile.readAll())},
                                "/ColorSpace << /CS0 [/ICCBased 5 0 R] >>"),
                      72,
                      1,
                      QSize(100, 100),
                      Process,
                      {{"Cyan", 5000, 0.5}}});
    }
    const QByteArray tint = pdf::TenthOfBlack;
    cases.append({"Separation White",
                  pdf::File({{"/Sw cs 1 sc 0 0 50 100 re f /Sw cs 0.5 sc 50 0 50 20 re f"}}, {tint},
                            "/ColorSpace << /Sw [/Separation /White /DeviceCMYK 5 0 R] >>"),
                  72,
                  1,
                  QSize(100, 100),
                  Process + Names({"White"}),
                  {{"White", 5000, 1}, {"White", 1000, 0.5}}});
    const QByteArray tints = pdf::Stream(
        "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]", "{pop pop 0 0 0 1}");
    // A spot ink the page names but does not print on is still a plate, of no ink.
    cases.append(
        {"DeviceN of two spots",
         pdf::File({{"/Sn cs 0.5 1 sc 0 0 50 50 re f /Sn cs 0 0.2 sc 50 0 50 100 re f "
                     "/Sg cs 0 sc 0 50 10 10 re f"}},
                   {tints, tint},
                   "/ColorSpace << /Sn [/DeviceN [/PANTONE#20286#20C /Spot#20B] /DeviceCMYK 5 0 R] "
                   "/Sg [/Separation /Gold /DeviceCMYK 6 0 R] >>"),
         72,
         1,
         QSize(100, 100),
         Process + Names({"Gold", "PANTONE 286 C", "Spot B"}),
         {{"PANTONE 286 C", 2500, 0.5}, {"Spot B", 2500, 1}, {"Spot B", 5000, 0.2}}});
    // A spot painted over cyan: overprinted, the cyan stays beneath; knocked out, it goes.
    const QByteArray gold = "/ColorSpace << /Sg [/Separation /Gold /DeviceCMYK 5 0 R] >> "
                            "/ExtGState << /On << /OP true /op true /OPM 1 >> >>";
    cases.append({"overprint on",
                  pdf::File({{"1 0 0 0 k 0 0 100 100 re f /On gs /Sg cs 1 sc 0 0 50 100 re f"}},
                            {tint}, gold),
                  72,
                  1,
                  QSize(100, 100),
                  Process + Names({"Gold"}),
                  {{"Cyan", 10000, 1}, {"Gold", 5000, 1}}});
    cases.append(
        {"overprint off",
         pdf::File({{"1 0 0 0 k 0 0 100 100 re f /Sg cs 1 sc 0 0 50 100 re f"}}, {tint}, gold),
         72,
         1,
         QSize(100, 100),
         Process + Names({"Gold"}),
         {{"Cyan", 5000, 1}, {"Gold", 5000, 1}}});
    // The trim box is measured where there is one, else the crop box.
    const QByteArray boxes = pdf::File(
        {{"0 0 0 1 k 0 0 100 100 re f", "/MediaBox [0 0 200 200] /TrimBox [10 10 110 110]"},
         {"0 0.5 0 0 k 0 0 100 100 re f", "/MediaBox [0 0 200 200] /CropBox [20 0 60 50]"},
         {"0 0 1 0 k 0 0 100 100 re f", "/MediaBox [0 0 200 200]"}});
    cases.append({"trim box", boxes, 72, 1, QSize(100, 100), Process, {{"Black", 90 * 90, 1}}});
    cases.append(
        {"crop box, page 2", boxes, 72, 2, QSize(40, 50), Process, {{"Magenta", 40 * 50, 0.5}}});
    cases.append(
        {"media box, page 3", boxes, 72, 3, QSize(200, 200), Process, {{"Yellow", 100 * 100, 1}}});
    // PostScript, and EPS cropped to its bounding box, also inside a DOS EPS header.
    const QByteArray postScript = "%!PS\n<< /PageSize [100 100] >> setpagedevice\n"
                                  "0 1 0 0 setcmykcolor 0 0 25 100 rectfill showpage\n"
                                  "0 0 0.5 0 setcmykcolor 0 0 100 40 rectfill showpage\n";
    cases.append(
        {"PostScript", postScript, 72, 1, QSize(100, 100), Process, {{"Magenta", 2500, 1}}});
    cases.append({"PostScript, page 2",
                  postScript,
                  72,
                  2,
                  QSize(100, 100),
                  Process,
                  {{"Yellow", 4000, 0.5}}});
    const QByteArray eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 100 100 180 150\n"
                           "0 0 0 1 setcmykcolor 100 100 40 50 rectfill\n"
                           "1 0 0 0 setcmykcolor 0 0 100 100 rectfill showpage\n";
    cases.append({"EPS", eps, 72, 1, QSize(80, 50), Process, {{"Black", 40 * 50, 1}}});
    cases.append(
        {"DOS EPS", pdf::DosEps(eps), 72, 1, QSize(80, 50), Process, {{"Black", 40 * 50, 1}}});
    return cases;
}

// Reads the page with every page going through the separations alone, as a page with spot inks
// goes, and back to each page the quickest way on every way out.
inline Layer ReadThroughSeparations(const QString &path, int dpi, int page)
{
    struct Only
    {
        Only() { picture::SetSeparationsOnly(true); }
        ~Only() { picture::SetSeparationsOnly(false); }
    } only;
    return ReadLayerFileOnce(path, {}, At(dpi, page));
}

// The largest difference, in levels, between the same plate of two layers at one point.
inline int LargestDifference(const Plate &a, const Plate &b)
{
    int largest = 0;
    for (int y = 0; y < a.plane.height(); ++y) {
        const uchar *rowA = a.plane.constScanLine(y);
        const uchar *rowB = b.plane.constScanLine(y);
        for (int x = 0; x < a.plane.width(); ++x)
            largest = std::max(largest, std::abs(rowA[x] - rowB[x]));
    }
    return largest;
}

Q_DECLARE_METATYPE(QList<Ink>)
