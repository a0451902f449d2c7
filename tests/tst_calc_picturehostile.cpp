// Picture files as a print shop really has them: cut off, run-length files that end early, false
// offsets, special files, pictures too large for the memory. Each gives its exact picture or its
// box, the same picture every time; and the block reader of plain BMPs gives Qt's own pixels.
#include "bmpbytes.h"
#include "failure.h"
#include "picturefile.h"
#include "testfiles.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>

// Keeps the litter of the heap from being optimised away.
char *volatile LitterSink = nullptr;

namespace {

// Palette index 0 is not black, so that pixels a stream leaves unset are told from zeros.
const QList<QRgb> Colors = {qRgb(10, 20, 30),  qRgb(255, 255, 255), qRgb(0, 255, 255),
                            qRgb(255, 0, 255), qRgb(255, 255, 0),   qRgb(0, 0, 0)};


QByteArray Encoded(const QImage &picture, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, format))
        qFatal("cannot encode test picture");
    return bytes;
}

// A picture with detail everywhere, so that every format keeps data to the end of its file.
QImage Busy(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x * 5, y * 7, int(random.bounded(256))));
    }
    return picture;
}

// A run-length BMP of the given stream; the header's image size is the stream's unless told.
QByteArray RunLength(int width, int height, int bitCount, const QByteArray &stream,
                     qint64 imageSize = -1)
{
    QByteArray bytes = bmp::File(width, height, bitCount, bmp::Compression(bitCount == 8 ? 1 : 2),
                                 bmp::Palette(Colors), stream, int(Colors.size()));
    if (imageSize >= 0)
        qToLittleEndian<quint32>(quint32(imageSize), bytes.data() + 34);
    return bytes;
}

// Expected pictures as rows of palette indices, top row first.
using Rows = QList<QList<int>>;

QImage FromIndices(const Rows &rows)
{
    QImage picture(int(rows.first().size()), int(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < rows.size(); ++y) {
        for (int x = 0; x < rows[y].size(); ++x)
            picture.setPixel(x, y, Colors[rows[y][x]]);
    }
    return picture;
}

// A GIF of 2 x 1 pixels, black and white, by hand (Qt writes no GIF).
const QByteArray Gif("GIF89a\x02\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                     "\x2c\x00\x00\x00\x00\x02\x00\x01\x00\x00\x02\x02\x44\x0a\x00\x3b",
                     35);

// Uncompressed BMP of random bytes, padding and unused bytes included.
QByteArray PlainBmp(int width, int height, int bitCount, bool topDown, quint32 seed)
{
    QRandomGenerator random(seed);
    const qint64 rowBytes = (qint64(width) * bitCount + 31) / 32 * 4;
    QByteArray pixels(rowBytes * height, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(pixels.data()), pixels.size() / 4);
    QList<QRgb> palette;
    for (int i = 0; i < 256; ++i)
        palette << qRgb(i, 255 - i, (i * 37) % 256);
    return bmp::File(width, topDown ? -height : height, bitCount, bmp::Rgb,
                     bitCount == 8 ? bmp::Palette(palette) : QByteArray(), pixels,
                     bitCount == 8 ? 256 : 0);
}

QImage ReadByQt(const QByteArray &bytes)
{
    QImageReader::setAllocationLimit(4096);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.read();
}

void CompareColours(const QImage &actual, const QImage &expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if ((actual.pixel(x, y) & RGB_MASK) != (expected.pixel(x, y) & RGB_MASK)) {
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2): %3 instead of %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(actual.pixel(x, y) & RGB_MASK, 6, 16)
                                     .arg(expected.pixel(x, y) & RGB_MASK, 6, 16)));
            }
        }
    }
}

// Frees memory holding a pattern, which a load that left pixels unset would take up.
void LitterTheHeap(quint8 pattern)
{
    for (const std::size_t length :
         {std::size_t(4096), std::size_t(1) << 20, std::size_t(64) << 20}) {
        const std::unique_ptr<char[]> litter(new char[length]);
        std::memset(litter.get(), pattern, length);
        LitterSink = litter.get();
    }
}


} // namespace

class TestPictureHostile : public QObject, private TestFiles
{
    Q_OBJECT

private Q_SLOTS:
    void hostileFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QImage>("expected"); // null: refused
        QTest::addColumn<QString>("reason");

