#pragma once

// BMP files written byte by byte, so the tests of picture loading do not lean on Qt's own
// writer. Rows are stored bottom-up and padded to four bytes, as the format has it.

#include <QByteArray>
#include <QList>
#include <QRgb>
#include <QtEndian>

#include <functional>

namespace bmp {

using IndexAt = std::function<int(int x, int y)>;
using ColorAt = std::function<QRgb(int x, int y)>;

enum Compression { Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, AlphaBitFields = 6 };

inline void Put16(QByteArray &bytes, quint16 value)
{
    char raw[2];
    qToLittleEndian(value, raw);
    bytes.append(raw, 2);
}

inline void Put32(QByteArray &bytes, quint32 value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

// File header, 40-byte info header, then `tables` (bit masks or palette), then `pixels`.
inline QByteArray File(int width, int height, int bitCount, Compression compression,
                       const QByteArray &tables, const QByteArray &pixels, int colorsUsed = 0)
{
    QByteArray bytes("BM");
    const quint32 pixelsAt = 14 + 40 + tables.size();
    Put32(bytes, pixelsAt + pixels.size());
    Put32(bytes, 0);
    Put32(bytes, pixelsAt);
    Put32(bytes, 40);
    Put32(bytes, quint32(width));
    Put32(bytes, quint32(height));
    Put16(bytes, 1);
    Put16(bytes, quint16(bitCount));
    Put32(bytes, compression);
    Put32(bytes, quint32(pixels.size()));
    Put32(bytes, 2835);
    Put32(bytes, 2835);
    Put32(bytes, quint32(colorsUsed));
    Put32(bytes, 0);
    return bytes + tables + pixels;
}

inline QByteArray Palette(const QList<QRgb> &colors)
{
    QByteArray bytes;
    for (const QRgb c : colors) {
        bytes.append(char(qBlue(c)));
        bytes.append(char(qGreen(c)));
        bytes.append(char(qRed(c)));
        bytes.append(char(0));
    }
    return bytes;
}

inline void PadRow(QByteArray &bytes, qsizetype rowStart)
{
    while ((bytes.size() - rowStart) % 4 != 0)
        bytes.append(char(0));
}

// 1-, 4- or 8-bit uncompressed with a palette.
inline QByteArray Indexed(int width, int height, int bitCount, const QList<QRgb> &palette,
                          const IndexAt &index)
{
    QByteArray pixels;
    for (int y = height - 1; y >= 0; --y) {
        const qsizetype rowStart = pixels.size();
        int acc = 0, bits = 0;
        for (int x = 0; x < width; ++x) {
            acc = (acc << bitCount) | index(x, y);
            bits += bitCount;
            if (bits == 8) {
                pixels.append(char(acc));
                acc = bits = 0;
            }
        }
        if (bits > 0)
            pixels.append(char(acc << (8 - bits)));
        PadRow(pixels, rowStart);
    }
    return File(width, height, bitCount, Rgb, Palette(palette), pixels, int(palette.size()));
}

// 8-bit run-length encoded: runs of equal pixels as (count, index), stretches of three or more
// differing pixels in absolute mode, word-aligned.
inline QByteArray RunLength8(int width, int height, const QList<QRgb> &palette,
                             const IndexAt &index)
{
    QByteArray pixels;
    for (int y = height - 1; y >= 0; --y) {
        int x = 0;
        while (x < width) {
            int run = 1;
            while (x + run < width && run < 255 && index(x + run, y) == index(x, y))
                ++run;
            if (run >= 2) {
                pixels.append(char(run));
                pixels.append(char(index(x, y)));
                x += run;
                continue;
            }
            int literal = 1;
            while (
                x + literal < width && literal < 255
                && (x + literal + 1 >= width || index(x + literal, y) != index(x + literal + 1, y)))
                ++literal;
            if (literal < 3) {
                for (int i = 0; i < literal; ++i) {
                    pixels.append(char(1));
                    pixels.append(char(index(x + i, y)));
                }
            } else {
                pixels.append(char(0));
                pixels.append(char(literal));
                for (int i = 0; i < literal; ++i)
                    pixels.append(char(index(x + i, y)));
                if (literal % 2 != 0)
                    pixels.append(char(0));
            }
            x += literal;
        }
        pixels.append(char(0));
        pixels.append(char(y == 0 ? 1 : 0)); // end of bitmap after the top row, else end of line
    }
    return File(width, height, 8, Rle8, Palette(palette), pixels, int(palette.size()));
}

// 16-bit with 5-6-5 bit fields. Colour components must be 0 or 255 to come back unchanged.
inline QByteArray BitFields565(int width, int height, const ColorAt &color)
{
    QByteArray masks;
    Put32(masks, 0xF800);
    Put32(masks, 0x07E0);
    Put32(masks, 0x001F);
    QByteArray pixels;
    for (int y = height - 1; y >= 0; --y) {
        const qsizetype rowStart = pixels.size();
        for (int x = 0; x < width; ++x) {
            const QRgb c = color(x, y);
            Put16(pixels, quint16((qRed(c) >> 3) << 11 | (qGreen(c) >> 2) << 5 | qBlue(c) >> 3));
        }
        PadRow(pixels, rowStart);
    }
    return File(width, height, 16, BitFields, masks, pixels);
}

// 24- or 32-bit uncompressed (the fourth byte of a 32-bit pixel unused), bottom-up unless told.
inline QByteArray TrueColor(int width, int height, int bitCount, const ColorAt &color,
                            bool topDown = false)
{
    QByteArray pixels;
    for (int stored = 0; stored < height; ++stored) {
        const int y = topDown ? stored : height - 1 - stored;
        const qsizetype rowStart = pixels.size();
        for (int x = 0; x < width; ++x) {
            const QRgb c = color(x, y);
            pixels.append(char(qBlue(c)));
            pixels.append(char(qGreen(c)));
            pixels.append(char(qRed(c)));
            if (bitCount == 32)
                pixels.append(char(0));
        }
        PadRow(pixels, rowStart);
    }
    return File(width, topDown ? -height : height, bitCount, Rgb, {}, pixels);
}

// Any header the format knows: 12 bytes (OS/2 1.x: 16-bit sizes, 3-byte palette entries), 16 or
// 64 (OS/2 2.x), 40, 52, 56, 108 or 124. The bit masks (red, green, blue, then alpha) follow a
// 40-byte header and sit inside the longer ones; the fields of later headers that the masks do
// not fill are zero.
struct Header
{
    int size = 40;
    int width = 1;
    int height = 1; // negative: rows stored top-down
    int bitCount = 24;
    quint32 compression = Rgb;
    QList<quint32> masks;
    int colorsUsed = 0;
};

inline QByteArray FileWith(const Header &header, const QList<QRgb> &palette,
                           const QByteArray &pixels)
{
    QByteArray info;
    Put32(info, quint32(header.size));
    if (header.size == 12) {
        Put16(info, quint16(header.width));
        Put16(info, quint16(header.height));
        Put16(info, 1);
        Put16(info, quint16(header.bitCount));
    } else {
        Put32(info, quint32(header.width));
        Put32(info, quint32(header.height));
        Put16(info, 1);
        Put16(info, quint16(header.bitCount));
        if (header.size >= 40) {
            Put32(info, header.compression);
            Put32(info, quint32(pixels.size()));
            Put32(info, 2835);
            Put32(info, 2835);
            Put32(info, quint32(header.colorsUsed));
            Put32(info, 0);
        }
        for (qsizetype i = 0;
             i < header.masks.size() && header.size > 40 && info.size() < header.size; ++i)
            Put32(info, header.masks[i]);
        info.resize(header.size, '\0');
    }
    QByteArray tables;
    if (header.size == 40) {
        for (const quint32 mask : header.masks)
            Put32(tables, mask);
    }
    for (const QRgb c : palette) {
        tables.append(char(qBlue(c)));
        tables.append(char(qGreen(c)));
        tables.append(char(qRed(c)));
        if (header.size != 12)
            tables.append(char(0));
    }
    QByteArray bytes("BM");
    const quint32 pixelsAt = quint32(14 + info.size() + tables.size());
    Put32(bytes, pixelsAt + quint32(pixels.size()));
    Put32(bytes, 0);
    Put32(bytes, pixelsAt);
    return bytes + info + tables + pixels;
}

using ValueAt = std::function<quint32(int x, int y)>;

// Rows of `bitCount`-bit values: 1, 2 and 4 bits packed from the high bit of a byte, 8, 16, 24
// and 32 bits little-endian. Stored bottom-up, or top-down for a negative height. The bits
// after a row's last value and the row's padding to four bytes hold `pad`, which a reader must
// not take for pixels.
inline QByteArray Rows(int width, int height, int bitCount, const ValueAt &value,
                       char pad = char(0xA5))
{
    const bool topDown = height < 0;
    height = topDown ? -height : height;
    QByteArray pixels;
    for (int stored = 0; stored < height; ++stored) {
        const int y = topDown ? stored : height - 1 - stored;
        const qsizetype rowStart = pixels.size();
        if (bitCount < 8) {
            int acc = 0, bits = 0;
            for (int x = 0; x < width; ++x) {
                acc = (acc << bitCount) | int(value(x, y));
                bits += bitCount;
                if (bits == 8) {
                    pixels.append(char(acc));
                    acc = bits = 0;
                }
            }
            if (bits > 0)
                pixels.append(char(acc << (8 - bits) | (uchar(pad) >> bits)));
        } else {
            for (int x = 0; x < width; ++x) {
                const quint32 v = value(x, y);
                for (int b = 0; b < bitCount; b += 8)
                    pixels.append(char(v >> b));
            }
        }
        while ((pixels.size() - rowStart) % 4 != 0)
            pixels.append(pad);
    }
    return pixels;
}

} // namespace bmp
