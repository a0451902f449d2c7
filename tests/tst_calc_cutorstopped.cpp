// Every format's reader on a file cut while it loads, as the reader reads it, and on a load asked
// to stop: the cut file is refused as cut off, the stop is obeyed. Each file is written by its
// format's own library (BMP by hand), of samples that do not compress, large enough to be read
// in several pieces.
#include "bmpbytes.h"
#include "failure.h"
#include "gifbytes.h"
#include "jpegbytes.h"
#include "picturefile.h"
#include "pngbytes.h"
#include "testfiles.h"
#include "webpbytes.h"

#include <QFile>
#include <QTest>

#include <tiffio.h>

#include <atomic>
#include <functional>
#include <vector>

namespace {

// Feeds noisy pictures, whose samples hardly pack, to the picture readers in two data-driven
// tests. In the first, each row's bytes go to disk and the reader's first progress report either
// asks for a stop or shortens the file under it, so the outcome depends on the load still being
// under way. The second reads tiny pictures from memory, after filling and freeing heap blocks,
// and looks at the bytes past each row's points. The hash here depends on position alone, so every
// run gets the same samples.
quint32 Noise(int x, int y)
{
    // Without the shifts below, the low byte, which WriteTiff keeps, would depend only on the low
    // bytes of x and y and repeat every 256 samples, a pattern LZW could pack.
    quint32 h = quint32(x) * 0x9E3779B1u ^ quint32(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    return h;
}

// An RGB file in LZW strips, through libtiff.
QByteArray WriteTiff(const QString &path, int width, int height)
{
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        qFatal("libtiff cannot write %s", qPrintable(path));
    // TIFFSetField is variadic and cannot convert its arguments, so each value is cast to the type
    // libtiff takes for that tag.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
    // 1000 rows make 63 strips, the last of 8 rows, so the reader has many pieces to fetch.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
    std::vector<uint8_t> row(size_t(width) * 3);
    bool written = true;
    for (int y = 0; y < height; ++y) {
        // Runs over samples, not points, so the three colours of a point differ too.
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t(Noise(int(i), y));
        // After one failed row the && skips the remaining writes and keeps the failure for the
        // check below.
        written = written && TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) == 1;
    }
    // Closing writes out the last strip and the directory, so it must come before the file is read
    // back.
    TIFFClose(tiff);
    QFile file(path);
    if (!written || !file.open(QIODevice::ReadOnly))
        qFatal("libtiff could not write %s", qPrintable(path));
    return file.readAll();
}



} // namespace

class TestCutOrStopped : public QObject, private TestFiles
{
    Q_OBJECT

private Q_SLOTS:
    void cutOrStoppedWhileLoading_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("least"); // the file's size must exceed it
        QTest::addColumn<bool>("stop");
        // Each format gives two rows with the same bytes, which differ only in what the first
        // progress report does.
        const auto add
            = [](const char *format, const QString &name, const QByteArray &bytes, qint64 least) {
                  QTest::addRow("%s, cut", format) << name << bytes << least << false;
                  QTest::addRow("%s, stopped", format) << name << bytes << least << true;
              };

        // 1000 x 1000 points of 3 bytes are 3,000,000 bytes, well over the bound of 2,000,000.
        add("BMP", QStringLiteral("busy.bmp"),
            bmp::TrueColor(1000, 1000, 24, [](int x, int y) { return QRgb(Noise(x, y)); }),
            2000 * 1000);

        add("TIFF", QStringLiteral("busy.tif"),
            WriteTiff(m_dir.filePath(QStringLiteral("made.tif")), 1000, 1000), 2000 * 1000);

        PngLayout png; // the samples not packing
        png.width = 900;
        png.height = 700;
        png.noise = true;
        add("PNG", QStringLiteral("busy.png"), WritePng(png), 1000 * 1000);

        Settings jpeg;
        jpeg.width = 1400;
        jpeg.height = 1000;
        jpeg.quality = 100;
        add("JPEG", QStringLiteral("busy.jpg"), Compress(jpeg), 1000 * 1000);

        GifLayout gif;
        gif.screen = QSize(900, 700);
        // The frame fills the screen: 630,000 points.
        gif.frame = QRect(QPoint(0, 0), gif.screen);
        gif.globalEntries = 256;
        gif.noise = true;
        add("GIF", QStringLiteral("busy.gif"), WriteGif(gif), 500 * 1000);