        const QByteArray ofWhite("\x04\x01", 2);
        const QByteArray endOfLine("\x00\x00", 2), endOfBitmap("\x00\x01", 2);
        QTest::newRow("RLE8 ends its picture early")
            << RunLength(4, 3, 8, ofWhite + endOfLine + endOfBitmap)
            << FromIndices({{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}}) << QString();
        QTest::newRow("RLE8 delta beyond the last row")
            << RunLength(4, 3, 8, QByteArray("\x02\x02\x00\x02\x01\x05", 6))
            << FromIndices({{0, 0, 0, 0}, {0, 0, 0, 0}, {2, 2, 0, 0}}) << QString();
        QTest::newRow("RLE8 delta within the picture")
            << RunLength(4, 3, 8, QByteArray("\x00\x02\x01\x01\x02\x03", 6) + endOfBitmap)
            << FromIndices({{0, 0, 0, 0}, {0, 3, 3, 0}, {0, 0, 0, 0}}) << QString();
        QTest::newRow("RLE8 run past the row's end is cut at it")
            << RunLength(3, 1, 8, QByteArray("\x09\x04", 2) + endOfBitmap)
            << FromIndices({{4, 4, 4}}) << QString();
        QTest::newRow("RLE8 without end marks after the last row")
            << RunLength(2, 2, 8, QByteArray("\x02\x01\x00\x00\x02\x03", 6))
            << FromIndices({{3, 3}, {1, 1}}) << QString();
        QTest::newRow("RLE4 ends its picture early")
            << RunLength(5, 2, 4, QByteArray("\x05\x12", 2) + endOfBitmap)
            << FromIndices({{0, 0, 0, 0, 0}, {1, 2, 1, 2, 1}}) << QString();
        QTest::newRow("RLE4 stretch stored as it is")
            << RunLength(3, 1, 4, QByteArray("\x00\x03\x34\x50\x00\x01", 6))
            << FromIndices({{3, 4, 5}}) << QString();
        // Qt leaves a 4-bit file's short palette short; past it, an index reads black.
        const QList<int> beyond = {0, 9, 14};
        QTest::newRow("4-bit indices beyond the palette")
            << bmp::Indexed(3, 1, 4, Colors, [&](int x, int) { return beyond[x]; })
            << FromIndices({{0, 5, 5}}) << QString();
        QTest::newRow("RLE8 cut off, image size 0")
            << RunLength(4, 3, 8, ofWhite + endOfLine + QByteArray("\x02\x01", 2), 0) << QImage()
            << CutOff;
        QTest::newRow("RLE8 cut off inside a stretch")
            << RunLength(4, 1, 8, QByteArray("\x00\x04\x01\x02", 4), 0) << QImage() << CutOff;
        QTest::newRow("RLE4 cut off, image size 0")
            << RunLength(5, 2, 4, QByteArray("\x05\x12", 2), 0) << QImage() << CutOff;

        const QImage busy = Busy(120, 90);
        const QByteArray jpeg = Encoded(busy, "JPEG");
        for (const double share : {0.25, 0.5, 0.9}) {
            QTest::addRow("JPEG cut at %d %%", int(share * 100))
                << jpeg.left(qsizetype(jpeg.size() * share)) << QImage() << CutOff;
        }
        QTest::newRow("JPEG without its end mark") << jpeg.chopped(2) << QImage() << CutOff;
        // Ends well, but half of its scan is lost: libjpeg only warns and fills the rest grey.
        QTest::newRow("JPEG that lost half of its scan") << jpeg.left(jpeg.size() / 2)
                + jpeg.right(2) << QImage() << QStringLiteral("данные рисунка повреждены");
        QTest::newRow("GIF without its trailer") << Gif.chopped(1) << QImage() << CutOff;
        QTest::newRow("GIF cut in its picture") << Gif.left(30) << QImage() << CutOff;
        QTest::newRow("GIF cut in its colours") << Gif.left(16) << QImage() << CutOff;
        QTest::newRow("GIF with bytes after its trailer")
            << Gif + "trailing" << FromIndices({{5, 1}}) << QString();
        QByteArray offScreen = Gif;
        qToLittleEndian<quint16>(0xFF00, offScreen.data() + 22); // the picture's top
        // The screen enlarged to hold the picture, the rest of it the background (entry 0).
        const QImage shown = FromIndices({{5, 1}});
        QImage enlarged(2, 0xFF01, QImage::Format_RGB32);
        enlarged.fill(qRgb(0, 0, 0));
        enlarged.setPixel(0, 0xFF00, shown.pixel(0, 0));
        enlarged.setPixel(1, 0xFF00, shown.pixel(1, 0));
        QTest::newRow("GIF whose picture lies off its screen")
            << offScreen << enlarged << QString();
        const QByteArray png = Encoded(busy, "PNG");
        QTest::newRow("PNG without IEND") << png.chopped(12) << QImage() << CutOff;
        QTest::newRow("PNG cut in half") << png.left(png.size() / 2) << QImage() << CutOff;
        QTest::newRow("PNG with bytes after IEND") << png + "trailing" << busy << QString();
        const QByteArray tiff = Encoded(busy, "TIFF");
        QTest::newRow("TIFF cut") << tiff.left(tiff.size() - 20) << QImage() << CutOff;
        const QByteArray webp = Encoded(busy, "WEBP");
        QTest::newRow("WebP cut") << webp.left(webp.size() - 10) << QImage() << CutOff;

