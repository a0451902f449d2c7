// A 1.2-gigapixel 1-bit separation (40000 x 30000, one G4 strip, a screen of 13 x 17 cells) on a
// CYAN roller through the picture dialog: loaded with the load button, its share read from the
// dialog's coverage line, against the share counted while the file was written. Twice: as a plate
// named by its page ("Cyan", the roller's plate by default) and as a plain 1-bit picture taken as
// the plate of the roller's ink ("весь рисунок — форма краски CYAN"). Times and peak memory are
// printed beside the time of reading the file's bytes. Run by hand: it writes 2 x ~10 MB files
// into the temporary folder and takes some seconds.

#include "Unit2.h"
#include "math1.h"

#include <QApplication>
#include <QListWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QToolButton>

#include <tiffio.h>

#include <sys/resource.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int Width = 40000, Height = 30000;

// Writes the plate, with or without a page name, and gives the number of inked points.
qint64 WritePlate(const QString &path, bool named)
{
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w8");
    if (!tiff)
        qFatal("cannot write %s", qPrintable(path));
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, Width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, Height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, Height);
    if (named)
        TIFFSetField(tiff, TIFFTAG_PAGENAME, "Cyan");
    std::vector<uint8_t> row(size_t(Width) / 8);
    qint64 inked = 0;
    for (int y = 0; y < Height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < Width; ++x) {
            // A screen: cells of 13 x 17 points, inked in a checkerboard, and a solid band.
            if ((x / 13 + y / 17) % 2 == 0 || (y >= 1000 && y < 2000)) {
                row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
                ++inked;
            }
        }
        if (TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) < 0)
            qFatal("cannot write %s", qPrintable(path));
    }
    TIFFClose(tiff);
    return inked;
}

double PeakMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QString dir = QDir::tempPath();
    for (const bool named : {true, false}) {
        const QString path = dir
            + (named ? QStringLiteral("/inkcalc-separation-named.tif")
                     : QStringLiteral("/inkcalc-separation.tif"));
        const qint64 inked = WritePlate(path, named);
        QElapsedTimer bytes;
        bytes.start();
        {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            const QByteArray all = file.readAll();
            std::printf("%s: file %.1f MB, read in %.3f s\n", named ? "named plate" : "1-bit picture",
                        all.size() / 1048576.0, bytes.nsecsElapsed() / 1e9);
        }
        CreateJob();
        CurrentRoller = 1;
        auto *dialog = new TOKRightDlg;
        dialog->RollerColor = [] { return ChannelColors[0]; };
        dialog->RunFileDialog = [path](QFileDialog &) { return path; };
        dialog->show();
        QElapsedTimer timer;
        timer.start();
        dialog->SpeedButton1->click();
        const double loaded = timer.nsecsElapsed() / 1e9;
        QString line = dialog->Label2->text();
        if (!named) {
            // The plain picture holds no cyan by its colour: taken as the roller's plate.
            timer.restart();
            dialog->ListBox1->setCurrentRow(1);
            line = dialog->Label2->text() + QStringLiteral(" (") + dialog->ListBox1->item(1)->text()
                + QStringLiteral(", ") + QString::number(timer.nsecsElapsed() / 1e9, 'f', 3)
                + QStringLiteral(" s)");
        }
        std::printf("  load + share through the dialog: %.3f s; line \"%s\"; expected %.6f %%; "
                    "peak %.0f MB (the plate: %.0f MB)\n",
                    loaded, qPrintable(line), 100.0 * double(inked) / (double(Width) * Height),
                    PeakMegabytes(), double(Width) * Height / 8 / 1048576.0);
        delete dialog;
        DestroyJob();
        QFile::remove(path);
    }
    return 0;
}
