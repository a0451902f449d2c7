// The JPEG reader on files written by libjpeg's own compressor: each gives, pixel for pixel,
// what plain libjpeg decodes from the same bytes; a damaged, cut-off or lying file is refused.
#include "coverage.h"
#include "failure.h"
#include "jpegbytes.h"
#include "math1.h"
#include "picturefile.h"
#include "plates.h"
#include "testfiles.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

// What plain libjpeg decodes from the bytes, with its defaults: grey as grey, the rest as RGB.
QImage Reference(const QByteArray &bytes)
{
    jpeg_decompress_struct cinfo {};
    jpeg_error_mgr errors {};
    // The error manager goes in before jpeg_create_decompress, which already reports its own
    // failures through it. error_exit is replaced because the library's default one ends the
    // process.
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = FailJpeg;
    jpeg_create_decompress(&cinfo);
    // The source reads straight from this buffer without copying it, so bytes must stay alive and
    // unchanged until decoding is finished.
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.constData()),
                 (unsigned long)(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // jpeg_read_header fills in the output defaults and jpeg_start_decompress acts on them, so the
    // output colour space can only be chosen between the two. A file stored as YCbCr and one
    // stored as RGB both come out as RGB here.
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    QImage picture(int(cinfo.output_width), int(cinfo.output_height),
                   grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    // jpeg_read_scanlines advances output_scanline itself. Each row is fetched through scanLine
    // because QImage pads its rows to a multiple of four bytes.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {picture.scanLine(int(cinfo.output_scanline))};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    // On corrupt data libjpeg often only counts a warning and goes on with made-up pixels. A
    // reference decoded that way would prove nothing, so the whole run stops.
    if (errors.num_warnings != 0)
        qFatal("the reference decoder warned");
    jpeg_destroy_decompress(&cinfo);
    return picture;
}

// The offset of the first byte after a marker's segment, or of the marker itself.
qsizetype MarkerAt(const QByteArray &jpeg, uchar marker)
{
    // The search starts after the two bytes of the start marker and returns the offset of the 0xFF
    // that introduces the marker. Callers count from there: two marker bytes, two length bytes,
    // then the segment's fields from +4 on. The first match wins.
    for (qsizetype i = 2; i + 1 < jpeg.size(); ++i) {
        if (uchar(jpeg[i]) == 0xFF && uchar(jpeg[i + 1]) == marker)
            return i;
    }
    qFatal("marker not found");
}


// Both colour spaces are set to grey, which leads Reference into its JCS_GRAYSCALE branch.
Settings Grey(bool progressive)
{
    Settings settings;
    settings.input = settings.stored = JCS_GRAYSCALE;
    settings.progressive = progressive;
    return settings;
}

// Everything but the progressive flag stays at the defaults of Settings, so a row can start from
// here and change the one field it is about.
Settings Colour(bool progressive)
{
    Settings settings;
    settings.progressive = progressive;
    return settings;
}

} // namespace

