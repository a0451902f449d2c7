// Writes the seed corpus of fuzz_picture: tiny pictures of every BMP depth and compression the
// loader knows, the other formats in the holdings they give, and TIFF fax pages, so the fuzzer
// starts inside each reader. Run it from the source tree's root:
// build-fuzz/fuzz/make_picture_seeds fuzz/corpus/picture
#include "bmpbytes.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryFile>
#include <QtEndian>

#include <tiffio.h>

#include <cstdio>

namespace {

const QList<QRgb> Colors = {qRgb(255, 255, 255), qRgb(0, 255, 255), qRgb(255, 0, 255),
                            qRgb(255, 255, 0),   qRgb(0, 0, 0),     qRgb(40, 90, 200)};

int IndexAt(int x, int y, int count)
{
    return (x * 3 + y * 5 + (x == y ? 1 : 0)) % count;
}

bool Write(const QDir &dir, const char *name, const QByteArray &bytes)
{
    QFile file(dir.filePath(QString::fromLatin1(name)));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A 1-bit G4 fax page of 40 x 16 in strips of 8 rows, written by libtiff, with `samples` in
// its SamplesPerPixel (one byte of the directory changed after writing): the fax codecs code
// one sample a point.
QByteArray FaxTiff(int samples)
{
    QTemporaryFile file;
    if (!file.open())
        return {};
    TIFF *tiff = TIFFOpen(QFile::encodeName(file.fileName()).constData(), "wl");
    if (!tiff)
        return {};
    constexpr int Width = 40, Height = 16;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, Width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, Height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
    bool written = true;
    for (int y = 0; y < Height; ++y) {
        uchar row[Width / 8] = {};
        for (int x = 0; x < Width; ++x) {
            if (IndexAt(x, y, 3) == 0)
                row[x / 8] |= uchar(0x80 >> (x % 8));
        }
        written = written && TIFFWriteScanline(tiff, row, uint32_t(y), 0) >= 0;
    }
    TIFFClose(tiff);
    QByteArray bytes = file.readAll();
    if (!written || bytes.size() < 8)
        return {};
    // The directory: its entries of 12 bytes, each a tag, a type, a count and a value.
    const quint32 directory = qFromLittleEndian<quint32>(bytes.constData() + 4);
    const int entries = qFromLittleEndian<quint16>(bytes.constData() + directory);
    for (int i = 0; i < entries; ++i) {
        char *entry = bytes.data() + directory + 2 + 12 * i;
        if (qFromLittleEndian<quint16>(entry) == TIFFTAG_SAMPLESPERPIXEL)
            qToLittleEndian(quint16(samples), entry + 8);
    }
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s directory\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const auto index
        = [](int count) { return [count](int x, int y) { return IndexAt(x, y, count); }; };
    const auto color = [](int x, int y) { return Colors[IndexAt(x, y, int(Colors.size()))]; };
    bool written = Write(dir, "mono.bmp", bmp::Indexed(5, 3, 1, Colors.mid(0, 2), index(2)))
        && Write(dir, "indexed4.bmp", bmp::Indexed(5, 3, 4, Colors, index(6)))
        && Write(dir, "indexed8.bmp", bmp::Indexed(5, 3, 8, Colors, index(6)))
        && Write(dir, "rle8.bmp",
                 bmp::RunLength8(9, 3, Colors,
                                 [](int x, int y) { return x < 4 ? 1 : IndexAt(x, y, 6); }))
        && Write(dir, "bitfields565.bmp", bmp::BitFields565(5, 3, color))
        && Write(dir, "true24.bmp", bmp::TrueColor(5, 3, 24, color))
        && Write(dir, "true24-topdown.bmp", bmp::TrueColor(5, 3, 24, color, true))
        && Write(dir, "true32.bmp", bmp::TrueColor(5, 3, 32, color));

    // Larger pictures, so that readers working in blocks of rows start from several blocks.
    written = written
        && Write(dir, "mono-bands.bmp", bmp::Indexed(100, 50, 1, Colors.mid(0, 2), index(2)))
        && Write(dir, "indexed4-bands.bmp", bmp::Indexed(70, 60, 4, Colors, index(6)))
        && Write(dir, "bitfields565-bands.bmp", bmp::BitFields565(70, 60, color));

    // A 4-bit run-length file: runs of two alternating indices, then an early end of bitmap.
    QByteArray rle4 = bmp::File(9, 3, 4, bmp::Compression(2), bmp::Palette(Colors), {}, 6);
    rle4 += QByteArray("\x04\x12\x00\x03\x34\x50\x00\x00\x02\x21\x00\x01", 12);
    qToLittleEndian<quint32>(12, rle4.data() + 34);
    qToLittleEndian<quint32>(quint32(rle4.size()), rle4.data() + 2);
    written = written && Write(dir, "rle4.bmp", rle4);

    QImage argb(5, 3, QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x)
            argb.setPixel(x, y, color(x, y));
    }
    // Each format's seeds in the holdings the readers give: colour, alpha, grey, deep grey,
    // palette and 1-bit (Qt's writers make them; the readers under test are the formats' own).
    const struct
    {
        const char *name;
        QImage::Format holding;
        const char *formats;
    } kinds[] = {
        {"argb", QImage::Format_ARGB32, "png tiff webp"},
        {"rgb", QImage::Format_RGB32, "jpg tiff webp"},
        {"grey", QImage::Format_Grayscale8, "png jpg tiff"},
        {"grey16", QImage::Format_Grayscale16, "png tiff"},
        {"rgba64", QImage::Format_RGBA64, "png tiff"},
        {"indexed", QImage::Format_Indexed8, "png tiff"},
        {"mono", QImage::Format_Mono, "png tiff"},
    };
    for (const auto &kind : kinds) {
        const QImage picture = argb.convertToFormat(kind.holding);
        for (const QByteArray &format : QByteArray(kind.formats).split(' ')) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            written = written && buffer.open(QIODevice::WriteOnly)
                && picture.save(&buffer, format.constData())
                && Write(dir, (QByteArray(kind.name) + '.' + format).constData(), bytes);
        }
    }
    // A 2 x 1 GIF by hand (Qt writes none): black and white, then the trailer.
    const QByteArray gif("GIF89a\x02\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                         "\x2c\x00\x00\x00\x00\x02\x00\x01\x00\x00\x02\x02\x44\x0a\x00\x3b",
                         35);
    written = written && Write(dir, "bw.gif", gif);
    // A fax page, and the same with two samples a point, which the loader must refuse.
    const QByteArray fax = FaxTiff(1), twoSamples = FaxTiff(2);
    written = written && !fax.isEmpty() && !twoSamples.isEmpty() && Write(dir, "fax-g4.tif", fax)
        && Write(dir, "fax-g4-two-samples.tif", twoSamples);
    return written ? 0 : 1;
}