        const Samples noise = MakeSamples(600, 500, 3, true);
        add("WebP still", QStringLiteral("busy.webp"), Encode(noise, true, 0), 600 * 1000);
        Animation animation;
        animation.canvas = QSize(600, 500);
        animation.frame = QRect(QPoint(0, 0), animation.canvas);
        add("WebP animated", QStringLiteral("busy.webp"), WriteAnimation(animation, noise),
            600 * 1000);
    }

    void cutOrStoppedWhileLoading()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, least);
        QFETCH(bool, stop);
        // Written again for each row, since a cut row shortens its file on disk.
        const QString path = Write(name, bytes);
        // Had the samples packed, a small file might be read whole before the first report, and
        // the cut would go unnoticed.
        QVERIFY(QFile(path).size() > least);
        std::atomic<int> calls = 0; // some readers report from several threads
        // The callback refers to the object being initialised, which works because it uses it only
        // once the load reports.
        const Progress progress([&](qint64, qint64) {
            // The atomic increment lets exactly one call through, whichever thread makes it.
            // Otherwise each report would cut again: 3,000,000 bytes to 1,000,000, then to
            // 333,333.
            if (++calls > 1)
                return;
            if (stop)
                progress.AskStop();
            else
                QFile::resize(path, QFile(path).size() / 3);
        });
        if (stop) {
            QVERIFY_THROWS_EXCEPTION(Stopped, ReadPictureFile(path, progress));
            return;
        }
        const QString failure = FailureOf([&] { ReadPictureFile(path, progress); });
        // Both the reason and the path are required, so a failure of another kind does not pass.
        QVERIFY2(failure.contains(CutOff) && failure.contains(path), qPrintable(failure));
    }

    // The bytes past each row's points are zero in every format's picture, whatever the memory
    // held before: a picture is made of its file's bytes and nothing else.
    void rowPaddingIsZero_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("BMP") << bmp::TrueColor(3, 5, 24, [](int x, int y) { return QRgb(Noise(x, y)); });
        QTest::newRow("TIFF") << WriteTiff(m_dir.filePath(QStringLiteral("small.tif")), 3, 5);
        PngLayout png;
        png.width = 3;
        png.height = 5;
        png.noise = true;
        QTest::newRow("PNG") << WritePng(png);
        Settings jpeg;
        jpeg.width = 3;
        jpeg.height = 5;
        QTest::newRow("JPEG") << Compress(jpeg);
        GifLayout gif;
        gif.screen = QSize(5, 3);
        gif.frame = QRect(QPoint(0, 0), gif.screen);
        gif.noise = true;
        QTest::newRow("GIF") << WriteGif(gif);
        QTest::newRow("WebP") << Encode(MakeSamples(3, 5, 3, true), true, 0);
    }

    void rowPaddingIsZero()
    {
        QFETCH(QByteArray, bytes);
        for (int round = 0; round < 4; ++round) {
            {
                // Litter that the picture's memory may be taken from.
                std::vector<std::vector<char>> litter;
                // Blocks of 16 to 520 bytes, in steps of 8, span the size of such small pictures.
                // They are freed when this scope ends, before the read, so the allocator can hand
                // them out again.
                for (int i = 0; i < 64; ++i)
                    litter.emplace_back(size_t(16 + 8 * i), char(0x5A));
            }
            const QImage picture = ReadPictureData(bytes, QStringLiteral("small"));
            // Rounds a partly used last byte up: 3 points of 24 bits use 9 bytes, 3 points of 1
            // bit use 1.
            const qsizetype used = (qsizetype(picture.width()) * picture.depth() + 7) / 8;
            // Without padding the loop below would check nothing and still pass. QImage aligns its
            // own rows to 4 bytes, so 9 used bytes leave 3 to check.
            QVERIFY(picture.bytesPerLine() > used);
            for (int y = 0; y < picture.height(); ++y) {
                const uchar *row = picture.constScanLine(y);
                for (qsizetype at = used; at < picture.bytesPerLine(); ++at)
                    QVERIFY2(row[at] == 0, qPrintable(QStringLiteral("row %1, byte %2: %3")
                                                          .arg(y)
                                                          .arg(at)
                                                          .arg(row[at])));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestCutOrStopped)
#include "tst_calc_cutorstopped.moc"