class TestReadJpeg : public QObject, private TestFiles
{
    Q_OBJECT

private Q_SLOTS:
    void readsAsLibjpegDecodes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QImage::Format>("format");
        QTest::newRow("grey baseline") << Compress(Grey(false)) << QImage::Format_Grayscale8;
        QTest::newRow("grey progressive") << Compress(Grey(true)) << QImage::Format_Grayscale8;
        QTest::newRow("colour baseline") << Compress(Colour(false)) << QImage::Format_RGB888;
        QTest::newRow("colour progressive") << Compress(Colour(true)) << QImage::Format_RGB888;
        Settings full = Colour(false);
        full.fullChroma = true;
        QTest::newRow("colour 4:4:4") << Compress(full) << QImage::Format_RGB888;
        Settings rgb = Colour(false);
        rgb.stored = JCS_RGB;
        QTest::newRow("stored as RGB") << Compress(rgb) << QImage::Format_RGB888;
        Settings arithmetic = Colour(true);
        arithmetic.arithmetic = true;
        QTest::newRow("arithmetic progressive") << Compress(arithmetic) << QImage::Format_RGB888;
        Settings restarts = Colour(false);
        restarts.restartRows = 1;
        QTest::newRow("restart markers") << Compress(restarts) << QImage::Format_RGB888;
        // One row is less than the eight that a JPEG block covers, so the decoder has to drop the
        // rows that only fill up the block.
        Settings large = Colour(false);
        large.width = 300;
        large.height = 1;
        QTest::newRow("one row") << Compress(large) << QImage::Format_RGB888;
    }

    void readsAsLibjpegDecodes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QImage::Format, format);
        const QImage reference = Reference(bytes);
        const QString path = Write(QStringLiteral("read.jpg"), bytes);
        const QImage picture = ReadPictureFile(path);
        QCOMPARE(picture.format(), format);
        QCOMPARE(picture.size(), reference.size());
        // The bytes of a row that hold pixels, the rest of the line being padding. A row of 37
        // RGB888 pixels uses 37 x 24 / 8 = 111 bytes of a 112-byte line.
        const qsizetype used = qsizetype(picture.width()) * picture.depth() / 8;
        for (int y = 0; y < picture.height(); ++y) {
            const uchar *line = picture.constScanLine(y);
            // Only the used bytes are compared, since the reference image never has its padding
            // set.
            QVERIFY2(std::memcmp(line, reference.constScanLine(y), size_t(used)) == 0,
                     qPrintable(QStringLiteral("row %1").arg(y)));
            for (qsizetype i = used; i < picture.bytesPerLine(); ++i)
                QCOMPARE(line[i], uchar(0)); // padding
        }
        QCOMPARE(ReadPictureFile(path), picture);
        QCOMPARE(ReadPictureData(bytes, path), picture);
    }

    void refusesBadFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QString cutOff = QStringLiteral("файл обрезан");
        const QString damaged = QStringLiteral("данные рисунка повреждены");
        Settings larger = Colour(false);
        larger.width = 120;
        larger.height = 90;
        const QByteArray baseline = Compress(larger);
        larger.progressive = true;
        const QByteArray progressive = Compress(larger);
        for (const double share : {0.25, 0.5, 0.9}) {
            QTest::addRow("baseline cut at %d %%", int(share * 100))
                << baseline.left(qsizetype(baseline.size() * share)) << cutOff;
            QTest::addRow("progressive cut at %d %%", int(share * 100))
                << progressive.left(qsizetype(progressive.size() * share)) << cutOff;
        }
        // Three bytes are the start marker and the 0xFF of the marker after it.
        QTest::newRow("cut after its start") << baseline.left(3) << cutOff;
        // Five bytes into the first scan header: its marker, its length and its component count
        // are there, the rest is gone.
        QTest::newRow("cut in its header") << baseline.left(MarkerAt(baseline, 0xDA) + 5) << cutOff;
        // The last two bytes are the end marker. libjpeg by itself only warns when it is absent
        // and supplies one, so the refusal has to come from the reader.
        QTest::newRow("baseline without its end") << baseline.chopped(2) << cutOff;
        QTest::newRow("progressive without its end") << progressive.chopped(2) << cutOff;
        // The end marker is put back after the cut, so the file ends properly while scan data is
        // lacking. That makes it damaged and not cut off.
        QTest::newRow("baseline that lost half of its scan")
            << baseline.left(baseline.size() / 2) + baseline.right(2) << damaged;
        QTest::newRow("progressive that lost a piece of a scan")
            << progressive.left(progressive.size() / 2)
                + progressive.mid(progressive.size() / 2 + 40)
            << damaged;
        QByteArray changed = baseline;
        // A changed byte is at most 0x7F and an 0xFF is left alone, so no new 0xFF appears in the
        // scan: 0x12, for example, becomes 0x6D. The size and the end marker stay as they were.
        for (qsizetype i = changed.size() / 2; i < changed.size() / 2 + 16; ++i)
            changed[i] = char(uchar(changed[i]) == 0xFF ? 0xFF : ~uchar(changed[i]) & 0x7F);
        QTest::newRow("bytes changed in its scan") << changed << damaged;
        QByteArray twelveBits = baseline;
        // After the frame marker come two marker bytes and two length bytes, which puts the
        // precision at +4.
        twelveBits[MarkerAt(baseline, 0xC0) + 4] = 12; // the frame's sample precision
        QTest::newRow("12-bit samples") << twelveBits << QStringLiteral("libjpeg");
    }

    // CMYK and YCCK files keep their plates: each channel measures its own plate as libjpeg
    // decodes it, inverted where Adobe's marker says the file stores it so.
    void keepsCmykPlates_data()
    {
        QTest::addColumn<Settings>("settings");
        Settings cmyk;
        cmyk.input = cmyk.stored = JCS_CMYK;
        // Each row stores a copy of the settings as they are at that moment, so the changes that
        // follow don't reach the rows already added.
        QTest::newRow("CMYK with Adobe's marker") << cmyk;
        cmyk.adobeMarker = false;
        QTest::newRow("CMYK without Adobe's marker") << cmyk;
        cmyk.adobeMarker = true;
        cmyk.progressive = true;
        QTest::newRow("progressive CMYK") << cmyk;
        cmyk.progressive = false;
        // The marker is on again by now, and YCCK needs it: without it libjpeg takes any
        // four-component file for plain CMYK.
        cmyk.stored = JCS_YCCK;
        QTest::newRow("YCCK") << cmyk;
    }
    void keepsCmykPlates()
    {
        QFETCH(Settings, settings);
        const QByteArray bytes = Compress(settings);
        // The reference: plain libjpeg's CMYK samples.
        jpeg_decompress_struct cinfo {};
        // Reference can't serve here, as it asks for RGB and libjpeg has no conversion from CMYK
        // to RGB.
        jpeg_error_mgr errors {};
        cinfo.err = jpeg_std_error(&errors);
        errors.error_exit = FailJpeg;
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.constData()),
                     (unsigned long)(bytes.size()));
        jpeg_read_header(&cinfo, TRUE);
        // The inversion expected below rests on this flag, so the file is first checked to carry
        // the marker exactly when the row says so.
        QCOMPARE(bool(cinfo.saw_Adobe_marker), settings.adobeMarker);
        // CMYK samples pass through unchanged, and YCCK is converted to CMYK.
        cinfo.out_color_space = JCS_CMYK;
        jpeg_start_decompress(&cinfo);
        QByteArray samples(4 * settings.width * settings.height, Qt::Uninitialized);
        while (cinfo.output_scanline < cinfo.output_height) {
            // The buffer has no padding, so row n starts at 4 x width x n.
            JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(samples.data())
                                + 4 * settings.width * cinfo.output_scanline};
            jpeg_read_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);

        const QImage picture = ReadPictureData(bytes, QStringLiteral("cmyk.jpg"));
        QVERIFY(IsCmykPicture(picture));
        QCOMPARE(picture.size(), QSize(settings.width, settings.height));
        std::array<qint64, 4> sums {};
        for (int y = 0; y < settings.height; ++y) {
            const uchar *row = picture.constScanLine(y);
            // x counts bytes, not pixels, so x % 4 is the plate. With Adobe's marker a stored 255
            // means no ink and must read as 0.
            for (int x = 0; x < 4 * settings.width; ++x) {
                const int sample = uchar(samples[4 * settings.width * y + x]);
                const int plate = settings.adobeMarker ? 255 - sample : sample;
                QCOMPARE(int(row[x]), plate);
                sums[size_t(x % 4)] += plate;
            }
        }
        for (int channel = 0; channel < 4; ++channel) {
            // Coverage is the plate's mean as a share of full ink: a plate of 255 throughout gives
            // 1.0. The cast from 0 to 3 needs the first four values of Channel to be in the order
            // of the bytes in a pixel.
            QCOMPARE(MeasureCoverage(Channel(channel), picture),
                     double(sums[size_t(channel)]) / (255.0 * settings.width * settings.height));
        }
    }

    void refusesBadFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString path = Write(QStringLiteral("bad.jpg"), bytes);
        const QString failure = FailureOf<Failure>([&] { ReadPictureFile(path); });
        QVERIFY2(failure.contains(reason) && failure.contains(path), qPrintable(failure));
        // Both entry points must word the refusal alike, so loading from memory has to name the
        // path it was given as well.
        QCOMPARE(FailureOf<Failure>([&] { ReadPictureData(bytes, path); }), failure);
    }

    void refusesSizesBeyondTheFile_data()
    {
        QTest::addColumn<bool>("progressive");
        QTest::newRow("baseline") << false;
        QTest::newRow("progressive") << true;
    }

    // Half a megabyte (comments, then a small picture) whose frame claims 60000 x 60000 pixels:
    // fewer bits than the claimed picture has blocks. Refused from its header.
    void refusesSizesBeyondTheFile()
    {
        QFETCH(bool, progressive);
        QByteArray jpeg = Compress(Colour(progressive));
        QByteArray comments;
        for (int i = 0; i < 8; ++i) {
            // The length 0xFFF0 counts its own two bytes, which leaves 65518 for the text. Eight
            // such segments with their markers add 8 x 65522 = 524176 bytes.
            comments += QByteArray("\xFF\xFE\xFF\xF0", 4); // a comment of 65520 bytes
            comments += QByteArray(65518, 'c');
        }
        jpeg.insert(2, comments);
        // The frame is looked up after the insertion, which has moved it. Baseline files mark it
        // with 0xC0, progressive ones with 0xC2.
        const qsizetype frame = MarkerAt(jpeg, progressive ? 0xC2 : 0xC0);
        // Marker, length and precision take five bytes, then height and width follow, high byte
        // first: 60000 is 0xEA60, written as 0xEA, 0x60.
        for (const int at : {5, 7}) { // height, then width
            jpeg[frame + at] = char(60000 >> 8);
            jpeg[frame + at + 1] = char(60000 & 0xFF);
        }
        // The claimed size means 7500 x 7500 = 56250000 blocks of one component, against some 4.2
        // million bits in the comments.
        QVERIFY(jpeg.size() > 500000);
        const QString failure = FailureOf<Failure>([&] { ReadPictureData(jpeg, QStringLiteral("x.jpg")); });
        QVERIFY2(
            failure.contains(QStringLiteral("размер рисунка в его заголовке больше, чем вмещает "
                                            "файл")),
            qPrintable(failure));
    }

    void loadsEndedMidway_data()
    {
        QTest::addColumn<bool>("progressive");
        QTest::newRow("baseline") << false;
        QTest::newRow("progressive") << true;
    }

    // A file cut while it loads is refused as cut off; a stop asked for halfway ends the load
    // with Stopped; a load left alone afterwards gives the whole picture.
    void loadsEndedMidway()
    {
        QFETCH(bool, progressive);
        Settings settings = Colour(progressive);
        settings.width = 700;
        settings.height = 500;
        settings.quality = 100;
        const QByteArray bytes = Compress(settings);
        QVERIFY(bytes.size() > 4 * 64 * 1024); // read in several pieces
        const QString path = Write(QStringLiteral("midway.jpg"), bytes);

        std::atomic<int> highest {-1};
        // The callback uses the very object being constructed, so it must not run before the
        // constructor is done.
        const Progress progress([&](qint64, qint64) {
            const int permille = progress.Permille();
            highest = std::max(highest.load(), permille);
            if (permille >= 300)
                progress.AskStop();
        });
        QVERIFY_THROWS_EXCEPTION(Stopped, ReadPictureFile(path, progress));
        // The lower bound shows that the callback ran and asked for the stop, as highest starts at
        // -1. The upper bound shows that the load did not run to its end regardless.
        QVERIFY(highest >= 300 && highest < 1000);

        bool cut = false;
        const Progress cutting([&](qint64, qint64) {
            // The file is shortened once, at the first report, when the load is already under way.
            if (!cut) {
                cut = true;
                QFile::resize(path, 1000);
            }
        });
        const QString failure = FailureOf<Failure>([&] { ReadPictureFile(path, cutting); });
        // Had no report come, the file would have stayed whole and the check below would say
        // nothing about a cut during loading.
        QVERIFY(cut);
        QVERIFY2(failure.contains(QStringLiteral("файл обрезан")) && failure.contains(path),
                 qPrintable(failure));

        // The file on disk is down to 1000 bytes by now, so it is written anew.
        Write(QStringLiteral("midway.jpg"), bytes);
        const Progress whole;
        const QImage picture = ReadPictureFile(path, whole);
        QCOMPARE(whole.Permille(), 1000);
        QCOMPARE(picture, Reference(bytes));
    }
};

// QImage needs no GUI application, so the test runs without a display. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestReadJpeg)
#include "tst_calc_readjpeg.moc"