        QByteArray offsetZero = bmp::TrueColor(3, 2, 24, [](int, int) { return qRgb(1, 2, 3); });
        qToLittleEndian<quint32>(0, offsetZero.data() + 10);
        QTest::newRow("pixel offset 0")
            << offsetZero << QImage() << QStringLiteral("внутри заголовка или палитры");
        QByteArray offsetInPalette = bmp::Indexed(3, 2, 8, Colors, [](int x, int) { return x; });
        qToLittleEndian<quint32>(14 + 40 + 8, offsetInPalette.data() + 10);
        QTest::newRow("pixel offset inside the palette")
            << offsetInPalette << QImage() << QStringLiteral("внутри заголовка или палитры");
        QTest::newRow("BMP ending inside its header") << offsetZero.left(40) << QImage() << CutOff;
        QByteArray unknownHeader = bmp::TrueColor(3, 2, 24, [](int, int) { return qRgb(1, 2, 3); });
        qToLittleEndian<quint32>(41, unknownHeader.data() + 14);
        QTest::newRow("BMP header of no known size")
            << unknownHeader << QImage() << QStringLiteral("данные рисунка повреждены");
        // Qt's reader takes as many palette entries as the header counts, past the depth.
        QByteArray longPalette
            = bmp::Indexed(3, 1, 1, Colors.mid(0, 2), [](int x, int) { return x % 2; });
        qToLittleEndian<quint32>(40, longPalette.data() + 46);
        QTest::newRow("1-bit BMP counting 40 palette entries")
            << longPalette << QImage() << QStringLiteral("внутри заголовка или палитры");
        QByteArray jpegInBmp = bmp::File(120, 90, 0, bmp::Compression(4), {}, jpeg);
        QTest::newRow("JPEG inside a BMP")
            << jpegInBmp << QImage() << QStringLiteral("со сжатием JPEG или PNG не поддерживается");
        QTest::newRow("not a picture") << QByteArray("a report, not a picture\r\n") << QImage()
                                       << QStringLiteral("формат не поддерживается");
        QByteArray damagedPng = png;
        for (qsizetype i = damagedPng.indexOf("IDAT") + 8; i < damagedPng.size() - 40; i += 7)
            damagedPng[i] = char(~damagedPng[i]);
        QTest::newRow("PNG with damaged data")
            << damagedPng << QImage() << QStringLiteral("данные рисунка повреждены");
    }

    // Each file gives its exact picture or its box, and the same picture however the heap was
    // used before: a pixel the file does not set has one defined value.
    void hostileFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QImage, expected);
        QFETCH(QString, reason);
        const QString path = Write(QStringLiteral("hostile"), bytes);
        if (expected.isNull()) {
            const QString failure = FailureOf<Failure>([&] { ReadPictureFile(path); });
            QVERIFY2(failure.contains(reason) && failure.contains(path), qPrintable(failure));
            QCOMPARE(FailureOf<Failure>([&] { ReadPictureData(bytes, path); }), failure);
            return;
        }
        LitterTheHeap(0x00);
        const QImage first = ReadPictureFile(path);
        CompareColours(first, expected);
        LitterTheHeap(0xA5);
        QCOMPARE(ReadPictureFile(path), first);
        LitterTheHeap(0x3C);
        QCOMPARE(ReadPictureData(bytes, path), first);
    }

    void specialFilesAreRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        const QString fifo = m_dir.filePath(QStringLiteral("pipe.bmp"));
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
            qFatal("cannot make a named pipe");
        const QString notRegular = QStringLiteral("это не обычный файл");
        // Opening the pipe would wait until some process writes to it: the test would hang.
        QTest::newRow("named pipe") << fifo << notRegular;
        QTest::newRow("device") << QStringLiteral("/dev/zero") << notRegular;
        QTest::newRow("folder") << m_dir.path() << QStringLiteral("это папка");
        QTest::newRow("missing") << m_dir.filePath(QStringLiteral("missing.bmp"))
                                 << QStringLiteral("файл не найден");
    }

    void specialFilesAreRefusedAtOnce()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        const QString failure = FailureOf<Failure>([&] { ReadPictureFile(path); });
        QVERIFY2(failure.contains(reason) && failure.contains(path), qPrintable(failure));
    }

    void plainBmpsGiveQtsPixels_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        for (const int bitCount : {8, 24, 32}) {
            for (const bool topDown : {false, true}) {
                // Widths on both sides of the SIMD widths, and odd ones for every padding.
                for (const int width : {1, 2, 3, 4, 5, 7, 15, 16, 17, 31, 33, 47, 65}) {
                    QTest::addRow("%d-bit %s width %d", bitCount,
                                  topDown ? "top-down" : "bottom-up", width)
                        << PlainBmp(width, 5, bitCount, topDown, quint32(width * bitCount));
                }
                // Large enough for several threads, and rows longer than a block of the reader.
                QTest::addRow("%d-bit %s over threads", bitCount,
                              topDown ? "top-down" : "bottom-up")
                    << PlainBmp(1503, 1201, bitCount, topDown, 11);
                QTest::addRow("%d-bit %s long rows", bitCount, topDown ? "top-down" : "bottom-up")
                    << PlainBmp(1100003, 3, bitCount, topDown, 13);
            }
        }
    }

    void plainBmpsGiveQtsPixels()
    {
        QFETCH(QByteArray, bytes);
        const QImage picture = ReadPictureFile(Write(QStringLiteral("plain.bmp"), bytes));
        CompareColours(picture, ReadByQt(bytes));
        QCOMPARE(ReadPictureData(bytes, QStringLiteral("plain.bmp")), picture);
    }

    void stopHalfway_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("24-bit BMP") << PlainBmp(2001, 1500, 24, false, 3);
        QTest::newRow("8-bit BMP top-down") << PlainBmp(3001, 2000, 8, true, 4);
        QTest::newRow("1-bit BMP") << bmp::Indexed(9999, 3000, 1, Colors.mid(0, 2),
                                                   [](int x, int y) { return (x ^ y) & 1; });
        QTest::newRow("PNG") << Encoded(Busy(900, 700), "PNG");
        QTest::newRow("TIFF") << Encoded(Busy(900, 700), "TIFF");
        QByteArray row;
        for (int stretch = 0; stretch < 8; ++stretch)
            row += QByteArray("\x00\xFA", 2) + QByteArray(250, char(stretch % 6));
        row += QByteArray("\x00\x00", 2);
        QTest::newRow("RLE8") << RunLength(2000, 2000, 8, row.repeated(2000));
    }

    // A stop asked for halfway ends the load with Stopped, whatever reads the file; the next
    // load of the same file is whole, and its progress reaches the end.
    void stopHalfway()
    {
        QFETCH(QByteArray, bytes);
        const QString path = Write(QStringLiteral("stopped"), bytes);
        std::atomic<int> highest {-1};
        std::atomic<bool> outOfRange {false};
        const Progress progress([&](qint64, qint64) { // called from the loading threads
            const int permille = progress.Permille();
            if (permille < 0 || permille >= 1000)
                outOfRange = true;
            if (permille > highest)
                highest = permille;
            if (permille >= 300)
                progress.AskStop();
        });
        QVERIFY_THROWS_EXCEPTION(Stopped, ReadPictureFile(path, progress));
        QVERIFY(highest >= 300);
        QVERIFY(!outOfRange);
        QVERIFY(progress.Permille() < 1000);

        const Progress whole;
        const QImage picture = ReadPictureFile(path, whole);
        QCOMPARE(whole.Permille(), 1000);
        CompareColours(picture, ReadByQt(bytes));
    }

    void stopBeforeTheStart()
    {
        const Progress progress;
        progress.AskStop();
        const QString path = Write(QStringLiteral("small.bmp"), PlainBmp(3, 3, 24, false, 1));
        QVERIFY_THROWS_EXCEPTION(Stopped, ReadPictureFile(path, progress));
    }

    // A picture larger than the memory the process may take: the program's own message, naming
    // the file, from its own reader and from Qt's.
    void lackOfMemoryIsNamed_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("size");
        const int side = 30000;
        const QByteArray bmpHead = bmp::File(side, side, 8, bmp::Rgb, bmp::Palette(Colors), {}, 6);
        QTest::newRow("8-bit BMP") << bmpHead << bmpHead.size() + qint64(side) * side;
        // An uncompressed grey TIFF: header, then one directory of nine entries, then the strip.
        QByteArray tiff("II*\0\x08\0\0\0", 8);
        const auto entry = [&tiff](quint16 tag, quint16 type, quint32 value) {
            bmp::Put16(tiff, tag);
            bmp::Put16(tiff, type);
            bmp::Put32(tiff, 1);
            bmp::Put32(tiff, value);
        };
        bmp::Put16(tiff, 9);
        const quint32 stripAt = 8 + 2 + 9 * 12 + 4;
        entry(256, 4, side); // width
        entry(257, 4, side); // height
        entry(258, 3, 8); // bits per sample
        entry(259, 3, 1); // no compression
        entry(262, 3, 1); // black is zero
        entry(273, 4, stripAt);
        entry(277, 3, 1); // samples per pixel
        entry(278, 4, side); // rows per strip
        entry(279, 4, quint32(side) * side);
        bmp::Put32(tiff, 0);
        QTest::newRow("grey TIFF") << tiff << stripAt + qint64(side) * side;
    }

    // A few bytes of run-length BMP claiming more than the machine has available now: refused
    // before anything is allocated (a picture that fits only by pushing everything else out of
    // memory would end in the out-of-memory killer), and the box says what it needs.
    void claimBeyondAvailableMemory()
    {
        QFile meminfo(QStringLiteral("/proc/meminfo"));
        QVERIFY(meminfo.open(QIODevice::ReadOnly));
        qint64 available = -1;
        for (const QByteArray &line : meminfo.readAll().split('\n')) {
            if (line.startsWith("MemAvailable:"))
                available = line.mid(13).trimmed().split(' ').first().toLongLong() * 1024;
        }
        if (available < 0)
            QSKIP("the kernel does not tell the available memory");
        const int width = 60000;
        const qint64 height = available / width + 1000;
        if (height > std::numeric_limits<int>::max())
            QSKIP("more memory available than a BMP can claim");
        const QByteArray endOfBitmap("\0\1", 2);
        const QByteArray file = bmp::File(width, int(height), 8, bmp::Rle8, bmp::Palette(Colors),
                                          endOfBitmap, int(Colors.size()));
        const QString failure
            = FailureOf<Failure>([&] { ReadPictureData(file, QStringLiteral("claim.bmp")); });
        const QString needed
            = QString::number((qint64(width) * height + 1024 * 1024 - 1) / (1024 * 1024));
        QVERIFY2(failure.contains(QStringLiteral("для рисунка не хватает памяти: ему нужно ")
                                  + needed + QStringLiteral(" МБ, а свободно ")),
                 qPrintable(failure));
    }

    void lackOfMemoryIsNamed()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer reserves more address space than the limit allows");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        QSKIP("AddressSanitizer reserves more address space than the limit allows");
#endif
#endif
        QFETCH(QByteArray, head);
        QFETCH(qint64, size);
        const QString path = m_dir.filePath(QStringLiteral("huge"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(head);
            QVERIFY(file.resize(size)); // sparse: zero pixels
        }
        rlimit old {};
        QVERIFY(getrlimit(RLIMIT_AS, &old) == 0);
        QFile statm(QStringLiteral("/proc/self/statm"));
        QVERIFY(statm.open(QIODevice::ReadOnly));
        const qint64 used = statm.readAll().split(' ').first().toLongLong() * 4096;
        rlimit tight = old;
        tight.rlim_cur = rlim_t(used + 300 * 1024 * 1024);
        QVERIFY(setrlimit(RLIMIT_AS, &tight) == 0);
        const QString failure = FailureOf<Failure>([&] { ReadPictureFile(path); });
        QVERIFY(setrlimit(RLIMIT_AS, &old) == 0);
        QFile::remove(path);
        QVERIFY2(failure.contains(QStringLiteral("для рисунка не хватает памяти"))
                     && failure.contains(path),
                 qPrintable(failure));
    }
};

QTEST_GUILESS_MAIN(TestPictureHostile)
#include "tst_calc_picturehostile.moc"
