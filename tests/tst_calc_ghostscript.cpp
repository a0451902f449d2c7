// PDF, PostScript and EPS pages rendered into plates by Ghostscript. The PDF files are written
// here by hand (content streams, cross-reference offsets counted), their rectangles on the pixel
// grid of the resolution used, so each plate's ink is known exactly: the points covered times
// the tint. Damaged files are refused, a stop ends Ghostscript, and nothing is left behind.
#include "failure.h"
#include "layer.h"
#include "picturefile.h"
#include "testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

struct PdfPage
{
    QByteArray content;
    QByteArray boxes = "/MediaBox [0 0 100 100]";
};

// A PDF file of `pages`, then `extra` objects numbered from 3 + 2 x pages; every page has
// `resources`.
QByteArray Pdf(const QList<PdfPage> &pages, const QByteArrayList &extra = {},
               const QByteArray &resources = {})
{
    QByteArrayList objects;
    QByteArray kids;
    for (int i = 0; i < pages.size(); ++i)
        kids += QByteArray::number(3 + 2 * i) + " 0 R ";
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size())
            + " >>";
    for (int i = 0; i < pages.size(); ++i) {
        objects << "<< /Type /Page /Parent 2 0 R " + pages[i].boxes + " /Resources << " + resources
                + " >> /Contents " + QByteArray::number(4 + 2 * i) + " 0 R >>";
        objects << "<< /Length " + QByteArray::number(pages[i].content.size()) + " >>\nstream\n"
                + pages[i].content + "\nendstream";
    }
    objects += extra;
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1)
        + " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray Stream(const QByteArray &dictionary, const QByteArray &data)
{
    return "<< " + dictionary + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n"
        + data + "\nendstream";
}

// An EPS file inside the 30-byte header of a DOS EPS file.
QByteArray DosEps(const QByteArray &postScript)
{
    QByteArray header(30, '\0');
    const auto put = [&header](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            header[at + i] = char((value >> (8 * i)) & 0xFF);
    };
    put(0, 0xC6D3D0C5);
    put(4, 30);
    put(8, quint32(postScript.size()));
    header[28] = char(0xFF);
    header[29] = char(0xFF);
    return header + postScript;
}

// Ink a plate is expected to hold: `points` points at `tint`.
struct Ink
{
    const char *plate;
    qint64 points;
    double tint;
};

const QStringList Process = {QStringLiteral("Cyan"), QStringLiteral("Magenta"),
                             QStringLiteral("Yellow"), QStringLiteral("Black")};

QStringList Names(std::initializer_list<const char *> names)
{
    QStringList list;
    for (const char *name : names)
        list << QString::fromUtf8(name);
    return list;
}

qint64 InkSum(const Plate &plate)
{
    qint64 sum = 0;
    for (int y = 0; y < plate.plane.height(); ++y) {
        const uchar *row = plate.plane.constScanLine(y);
        for (int x = 0; x < plate.plane.width(); ++x)
            sum += row[x];
    }
    return sum;
}

QStringList PlateNames(const Layer &layer)
{
    QStringList names;
    for (const Plate &plate : layer.plates())
        names << plate.name;
    return names;
}

// Each plate holds the ink expected within one level a point (Ghostscript's level of a tint falls
// short of tint x 255 by less than one: 0.5 gives 127, 0.25 gives 63), and a plate nothing is
// expected on holds none.
void CheckInks(const Layer &layer, const QList<Ink> &expected)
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
QStringList Children()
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

PictureReadOptions At(int dpi, int page = 1)
{
    PictureReadOptions options;
    options.page.dpi = dpi;
    options.page.page = page;
    return options;
}

} // namespace

Q_DECLARE_METATYPE(QList<Ink>)

