// PDF, PostScript and EPS pages rendered into plates by Ghostscript. The PDF files are written
// here by hand (content streams, cross-reference offsets counted), their rectangles on the pixel
// grid of the resolution used, so each plate's ink is known exactly: the points covered times
// the tint. Damaged files are refused, a stop ends Ghostscript, and nothing is left behind.
#include "ghostscriptpages.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

class TestGhostscript : public QObject, TestFiles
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

    void pdfPages_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("page");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QStringList>("plates");
        QTest::addColumn<QList<Ink>>("inks");
        for (const PageCase &one : PageTable())
            QTest::newRow(one.name)
                << one.file << one.dpi << one.page << one.size << one.plates << one.inks;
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
        const QString path
            = Write(QStringLiteral("rgb.pdf"), pdf::File({{"1 0 0 rg 0 0 50 100 re f"}}));
        const Layer layer = ReadLayerFileOnce(path, {}, At(72));
        QCOMPARE(PlateNames(layer), Process);
        QVERIFY(InkSum(layer.plates()[1]) > 5000 * 128);
        QVERIFY(InkSum(layer.plates()[2]) > 5000 * 128);
    }

    void pageCount()
    {
        QCOMPARE(
            PageCount(Write(QStringLiteral("one.pdf"), pdf::File({{"0 0 0 1 k 0 0 1 1 re f"}}))),
            1);
        QCOMPARE(PageCount(Write(QStringLiteral("three.pdf"), pdf::File({{""}, {""}, {""}}))), 3);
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
        const QByteArray good
            = pdf::File({{"0 0 0 1 k 0 0 50 50 re f"}, {"0 0 0 1 k 0 0 50 50 re f"}});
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
        QTest::newRow("spot name of 300 bytes") << pdf::File(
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
        const QString file = Write(QStringLiteral("page.pdf"), pdf::File({{""}}));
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
        Write(QStringLiteral("-sOutputFile=x.pdf"), pdf::File({{"0 0 0 1 k 0 0 50 100 re f"}}));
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

    // Pages of 600 x 600 points at 600 dpi that each way renders: the CMYK device alone, the
    // separations alone, both racing.
    void stopped_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("PDF, process inks")
            << pdf::File({{"0 0 0 1 k 0 0 50 100 re f", "/MediaBox [0 0 600 600]"}});
        QTest::newRow("PDF naming a spot ink") << pdf::File(
            {{"0 0 0 1 k 0 0 50 100 re f", "/MediaBox [0 0 600 600]"}}, {pdf::TenthOfBlack},
            "/ColorSpace << /Sg [/Separation /Gold /DeviceCMYK 5 0 R] >>");
        QTest::newRow("PostScript")
            << QByteArray("%!PS\n<< /PageSize [600 600] >> setpagedevice\n"
                          "0 0 0 1 setcmykcolor 0 0 50 100 rectfill showpage\n");
    }

    // A stop while Ghostscript runs ends it: no process and no temporary file remain (cleanup).
    void stopped()
    {
        QFETCH(QByteArray, file);
        const QString path = Write(QStringLiteral("big.pdf"), file);
        const Progress progress([&progress](qint64, qint64) { progress.AskStop(); });
        QVERIFY_THROWS_EXCEPTION(Stopped, ReadLayerFileOnce(path, progress, At(600)));
    }

    // A stop while the plates are read, the CMYK device's stream or the separations' file, ends
    // every run: no process and no temporary file, the pipe included, remain (cleanup). The
    // guess of the time taken keeps the progress under 900: beyond, only the plates read take
    // it, and by then at least 2 % of the 100 MB page are still to come (the stream is read 8 MB
    // at a time at most), more than the pipe holds.
    void stoppedWhileRead_data() { stopped_data(); }

    void stoppedWhileRead()
    {
        QFETCH(QByteArray, file);
        const QString path = Write(QStringLiteral("big.pdf"), file);
        const Progress progress([&progress](qint64 done, qint64 total) {
            if (done * 1000 >= 900 * total)
                progress.AskStop();
        });
        QVERIFY_THROWS_EXCEPTION(Stopped, ReadLayerFileOnce(path, progress, At(600)));
    }

    // Not a check: the figures behind the default resolution, printed when INKCALC_GS_STUDY is
    // set (the speed is bench_ghostscript's). A page of 6-point text, 0.1-point hairlines, tints
    // and solids: each plate's ink at 150 to 1200 dpi against 2400 dpi, with and without
    // anti-aliasing.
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
        const QByteArray file = pdf::File({{content, "/MediaBox [0 0 144 144]"}}, {},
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
};

QTEST_GUILESS_MAIN(TestGhostscript)
#include "tst_calc_ghostscript.moc"
