/*
 * Checks reading and writing of layer pictures against files made byte by byte here, so the
 * expected colour of every point is known beforehand. IndexAt and ColorAt describe one small
 * pattern that the bmp helpers write at each depth and the tests then look up again. Bad files
 * must end in a FileError whose message names the file or the reason. Large layers are written as
 * mostly empty files with a few marked rows. Most tests go through a file in the test's folder,
 * written first and then read by ReadPictureFile.
 */
#include "bmpbytes.h"
#include "failure.h"
#include "math1.h"
#include "picturefile.h"
#include "testfiles.h"

#include <QBuffer>
#include <QFile>
#include <QTest>

namespace {

constexpr int Width = 7; // odd, so rows need padding at every depth
constexpr int Height = 3;

// The order matters: the first two entries serve as the black and white palette of 1-bit files,
// and entry 0 is what points left at zero must read as. Red and blue both occur, so swapped
// channels show.
const QList<QRgb> Colors = {
    qRgb(0, 0, 0),     qRgb(255, 255, 255), qRgb(0, 255, 255), qRgb(255, 0, 255),
    qRgb(255, 255, 0), qRgb(255, 0, 0),     qRgb(0, 0, 255),   qRgb(0, 255, 0),
};

// Index of the colour at (x, y) in a palette of `count` colours; runs and stretches of
// differing pixels both occur, so run-length files use both of their modes.
int IndexAt(int x, int y, int count)
{
    static const int pattern[Height][Width] = {
        {1, 1, 1, 0, 2, 3, 3},
        {4, 5, 6, 7, 7, 7, 0},
        {2, 2, 0, 1, 0, 1, 5},
    };
    // The remainder keeps the index inside a shorter palette: with 2 colours the middle row 4 5 6
    // 7 7 7 0 becomes 0 1 0 1 1 1 0.
    return pattern[y][x] % count;
}

// Goes through IndexAt, so palette files and true-colour files of the same count show the same
// picture and share one expectation.
QRgb ColorAt(int x, int y, int count)
{
    return Colors[IndexAt(x, y, count)];
}

QByteArray Encoded(const QImage &picture, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // QFAIL returns without a value and cannot be used in a function that returns bytes, so a
    // failure here stops the whole program.
    if (!picture.save(&buffer, format))
        qFatal("cannot encode test picture");
    return bytes;
}

// The checksum PNG chunks carry, worked out bit by bit: it starts from all ones, takes the lowest
// bit first and is inverted at the end.
quint32 Crc32(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        // Where char is signed, a byte of 0x80 or more would extend into the upper 24 bits; the
        // cast keeps it to the lowest eight.
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// A 2 x 2 PNG whose header claims another size, its checksum made to match.
QByteArray PngClaiming(quint32 width, quint32 height)
{
    QImage picture(2, 2, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QByteArray png = Encoded(picture, "PNG");
    // A PNG starts with 8 bytes of signature, then 4 of chunk length and 4 of chunk type; the
    // header's width thus stands at 16 and its height at 20, both big-endian.
    qToBigEndian(width, png.data() + 16);
    qToBigEndian(height, png.data() + 20);
    // The checksum covers the type and the 13 bytes of header data, 17 bytes from 12 on, and is
    // stored right after them at 29. Left as it was, it could get the file refused for a bad
    // checksum before the size is looked at.
    qToBigEndian(Crc32(QByteArrayView(png).sliced(12, 17)), png.data() + 29);
    return png;
}

} // namespace

// QObject has to come first among the bases, as moc requires. TestFiles brings the folder m_dir
// that the tests put their files in.
class TestPictureFile : public QObject, private TestFiles
{
    Q_OBJECT

    void ExpectFileError(const QString &fileName)
    {
        // Only a FileError passes: another exception leaves the helper and fails the test. The
        // macros return from this helper alone, not from its caller, so a call to it should be the
        // caller's last step.
        try {
            ReadPictureFile(fileName);
            QFAIL("the file was read");
        } catch (const FileError &error) {
            QVERIFY2(error.message().contains(fileName), qPrintable(error.message()));
        }
    }

private Q_SLOTS:
    // Qt Test runs this before every test function and again before each row of its data.
    void init() { CreateJob(); }

    void readsEveryDepth_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("colorCount");
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<bool>("fields565");
        const QList<QRgb> two = Colors.mid(0, 2);
        // The bmp helpers take a function of x and y alone, so these bind the colour count and
        // give that function back.
        const auto at
            = [](int count) { return [count](int x, int y) { return IndexAt(x, y, count); }; };
        const auto color
            = [](int count) { return [count](int x, int y) { return ColorAt(x, y, count); }; };
        QTest::newRow("1-bit") << bmp::Indexed(Width, Height, 1, two, at(2)) << 2
                               << QImage::Format_Mono << false;
        // QImage has no 4-bit format, so these files come out with one byte a pixel, still
        // indexed.
        QTest::newRow("4-bit") << bmp::Indexed(Width, Height, 4, Colors, at(8)) << 8
                               << QImage::Format_Indexed8 << false;
        QTest::newRow("8-bit") << bmp::Indexed(Width, Height, 8, Colors, at(8)) << 8
                               << QImage::Format_Indexed8 << false;
        QTest::newRow("8-bit RLE") << bmp::RunLength8(Width, Height, Colors, at(8)) << 8
                                   << QImage::Format_Indexed8 << false;
        QTest::newRow("16-bit 5-6-5")
            << bmp::BitFields565(Width, Height, color(8)) << 8 << QImage::Format_RGB888 << true;
        QTest::newRow("24-bit") << bmp::TrueColor(Width, Height, 24, color(8)) << 8
                                << QImage::Format_BGR888 << false;
        // The same picture is expected as from the row above; only the order of rows in the file
        // differs.
        QTest::newRow("24-bit top-down") << bmp::TrueColor(Width, Height, 24, color(8), true) << 8
                                         << QImage::Format_BGR888 << false;
        // The palette has 6 entries where 8 bits could address 256, so its length must come from
        // the header rather than the depth.
        QTest::newRow("8-bit short palette")
            << bmp::Indexed(Width, Height, 8, Colors.mid(0, 6), at(6)) << 6
            << QImage::Format_Indexed8 << false;
        QTest::newRow("32-bit") << bmp::TrueColor(Width, Height, 32, color(8)) << 8
                                << QImage::Format_RGB32 << false;
    }

    // The coverage scan reads R, G, B of every pixel: each depth must give the file's colours,
    // indexed layers stay indexed and 24-bit ones 3 bytes a pixel (no growth of a large layer in
    // memory).
    void readsEveryDepth()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, colorCount);
        QFETCH(QImage::Format, format);
        QFETCH(bool, fields565);
        const QImage picture = ReadPictureFile(Write(QStringLiteral("depth.bmp"), bytes));
        // Reading from memory must give the same picture as reading from disk.
        QCOMPARE(ReadPictureData(bytes, QStringLiteral("depth.bmp")), picture);
        QCOMPARE(picture.size(), QSize(Width, Height));
        QCOMPARE(picture.format(), format);
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                // The mask drops the alpha byte, which says nothing about the file's colours.
                QRgb expected = ColorAt(x, y, colorCount) & RGB_MASK;
                if (fields565) {
                    // The file keeps the top 5 (6 for green) bits; an n-bit value v reads
                    // round(v x 255 / (2^n - 1)), so a full field reads 255.
                    const auto widen = [](int v, int bits) {
                        const int max = (1 << bits) - 1;
                        // Doubling both sides rounds to the nearest with integers alone: for v =
                        // 16 in 5 bits, (16 x 510 + 31) / 62 gives 132, where the exact value is
                        // 131.6.
                        return (v * 255 * 2 + max) / (2 * max);
                    };
                    expected = qRgb(widen(qRed(expected) >> 3, 5), widen(qGreen(expected) >> 2, 6),
                                    widen(qBlue(expected) >> 3, 5))
                        & RGB_MASK;
                }
                QCOMPARE(picture.pixel(x, y) & RGB_MASK, expected);
            }
        }
    }

    void refusesUnreadableFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray whole
            = bmp::TrueColor(Width, Height, 24, [](int x, int y) { return ColorAt(x, y, 8); });
        // A row is 7 x 3 = 21 bytes and 3 of padding. Cutting 5 bytes therefore loses pixels of
        // the last stored row, not just padding.
        QTest::newRow("truncated") << whole.left(whole.size() - 5);
        // 54 bytes are the file header of 14 and the info header of 40, with no pixel after them.
        QTest::newRow("header only") << whole.left(54);
        QTest::newRow("not a picture") << QByteArray("this is a report, not a picture\r\n");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("zero width") << bmp::File(0, 3, 24, bmp::Rgb, {}, QByteArray(12, '\0'));
        QTest::newRow("zero height") << bmp::File(3, 0, 24, bmp::Rgb, {}, QByteArray(12, '\0'));
        // 36 bytes are what a 3 x 3 picture needs, in rows of 12, so the sign of the width is the
        // only reason to refuse.
        QTest::newRow("negative width") << bmp::File(-3, 3, 24, bmp::Rgb, {}, QByteArray(36, '\0'));
        // The header asks for 160 000 000 000 bytes of pixels and 64 follow.
        QTest::newRow("beyond memory")
            << bmp::File(200000, 200000, 32, bmp::Rgb, {}, QByteArray(64, '\0'));
        // Rows of 4 294 967 300 bytes, 2 147 483 646 of them: the pixels' bytes come within 8 of
        // the largest 64-bit integer, and adding the header's offset would pass it.
        QTest::newRow("pixel bytes near the 64-bit limit")
            << bmp::File(1073741825, 2147483646, 32, bmp::Rgb, {}, QByteArray(64, '\0'));
        QByteArray rle
            = bmp::RunLength8(Width, Height, Colors, [](int x, int y) { return IndexAt(x, y, 8); });
        // A stream that breaks off is refused, unlike one that closes itself early, which
        // readsRunLengthEndedAtOnce accepts.
        QTest::newRow("truncated RLE") << rle.left(rle.size() - 4);
    }

    void refusesUnreadableFiles()
    {
        QFETCH(QByteArray, bytes);
        ExpectFileError(Write(QStringLiteral("bad.bmp"), bytes));
    }

    void refusesClaimsBeyondTheFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // The header is well formed and its picture would take about 3 GB. The expected message
        // lists the accepted formats, so PPM is turned away as a format, even under the name
        // claims.bmp.
        QByteArray ppm = "P6\n32767 32767\n255\n";
        ppm += QByteArray(64, '\xff');
        // 65536 x 32768 is exactly 2^31, one more than a signed 32-bit count can hold.
        QTest::newRow("PNG of 2^31 pixels")
            << PngClaiming(65536, 32768) << QStringLiteral("данные рисунка повреждены");
        QTest::newRow("PPM of 2^30 pixels")
            << ppm << QStringLiteral("BMP, TIFF, PNG, JPEG, GIF и WebP");
    }

    // A few bytes claiming gigapixels are refused, and the message says why.
    void refusesClaimsBeyondTheFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString fileName = Write(QStringLiteral("claims.bmp"), bytes);
        try {
            ReadPictureFile(fileName);
            QFAIL("the file was read");
        } catch (const FileError &error) {
            QVERIFY2(error.message().contains(reason), qPrintable(error.message()));
        }
    }

    // A run-length BMP may end its picture at once: its few bytes hold any number of points,
    // palette index 0 where the stream set none.
    void readsRunLengthEndedAtOnce()
    {
        QByteArray rle = bmp::RunLength8(Width, Height, Colors, [](int, int) { return 1; });
        // Width and height stand at bytes 18 and 22 of a BMP, little-endian. The stream behind
        // them still describes 7 x 3 points and then ends the picture.
        qToLittleEndian<qint32>(16384, rle.data() + 18);
        qToLittleEndian<qint32>(16384, rle.data() + 22);
        const QImage picture = ReadPictureFile(Write(QStringLiteral("runs.bmp"), rle));
        QCOMPARE(picture.size(), QSize(16384, 16384));
        // Run-length rows are stored from the bottom up, so the top right corner is far from the
        // points the stream set. Those have index 1, which tells them from the 0 expected here.
        QCOMPARE(picture.pixelIndex(16383, 0), 0);
    }

    // What real files pack loads: a white 1-bit PNG and a run-length BMP.
    void readsHighlyCompressedPictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QImage mono(4000, 4000, QImage::Format_Mono);
        mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        // For a 1-bit picture fill takes the index, and index 1 is white in the table set above.
        mono.fill(1);
        QTest::newRow("white 1-bit PNG") << Encoded(mono, "PNG") << mono.size();
        QTest::newRow("white run-length BMP")
            << bmp::RunLength8(3000, 2000, Colors, [](int, int) { return 1; }) << QSize(3000, 2000);
    }

    void readsHighlyCompressedPictures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        // The name has no extension, so the format has to be found from the content.
        const QImage picture = ReadPictureFile(Write(QStringLiteral("packed"), bytes));
        QCOMPARE(picture.size(), size);
        QCOMPARE(picture.pixel(size.width() - 1, size.height() - 1) & RGB_MASK,
                 qRgb(255, 255, 255) & RGB_MASK);
    }

    // The same unchanged file loaded for several rollers is decoded once and shared; a file
    // changed since is decoded again.
    void layerFilesShared()
    {
        const auto colour = [](int x, int y) { return ColorAt(x, y, 8); };
        const QString path = Write(QStringLiteral("shared.bmp"), bmp::TrueColor(5, 3, 24, colour));
        Layer first = ReadLayerFile(path);
        Layer second = ReadLayerFile(path);
        // Equal keys mean one shared picture; two decodings of the same file would have equal
        // pixels but different keys.
        QCOMPARE(second.cacheKey(), first.cacheKey());
        // One pixel more in width makes each row 20 bytes instead of 16, so the file's size
        // changes too and the test does not hang on the clock's resolution.
        Write(QStringLiteral("shared.bmp"), bmp::TrueColor(6, 3, 24, colour));
        const Layer changed = ReadLayerFile(path);
        QCOMPARE(changed.size(), QSize(6, 3));
        QVERIFY(changed.cacheKey() != first.cacheKey());
        // The cache holds no layer: one no roller holds any more is gone at once.
        const Layer::Weak gone = first.weak();
        // second still holds the same picture, so the weak reference has to survive this.
        first = Layer();
        QVERIFY(!gone.expired());
        QVERIFY(Layer::FromWeak(gone) == second);
        const Layer::Weak lastCopy = second.weak();
        // This was the last holder; changed is another picture and keeps nothing of this one
        // alive.
        second = Layer();
        QVERIFY(lastCopy.expired());
    }

    void refusesMissingFile() { ExpectFileError(m_dir.filePath(QStringLiteral("missing.bmp"))); }

    // Qt refuses pictures above 128 MB unless told otherwise; a 12000 x 12000 layer is normal.
    void readsLayersAboveQtsDefaultLimit()
    {
        const int side = 12000;
        const QString path = m_dir.filePath(QStringLiteral("large.bmp"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The palette has 8 entries and the last argument repeats that number. The pixel data
            // are left empty here because resize supplies them.
            const QByteArray head = bmp::File(side, side, 8, bmp::Rgb, bmp::Palette(Colors), {}, 8);
            file.write(head);
            // 12000 is a multiple of 4, so rows have no padding and the pixels take 144 000 000
            // bytes, above the 134 217 728 of 128 MB.
            QVERIFY(file.resize(head.size() + qint64(side) * side)); // zero pixels, sparse
        }
        const QImage picture = ReadPictureFile(path);
        QCOMPARE(picture.size(), QSize(side, side));
        QCOMPARE(picture.format(), QImage::Format_Indexed8);
        QCOMPARE(picture.pixel(side - 1, side - 1) & RGB_MASK, Colors[0] & RGB_MASK);
        QFile::remove(path);
    }

    void readsLayersBeyondQtsBmpLimit_data()
    {
        QTest::addColumn<int>("bitCount");
        QTest::addColumn<bool>("topDown");
        // Two rows cover both depths and both row orders without writing four huge files.
        QTest::newRow("1-bit bottom-up") << 1 << false;
        QTest::newRow("4-bit top-down") << 4 << true;
    }

    // Qt's BMP reader stops at 16384 x 16384 pixels; larger layers are read in bands. Rows on
    // both sides of a band's edge and at the picture's edges must land in their places.
    void readsLayersBeyondQtsBmpLimit()
    {
        QFETCH(int, bitCount);
        QFETCH(bool, topDown);
        // Just above 16384 x 16384, which is 268 435 456 pixels.
        const int width = 20000, height = 13500; // 270 million pixels
        // Rows are rounded up to whole 32-bit words: 2500 bytes at 1 bit a pixel, 10000 at 4 bits.
        const qint64 rowBytes = (qint64(width) * bitCount + 31) / 32 * 4;
        // 268 435 456 / 20000 leaves 13421 whole rows, so a full band counted from row 0 ends
        // between 13420 and 13421.
        const QList<int> marked = {0, 1, 13420, 13421, 13422, height - 1};
        // Adding y makes neighbouring rows differ at every point, so a row landing one place off
        // is noticed. The last remainder keeps 4-bit values within the 8 palette entries.
        const auto index = [&](int x, int y) { return (x / 3 + y) % (1 << bitCount) % 8; };
        const QString path = m_dir.filePath(QStringLiteral("huge.bmp"));
        {
            // The block closes the file, so everything is on disk before it is read back.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QByteArray head = bmp::File(
                width, topDown ? -height : height, bitCount, bmp::Rgb,
                bmp::Palette(bitCount == 1 ? Colors.mid(0, 2) : Colors), {}, bitCount == 1 ? 2 : 8);
            file.write(head);
            QVERIFY(file.resize(head.size() + rowBytes * height)); // unmarked rows: index 0
            for (const int y : marked) {
                QByteArray row(rowBytes, '\0');
                for (int x = 0; x < width; ++x) {
                    // With 4 bits the left pixel of a pair takes the upper half of the byte; with
                    // 1 bit the leftmost of eight takes the top bit.
                    if (bitCount == 4)
                        row[x / 2] = char(row[x / 2] | (index(x, y) << (x % 2 ? 0 : 4)));
                    else if (index(x, y))
                        row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
                }
                // Bottom-up files store the last row first, so picture row 0 goes to place 13499.
                QVERIFY(file.seek(head.size() + rowBytes * (topDown ? y : height - 1 - y)));
                file.write(row);
            }
        }
        const QImage picture = ReadPictureFile(path);
        // Removed before the comparisons, since a failing one returns at once and would leave the
        // large file behind.
        QFile::remove(path);
        QCOMPARE(picture.size(), QSize(width, height));
        QCOMPARE(picture.format(), bitCount == 1 ? QImage::Format_Mono : QImage::Format_Indexed8);
        for (const int y : marked) {
            for (const int x : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, width - 2, width - 1})
                QCOMPARE(picture.pixel(x, y) & RGB_MASK, Colors[index(x, y)] & RGB_MASK);
        }
        QCOMPARE(picture.pixel(5, 2) & RGB_MASK, Colors[0] & RGB_MASK);
        // This row was left at zero. Had the last row landed here, the point would have index 1 at
        // 1 bit and 5 at 4 bits.
        QCOMPARE(picture.pixel(width - 1, height - 2) & RGB_MASK, Colors[0] & RGB_MASK);
    }

    void writtenPictureReadsBackIdentical_data()
    {
        QTest::addColumn<QImage>("picture");
        QImage indexed(Width, Height, QImage::Format_Indexed8);
        indexed.setColorTable(Colors);
        QImage mono(Width, Height, QImage::Format_Mono);
        mono.setColorTable(Colors.mid(0, 2));
        QImage rgb(Width, Height, QImage::Format_RGB32);
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                // setPixel takes a palette index for the first two pictures and a colour for the
                // third, so all get the same pattern.
                indexed.setPixel(x, y, uint(IndexAt(x, y, 8)));
                mono.setPixel(x, y, uint(IndexAt(x, y, 2)));
                rgb.setPixel(x, y, ColorAt(x, y, 8));
            }
        }
        QTest::newRow("indexed") << indexed;
        QTest::newRow("monochrome") << mono;
        QTest::newRow("true colour") << rgb;
        QTest::newRow("true colour, 3 bytes a pixel") << rgb.convertToFormat(QImage::Format_BGR888);
    }

    // A loaded 24-bit layer is saved from its own rows: the file is byte for byte what Qt's
    // writer makes of the same colours, for every padding of a row, whatever the padding held.
    void threeBytePicturesSaveAsQtWrites_data()
    {
        QTest::addColumn<QImage>("picture");
        // Widths 1 to 4 need 1, 2, 3 and 0 bytes of padding, every case there is.
        for (const int width : {1, 2, 3, 4, 5, 17}) {
            QImage picture(width, 3, QImage::Format_BGR888);
            for (int y = 0; y < picture.height(); ++y) {
                uchar *row = picture.scanLine(y);
                // The loop runs over the whole line, padding included, so stray bytes there would
                // reach the file if rows were copied as they are.
                for (qsizetype i = 0; i < picture.bytesPerLine(); ++i)
                    row[i] = uchar(37 * i + 101 * y + width);
            }
            QTest::addRow("width %d", width) << picture;
        }
        QImage told(7, 2, QImage::Format_BGR888);
        told.fill(qRgb(10, 20, 30));
        // The two resolutions differ, so swapping them would show in the header.
        told.setDotsPerMeterX(11811);
        told.setDotsPerMeterY(5906);
        QTest::newRow("resolution") << told;
    }

    void threeBytePicturesSaveAsQtWrites()
    {
        QFETCH(QImage, picture);
        const QString path = m_dir.filePath(QStringLiteral("layer.bmp"));
        WritePictureFile(path, picture);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray expected;
        QBuffer buffer(&expected);
        buffer.open(QIODevice::WriteOnly);
        // The conversion builds new rows from the colours alone, so the expected file cannot
        // contain the padding bytes set above.
        QVERIFY(picture.convertToFormat(QImage::Format_RGB32).save(&buffer, "bmp"));
        QCOMPARE(file.readAll(), expected);
    }

    void writtenPictureReadsBackIdentical()
    {
        QFETCH(QImage, picture);
        // The older file is no picture and, at 1000 bytes, longer than the 126 a 24-bit picture of
        // this size takes.
        const QString path = Write(QStringLiteral("saved.bmp"), QByteArray(1000, 'x'));
        WritePictureFile(path, picture); // replaces the older file
        QCOMPARE(QFile(path).size() > 0, true);
        const QImage back = ReadPictureFile(path);
        // Size and colours are compared but not the format, since a true-colour picture may come
        // back in another one.
        QCOMPARE(back.size(), picture.size());
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x)
                QCOMPARE(back.pixel(x, y) & RGB_MASK, picture.pixel(x, y) & RGB_MASK);
        }
    }

    void failedWriteNamesTheFileAndKeepsNothing()
    {
        // The folder does not exist, so the file cannot be created.
        const QString path = m_dir.filePath(QStringLiteral("no such folder/saved.bmp"));
        QImage picture(2, 2, QImage::Format_RGB32);
        picture.fill(Qt::red);
        try {
            WritePictureFile(path, picture);
            QFAIL("the file was written");
        } catch (const FileError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("saved.bmp")),
                     qPrintable(error.message()));
        }
        QVERIFY(!QFile::exists(path));
    }

    void writingNoPictureFailsAndKeepsTheOldFile()
    {
        const QByteArray old = bmp::TrueColor(1, 1, 24, [](int, int) { return qRgb(1, 2, 3); });
        const QString path = Write(QStringLiteral("old.bmp"), old);
        // A null picture must be refused before the old file is touched, or the comparison below
        // would find it emptied.
        QVERIFY_THROWS_EXCEPTION(FileError, WritePictureFile(path, QImage()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), old);
    }
};

// QImage works without a window system, so a core application is enough and the test runs without
// a display.
QTEST_GUILESS_MAIN(TestPictureFile)
#include "tst_calc_picturefile.moc"