class TestGhostscript : public QObject, TestFiles
{
    Q_OBJECT

private:
    // Ghostscript's temporary folders go here; each test leaves it empty.
    QString m_temp;

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty())
            QSKIP("Ghostscript (gs) is not installed");
        m_temp = m_dir.filePath(QStringLiteral("temp"));
        QVERIFY(QDir().mkpath(m_temp));
        qputenv("TMPDIR", QFile::encodeName(m_temp));
    }

    void cleanup()
    {
        QCOMPARE(QDir(m_temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        QCOMPARE(Children(), QStringList());
    }

    void pdfPages_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("page");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QStringList>("plates");
        QTest::addColumn<QList<Ink>>("inks");

        QTest::newRow("DeviceCMYK")
            << Pdf({{"0.5 0 0 0 k 0 0 50 100 re f 0 0 0 1 k 50 0 25 100 re f"}}) << 72 << 1
            << QSize(100, 100) << Process << QList<Ink> {{"Cyan", 5000, 0.5}, {"Black", 2500, 1}};
        // 150 dpi: a point is 150/72 of a point of the plate; 36 points are 75 points.
        QTest::newRow("DeviceCMYK at 150 dpi")
            << Pdf({{"0 0.25 0 0 k 0 0 36 72 re f 0 0 0.75 0.4 k 36 36 36 36 re f",
                     "/MediaBox [0 0 72 72]"}})
            << 150 << 1 << QSize(150, 150) << Process
            << QList<Ink> {
                   {"Magenta", 75 * 150, 0.25}, {"Yellow", 75 * 75, 0.75}, {"Black", 75 * 75, 0.4}};
        // ICC-based CMYK falls back on its alternate space without a profile.
        QTest::newRow("ICCBased CMYK, no profile")
            << Pdf({{"/CS0 cs 0.5 0 0 0.2 sc 0 0 50 100 re f"}},
                   {Stream("/N 4 /Alternate /DeviceCMYK", "")},
                   "/ColorSpace << /CS0 [/ICCBased 5 0 R] >>")
            << 72 << 1 << QSize(100, 100) << Process
            << QList<Ink> {{"Cyan", 5000, 0.5}, {"Black", 5000, 0.2}};
        // With a profile other than the output's, Ghostscript would convert: 0.5 cyan became
        // 0.32 cyan and 0.08 yellow.
        QFile profile(QStringLiteral("/usr/share/color/icc/ghostscript/ps_cmyk.icc"));
        if (profile.open(QIODevice::ReadOnly)) {
            QTest::newRow("ICCBased CMYK with a profile")
                << Pdf({{"/CS0 cs 0.5 0 0 0 sc 0 0 50 100 re f"}},
                       {Stream("/N 4 /Alternate /DeviceCMYK", profile.readAll())},
                       "/ColorSpace << /CS0 [/ICCBased 5 0 R] >>")
                << 72 << 1 << QSize(100, 100) << Process << QList<Ink> {{"Cyan", 5000, 0.5}};
        }
        const QByteArray tint
            = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 0.1] /N 1 >>";
        QTest::newRow("Separation White")
            << Pdf({{"/Sw cs 1 sc 0 0 50 100 re f /Sw cs 0.5 sc 50 0 50 20 re f"}}, {tint},
                   "/ColorSpace << /Sw [/Separation /White /DeviceCMYK 5 0 R] >>")
            << 72 << 1 << QSize(100, 100) << Process + Names({"White"})
            << QList<Ink> {{"White", 5000, 1}, {"White", 1000, 0.5}};
        const QByteArray tints = Stream(
            "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]", "{pop pop 0 0 0 1}");
        // A spot ink the page names but does not print on is still a plate, of no ink.
        QTest::newRow("DeviceN of two spots")
            << Pdf({{"/Sn cs 0.5 1 sc 0 0 50 50 re f /Sn cs 0 0.2 sc 50 0 50 100 re f "
                     "/Sg cs 0 sc 0 50 10 10 re f"}},
                   {tints, tint},
                   "/ColorSpace << /Sn [/DeviceN [/PANTONE#20286#20C /Spot#20B] /DeviceCMYK 5 0 R] "
                   "/Sg [/Separation /Gold /DeviceCMYK 6 0 R] >>")
            << 72 << 1 << QSize(100, 100) << Process + Names({"Gold", "PANTONE 286 C", "Spot B"})
            << QList<Ink> {
                   {"PANTONE 286 C", 2500, 0.5}, {"Spot B", 2500, 1}, {"Spot B", 5000, 0.2}};
        // A spot painted over cyan: overprinted, the cyan stays beneath; knocked out, it goes.
        const QByteArray gold = "/ColorSpace << /Sg [/Separation /Gold /DeviceCMYK 5 0 R] >> "
                                "/ExtGState << /On << /OP true /op true /OPM 1 >> >>";
        QTest::newRow("overprint on") << Pdf(
            {{"1 0 0 0 k 0 0 100 100 re f /On gs /Sg cs 1 sc 0 0 50 100 re f"}}, {tint}, gold)
                                      << 72 << 1 << QSize(100, 100) << Process + Names({"Gold"})
                                      << QList<Ink> {{"Cyan", 10000, 1}, {"Gold", 5000, 1}};
        QTest::newRow("overprint off")
            << Pdf({{"1 0 0 0 k 0 0 100 100 re f /Sg cs 1 sc 0 0 50 100 re f"}}, {tint}, gold) << 72
            << 1 << QSize(100, 100) << Process + Names({"Gold"})
            << QList<Ink> {{"Cyan", 5000, 1}, {"Gold", 5000, 1}};
        // The trim box is measured where there is one, else the crop box.
        const QByteArray boxes = Pdf(
            {{"0 0 0 1 k 0 0 100 100 re f", "/MediaBox [0 0 200 200] /TrimBox [10 10 110 110]"},
             {"0 0.5 0 0 k 0 0 100 100 re f", "/MediaBox [0 0 200 200] /CropBox [20 0 60 50]"},
             {"0 0 1 0 k 0 0 100 100 re f", "/MediaBox [0 0 200 200]"}});
        QTest::newRow("trim box") << boxes << 72 << 1 << QSize(100, 100) << Process
                                  << QList<Ink> {{"Black", 90 * 90, 1}};
        QTest::newRow("crop box, page 2") << boxes << 72 << 2 << QSize(40, 50) << Process
                                          << QList<Ink> {{"Magenta", 40 * 50, 0.5}};
        QTest::newRow("media box, page 3") << boxes << 72 << 3 << QSize(200, 200) << Process
                                           << QList<Ink> {{"Yellow", 100 * 100, 1}};
        // PostScript, and EPS cropped to its bounding box, also inside a DOS EPS header.
        const QByteArray postScript = "%!PS\n<< /PageSize [100 100] >> setpagedevice\n"
                                      "0 1 0 0 setcmykcolor 0 0 25 100 rectfill showpage\n"
                                      "0 0 0.5 0 setcmykcolor 0 0 100 40 rectfill showpage\n";
        QTest::newRow("PostScript") << postScript << 72 << 1 << QSize(100, 100) << Process
                                    << QList<Ink> {{"Magenta", 2500, 1}};
        QTest::newRow("PostScript, page 2") << postScript << 72 << 2 << QSize(100, 100) << Process
                                            << QList<Ink> {{"Yellow", 4000, 0.5}};
        const QByteArray eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 100 100 180 150\n"
                               "0 0 0 1 setcmykcolor 100 100 40 50 rectfill\n"
                               "1 0 0 0 setcmykcolor 0 0 100 100 rectfill showpage\n";
        QTest::newRow("EPS") << eps << 72 << 1 << QSize(80, 50) << Process
                             << QList<Ink> {{"Black", 40 * 50, 1}};
        QTest::newRow("DOS EPS") << DosEps(eps) << 72 << 1 << QSize(80, 50) << Process
                                 << QList<Ink> {{"Black", 40 * 50, 1}};
    }

    void pdfPages()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, dpi);
        QFETCH(int, page);
        QFETCH(QSize, size);
        QFETCH(QStringList, plates);
        QFETCH(QList<Ink>, inks);
        const QString path = Write(QStringLiteral("page"), file);
        const Layer layer = ReadLayerFileOnce(path, {}, At(dpi, page));
        QCOMPARE(PlateNames(layer), plates);
        QCOMPARE(layer.size(), size);
        QCOMPARE(layer.dotsPerMeterX(), qRound(dpi / 0.0254));
        QVERIFY(HasFileResolution(layer));
        CheckInks(layer, inks);
        // The same from bytes in memory.
        CheckInks(ReadLayerData(file, QStringLiteral("page"), {}, At(dpi, page)), inks);
    }

    // RGB goes through Ghostscript's own conversion into the process plates.
    void rgbConverted()
    {
        const QString path = Write(QStringLiteral("rgb.pdf"), Pdf({{"1 0 0 rg 0 0 50 100 re f"}}));
        const Layer layer = ReadLayerFileOnce(path, {}, At(72));
        QCOMPARE(PlateNames(layer), Process);
        QVERIFY(InkSum(layer.plates()[1]) > 5000 * 128);
        QVERIFY(InkSum(layer.plates()[2]) > 5000 * 128);
    }

    void pageCount()
    {
        QCOMPARE(PageCount(Write(QStringLiteral("one.pdf"), Pdf({{"0 0 0 1 k 0 0 1 1 re f"}}))), 1);
        QCOMPARE(PageCount(Write(QStringLiteral("three.pdf"), Pdf({{""}, {""}, {""}}))), 3);
        QCOMPARE(PageCount(Write(QStringLiteral("one.eps"), "%!PS-Adobe-3.0 EPSF-3.0\n")), 1);
        QCOMPARE(PageCount(Write(QStringLiteral("some.ps"), "%!PS\nshowpage\n")), 0);
        QVERIFY(IsPageFile(m_dir.filePath(QStringLiteral("one.pdf"))));
        QVERIFY(!IsPageFile(Write(QStringLiteral("text.txt"), "PDF")));
        QVERIFY(ReadablePictureSuffixes().contains(QStringLiteral("pdf")));
        QVERIFY(ReadablePictureSuffixes().contains(QStringLiteral("eps")));
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("reason");
        const QByteArray good = Pdf({{"0 0 0 1 k 0 0 50 50 re f"}, {"0 0 0 1 k 0 0 50 50 re f"}});
        QTest::newRow("cut off") << good.left(good.size() / 2) << 1
                                 << QStringLiteral("Ghostscript");
        QTest::newRow("no objects")
            << QByteArray("%PDF-1.4\n%%EOF\n") << 1 << QStringLiteral("Ghostscript");
        QTest::newRow("page beyond the last") << good << 3 << QStringLiteral("нет страницы 3");
        QTest::newRow("PostScript error")
            << QByteArray("%!PS\n0 0 0 1 setcmykcolor 0 0 10 10 rectfill nosuchoperator showpage\n")
            << 1 << QStringLiteral("undefined");
        // Ghostscript cannot write a spot ink's name of more than 255 bytes whole.
        const QByteArray tint
            = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 0.1] /N 1 >>";
        QTest::newRow("spot name of 300 bytes") << Pdf(
            {{"/Sl cs 1 sc 0 0 50 100 re f"}}, {tint},
            "/ColorSpace << /Sl [/Separation /" + QByteArray(300, 'L') + " /DeviceCMYK 5 0 R] >>")
                                                << 1 << QStringLiteral("данные рисунка повреждены");
    }

    void refused()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, page);
        QFETCH(QString, reason);
        const QString path = Write(QStringLiteral("damaged.pdf"), file);
        try {
            ReadLayerFileOnce(path, {}, At(72, page));
            QFAIL("a damaged file was read");
        } catch (const FileError &error) {
            QVERIFY2(error.message().contains(reason), qPrintable(error.message()));
            QVERIFY2(error.message().contains(QStringLiteral("damaged.pdf")),
                     qPrintable(error.message()));
        }
    }

    void ghostscriptMissing()
    {
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("nothing"))));
        const QString file = Write(QStringLiteral("page.pdf"), Pdf({{""}}));
        QString message;
        try {
            ReadLayerFileOnce(file);
        } catch (const FileError &error) {
            message = error.message();
        }
        qputenv("PATH", path);
        QVERIFY2(message.contains(QStringLiteral("для файлов PDF, PostScript и EPS нужна программа "
                                                 "Ghostscript (пакет ghostscript)")),
                 qPrintable(message));
    }

    // A file whose name reads like an option is opened as a file.
    void nameLikeAnOption()
    {
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        Write(QStringLiteral("-sOutputFile=x.pdf"), Pdf({{"0 0 0 1 k 0 0 50 100 re f"}}));
        Layer layer;
        try {
            layer = ReadLayerFileOnce(QStringLiteral("-sOutputFile=x.pdf"), {}, At(72));
        } catch (...) {
            QDir::setCurrent(before);
            throw;
        }
        QDir::setCurrent(before);
        CheckInks(layer, {{"Black", 5000, 1}});
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("x.pdf"))));
    }

    // A stop while Ghostscript runs ends it: no process and no temporary file remain (cleanup).
    void stopped()
    {
        const QString path = Write(QStringLiteral("big.pdf"),
                                   Pdf({{"0 0 0 1 k 0 0 50 100 re f", "/MediaBox [0 0 600 600]"}}));
        const Progress progress([&progress](qint64, qint64) { progress.AskStop(); });
        QVERIFY_THROWS_EXCEPTION(Stopped, ReadLayerFileOnce(path, progress, At(600)));
    }

    // Not a check: the figures behind the default resolution and the speed, printed when
    // INKCALC_GS_STUDY is set. A page of 6-point text, 0.1-point hairlines, tints and solids:
    // each plate's ink at 150 to 1200 dpi against 2400 dpi, with and without anti-aliasing.
    void resolutionStudy()
    {
        if (qEnvironmentVariableIsEmpty("INKCALC_GS_STUDY"))
            QSKIP("set INKCALC_GS_STUDY to measure");
        QByteArray content = "BT /F1 6 Tf 0 0 0 1 k ";
        for (int line = 0; line < 20; ++line)
            content += "1 0 0 1 4 " + QByteArray::number(4 + 7 * line)
                + " Tm (Ink 0123456789 the quick brown fox jumps) Tj ";
        content += "0.6 0 0 0 k ";
        for (int line = 0; line < 20; ++line)
            content += "1 0 0 1 74 " + QByteArray::number(4.5 + 7 * line)
                + " Tm (Cyan text at sixty per cent tint) Tj ";
        content += "ET 0 1 0 0 K 0.1 w ";
        for (int line = 0; line < 40; ++line)
            content += QByteArray::number(3 + 3.37 * line) + " 3 m "
                + QByteArray::number(40 + 2.1 * line) + " 141 l S ";
        content += "0 0 0.3 0 k 100 100 30.3 30.7 re f 0 0 1 0 k 110.2 20.1 20 10 re f";
        const QByteArray file = Pdf({{content, "/MediaBox [0 0 144 144]"}}, {},
                                    "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
                                    "/Helvetica >> >>");
        const QString path = Write(QStringLiteral("study.pdf"), file);
        const auto render = [&](int dpi, bool alpha) {
            QTemporaryDir out;
            QStringList arguments
                = {QStringLiteral("-dSAFER"),
                   QStringLiteral("-dBATCH"),
                   QStringLiteral("-dNOPAUSE"),
                   QStringLiteral("-dQUIET"),
                   QStringLiteral("-sDEVICE=tiffsep"),
                   QStringLiteral("-dOverrideICC"),
                   QStringLiteral("-r%1").arg(dpi),
                   QStringLiteral("-sOutputFile=") + out.filePath(QStringLiteral("p.tif"))};
            if (alpha)
                arguments << QStringLiteral("-dTextAlphaBits=4")
                          << QStringLiteral("-dGraphicsAlphaBits=4");
            arguments << QStringLiteral("-f") << path;
            QProcess gs;
            gs.start(QStringLiteral("gs"), arguments);
            gs.waitForFinished(-1);
            QList<double> inks;
            for (const QString &ink : Process) {
                const QImage plane
                    = ReadLayerFileOnce(out.filePath(QStringLiteral("p(%1).tif").arg(ink)))
                          .picture();
                double sum = 0;
                for (int y = 0; y < plane.height(); ++y)
                    for (int x = 0; x < plane.width(); ++x)
                        sum += 255 - plane.constScanLine(y)[x];
                inks << sum / 255 / plane.width() / plane.height();
            }
            return inks;
        };
        const QList<double> reference = render(2400, false);
        qInfo("reference 2400 dpi: C %.5f M %.5f Y %.5f K %.5f", reference[0], reference[1],
              reference[2], reference[3]);
        for (const bool alpha : {false, true}) {
            for (const int dpi : {150, 300, 600, 1200}) {
                const QList<double> inks = render(dpi, alpha);
                QString line = QStringLiteral("%1 dpi %2:")
                                   .arg(dpi)
                                   .arg(alpha ? QStringLiteral("AA 4") : QStringLiteral("no AA"));
                for (int k = 0; k < 4; ++k)
                    line += QStringLiteral(" %1 %2 (%3 %)")
                                .arg(Process[k])
                                .arg(inks[k], 0, 'f', 5)
                                .arg(100 * (inks[k] / reference[k] - 1), 0, 'f', 2);
                qInfo("%s", qPrintable(line));
            }
        }
    }

    // Not a check: an A4 page at 600 dpi of text, tints, a hairline and a spot ink, read into
    // plates here, against Ghostscript's own ink count (inkcov) of the same page with the same
    // resolution and anti-aliasing, three rounds each, alternating; then the size of the file
    // Ghostscript writes for it in the temporary folder.
    void speedStudy()
    {
        if (qEnvironmentVariableIsEmpty("INKCALC_GS_STUDY"))
            QSKIP("set INKCALC_GS_STUDY to measure");
        QByteArray content = "BT /F1 10 Tf 0 0 0 1 k ";
        for (int line = 0; line < 70; ++line)
            content += "1 0 0 1 40 " + QByteArray::number(40 + 11 * line)
                + " Tm (The quick brown fox jumps over the lazy dog 0123456789 ink ink ink) Tj ";
        content += "ET 0.2 0.5 0 0 k 300 400 200 300 re f 0 0 1 0.1 k 50 600 200 150 re f "
                   "/Sg cs 0.6 sc 100 100 150 80 re f 0 1 0 0 K 0.1 w 10 10 m 500 800 l S";
        const QByteArray tint
            = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 0.1] /N 1 >>";
        const QString path = Write(QStringLiteral("a4.pdf"),
                                   Pdf({{content, "/MediaBox [0 0 595 842]"}}, {tint},
                                       "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
                                       "/Helvetica >> >> /ColorSpace << /Sg [/Separation /Gold "
                                       "/DeviceCMYK 5 0 R] >>"));
        const QStringList common = {QStringLiteral("-dSAFER"),
                                    QStringLiteral("-dBATCH"),
                                    QStringLiteral("-dNOPAUSE"),
                                    QStringLiteral("-dQUIET"),
                                    QStringLiteral("-r600"),
                                    QStringLiteral("-dTextAlphaBits=4"),
                                    QStringLiteral("-dGraphicsAlphaBits=4"),
                                    QStringLiteral("-dOverrideICC")};
        QList<qint64> ours;
        QList<qint64> inkcov;
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer clock;
            clock.start();
            const Layer layer = ReadLayerFileOnce(path, {}, At(600));
            ours << clock.elapsed();
            qint64 bytes = 0;
            for (const Plate &plate : layer.plates())
                bytes += plate.plane.sizeInBytes();
            clock.restart();
            QProcess gs;
            gs.start(QStringLiteral("gs"),
                     common
                         + QStringList {QStringLiteral("-sDEVICE=inkcov"),
                                        QStringLiteral("-sOutputFile=/dev/null"),
                                        QStringLiteral("-f"), path});
            gs.waitForFinished(-1);
            inkcov << clock.elapsed();
            qInfo(
                "round %d: render and read %lld ms (%dx%d, %lld plates, %lld MB), inkcov %lld ms, "
                "ratio %.2f",
                round + 1, ours.last(), layer.width(), layer.height(), layer.plates().size(),
                bytes / (1024 * 1024), inkcov.last(), double(ours.last()) / double(inkcov.last()));
        }
        std::sort(ours.begin(), ours.end());
        std::sort(inkcov.begin(), inkcov.end());
        qInfo("min: ours %lld ms, inkcov %lld ms, ratio %.2f; median: ours %lld ms, inkcov %lld "
              "ms, ratio %.2f",
              ours[0], inkcov[0], double(ours[0]) / double(inkcov[0]), ours[1], inkcov[1],
              double(ours[1]) / double(inkcov[1]));
        QTemporaryDir out;
        QProcess gs;
        gs.start(QStringLiteral("gs"),
                 common
                     + QStringList {QStringLiteral("-sDEVICE=psdcmyk"),
                                    QStringLiteral("-sOutputFile=")
                                        + out.filePath(QStringLiteral("p.psd")),
                                    QStringLiteral("-f"), path});
        gs.waitForFinished(-1);
        qInfo("temporary file: %lld MB",
              QFileInfo(out.filePath(QStringLiteral("p.psd"))).size() / (1024 * 1024));
    }
};

QTEST_GUILESS_MAIN(TestGhostscript)
#include "tst_calc_ghostscript.moc"
